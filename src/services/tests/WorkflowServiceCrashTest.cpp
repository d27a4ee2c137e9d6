// Saved workflows run through the service in child processes that are killed
// with SIGKILL at random moments, again and again. Each next process boots
// the container on the same data folder and recovers through the service:
// interrupted runs are marked, settled or resumed, with an operator's decision
// for every non-idempotent step that was in flight (did its effect happen?).
// The seed is printed (TARQ_CRASH_SEED repeats it); TARQ_CRASH_ITERATIONS sets
// the number of kills and TARQ_CRASH_LOG prints what the processes did.
#include "services/StoreWorkflowCheckpoints.h"
#include "services/TARQServices.h"

#include "persistence/Database.h"

#include "platform/InMemorySignal.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace tarq::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFolderVariable = "TARQ_SERVICE_CRASH_FOLDER";
// How many runs must have succeeded before a process stops starting new ones.
constexpr const char* kRunsVariable = "TARQ_SERVICE_CRASH_RUNS";
const std::vector<std::string> kItems{"a", "b", "c"};
// The lines the non-idempotent steps write, once each per run.
const std::vector<std::string> kOnceLines{"first", "third", "item-a", "item-b", "item-c"};

std::string document(const fs::path& folder) {
    return fmt::format(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {{id: crash-flow, name: Crash flow}}
spec:
  permissions:
    filesystem: {{write: ["{}"]}}
  steps:
    - {{id: first, tool: crash.record, with: {{line: first}}}}
    - {{id: second, tool: crash.touch, needs: [first], with: {{line: second}}}}
    - id: each
      needs: [second]
      foreach: ["a", "b", "c"]
      as: item
      concurrency: 2
      steps:
        - {{id: mark, tool: crash.record, with: {{line: "item-${{{{ item }}}}"}}}}
    - {{id: third, tool: crash.record, needs: [each], with: {{line: third}}}}
    - {{id: last, tool: crash.touch, needs: [third], with: {{line: last}}}}
)",
                       folder.string());
}

// Appends "<run id>|<line>" to the ledger and syncs it, so the file tells
// which effects happened in which run.
class LedgerTool final : public TARQTool {
public:
    LedgerTool(std::string identifier, bool idempotent, fs::path ledger)
        : m_ledger(std::move(ledger)) {
        m_manifest.identifier = std::move(identifier);
        m_manifest.name = "Ledger line";
        m_manifest.version = "1.0.0";
        m_manifest.summary = "Appends a line to the ledger.";
        m_manifest.family = "crash";
        m_manifest.inputSchema = JSONSchema::object({{"line", JSONSchema::string()}}, {"line"}, false);
        m_manifest.sideEffect = SideEffect::write;
        m_manifest.defaultTier = ApprovalTier::reversibleWrite;
        m_manifest.idempotent = idempotent;
    }
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input, const ToolExecutionContext&) const override {
        return {{Capability::FileWrite{m_ledger.string()}}, ApprovalTier::reversibleWrite,
                "Append " + input.string("line")};
    }
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override {
        // While the file "hold" says "before" or "after", a non-idempotent
        // call stops there, its step in flight, until the file goes; the
        // file "holding" tells the test that one has stopped.
        const auto hold = m_ledger.parent_path() / "hold";
        const auto holdsAt = [&](const char* when) {
            if (m_manifest.idempotent || !fs::exists(hold))
                return;
            std::string mode;
            std::ifstream(hold) >> mode;
            if (mode != when)
                return;
            std::ofstream(m_ledger.parent_path() / "holding") << when;
            tarq::test::eventually(
                [&] { return context.stop.stop_requested() || !fs::exists(hold); }, 10min);
        };
        holdsAt("before");
        const std::string line = context.runID + "|" + input.string("line") + "\n";
        const int file = ::open(m_ledger.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (file < 0 || ::write(file, line.data(), line.size()) != ssize_t(line.size()) ||
            ::fsync(file) != 0)
            throw std::runtime_error("the ledger could not be written");
        ::close(file);
        holdsAt("after");
        return ToolResult::success(JSONValue::object({{"line", input.string("line")}}), "appended");
    }

private:
    ToolManifest m_manifest;
    fs::path m_ledger;
};

std::map<std::string, int> ledgerCounts(const fs::path& ledger) {
    std::map<std::string, int> counts;
    std::ifstream lines(ledger);
    for (std::string line; std::getline(lines, line);)
        ++counts[line];
    return counts;
}

// The operator's decision for each non-idempotent step the checkpoint has in
// flight: done when the ledger shows its effect in this run, else run again.
std::map<std::string, workflow::InFlightResolution>
operatorDecisions(const workflow::WorkflowCheckpoint& checkpoint, const fs::path& ledger) {
    static const std::regex itemKey(R"(^each\[(\d+)\]/mark$)");
    const auto counts = ledgerCounts(ledger);
    std::map<std::string, workflow::InFlightResolution> decisions;
    for (const auto& step : checkpoint.inFlight) {
        if (step.idempotent || step.isContainer)
            continue;
        std::string line = step.key;
        std::smatch match;
        if (std::regex_match(step.key, match, itemKey))
            line = "item-" + kItems.at(std::stoul(match[1]));
        const bool done = counts.contains(checkpoint.runID + "|" + line);
        decisions.insert_or_assign(step.key, done ? workflow::InFlightResolution::markSucceeded(
                                                        JSONValue::object({{"line", line}}))
                                                  : workflow::InFlightResolution::rerun());
    }
    return decisions;
}

std::vector<RunRecord> workflowRuns(persistence::TARQStore& store) {
    auto runs = store.runs(100'000, 0);
    std::erase_if(runs, [](const RunRecord& run) { return run.kind != "workflow"; });
    return runs;
}

// One process of the application: boots on the folder, recovers what the last
// one left, and runs the workflow until enough runs have succeeded.
TARQ_CHILD_BODY(serviceCrashWorker) {
    const fs::path folder = std::getenv(kFolderVariable);
    const fs::path ledger = folder / "ledger";
    const int wanted = std::atoi(std::getenv(kRunsVariable));
    ServiceOptions options;
    options.interactive = false;
    options.keychainService = "tarq-crash-test";
    options.changeSignal = std::make_shared<platform::InMemorySignal>();
    options.adjustToolLists = [&](ToolLists& lists) {
        lists.general.push_back(std::make_shared<LedgerTool>("crash.record", false, ledger));
        lists.general.push_back(std::make_shared<LedgerTool>("crash.touch", true, ledger));
    };
    auto services = TARQServices::bootstrap(TARQPaths{folder / "data"}, options);
    auto& workflows = services->workflows();
    auto& store = services->store();
    if (workflows.list().empty())
        workflows.save(document(folder), workflow::WorkflowFormat::yaml);
    if (const auto review = workflows.permissionReview("crash-flow", {}); !review.accepted)
        workflows.acceptPermissions("crash-flow", {}, review.digest);

    workflows.recoverInterrupted(services->processStart());
    for (const auto& run : store.runs(100'000, 0, RunStatus::recoveryRequired)) {
        if (run.kind != "workflow" || run.endedAt)
            continue;
        const auto checkpoint = StoreWorkflowCheckpoints(store).latest(run.id);
        const auto decisions = checkpoint ? operatorDecisions(*checkpoint, ledger)
                                          : std::map<std::string, workflow::InFlightResolution>{};
        try {
            workflows.resumeRun(run.id, decisions);
        } catch (const RunError& error) {
            fmt::print(stderr, "run {} not resumed: {}\n", run.id, error.what());
            continue;
        }
        const auto final = services->runs().wait(run.id);
        fmt::print(stderr, "run {} resumed: {} after {} decision(s)\n", run.id,
                   enumName(final->status), decisions.size());
    }

    WorkflowRunRequest request("crash-flow");
    request.mode = ExecutionMode::autonomous;
    const auto succeeded = [&] {
        return std::ranges::count_if(workflowRuns(store), [](const RunRecord& run) {
            return run.status == RunStatus::succeeded;
        });
    };
    while (succeeded() < wanted) {
        const auto final = services->runs().wait(workflows.startRun(request));
        fmt::print(stderr, "run {} ended: {} {}\n", final->id, enumName(final->status),
                   final->errorSummary.value_or(""));
        if (final->status != RunStatus::succeeded)
            return 2; // nothing should stop a run of its own accord
    }
    return 0;
}

std::int64_t totalEvents(persistence::TARQStore& store) {
    std::int64_t total = 0;
    for (const auto& run : workflowRuns(store))
        total += store.eventCount(run.id);
    return total;
}

TEST(WorkflowServiceCrashTest, EveryEffectHappensOnceAcrossRandomKills) {
    const char* iterationsText = std::getenv("TARQ_CRASH_ITERATIONS");
    const int iterations = iterationsText ? std::atoi(iterationsText) : 3;
    // One more run than kills, so that every process has work to be killed in.
    const int wanted = iterations + 1;
    const char* seedText = std::getenv("TARQ_CRASH_SEED");
    const unsigned seed = seedText ? unsigned(std::strtoul(seedText, nullptr, 10))
                                   : std::random_device()();
    std::cout << "crash test seed " << seed << " (TARQ_CRASH_SEED), " << iterations
              << " kills (TARQ_CRASH_ITERATIONS)\n";
    std::mt19937 random(seed);

    tarq::test::TempDir temp;
    const fs::path folder = fs::canonical(temp.path());
    const std::map<std::string, std::string> environment{{kFolderVariable, folder.string()},
                                                         {kRunsVariable, std::to_string(wanted)}};
    const TARQPaths paths{folder / "data"};
    paths.prepare();
    persistence::TARQStore store(paths.database(), std::make_shared<platform::InMemorySignal>());

    std::string log;
    for (int kill = 0; kill < iterations; ++kill) {
        // Where the process dies: at a random point in the stream of events
        // (between two of them, or inside a step), or inside a non-idempotent
        // step, before or after its effect.
        const int where = std::uniform_int_distribution<int>(0, 2)(random);
        if (where > 0)
            std::ofstream(folder / "hold") << (where == 1 ? "before" : "after");
        tarq::test::ChildProcess worker("serviceCrashWorker", environment);
        const auto target = totalEvents(store) + std::uniform_int_distribution<int>(1, 40)(random);
        std::optional<int> exited;
        tarq::test::eventually(
            [&] {
                exited = worker.waitForExit(0ms);
                return exited || (where == 0 ? totalEvents(store) >= target
                                             : fs::exists(folder / "holding"));
            },
            120s);
        fs::remove(folder / "hold");
        fs::remove(folder / "holding");
        if (!exited) {
            ::kill(worker.pid(), SIGKILL);
            exited = worker.waitForExit(60s);
        }
        ASSERT_TRUE(exited);
        log += worker.output();
        ASSERT_TRUE(*exited == 0 || *exited == 128 + SIGKILL) << log;
    }
    // The last process is left to finish.
    tarq::test::ChildProcess last("serviceCrashWorker", environment);
    ASSERT_EQ(last.waitForExit(300s), 0) << log << last.output();
    log += last.output();

    const auto counts = ledgerCounts(folder / "ledger");
    int succeeded = 0;
    for (const auto& run : workflowRuns(store)) {
        EXPECT_TRUE(isTerminal(run.status)) << run.id << " " << enumName(run.status);
        EXPECT_NE(run.status, RunStatus::recoveryRequired) << run.id;
        for (const auto& line : kOnceLines) {
            const auto found = counts.find(run.id + "|" + line);
            const int times = found == counts.end() ? 0 : found->second;
            if (run.status == RunStatus::succeeded)
                EXPECT_EQ(times, 1) << run.id << " " << line << "\n" << log;
            else
                EXPECT_LE(times, 1) << run.id << " " << line;
        }
        succeeded += run.status == RunStatus::succeeded;
        // One timeline per run, numbered without gaps.
        const auto events = store.events(run.id, 0, 1'000'000);
        for (std::size_t index = 0; index < events.size(); ++index)
            ASSERT_EQ(events[index].seq, std::int64_t(index + 1)) << run.id;
    }
    EXPECT_EQ(succeeded, wanted);
    const auto mentions = [&](std::string_view text) {
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    };
    if (std::getenv("TARQ_CRASH_LOG"))
        std::cout << log;
    std::cout << fmt::format("{} runs, {} resumed ({} with an operator's decision), {} not "
                             "resumed\n",
                             workflowRuns(store).size(), mentions(" resumed: "),
                             mentions(" resumed: ") - mentions("after 0 decision"),
                             mentions(" not resumed: "));
    persistence::Database database(paths.database().string(), 5000);
    EXPECT_EQ(database.quickCheck(), std::nullopt);
}

} // namespace
} // namespace tarq::services
