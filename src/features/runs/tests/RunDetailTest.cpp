#include "features/runs/detail/FactsGrid.h"
#include "features/runs/detail/RunActions.h"
#include "features/runs/detail/RunDetailModel.h"
#include "features/runs/detail/RunDetailView.h"
#include "features/runs/detail/RunFacts.h"
#include "features/runs/detail/RunTabs.h"

#include "features/runs/tests/RunsFixture.h"

#include "services/RunManager.h"

#include "core/PathResolver.h"

#include "ui/Background.h"
#include "ui/Badges.h"
#include "ui/ConfirmDialog.h"
#include "ui/Format.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/FilePanels.h"
#include "ui/SegmentedControl.h"
#include "ui/StatusStyle.h"
#include "ui/AppSection.h"
#include "ui/ThemedLabel.h"

#include "platform/InotifySignal.h"

#include "tests/support/ChildProcess.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tarq::features::runs::test {
namespace {

constexpr const char* kDatabaseVariable = "TARQ_RUNS_TEST_DATABASE";
constexpr const char* kSignalsVariable = "TARQ_RUNS_TEST_SIGNALS";
constexpr const char* kQuotaError = "The vendor refused the request: quota exceeded.";

// Another process (the background agent, say) with its own store on the same
// database: it ends the run "ending" as failed and tells the others through
// the shared signal folder when its store closes.
TARQ_CHILD_BODY(runDetailFailsTheRun) {
    persistence::TARQStore store(std::getenv(kDatabaseVariable),
                                 std::make_shared<platform::InotifySignal>(
                                     std::filesystem::path(std::getenv(kSignalsVariable))));
    auto run = store.run("ending");
    if (!run)
        return 2;
    run->status = RunStatus::failed;
    run->endedAt = run->queuedAt.addingSeconds(95);
    run->errorSummary = kQuotaError;
    store.saveRun(*run);
    return 0;
}

class RunDetailTest : public RunsFixture {
protected:
    RunDetailModel& loaded(RunDetailModel& model) {
        QSignalSpy done(&model, &RunDetailModel::loaded);
        model.load();
        EXPECT_TRUE(done.wait(30000));
        return model;
    }
    void addEvents(const std::string& runID, int tools) {
        for (int i = 0; i < tools; ++i) {
            RunEvent event;
            event.id = fmt::format("{}-e{}", runID, i);
            event.runID = runID;
            event.kind = RunEvent::Kind::toolFinished;
            event.data = JSONValue::parse(
                fmt::format(R"({{"toolID":"fs.read","status":"succeeded","durationMs":{}}})", i));
            store().emit(event);
        }
    }
    RunDetailServices detailServices() { return RunDetailServices::over(*services, "/tmp"); }
};

TEST_F(RunDetailTest, AnUnknownIdIsGoneAndAnUnreadableStoreIsNot) {
    RunDetailModel model("nope", detailServices());
    loaded(model);
    EXPECT_TRUE(model.isMissing());
    EXPECT_FALSE(model.run());
    EXPECT_FALSE(model.isUnreadable());

    store().writeRun(sampleRun("x", "X", RunStatus::succeeded, kT0), kT0);
    bool busy = false;
    RunDetailModel flaky("x", RunDetailServices{store(), nullptr, nullptr,
                                                [&](const std::string& id) {
                                                    if (busy)
                                                        throw std::runtime_error("database is locked");
                                                    return store().run(id);
                                                }});
    loaded(flaky);
    ASSERT_TRUE(flaky.run());
    busy = true;
    loaded(flaky);
    EXPECT_TRUE(flaky.isUnreadable());
    EXPECT_FALSE(flaky.isMissing()) << "a failed read is not a deletion";
    EXPECT_TRUE(flaky.run()) << "the record shown stays";
    busy = false;
    loaded(flaky);
    EXPECT_FALSE(flaky.isUnreadable());
}

TEST_F(RunDetailTest, ToolCallsComeFromTheReceiptOrIncrementallyFromEvents) {
    store().writeRun(sampleRun("r", "R", RunStatus::running, kT0), kT0);
    addEvents("r", 3);
    RunDetailModel model("r", detailServices());
    loaded(model);
    EXPECT_EQ(model.toolCalls().size(), 3u);
    EXPECT_EQ(model.eventsRead(), 3);
    addEvents("r", 2);
    loaded(model);
    EXPECT_EQ(model.toolCalls().size(), 5u);
    EXPECT_EQ(model.eventsRead(), 5) << "only the newer events were read";

    RunReceipt receipt;
    receipt.runID = "r";
    receipt.title = "R";
    receipt.toolCalls.resize(1);
    receipt.toolCalls[0].toolID = "git.status";
    store().saveReceipt(receipt);
    loaded(model);
    ASSERT_EQ(model.toolCalls().size(), 1u);
    EXPECT_EQ(model.toolCalls()[0].toolID, "git.status");
    EXPECT_EQ(model.eventsRead(), 5) << "no event read when the receipt has calls";
}

TEST(RunDetailRulesTest, ActionsFollowTheRunsState) {
    const auto run = [](RunStatus status, std::string kind = "agent") {
        return sampleRun("r", "R", status, kT0, std::move(kind));
    };
    struct Case {
        const char* label;
        RunActions shown;
        RunActions expected;
    };
    const Case cases[] = {
        {"running here", runActions(run(RunStatus::running), true, false, false, false),
         {.pause = true, .stop = true}},
        {"paused here", runActions(run(RunStatus::paused), true, false, false, false),
         {.resume = true, .stop = true}},
        {"waiting for approval", runActions(run(RunStatus::waitingApproval), true, false, false, false),
         {.stop = true}},
        {"a workflow running here", runActions(run(RunStatus::running, "workflow"), true, false,
                                               false, false),
         {.stop = true}},
        {"another process's run", runActions(run(RunStatus::running), false, false, false, false),
         {}},
        {"needs recovery", runActions(run(RunStatus::recoveryRequired), false, true, true, false),
         {.recover = true, .exportReceipt = true, .deleteRun = true}},
        {"failed with a plan", runActions(run(RunStatus::failed), false, true, true, false),
         {.retry = true, .retryEnabled = true, .exportReceipt = true, .deleteRun = true}},
        {"retry starting", runActions(run(RunStatus::failed), false, true, false, true),
         {.spinner = true, .retry = true, .deleteRun = true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, c.expected) << c.label;
}

TEST(RunDetailRulesTest, FactsBannersAndReceiptTexts) {
    auto bare = sampleRun("r", "R", RunStatus::queued, kT0);
    bare.startedAt.reset();
    auto facts = runFacts(bare);
    std::vector<QString> labels;
    for (const auto& fact : facts)
        labels.push_back(fact.label);
    EXPECT_EQ(labels, (std::vector<QString>{"Run id", "Started", "Ended", "Duration",
                                            "Waited in queue"}));
    EXPECT_EQ(facts[1].value, "\u2014");
    EXPECT_EQ(facts[2].value, "Still in flight");
    EXPECT_EQ(facts[4].value, "\u2014");
    // Interrupted, it is not in flight: it waits for a choice.
    auto interrupted = sampleRun("r", "R", RunStatus::recoveryRequired, kT0);
    interrupted.endedAt.reset();
    EXPECT_EQ(runFacts(interrupted)[2].value, "Not ended: interrupted, waiting to be recovered");

    auto full = sampleRun("r", "R", RunStatus::succeeded, kT0, "workflow");
    full.startedAt = kT0.addingSeconds(-5); // before its queue time: a wait of 0
    full.workflowID = "report";
    full.sessionID = "s";
    full.parentRunID = "p";
    full.model = ModelRef{ProviderID::openai(), "gpt-6.2-sol"};
    facts = runFacts(full);
    ASSERT_EQ(facts.size(), 9u);
    EXPECT_EQ(facts[4].value, "report") << "no version: the bare id";
    EXPECT_EQ(facts[4].kind, RunFact::Kind::workflowLink);
    EXPECT_EQ(facts[8].value, QString::fromStdString(ui::Format::duration(0.0)));

    EXPECT_EQ(runBanner(sampleRun("r", "R", RunStatus::recoveryRequired, kT0), false),
              RunBanner::recovery);
    EXPECT_EQ(runBanner(sampleRun("r", "R", RunStatus::running, kT0), false),
              RunBanner::otherProcess);
    EXPECT_EQ(runBanner(sampleRun("r", "R", RunStatus::running, kT0), true), RunBanner::none);
    EXPECT_EQ(runTabOf("usage"), RunTab::usage);
    EXPECT_EQ(runTabOf("Usage"), std::nullopt);
    EXPECT_EQ(receiptEmptyText(RunStatus::running), "The receipt is written when the run ends.");
}

TEST(FactsGridTest, ColumnsOfAtLeastTheMinimumShareTheWidth) {
    struct Row {
        int width;
        int columns;
    } rows[] = {{100, 1}, {250, 1}, {515, 1}, {516, 2}, {782, 3}, {1400, 5}};
    for (const auto& row : rows)
        EXPECT_EQ(FactsGrid::columnsAt(row.width, 250, 16), row.columns) << row.width;
}

TEST_F(RunDetailTest, FactsTakeTheWholeWidthOfTheirColumns) {
    auto run = sampleRun("run-2f4c9a71-5d0e-4c3b-9a86-0b1d2e3f4a5b", "Long ids", RunStatus::succeeded, kT0, "agent");
    run.sessionID = "session-8c1f2a7e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
    run.parentRunID = "run-parent-77aa88bb-99cc-4ddd-8eee-ff0011223344";
    run.model = ModelRef{ProviderID::openai(), "gpt-6.2-sol-long-context-preview"};
    store().writeRun(run, kT0);
    RunDetailView view(run.id, *app, *services);
    QSignalSpy done(&view.detail(), &RunDetailModel::loaded);
    ASSERT_TRUE(done.wait(30000));
    const auto values = [&] {
        std::vector<ui::ElidedLabel*> found;
        for (auto* label : view.findChildren<ui::ElidedLabel*>("runs.detail.fact.value"))
            found.push_back(label);
        return found;
    };
    // Two columns: each value has the rest of its cell, more than the 150
    // points a value was once cut at.
    view.resize(720, 700);
    view.show();
    QCoreApplication::processEvents();
    auto* facts = view.findChild<QWidget*>("runs.detail.facts");
    ASSERT_NE(facts, nullptr);
    ASSERT_GE(values().size(), 4u) << "run id, conversation id, parent id, model";
    for (auto* value : values()) {
        EXPECT_GT(value->width(), 160) << value->text().toStdString();
        EXPECT_GE(value->parentWidget()->width(), 250);
    }
    view.resize(1400, 700);
    QCoreApplication::processEvents();
    for (auto* value : values())
        EXPECT_GE(value->parentWidget()->width(), 250) << "as many columns as fit, none narrower";
    view.resize(520, 700);
    QCoreApplication::processEvents();
    for (auto* value : values())
        EXPECT_LE(value->parentWidget()->geometry().right(), facts->width()) << "one column, inside the pane";
    shoot(view, {520, 700}, "run-detail-facts-narrow");
}

// A title that took two lines in a narrow pane takes one again, and the
// header no more than it needs, once the pane is wide enough for it.
TEST_F(RunDetailTest, ATitleGivesBackItsSecondLineWhenThePaneWidens) {
    store().writeRun(sampleRun("wide", "Sort the invoices of last week into folders by month",
                               RunStatus::succeeded, kT0),
                     kT0);
    RunDetailView view("wide", *app, *services);
    view.resize(300, 700);
    view.show();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view.findChild<QLabel*>("runs.detail.title"); }, 30000));
    auto* title = view.findChild<QLabel*>("runs.detail.title");
    const int oneLine = title->fontMetrics().height();
    // Held two lines high where it wraps.
    ASSERT_TRUE(QTest::qWaitFor([&] { return title->minimumHeight() > oneLine + 8; }, 60000))
        << "two lines at 300, held " << title->minimumHeight();
    view.resize(860, 700);
    EXPECT_TRUE(QTest::qWaitFor([&] { return title->height() < oneLine + 8; }, 60000))
        << "still " << title->height() << " high on one line of " << oneLine;
}

TEST_F(RunDetailTest, RendersTheStatesAndTabs) {
    RunDetailView gone("missing", *app, *services);
    QSignalSpy goneLoaded(&gone.detail(), &RunDetailModel::loaded);
    shoot(gone, {860, 600}, "run-detail-loading", 0);
    ASSERT_TRUE(!goneLoaded.isEmpty() || goneLoaded.wait(30000));
    EXPECT_TRUE(gone.detail().isMissing());
    shoot(gone, {860, 600}, "run-detail-gone");

    auto failed = sampleRun("failed-run", "Weekly report: Q3 / 2024", RunStatus::failed, kT0,
                            "agent");
    failed.errorSummary = "The vendor refused the request: quota exceeded.";
    failed.model = ModelRef{ProviderID::openai(), "gpt-6.2-sol"};
    failed.sessionID = "session-8c1f2a";
    failed.usage.turns = 3;
    failed.usage.toolCalls = 2;
    failed.usage.tokens.inputTokens = 1200;
    failed.usage.tokens.outputTokens = 300;
    failed.usage.costUSD = 0.5;
    failed.usage.costIsComplete = false;
    store().writeRun(failed, kT0);
    RunEvent message;
    message.id = "m";
    message.runID = failed.id;
    message.kind = RunEvent::Kind::userMessage;
    message.text = "Write the weekly report";
    store().emit(message);
    RunEvent plan = message;
    plan.id = "p";
    plan.kind = RunEvent::Kind::planUpdated;
    plan.text = "[done] Read the figures\n[inProgress] Write the report\n[pending] Save it";
    store().emit(plan);
    addEvents(failed.id, 2);
    RunReceipt receipt;
    receipt.runID = failed.id;
    receipt.title = failed.title;
    receipt.status = RunStatus::failed;
    receipt.objective = "Write the weekly report";
    receipt.startedAt = kT0;
    receipt.endedAt = kT0.addingSeconds(95);
    receipt.usage = failed.usage;
    receipt.verifications.push_back({"v1", "report.md exists", "fileExists", false,
                                     "No file at ~/Reports/report.md", kT0});
    receipt.artifacts.push_back({"a1", (dir / "present.txt").string(), "file", 12,
                                 std::string(64, 'a'), kT0, ""});
    receipt.artifacts.push_back({"a2", "/nonexistent/missing.pdf", "file", 10, std::nullopt, kT0, ""});
    receipt.agentSummary = "I wrote the report and saved it in your Reports folder.";
    receipt.toolCalls.resize(2);
    receipt.toolCalls[0] = {"c1", "fs.read", JSONValue(), ToolStatus::succeeded,
                            "Read 3 files from ~/Reports", 42, ApprovalTier::readOnly, kT0};
    receipt.toolCalls[1] = {"c2", "mail.send", JSONValue(), ToolStatus::notApproved,
                            "The send was not approved", 1500, std::nullopt, kT0};
    receipt.limitations = {"The spreadsheet had hidden sheets that were not read."};
    std::ofstream(dir / "present.txt") << "hello world\n";
    store().saveReceipt(receipt);

    RunDetailView view(failed.id, *app, *services);
    QSignalSpy done(&view.detail(), &RunDetailModel::loaded);
    ASSERT_TRUE(done.wait(30000));
    while (!view.detail().retry() && done.wait(30000)) {
    }
    ASSERT_NE(view.findChild<QPushButton*>("runs.detail.retry"), nullptr);
    EXPECT_NE(view.findChild<QWidget*>("runs.detail.error"), nullptr);
    shoot(view, {860, 640}, "run-detail-failed");
    view.setTab(RunTab::receipt);
    shoot(view, {860, 900}, "run-detail-receipt");
    view.setTab(RunTab::usage);
    shoot(view, {860, 900}, "run-detail-usage");
    view.setTab(RunTab::console);
    shoot(view, {860, 640}, "run-detail-console", 0.3);

    auto live = sampleRun("live-run", "Summarise the inbox", RunStatus::running, Date::now());
    store().writeRun(live, Date::now());
    RunDetailView other(live.id, *app, *services);
    QSignalSpy otherDone(&other.detail(), &RunDetailModel::loaded);
    ASSERT_TRUE(otherDone.wait(30000));
    EXPECT_NE(other.findChild<QWidget*>("runs.detail.otherProcess"), nullptr);
    EXPECT_EQ(other.findChild<QPushButton*>("runs.detail.stop"), nullptr);
    shoot(other, {860, 600}, "run-detail-other-process");
    other.setTab(RunTab::usage);
    shoot(other, {860, 700}, "run-detail-usage-no-tools");
}

// The engine's error lines read in the person's words in the header and the
// receipt, as the studio's drawer says them.
TEST_F(RunDetailTest, ErrorsReadInThePersonsWords) {
    const struct {
        const char* label;
        RunStatus status;
        const char* error;
        const char* shown;
    } cases[] = {
        {"a refusal", RunStatus::failed,
         "step 'write' notApproved: filesystem.write was not approved. The user refused.",
         "Step “write” · Not approved: filesystem.write was not approved. You declined it."},
        {"a time-out", RunStatus::timedOut, "step 'fetch' timedOut: step timed out after 30 s",
         "Step “fetch” · Timed out: step timed out after 30 s"},
        {"the emergency stop", RunStatus::canceled, "Stopped by the emergency stop.", "Stopped by the emergency stop."},
        {"a line of a vendor", RunStatus::failed, "The vendor refused the request: quota exceeded.",
         "The vendor refused the request: quota exceeded."},
        {"an interrupted run", RunStatus::recoveryRequired,
         "Interrupted while RUNNING: the process running it stopped before it finished.",
         "Interrupted while running: the process running it stopped before it finished."},
    };
    const auto texts = [](const QWidget* widget) {
        QStringList found;
        for (auto* label : widget ? widget->findChildren<QLabel*>() : QList<QLabel*>())
            if (!label->text().isEmpty())
                found << label->text();
        return found;
    };
    int index = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const std::string id = "err-" + std::to_string(index++);
        auto run = sampleRun(id, row.label, row.status, kT0);
        run.errorSummary = row.error;
        store().writeRun(run, kT0);
        RunReceipt receipt;
        receipt.runID = id;
        receipt.title = row.label;
        receipt.status = row.status;
        receipt.startedAt = kT0;
        receipt.endedAt = kT0.addingSeconds(5);
        receipt.errors = {row.error};
        store().saveReceipt(receipt);

        RunDetailView view(id, *app, *services);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.findChild<QWidget*>("runs.detail.error") != nullptr; }, 30000));
        EXPECT_TRUE(texts(view.findChild<QWidget*>("runs.detail.error")).contains(QString::fromUtf8(row.shown)))
            << texts(view.findChild<QWidget*>("runs.detail.error")).join(" | ").toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.detail().receipt().has_value(); }, 30000));
        view.setTab(RunTab::receipt);
        QWidget* errors = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (errors = view.findChild<QWidget*>("runs.receipt.errors")); }, 30000));
        EXPECT_TRUE(texts(errors).contains(QString::fromUtf8(row.shown))) << texts(errors).join(" | ").toStdString();
    }
}

// A run begun while this window was open, whose process then stopped, was the
// background agent's: the window never stopped.
TEST_F(RunDetailTest, ARunThatNeedsRecoverySaysWhichProcessStopped) {
    auto stopped = sampleRun("stopped-run", "Tidy Downloads", RunStatus::recoveryRequired, Date::now(), "workflow");
    stopped.endedAt.reset();
    stopped.errorSummary = "Interrupted while RUNNING: the process running it stopped before it finished.";
    store().writeRun(stopped, Date::now());
    RunDetailView view(stopped.id, *app, *services);
    QWidget* banner = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (banner = view.findChild<QWidget*>("runs.detail.recoveryBanner")); }, 30000));
    QStringList said;
    for (auto* label : banner->findChildren<QLabel*>())
        said << label->text();
    EXPECT_TRUE(said.contains("The background agent stopped while this run was working. Nothing was retried. Choose "
                              "whether it continues."))
        << said.join(" | ").toStdString();
    shoot(view, {860, 600}, "run-detail-recovery");
}

TEST_F(RunDetailTest, ALiveRunWaitingForAnApprovalShowsItInTheHeader) {
    auto waiting = sampleRun("waiting-run", "Sort the invoices", RunStatus::waitingApproval, Date::now(),
                             "agent");
    waiting.model = ModelRef{ProviderID::openai(), "gpt-6.2-sol"};
    store().writeRun(waiting, Date::now());
    ApprovalRequest request;
    request.id = "approval-1";
    request.access.runID = waiting.id;
    request.access.toolID = "filesystem.move";
    request.access.tier = ApprovalTier::reversibleWrite;
    request.access.sideEffect = SideEffect::write;
    request.access.summary = "Move 6 invoices into ~/Documents/Invoices";
    request.reason = "No grant covers writing in this folder.";
    ApprovalRequest elsewhere = request;
    elsewhere.id = "approval-2";
    elsewhere.access.runID = "another-run";
    RunDetailView view(waiting.id, *app, *services);
    QSignalSpy done(&view.detail(), &RunDetailModel::loaded);
    ASSERT_TRUE(done.wait(30000));
    // After the application state's own first list of the container's (none).
    app->setPendingApprovals({request, elsewhere});
    EXPECT_NE(view.findChild<QWidget*>("runs.detail.otherProcess"), nullptr);
    const auto cards = view.findChildren<QWidget*>("approval.card");
    ASSERT_EQ(cards.size(), 1) << "only this run's request";
    EXPECT_EQ(view.findChild<QLabel*>("approval.summary")->text(), "Move 6 invoices into ~/Documents/Invoices");
    shoot(view, {860, 720}, "run-detail-approval");

    app->setPendingApprovals({elsewhere});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.findChildren<QWidget*>("approval.card").isEmpty()) << "an answered request leaves";
}

// The window and another process share the data folder and the signal folder,
// as the application and the background agent do.
class RunDetailOtherProcessTest : public ::testing::Test {
protected:
    RunDetailOtherProcessTest() {
        std::filesystem::create_directories(signalFolder);
        services::ServiceOptions options;
        options.keychainService = "tarq-ui-test";
        options.changeSignal = std::make_shared<platform::InotifySignal>(signalFolder);
        services = services::TARQServices::bootstrap(services::TARQPaths{dir / "data"}, options);
        app = ui::PreviewEnvironment::make(services, false);
    }
    // Loads still on the pool use the container.
    ~RunDetailOtherProcessTest() override { ui::backgroundPool().waitForDone(); }

    tarq::test::TempDir dir;
    const std::filesystem::path signalFolder = dir / "signals";
    std::shared_ptr<services::TARQServices> services;
    std::unique_ptr<ui::AppModel> app;
};

TEST_F(RunDetailOtherProcessTest, ThePaneShowsTheStatusAnotherProcessWrote) {
    auto run = sampleRun("ending", "Sort the invoices", RunStatus::running, Date::now(), "agent");
    run.model = ModelRef{ProviderID::openai(), "gpt-6.2-sol"};
    services->store().saveRun(run);

    RunDetailView view(run.id, *app, *services);
    QSignalSpy loaded(&view.detail(), &RunDetailModel::loaded);
    ASSERT_TRUE(loaded.wait(30000));
    ASSERT_NE(view.findChild<QWidget*>("runs.detail.otherProcess"), nullptr);
    EXPECT_EQ(view.findChild<QWidget*>("runs.detail.error"), nullptr);
    shoot(view, {860, 600}, "run-detail-revision-before");

    QSignalSpy changed(&view.detail(), &RunDetailModel::runChanged);
    tarq::test::ChildProcess other("runDetailFailsTheRun",
                                   {{kDatabaseVariable, services->paths().database().string()},
                                    {kSignalsVariable, signalFolder.string()}});
    ASSERT_EQ(other.waitForExit(std::chrono::seconds(60)), 0) << other.output();
    ASSERT_TRUE(changed.wait(30000)) << "the other process's write reloads the open pane";
    ASSERT_EQ(view.detail().run()->status, RunStatus::failed);
    auto* header = view.findChild<QWidget*>("runs.detail.header");
    ASSERT_NE(header, nullptr);
    auto* badge = header->findChild<ui::StatusBadge*>();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->accessibleDescription(), ui::StatusStyle::of(RunStatus::failed).label);
    EXPECT_EQ(view.findChild<QWidget*>("runs.detail.otherProcess"), nullptr);
    auto* error = view.findChild<QWidget*>("runs.detail.error");
    ASSERT_NE(error, nullptr);
    QStringList texts;
    for (auto* label : error->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.join(' ').contains("quota exceeded")) << texts.join(' ').toStdString();
    shoot(view, {860, 600}, "run-detail-revision-after");
}

TEST_F(RunDetailTest, ShowAllCallsHoldsWhileTheReceiptIsReadAgain) {
    store().writeRun(sampleRun("many", "Many calls", RunStatus::succeeded, kT0), kT0);
    const auto saveReceipt = [&](std::size_t calls) {
        RunReceipt receipt;
        receipt.runID = "many";
        receipt.toolCalls.resize(calls);
        for (std::size_t i = 0; i < calls; ++i)
            receipt.toolCalls[i].id = fmt::format("c{}", i);
        store().saveReceipt(receipt);
    };
    saveReceipt(41);
    RunDetailView view("many", *app, *services, RunTab::receipt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.findChild<QToolButton*>("runs.receipt.showAllCalls"); }, 30000));
    view.findChild<QToolButton*>("runs.receipt.showAllCalls")->click();
    saveReceipt(42); // the revision that follows reads it
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.findChildren<QWidget*>("runs.receipt.callRow").size() == 42; }, 30000))
        << "all calls stay listed after the reload";
    EXPECT_EQ(view.findChild<QToolButton*>("runs.receipt.showAllCalls")->text(), "Show fewer");
    view.setTab(RunTab::usage);
    view.setTab(RunTab::receipt);
    EXPECT_EQ(view.findChildren<QWidget*>("runs.receipt.callRow").size(), 40) << "a new visit starts cut";
}

// A reload while the "More" menu is open leaves the menu in place and
// rebuilds the header once it closes.
TEST_F(RunDetailTest, TheHeaderWaitsForItsOpenMenu) {
    store().writeRun(sampleRun("open", "Menu open", RunStatus::succeeded, kT0), kT0);
    RunDetailView view("open", *app, *services);
    view.resize(860, 640);
    view.show();
    QSignalSpy done(&view.detail(), &RunDetailModel::loaded);
    ASSERT_TRUE(done.wait(30000));
    auto* more = view.findChild<QToolButton*>("runs.detail.more");
    ASSERT_NE(more, nullptr);
    const auto hasExport = [](QMenu* menu) {
        for (auto* action : menu->actions())
            if (action->objectName() == "runs.detail.exportMarkdown")
                return true;
        return false;
    };
    QPointer<QMenu> menu = more->menu();
    ASSERT_FALSE(hasExport(menu));
    menu->popup(more->mapToGlobal(more->rect().bottomLeft()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 60000));

    QSignalSpy receipt(&view.detail(), &RunDetailModel::receiptChanged);
    RunReceipt stored;
    stored.runID = "open";
    store().saveReceipt(stored);
    ASSERT_TRUE(receipt.wait(30000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(menu.isNull());
    EXPECT_TRUE(menu->isVisible());

    menu->hide();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* now = view.findChild<QToolButton*>("runs.detail.more");
            return now && now->menu() != menu.data() && hasExport(now->menu());
        },
        60000));
}

// A save panel that is "open" while `whileOpen` runs (a modal dialog runs a
// nested event loop), then answers `answer`.
class OpenSavePanel final : public ui::FilePanels {
public:
    std::function<void()> whileOpen;
    std::filesystem::path answer;
    std::optional<std::filesystem::path> chooseFolder(const QString&,
                                                      const std::optional<std::filesystem::path>&) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> chooseFile(const QString&, const QStringList&) override {
        return std::nullopt;
    }
    std::optional<platform::DesktopEntry> chooseApplication() override { return std::nullopt; }
    std::optional<std::filesystem::path> chooseSaveFile(const QString&, const QString&,
                                                        const QStringList&) override {
        if (whileOpen)
            whileOpen();
        return answer;
    }
};

TEST_F(RunDetailTest, AReloadWhileTheReceiptExportAsksKeepsTheMenuEntryUntilItEnds) {
    store().writeRun(sampleRun("export", "Export me", RunStatus::succeeded, kT0), kT0);
    RunReceipt receipt;
    receipt.runID = "export";
    store().saveReceipt(receipt);
    auto panel = std::make_shared<OpenSavePanel>();
    panel->answer = dir / "receipt.md";
    RunDetailView view("export", *app, *services, RunTab::timeline, nullptr, panel);
    view.resize(860, 640);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.detail().receipt().has_value(); }, 30000));
    QPointer<QAction> entry;
    for (auto* action : view.findChild<QToolButton*>("runs.detail.more")->menu()->actions())
        if (action->objectName() == "runs.detail.exportMarkdown")
            entry = action;
    ASSERT_TRUE(entry);

    bool alive = false;
    panel->whileOpen = [&] {
        // The actions change (a retry starts) and the pane reloads while the
        // panel is up.
        view.detail().setBusy(true);
        QSignalSpy reloaded(&view.detail(), &RunDetailModel::loaded);
        view.detail().load();
        EXPECT_TRUE(reloaded.wait(30000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        alive = !entry.isNull();
    };
    entry->trigger();
    EXPECT_TRUE(alive) << "the entry was deleted inside its own trigger";
    EXPECT_TRUE(std::filesystem::exists(dir / "receipt.md"));
    // Once the entry has ended, the actions follow the change.
    EXPECT_TRUE(QTest::qWaitFor([&] { return entry.isNull(); }, 30000));
    EXPECT_NE(view.findChild<QWidget*>("runs.detail.header")->findChild<ui::BusySpinner*>(), nullptr);
}

TEST_F(RunDetailTest, TypedTextAndFocusInAWaitingApprovalOutliveChangesOfTheRun) {
    auto waiting = sampleRun("typed", "Sort the invoices", RunStatus::waitingApproval, Date::now(), "agent");
    store().writeRun(waiting, Date::now());
    ApprovalRequest request;
    request.id = "approval-typed";
    request.access.runID = waiting.id;
    request.access.toolID = "shell.run";
    request.access.tier = ApprovalTier::highRisk;
    request.access.sideEffect = SideEffect::write;
    request.access.summary = "Delete the old invoices";
    request.reason = "High-risk actions always ask.";
    RunDetailView view(waiting.id, *app, *services);
    view.resize(860, 720);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.findChild<QLabel*>("runs.detail.title"); }, 30000));
    app->setPendingApprovals({request});
    QPointer<QLineEdit> field = view.findChild<QLineEdit*>("approval.confirmField");
    ASSERT_TRUE(field);
    field->setFocus();
    QTest::keyClicks(field, "APPR");

    struct Change {
        const char* title;
        RunStatus status;
    };
    for (const Change& change : {Change{"Sort the invoices, part two", RunStatus::waitingApproval},
                                 Change{"Sort the invoices, part three", RunStatus::running}}) {
        const QString title = change.title;
        waiting.title = change.title;
        waiting.status = change.status;
        store().writeRun(waiting, Date::now());
        view.detail().load();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                auto* shown = view.findChild<QLabel*>("runs.detail.title");
                return shown && shown->text() == title;
            },
            30000))
            << change.title;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(field) << change.title << ": the card was built again";
        EXPECT_EQ(field->text(), "APPR") << change.title;
        EXPECT_EQ(QApplication::focusWidget(), field.data()) << change.title;
    }
}

// The receipt goes where the person chose: a folder that is not there is
// named and never made. The notice of a saved receipt goes with the section,
// or after a few seconds.
TEST_F(RunDetailTest, ReceiptExportSaysWhereItFailedAndItsNoticeGoes) {
    store().writeRun(sampleRun("exp", "Export me", RunStatus::succeeded, kT0), kT0);
    RunReceipt receipt;
    receipt.runID = "exp";
    receipt.title = "Export me";
    receipt.status = RunStatus::succeeded;
    receipt.startedAt = kT0;
    receipt.endedAt = kT0.addingSeconds(95);
    store().saveReceipt(receipt);
    auto panels = std::make_shared<ui::ScriptedFilePanels>();
    RunDetailView view("exp", *app, *services, RunTab::timeline, nullptr, panels);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.detail().receipt().has_value(); }, 30000));
    const auto exportMarkdown = [&] {
        QAction* action = nullptr;
        (void)QTest::qWaitFor([&] {
            if (auto* more = view.findChild<QToolButton*>("runs.detail.more"))
                for (auto* candidate : more->menu()->actions())
                    if (candidate->objectName() == "runs.detail.exportMarkdown")
                        action = candidate;
            return action != nullptr;
        }, 30000);
        ASSERT_NE(action, nullptr);
        action->trigger();
    };
    const auto display = [](const std::filesystem::path& path) {
        return QString::fromStdString(PathResolver::shared().display(path.string()));
    };

    const auto nowhere = dir / "no" / "such" / "receipt.md";
    app->setSection(ui::AppSection::runs);
    panels->answer(nowhere);
    exportMarkdown();
    ASSERT_TRUE(app->banner().has_value());
    EXPECT_EQ(app->banner()->kind, ui::BannerKind::error);
    EXPECT_EQ(app->banner()->text, QString("Could not save the receipt to %1: the folder %2 does not exist.")
                                       .arg(display(nowhere), display(nowhere.parent_path())));
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
    app->setSection(ui::AppSection::workflows);
    EXPECT_FALSE(app->banner().has_value()) << "the failure is about the Runs section: it goes with it";
    app->setSection(ui::AppSection::runs);

    const auto saved = dir / "receipt.md";
    for (const bool leave : {true, false}) {
        std::filesystem::remove(saved);
        panels->answer(saved);
        exportMarkdown();
        ASSERT_TRUE(app->banner().has_value());
        EXPECT_EQ(app->banner()->text, QString("Receipt saved to %1.").arg(display(saved)));
        EXPECT_TRUE(std::filesystem::exists(saved));
        if (leave)
            app->setSection(app->section() == ui::AppSection::chat ? ui::AppSection::dashboard
                                                                   : ui::AppSection::chat);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !app->banner().has_value(); }, 30000))
            << (leave ? "with the section" : "after a few seconds");
    }
}

TEST_F(RunDetailTest, DeletingClearsTheSelection) {
    store().writeRun(sampleRun("del", "Delete me", RunStatus::succeeded, kT0), kT0);
    app->setSelectedRunID("del");
    RunDetailView view("del", *app, *services);
    QSignalSpy done(&view.detail(), &RunDetailModel::loaded);
    ASSERT_TRUE(done.wait(30000));
    auto* more = view.findChild<QToolButton*>("runs.detail.more");
    ASSERT_NE(more, nullptr);
    QAction* remove = nullptr;
    for (auto* action : more->menu()->actions())
        if (action->objectName() == "runs.detail.delete")
            remove = action;
    ASSERT_NE(remove, nullptr);
    remove->trigger();
    auto* dialog = view.findChild<ui::ConfirmDialog*>("runs.detail.deleteDialog");
    ASSERT_NE(dialog, nullptr);
    QSignalSpy selection(app.get(), &ui::AppModel::selectedRunIDChanged);
    dialog->confirmButton()->click();
    ASSERT_TRUE(selection.wait(30000));
    EXPECT_EQ(app->selectedRunID(), std::nullopt);
    EXPECT_FALSE(store().run("del").has_value());
}

} // namespace
} // namespace tarq::features::runs::test
