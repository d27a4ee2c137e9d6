// Every example workflow the program ships, as a new user meets it: installed
// through the workflow service, validated, its permissions accepted, and run
// to its end with every approval answered, against fixtures in a temporary
// home (files in ~/Downloads, a PDF in the inbox, a git repository, a page on
// loopback, a scripted model vendor). Each example runs in a child process,
// since the home of a process is fixed at its first path resolution.
#include "services/tests/ServicesFixture.h"

#include "scheduler/ScheduleTypes.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"
#include "workflow/document/BuiltInWorkflows.h"

#include "core/UUID.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/NotificationServer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace tarq::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarq::test::finishChunk;
using tarq::test::ScriptedResponse;
using tarq::test::streamOf;
using tarq::test::textChunk;
using tarq::test::toolChunk;
using tarq::test::usageChunk;
using tarq::test::usageOf;

const ModelRef kModel{ProviderID::openai(), "gpt-6.2-sol"};
constexpr const char* kFolderVariable = "TARQ_EXAMPLES_FOLDER";

std::string readFile(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A one-page PDF whose text layer is `text` in a standard font.
std::string onePagePDF(const std::string& text) {
    const std::string content = "BT /F1 18 Tf 72 720 Td (" + text + ") Tj ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const auto xref = pdf.size();
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (const auto offset : offsets)
        pdf += fmt::format("{:010} 00000 n \n", offset);
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       objects.size() + 1, xref);
    return pdf;
}

void git(const fs::path& repository, const std::string& arguments) {
    const auto command = fmt::format("git -C '{}' -c user.name=Tess -c user.email=tess@example.org "
                                     "-c init.defaultBranch=main {} >/dev/null 2>&1",
                                     repository.string(), arguments);
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("git " + arguments + " failed");
}

// What the child found wrong, printed for the parent, which shows it.
struct Checks {
    int failures = 0;
    bool operator()(bool holds, const std::string& what) {
        if (!holds) {
            ++failures;
            fmt::print(stderr, "FAILED: {}\n", what);
        }
        return holds;
    }
};

std::string statusOf(const workflow::WorkflowOutcome& outcome, const std::string& step) {
    const auto result = outcome.step(step);
    return result ? std::string(workflow::rawValue(result->status)) : "never ran";
}

// One example, end to end, in this process: a fresh container in a data folder
// below `folder`, whose HOME is the home below it.
class ExampleRun {
public:
    explicit ExampleRun(const fs::path& folder)
        : m_home(folder / "home"), m_notifications(std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        ServiceOptions options;
        options.keychainService = "tarq-test-" + randomUUIDString();
        options.changeSignal = std::make_shared<platform::InMemorySignal>();
        options.providerEndpoints = {{ProviderID::openai(), {m_vendor.url("/v1"), std::nullopt}}};
        m_services = TARQServices::bootstrap(TARQPaths{folder / "data"}, options);
        m_services->providers().setKey("sk-examples-test-0123456789", ProviderID::openai());
        AppSettings settings = m_services->runs().settings();
        settings.defaultModel = kModel;
        m_services->runs().save(settings);
        m_approver = std::jthread([this](std::stop_token stop) { approveEverything(stop); });
    }

    ~ExampleRun() {
        m_approver.request_stop();
        m_approver.join();
        m_services->shutdown();
    }

    const fs::path& home() const { return m_home; }
    TARQServices& services() { return *m_services; }
    tarq::test::LoopbackHTTPServer& vendor() { return m_vendor; }
    tarq::test::NotificationServer& notifications() { return m_notifications; }

    // Installs the example as the gallery does and reports what the
    // validator says of it.
    void install(const std::string& slug, Checks& check) {
        auto& workflows = m_services->workflows();
        const auto saved = workflows.installBuiltIn(slug);
        m_workflowID = saved.id;
        const auto example = workflow::BuiltInWorkflows::workflow(slug);
        const auto diagnosis = workflows.diagnose(example->yaml, workflow::WorkflowFormat::yaml);
        for (const auto& diagnostic : diagnosis.diagnostics)
            check(diagnostic.severity != workflow::WorkflowDiagnostic::Severity::error,
                  "validation: " + diagnostic.description());
    }

    // Accepts the permissions the review shows for `parameters` and runs the
    // workflow to its end in the application's default mode.
    workflow::WorkflowOutcome run(const JSONValue::Object& parameters) {
        auto& workflows = m_services->workflows();
        const auto review = workflows.permissionReview(m_workflowID, parameters);
        workflows.acceptPermissions(m_workflowID, parameters, review.digest);
        WorkflowRunRequest request(m_workflowID);
        request.parameters = parameters;
        request.mode = m_services->runs().settings().defaultMode;
        const auto started = workflows.start(request);
        auto outcome = started.run->outcome();
        m_services->runs().wait(started.id);
        if (outcome.status != RunStatus::succeeded)
            printTimeline(started.id);
        return outcome;
    }

    // The schedules installing the example made.
    std::vector<scheduler::Schedule> schedules() {
        auto all = m_services->workflows().scheduleStore().schedules();
        std::erase_if(all, [&](const auto& schedule) { return schedule.workflowID != m_workflowID; });
        return all;
    }

    // The tools whose calls asked for approval, in order.
    std::vector<std::string> approvalsAsked() {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    // What a failed run did, for the parent to show.
    void printTimeline(const std::string& runID) {
        for (const auto& event : m_services->store().events(runID, 0, 1000))
            fmt::print(stderr, "  {} {}: {} {}\n", enumName(event.kind), event.stepID.value_or(""),
                       event.text, event.data.serialized());
    }

    void approveEverything(std::stop_token stop) {
        auto cards = m_services->approvals().updates();
        std::set<std::string> answered;
        while (!stop.stop_requested()) {
            const auto list = cards.nextUntil(std::chrono::steady_clock::now() + 100ms);
            for (const auto& card : list.value_or(std::vector<ApprovalRequest>{})) {
                if (!answered.insert(card.id).second)
                    continue;
                {
                    std::lock_guard lock(m_mutex);
                    m_asked.push_back(card.access.toolID);
                }
                m_services->approvals().resolve(card.id, ApprovalResponse::ApproveOnce{});
            }
            // A guided agent's plan is reviewed before it changes anything.
            for (const auto& item : m_services->interaction().pending()) {
                if (const auto* plan = std::get_if<PendingPlan>(&item)) {
                    {
                        std::lock_guard lock(m_mutex);
                        m_asked.push_back("plan");
                    }
                    m_services->interaction().decide(plan->id, agent::PlanReview::Approved{});
                }
            }
        }
    }

    fs::path m_home;
    tarq::test::LoopbackHTTPServer m_vendor;
    tarq::test::NotificationServer m_notifications;
    std::unique_ptr<TARQServices> m_services;
    std::string m_workflowID;
    std::mutex m_mutex; // guards m_asked
    std::vector<std::string> m_asked;
    std::jthread m_approver; // last: stopped before the services go
};

using Scenario = std::function<void(ExampleRun&, Checks&)>;

void dailyReport(ExampleRun& example, Checks& check) {
    const auto reports = example.home() / "Reports";
    writeFile(reports / "monday.txt", "Sales rose by four percent.\n");
    const auto summary = reports / "summary.md";
    // The research analyst plans, writes the summary where the objective
    // says once the plan is approved, then declares the task done; the
    // independent review passes it.
    example.vendor().enqueue(streamOf({
        toolChunk(0, "call_0", "task__plan",
                  JSONValue::object({{"steps", JSONValue::array({JSONValue::object(
                                                   {{"title", "Write summary.md"}})})}})
                      .serialized()),
        finishChunk("tool_calls"),
        usageChunk(usageOf(700, 30)),
    }));
    example.vendor().enqueue(streamOf({
        toolChunk(0, "call_1", "filesystem__write",
                  JSONValue::object({{"path", summary.string()},
                                     {"content", "- Sales rose by four percent.\n"}})
                      .serialized()),
        finishChunk("tool_calls"),
        usageChunk(usageOf(800, 40)),
    }));
    example.vendor().enqueue(streamOf({
        toolChunk(0, "call_2", "task__complete",
                  JSONValue::object({{"summary", "Summarised one report."}}).serialized()),
        finishChunk("tool_calls"),
        usageChunk(usageOf(900, 20)),
    }));
    example.vendor().setHandler([](const tarq::test::RecordedRequest&) {
        return streamOf({textChunk("PASS"), finishChunk("stop"), usageChunk(usageOf(10, 1))});
    });
    const auto outcome = example.run({});
    check(outcome.status == RunStatus::succeeded,
          fmt::format("status {}: {}", enumName(outcome.status), fmt::join(outcome.errors, "; ")));
    check(readFile(summary) == "- Sales rose by four percent.\n", "summary.md was not written");
    check(example.notifications().waitForNotifications(1) &&
              example.notifications().received()[0].summary == "Daily report",
          "no notification titled Daily report");
    // The declared permissions cover the agent's write: only its plan is reviewed.
    check(example.approvalsAsked() == std::vector<std::string>{"plan"},
          fmt::format("approvals asked: {}", fmt::join(example.approvalsAsked(), ", ")));

    // The schedule keeps no zone of its own: the report comes at nine where
    // this computer is (the child runs in Toronto).
    const auto schedules = example.schedules();
    if (!check(schedules.size() == 1, fmt::format("{} schedules", schedules.size())))
        return;
    const auto monday = *Date::fromISO8601("2027-01-04T12:00:00Z"); // 07:00 in Toronto
    const auto next = scheduler::nextFireDate(schedules[0].trigger, monday, monday);
    check(next && *next == *Date::fromISO8601("2027-01-04T14:00:00Z"),
          "next report at " + (next ? next->iso8601() : std::string("never")));
}

void cleanDownloads(ExampleRun& example, Checks& check) {
    const auto downloads = example.home() / "Downloads";
    // What a Linux download folder fills with, and what it keeps.
    const auto moved = {"setup.zip", "Tool.AppImage", "driver.DEB", "tool.rpm",
                        "src.tar.gz",  "src.tar.xz",    "pack.7z"};
    const auto kept = {"notes.txt", "backup.tar", "photos.zip.txt"};
    for (const auto* name : moved)
        writeFile(downloads / name, name);
    for (const auto* name : kept)
        writeFile(downloads / name, name);
    writeFile(downloads / "Archive" / "earlier.zip", "archived before");
    const auto outcome = example.run({});
    check(outcome.status == RunStatus::succeeded,
          fmt::format("status {}: {}", enumName(outcome.status), fmt::join(outcome.errors, "; ")));

    std::vector<fs::path> dated;
    for (const auto& entry : fs::directory_iterator(downloads / "Archive"))
        if (entry.is_directory())
            dated.push_back(entry.path());
    if (!check(dated.size() == 1, fmt::format("{} dated folders in the archive", dated.size())))
        return;
    for (const auto* name : moved) {
        check(readFile(dated[0] / name) == name, fmt::format("{} is not in {}", name, dated[0].string()));
        check(!fs::exists(downloads / name), fmt::format("{} is still in Downloads", name));
    }
    for (const auto* name : kept)
        check(fs::exists(downloads / name), fmt::format("{} was moved", name));
    check(fs::exists(downloads / "Archive" / "earlier.zip"), "the archive's own file was moved");
    // The declared permissions cover the moves: only the manual gate asks.
    check(example.approvalsAsked() == std::vector<std::string>{"workflow.approval"},
          fmt::format("approvals asked: {}", fmt::join(example.approvalsAsked(), ", ")));
}

void pdfInbox(ExampleRun& example, Checks& check) {
    const auto inbox = example.home() / "Inbox";
    writeFile(inbox / "letter.pdf", onePagePDF("Hello from the inbox"));
    const auto outcome = example.run({});
    check(outcome.status == RunStatus::succeeded,
          fmt::format("status {}: {}", enumName(outcome.status), fmt::join(outcome.errors, "; ")));
    const auto text = readFile(inbox / "Text" / "letter.pdf.txt");
    check(text.find("Hello from the inbox") != std::string::npos,
          "letter.pdf.txt holds \"" + text + "\"");
}

void siteMonitor(ExampleRun& example, Checks& check) {
    tarq::test::LoopbackHTTPServer page;
    const JSONValue::Object parameters{{"url", page.url("/")}};

    page.enqueue(ScriptedResponse::text(200, ""));
    auto outcome = example.run(parameters);
    check(outcome.status == RunStatus::succeeded,
          fmt::format("status {}: {}", enumName(outcome.status), fmt::join(outcome.errors, "; ")));
    check(!page.requests().empty() && page.requests()[0].method == "HEAD", "no HEAD request");
    check(statusOf(outcome, "fine") == "succeeded" && statusOf(outcome, "alert") == "skipped",
          fmt::format("an answering page went to fine {} and alert {}", statusOf(outcome, "fine"),
                      statusOf(outcome, "alert")));

    // A page that answers with an error: the notification.
    page.setHandler([](const tarq::test::RecordedRequest&) {
        return ScriptedResponse::text(503, "");
    });
    outcome = example.run(parameters);
    check(outcome.status == RunStatus::succeeded,
          fmt::format("status {}: {}", enumName(outcome.status), fmt::join(outcome.errors, "; ")));
    check(statusOf(outcome, "alert") == "succeeded", "alert " + statusOf(outcome, "alert"));
    check(example.notifications().waitForNotifications(1) &&
              example.notifications().received()[0].summary == "Website monitor",
          "no notification titled Website monitor");
}

void repositoryOverview(ExampleRun& example, Checks& check) {
    const auto repository = example.home() / "project";
    fs::create_directories(repository);
    git(repository, "init");
    writeFile(repository / "README.md", "first\n");
    git(repository, "add README.md");
    git(repository, "commit -m 'First commit'");
    writeFile(repository / "README.md", "second\n");
    git(repository, "commit -am 'Second commit'");

    const auto outcome = example.run({{"repo", repository.string()}});
    check(outcome.status == RunStatus::succeeded,
          fmt::format("status {}: {}", enumName(outcome.status), fmt::join(outcome.errors, "; ")));
    const auto result = outcome.step("result");
    if (!check(result.has_value(), "the result step never ran"))
        return;
    const auto* values = result->output.find("values");
    const auto* branch = values ? values->find("branch") : nullptr;
    const auto* commits = values ? values->find("commits") : nullptr;
    check(branch && *branch == JSONValue("main"),
          "branch " + (branch ? branch->serialized() : std::string("missing")));
    check(commits && commits->isArray() && commits->asArray()->size() == 2,
          "commits " + (commits ? commits->serialized() : std::string("missing")));
}

void waitForExport(ExampleRun& example, Checks& check) {
    const auto file = example.home() / "Exports" / "report.csv";
    writeFile(file, "a,b\n1,2\n");
    const auto outcome = example.run({{"file", file.string()}});
    check(outcome.status == RunStatus::succeeded,
          fmt::format("status {}: {}", enumName(outcome.status), fmt::join(outcome.errors, "; ")));
    check(statusOf(outcome, "give-up") == "skipped", "give-up " + statusOf(outcome, "give-up"));
    const auto done = outcome.step("done");
    const auto* values = done ? done->output.find("values") : nullptr;
    check(values && *values == JSONValue::object({{"path", file.string()}}),
          "done " + (done ? done->output.serialized() : std::string("never ran")));
}

const std::map<std::string, Scenario>& scenarios() {
    static const std::map<std::string, Scenario> all = {
        {"daily-report", dailyReport},         {"clean-downloads", cleanDownloads},
        {"pdf-inbox", pdfInbox},               {"site-monitor", siteMonitor},
        {"repository-overview", repositoryOverview}, {"wait-for-export", waitForExport},
    };
    return all;
}

TARQ_CHILD_BODY(builtInExample) {
    const fs::path folder = std::getenv(kFolderVariable);
    const auto& slug = arguments.at(0);
    Checks check;
    try {
        ExampleRun example(folder);
        example.install(slug, check);
        scenarios().at(slug)(example, check);
    } catch (const std::exception& error) {
        check(false, std::string("threw: ") + error.what());
    }
    return check.failures == 0 ? 0 : 1;
}

class BuiltInExamplesEndToEndTest : public test::ServicesFixture {};

TEST_F(BuiltInExamplesEndToEndTest, EveryExampleInstallsValidatesAndRunsToItsEffect) {
    std::set<std::string> shipped;
    for (const auto& example : workflow::BuiltInWorkflows::all())
        shipped.insert(example.slug);
    std::set<std::string> covered;
    for (const auto& [slug, scenario] : scenarios())
        covered.insert(slug);
    EXPECT_EQ(shipped, covered) << "every shipped example has its scenario here";

    for (const auto& slug : shipped) {
        if (!covered.contains(slug))
            continue;
        const tarq::test::TempDir folder;
        fs::create_directories(folder / "home");
        const auto result = tarq::test::runChild(
            "builtInExample", {{kFolderVariable, folder.path().string()},
                               {"HOME", (folder / "home").string()},
                               {"TZ", "America/Toronto"},
                               {"TARQ_DATA_DIR", (folder / "data").string()}},
            {slug});
        EXPECT_EQ(result.exitCode, 0) << slug << ":\n" << result.output;
    }
}

} // namespace
} // namespace tarq::services
