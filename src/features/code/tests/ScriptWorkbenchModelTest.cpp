#include "features/code/tests/ScriptsFixture.h"

#include "features/code/engine/ScriptTemplates.h"

#include "services/RunManager.h"

#include "core/PathResolver.h"
#include "core/RunReceipt.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>

namespace tarq::features::code {
namespace {

using test::ScriptsFixture;

std::vector<std::string> eventLines(persistence::TARQStore& store, const std::string& runID) {
    std::vector<std::string> lines;
    for (const auto& event : store.events(runID, 0, 100))
        if (event.kind == RunEvent::Kind::statusChanged || event.kind == RunEvent::Kind::log ||
            event.kind == RunEvent::Kind::error)
            lines.push_back(std::string(enumName(event.kind)) + " " + event.text);
    return lines;
}

std::vector<PermissionGrant> activeGrantsOf(services::TARQServices& services,
                                            const std::string& runID) {
    std::vector<PermissionGrant> found;
    for (const auto& grant : services.policy().activeGrants())
        if (const auto* scope = grant.scope.as<GrantScope::Run>(); scope && scope->runID == runID)
            found.push_back(grant);
    return found;
}

using ScriptWorkbenchModelTest = ScriptsFixture;

// One bash run, end to end: console, record, events, receipt, artifacts, grants.
TEST_F(ScriptWorkbenchModelTest, RunsABashScriptAsOneRecordedToolCall) {
    QSignalSpy finished(&model, &ScriptWorkbenchModel::finished);
    ASSERT_TRUE(start("echo hi; echo oops >&2; exit 2\n\n\n"));
    EXPECT_TRUE(model.isRunning());
    ASSERT_TRUE(model.currentRunID());
    const std::string runID = *model.currentRunID();
    EXPECT_FALSE(start("echo second")) << "one run at a time";
    EXPECT_FALSE(model.notice());
    ASSERT_TRUE(finishRun());
    ASSERT_EQ(finished.size(), 1);

    ASSERT_TRUE(model.last());
    const ScriptOutcome outcome = *model.last();
    EXPECT_EQ(outcome.runID, runID);
    EXPECT_EQ(outcome.status, RunStatus::failed);
    EXPECT_EQ(outcome.toolStatus, ToolStatus::succeeded);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.message, "Exit code 2");
    EXPECT_FALSE(model.currentRunID());

    const std::string display = PathResolver::shared().display(work);
    const auto lines = consoleLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "status|▶ Script · Bash · 1 line — " + display);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "stdout|hi"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "stderr|oops"), lines.end());
    EXPECT_TRUE(lines.back().starts_with("stderr|■ Exit code 2 · ")) << lines.back();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "stdout|hi"), 1) << "streamed output is not printed again";

    auto& store = services->store();
    const auto record = store.run(runID);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, "script");
    EXPECT_EQ(record->title, "Script · Bash · 1 line");
    EXPECT_EQ(record->status, RunStatus::failed);
    EXPECT_EQ(record->errorSummary, "Exit code 2");
    EXPECT_EQ(record->usage.toolCalls, 1);
    EXPECT_TRUE(record->endedAt);

    const auto events = eventLines(store, runID);
    const std::vector<std::string> ours{"statusChanged RUNNING",
                                        "log Run from Code Studio with shell.script in " + display,
                                        "error Exit code 2", "statusChanged FAILED"};
    auto at = events.begin();
    for (const auto& expected : ours) {
        at = std::find(at, events.end(), expected);
        ASSERT_NE(at, events.end()) << "missing, or out of order: " << expected;
    }

    const auto receipt = store.receipt(runID);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->objective, "Run a Bash script from Code Studio");
    EXPECT_EQ(receipt->status, RunStatus::failed);
    ASSERT_EQ(receipt->toolCalls.size(), 1u);
    EXPECT_EQ(receipt->toolCalls[0].toolID, "shell.script");
    EXPECT_EQ(receipt->toolCalls[0].arguments, JSONValue::object({{"lines", 1}, {"cwd", work}}));
    EXPECT_EQ(receipt->toolCalls[0].tier, ApprovalTier::consequential);
    EXPECT_EQ(receipt->errors, std::vector<std::string>{"Exit code 2"});

    EXPECT_TRUE(std::filesystem::is_directory(services->paths().artifacts() / runID));
    EXPECT_TRUE(activeGrantsOf(*services, runID).empty());
}

// The first Python run says in the console what it waits for while the
// environment is made, and its traceback names the script "main.py".
TEST_F(ScriptWorkbenchModelTest, APythonRunSaysWhatItPreparesAndNamesItsFileMainPy) {
    model.setLanguage(WorkbenchLanguage::python);
    ASSERT_TRUE(start("x = 1\nraise ValueError('boom')\n"));
    ASSERT_TRUE(finishRun());
    const auto lines = consoleLines();
    const auto has = [&](const std::string& line) { return std::ranges::find(lines, line) != lines.end(); };
    EXPECT_TRUE(has("info|Preparing TARQ's Python environment (made once, on the first run)…"));
    EXPECT_TRUE(has("stderr|  File \"main.py\", line 2, in <module>"));
    for (const auto& line : lines)
        EXPECT_EQ(line.find(services->paths().artifacts().string()), std::string::npos) << line;
}

// A refused run only sets the notice: no record, no folder, no grant.
TEST_F(ScriptWorkbenchModelTest, RefusesBlankSourcesAndUnusableFolders) {
    const auto file = folder.write("work/file.txt", "x");
    struct Row {
        const char* label;
        QString source;
        std::string directory;
        ui::BannerKind kind;
        std::string text;
    };
    const std::string missing = work + "/missing";
    const auto& resolver = PathResolver::shared();
    const Row rows[] = {
        {"blank", " \t\n \r\n", work, ui::BannerKind::warning, "There is nothing to run."},
        {"missing folder", "true", missing, ui::BannerKind::error,
         "The working folder " + resolver.display(missing) + " does not exist."},
        {"a file", "true", file.string(), ui::BannerKind::error,
         "The working folder " + resolver.display(file.string()) + " does not exist."},
        {"protected", "true", "/etc/ssh", ui::BannerKind::error,
         "/etc/ssh is a protected location and cannot be a working folder."},
        {"empty path", "true", "~nobody/x", ui::BannerKind::error, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        model.setWorkingDirectory(QString::fromStdString(row.directory));
        EXPECT_FALSE(start(row.source));
        EXPECT_FALSE(model.isRunning());
        ASSERT_TRUE(model.notice());
        EXPECT_EQ(model.notice()->kind, row.kind);
        if (!row.text.empty())
            EXPECT_EQ(model.notice()->text.toStdString(), row.text);
        else
            EXPECT_FALSE(model.notice()->text.isEmpty());
    }
    EXPECT_TRUE(services->store().runs(10, 0).empty());
    EXPECT_TRUE(std::filesystem::is_empty(services->paths().artifacts()));
    EXPECT_TRUE(console.lines().empty());
}

// A time limit below a second goes out as one; the call is refused, so no
// script has to finish within it.
TEST_F(ScriptWorkbenchModelTest, ATimeLimitBelowASecondGoesOutAsOne) {
    for (const double seconds : {0.0, 0.4}) {
        SCOPED_TRACE(seconds);
        model.setTimeoutSeconds(seconds);
        ASSERT_TRUE(start("true"));
        JSONValue preview;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& request : services->approvals().pending()) {
                    preview = request.access.argumentsPreview;
                    services->approvals().resolve(request.id, ApprovalResponse::Deny{""});
                }
                return !model.isRunning();
            },
            60000));
        ASSERT_TRUE(preview.find("timeoutSeconds"));
        EXPECT_EQ(preview.find("timeoutSeconds")->intValue(), 1);
        EXPECT_NE(model.last()->status, RunStatus::succeeded);
    }
}

// While the call waits for its approval the run holds both grants.
TEST_F(ScriptWorkbenchModelTest, ReadWriteGrantsTheFolderForTheRunOnly) {
    model.setAccess(services::WorkspaceAccess::readWrite);
    ASSERT_TRUE(start("echo written > out.txt"));
    const std::string runID = *model.currentRunID();
    std::vector<PermissionGrant> whileRunning;
    ASSERT_TRUE(finishRun([&](const ApprovalRequest&) {
        if (whileRunning.empty())
            whileRunning = activeGrantsOf(*services, runID);
        return true;
    }));
    ASSERT_EQ(whileRunning.size(), 2u);
    std::set<std::string> kinds;
    for (const auto& grant : whileRunning) {
        EXPECT_EQ(grant.note, "Working folder of this script run");
        EXPECT_EQ(grant.source, "user");
        EXPECT_FALSE(grant.expiresAt);
        kinds.insert(std::string(grant.capability.kind()) + " " +
                     std::string(enumName(grant.maxTier)));
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"file.read readOnly", "file.write reversibleWrite"}));
    EXPECT_EQ(model.last()->status, RunStatus::succeeded);
    EXPECT_EQ(model.last()->message, "Exit code 0");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(work) / "out.txt"));
    EXPECT_TRUE(activeGrantsOf(*services, runID).empty());
}

TEST_F(ScriptWorkbenchModelTest, AccessDecidesTheGrants) {
    for (const auto access : {services::WorkspaceAccess::none, services::WorkspaceAccess::read}) {
        model.setAccess(access);
        ASSERT_TRUE(start("true"));
        const std::string runID = *model.currentRunID();
        std::size_t seen = 99;
        ASSERT_TRUE(finishRun([&](const ApprovalRequest&) {
            seen = activeGrantsOf(*services, runID).size();
            return true;
        }));
        EXPECT_EQ(seen, access == services::WorkspaceAccess::read ? 1u : 0u);
    }
}

TEST_F(ScriptWorkbenchModelTest, StopEndsARunningScript) {
    ASSERT_TRUE(start("echo started; sleep 30; echo late"));
    // Approve, then stop once the script has printed.
    bool approved = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& request : services->approvals().pending()) {
                services->approvals().resolve(request.id, ApprovalResponse::ApproveOnce{});
                approved = true;
            }
            const auto lines = consoleLines();
            return approved && std::find(lines.begin(), lines.end(), "stdout|started") != lines.end();
        },
        30000));
    model.stop(*services);
    ASSERT_TRUE(finishRun());
    EXPECT_EQ(model.last()->status, RunStatus::canceled);
    EXPECT_EQ(model.last()->message, "Stopped");
    EXPECT_EQ(services->store().run(model.last()->runID)->status, RunStatus::canceled);
    const auto lines = consoleLines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "stdout|late"), lines.end());
    // The time is the script's; the wait for its approval is told apart.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(
        lines.back(),
        std::regex("[a-z]+\\|■ Stopped · [0-9.]+ m?s \\(after [0-9.]+ m?s waiting for "
                   "approval\\)")))
        << lines.back();
}

// The emergency stop is named where the script ends, whether it was running
// or waiting for its approval; the person's own Stop stays "Stopped".
TEST_F(ScriptWorkbenchModelTest, TheEmergencyStopIsNamedWhereTheScriptEnds) {
    const std::string named = services::RunManager::kEmergencyStopReason;
    for (const bool approve : {true, false}) {
        SCOPED_TRACE(approve ? "running" : "waiting for approval");
        ASSERT_TRUE(start("echo started; sleep 30; echo late"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto pending = services->approvals().pending();
                if (!approve)
                    return !pending.empty();
                for (const auto& request : pending)
                    services->approvals().resolve(request.id, ApprovalResponse::ApproveOnce{});
                const auto lines = consoleLines();
                return std::find(lines.begin(), lines.end(), "stdout|started") != lines.end();
            },
            30000));
        services->runs().emergencyStop();
        ASSERT_TRUE(finishRun([](const ApprovalRequest&) { return false; }));
        EXPECT_EQ(model.last()->status, RunStatus::canceled);
        // Stopped while it waited, the script never ran, and the end says so.
        const std::string ended = approve ? named : named + " Nothing was run; the run has ended.";
        EXPECT_EQ(model.last()->message, ended);
        EXPECT_EQ(services->store().run(model.last()->runID)->errorSummary, ended);
        const auto lines = consoleLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(named), std::string::npos) << lines.back();
    }
}

// A stop pressed before the call starts is kept: the script never starts,
// even though its approval would be given.
TEST_F(ScriptWorkbenchModelTest, StopBeforeTheCallKeepsTheScriptFromStarting) {
    ASSERT_TRUE(start("touch started.txt"));
    model.stop(*services);
    ASSERT_TRUE(finishRun());
    EXPECT_EQ(model.last()->status, RunStatus::canceled);
    EXPECT_EQ(services->store().run(model.last()->runID)->status, RunStatus::canceled);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(work) / "started.txt"));
    EXPECT_TRUE(activeGrantsOf(*services, model.last()->runID).empty());
    ASSERT_TRUE(services->store().receipt(model.last()->runID));
}

TEST_F(ScriptWorkbenchModelTest, StopWhileWaitingForApprovalDeniesIt) {
    ASSERT_TRUE(start("touch started.txt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !services->approvals().pending().empty(); }, 30000));
    model.stop(*services);
    ASSERT_TRUE(finishRun([](const ApprovalRequest&) { return false; }));
    EXPECT_EQ(model.last()->status, RunStatus::canceled);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(work) / "started.txt"));
}

// Every outcome ends as a run status, with the failure's message where there is one.
TEST_F(ScriptWorkbenchModelTest, MapsToolOutcomesToRunStatuses) {
    struct Row {
        WorkbenchLanguage language;
        const char* source;
        double timeout;
        RunStatus status;
        const char* message; // a prefix
    };
    const Row rows[] = {
        {WorkbenchLanguage::bash, "echo done", 120, RunStatus::succeeded, "Exit code 0"},
        {WorkbenchLanguage::bash, "sleep 20", 1, RunStatus::timedOut, ""},
        {WorkbenchLanguage::applescript, "return 1", 120, RunStatus::failed, ""},
        {WorkbenchLanguage::swift, "print(1)", 120, RunStatus::failed, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(rawValue(row.language)) + ": " + row.source);
        model.setLanguage(row.language);
        model.setTimeoutSeconds(row.timeout);
        ASSERT_TRUE(start(row.source));
        ASSERT_TRUE(finishRun());
        const auto& outcome = *model.last();
        EXPECT_EQ(outcome.status, row.status) << outcome.message;
        EXPECT_FALSE(outcome.message.empty());
        EXPECT_TRUE(outcome.message.starts_with(row.message)) << outcome.message;
        EXPECT_EQ(services->store().run(outcome.runID)->status, row.status);
    }
}

TEST_F(ScriptWorkbenchModelTest, PersistsAndRestoresTheWorkbench) {
    model.setText("echo stored");
    model.setLanguage(WorkbenchLanguage::python);
    model.setAccess(services::WorkspaceAccess::readWrite);
    QSignalSpy persisted(&model, &ScriptWorkbenchModel::persisted);
    model.persist(*services);
    ASSERT_TRUE(persisted.wait(60000));

    ScriptWorkbenchModel restored;
    QSignalSpy done(&restored, &ScriptWorkbenchModel::restored);
    restored.restore(*services);
    ASSERT_TRUE(done.size() == 1 || done.wait(60000));
    EXPECT_EQ(restored.language(), WorkbenchLanguage::python);
    EXPECT_EQ(restored.access(), services::WorkspaceAccess::readWrite);
    EXPECT_EQ(restored.workingDirectory().toStdString(), work);
    restored.setLanguage(WorkbenchLanguage::bash);
    EXPECT_EQ(restored.text(), "echo stored");
    restored.setLanguage(WorkbenchLanguage::swift);
    EXPECT_EQ(restored.text().toStdString(), ScriptTemplates::starter(WorkbenchLanguage::swift));

    // Only the first restore reads.
    model.setWorkingDirectory(QString());
    model.persist(*services);
    ASSERT_TRUE(persisted.wait(60000));
    restored.restore(*services);
    EXPECT_EQ(done.size(), 1);
    EXPECT_EQ(restored.workingDirectory().toStdString(), work);
}

TEST_F(ScriptWorkbenchModelTest, RestoreSkipsUnknownBuffersAndUnreadableDocuments) {
    auto& store = services->store();
    store.put(JSONValue::object({{"language", "bash"},
                                 {"buffers", JSONValue::object({{"ruby", "puts 1"},
                                                                {"bash", "echo kept"}})},
                                 {"access", "none"}}),
              "code-studio", "workbench");
    ScriptWorkbenchModel fresh;
    fresh.setWorkingDirectory("/kept");
    QSignalSpy done(&fresh, &ScriptWorkbenchModel::restored);
    fresh.restore(*services);
    ASSERT_TRUE(done.size() == 1 || done.wait(60000));
    EXPECT_EQ(fresh.buffers().size(), 1u);
    EXPECT_EQ(fresh.language(), WorkbenchLanguage::bash);
    EXPECT_EQ(fresh.text(), "echo kept");
    EXPECT_EQ(fresh.access(), services::WorkspaceAccess::none);
    EXPECT_EQ(fresh.workingDirectory(), "/kept") << "a folder already set stays";

    store.put(JSONValue::object({{"language", "bash"}, {"buffers", JSONValue::object()}}),
              "code-studio", "workbench");
    ScriptWorkbenchModel noAccess;
    QSignalSpy ignored(&noAccess, &ScriptWorkbenchModel::restored);
    noAccess.restore(*services);
    ASSERT_TRUE(ignored.size() == 1 || ignored.wait(60000));
    EXPECT_EQ(noAccess.language(), WorkbenchLanguage::python) << "the whole document is ignored";

    ScriptWorkbenchModel typed;
    typed.setText("typed first");
    QSignalSpy skipped(&typed, &ScriptWorkbenchModel::restored);
    typed.restore(*services);
    EXPECT_EQ(skipped.size(), 1) << "nothing is read once a buffer exists";
}

TEST_F(ScriptWorkbenchModelTest, PersistLeavesOutAnEmptyFolder) {
    model.setWorkingDirectory(QString());
    QSignalSpy persisted(&model, &ScriptWorkbenchModel::persisted);
    model.persist(*services);
    ASSERT_TRUE(persisted.wait(60000));
    const auto stored = services->store().get<JSONValue>("code-studio", "workbench");
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->find("workingDirectory"));
    EXPECT_EQ(*stored->find("access"), JSONValue("read"));
    EXPECT_EQ(*stored->find("buffers"), JSONValue::object());
}

// A buffer is unsaved from its change until the workbench is stored; one read
// back, or left at its template, is not. Discarding puts the stored text back.
TEST_F(ScriptWorkbenchModelTest, KnowsWhichBuffersAreUnsaved) {
    services->store().put(JSONValue::object({{"language", "bash"},
                                             {"buffers", JSONValue::object({{"bash", "echo stored"}})},
                                             {"access", "read"}}),
                          "code-studio", "workbench");
    ScriptWorkbenchModel fresh;
    QSignalSpy restored(&fresh, &ScriptWorkbenchModel::restored);
    fresh.restore(*services);
    ASSERT_TRUE(restored.size() == 1 || restored.wait(60000));
    EXPECT_TRUE(fresh.unsavedLanguages().empty());
    fresh.setText("echo changed");
    fresh.setLanguage(WorkbenchLanguage::python);
    fresh.setText(QString::fromStdString(ScriptTemplates::starter(WorkbenchLanguage::python)));
    EXPECT_EQ(fresh.unsavedLanguages(), std::vector<WorkbenchLanguage>{WorkbenchLanguage::bash})
        << "a buffer left at its template is no change";

    fresh.discardUnsaved();
    EXPECT_TRUE(fresh.unsavedLanguages().empty());
    EXPECT_EQ(fresh.text(WorkbenchLanguage::bash), "echo stored");

    fresh.setText("print('new')");
    ASSERT_EQ(fresh.unsavedLanguages(), std::vector<WorkbenchLanguage>{WorkbenchLanguage::python});
    bool stored = false;
    fresh.persist(*services, [&](auto) { stored = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored; }, 60000));
    EXPECT_TRUE(fresh.unsavedLanguages().empty());
    fresh.setText("print('newer')");
    fresh.discardUnsaved();
    EXPECT_EQ(fresh.text(WorkbenchLanguage::python), "print('new')");
}

// A reload reads the store, then Run stores newer text before the read's
// answer comes back: the older text it read is not put back. Another writer's
// text stored after that is still taken up.
TEST_F(ScriptWorkbenchModelTest, AReloadReadBeforeAWriteDoesNotPutTheOlderTextBack) {
    QSignalSpy restored(&model, &ScriptWorkbenchModel::restored);
    model.restore(*services);
    ASSERT_TRUE(restored.size() == 1 || restored.wait(60000));
    QSignalSpy persisted(&model, &ScriptWorkbenchModel::persisted);
    model.setText("echo older");
    model.persist(*services);
    ASSERT_TRUE(persisted.wait(60000));

    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        int reads = 0;
        bool released = false;
    };
    auto hold = std::make_shared<Hold>();
    model.setAfterStoreRead([hold] {
        std::unique_lock lock(hold->mutex);
        ++hold->reads;
        hold->changed.notify_all();
        hold->changed.wait(lock, [&] { return hold->released; });
    });
    model.reloadStored(*services);
    {
        std::unique_lock lock(hold->mutex);
        ASSERT_TRUE(hold->changed.wait_for(lock, std::chrono::seconds(30),
                                           [&] { return hold->reads == 1; }));
    }
    model.setText("echo newer");
    model.persist(*services);
    ASSERT_TRUE(persisted.wait(60000));
    services->store().put(
        JSONValue::object({{"language", "bash"},
                           {"buffers", JSONValue::object({{"bash", "echo imported"}})},
                           {"access", "read"}}),
        "code-studio", "workbench");
    {
        std::lock_guard lock(hold->mutex);
        hold->released = true;
    }
    hold->changed.notify_all();

    ASSERT_TRUE(QTest::qWaitFor([&] { return model.text() != "echo newer"; }, 30000))
        << "what was stored after the write is not read again";
    EXPECT_EQ(model.text(), "echo imported") << "the older text came back";
    EXPECT_EQ(hold->reads, 2);
    EXPECT_TRUE(model.unsavedLanguages().empty());
}

TEST(ScriptWorkbenchTextTest, CountsLinesAndSplitsTargets) {
    const std::pair<QString, int> lines[] = {
        {"echo 1\n\n\n", 1}, {"a\nb", 2}, {"a\r\nb\r\n", 2}, {"a\rb\vc\fd", 4},
        {QString::fromUtf8("a\u2028b\u2029c\u0085d"), 4}, {"", 0}, {"\n\n", 0}, {" \n", 1}};
    for (const auto& [source, count] : lines)
        EXPECT_EQ(ScriptWorkbenchModel::lineCount(source), count) << source.toStdString();

    ScriptWorkbenchModel model;
    model.setTargets("org.gnome.Nautilus, org.gnome.Calculator\norg.gnome.TextEditor");
    EXPECT_EQ(model.targetList(), (std::vector<std::string>{"org.gnome.Nautilus",
                                                            "org.gnome.Calculator",
                                                            "org.gnome.TextEditor"}));
    model.setTargets("a\r\nb");
    EXPECT_EQ(model.targetList(), (std::vector<std::string>{"a\r\nb"}))
        << "a carriage return does not split";
    model.setTargets("");
    EXPECT_TRUE(model.targetList().empty());
}

TEST(ScriptWorkbenchTextTest, NotifiesOnlyOnChange) {
    ScriptWorkbenchModel model;
    QSignalSpy buffers(&model, &ScriptWorkbenchModel::buffersChanged);
    QSignalSpy timeout(&model, &ScriptWorkbenchModel::timeoutSecondsChanged);
    model.setText(model.text());
    model.setText(model.text());
    EXPECT_EQ(buffers.size(), 1) << "the first write stores the starter as the buffer";
    model.setTimeoutSeconds(120);
    model.setTimeoutSeconds(std::nan(""));
    model.setTimeoutSeconds(std::nan(""));
    EXPECT_EQ(timeout.size(), 2);
}

} // namespace
} // namespace tarq::features::code
