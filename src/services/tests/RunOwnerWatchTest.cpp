// A process killed with a run in hand, beside one that lives: the living one
// marks the run interrupted while it goes on, with no restart and no lease
// change needed, whichever of the window and the background agent it is.
#include "services/TARQServices.h"

#include "services/WorkflowScheduling.h"

#include "platform/InMemorySignal.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

namespace tarq::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarq::test::eventually;

constexpr const char* kFolderVariable = "TARQ_WATCH_FOLDER";
// "window": the run is started by hand; "agent": the process holds the
// scheduler's lease and the run is a scheduled one.
constexpr const char* kRoleVariable = "TARQ_WATCH_ROLE";
constexpr std::string_view kDocument = R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: long-flow, name: Long flow}
spec:
  triggers:
    - type: schedule
      cron: "0 0 1 1 *"
  steps:
    - {id: wait, delay: 150}
)";

ServiceOptions watchOptions() {
    ServiceOptions options;
    options.interactive = false;
    options.keychainService = "tarq-watch-test";
    options.changeSignal = std::make_shared<platform::InMemorySignal>();
    return options;
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path);
    std::string text;
    std::getline(file, text);
    return text;
}

// The process that is killed: starts the long run, writes its id to "run"
// once it is stored as running, and waits.
TARQ_CHILD_BODY(runHolder) {
    const fs::path folder = std::getenv(kFolderVariable);
    const bool agent = std::string(std::getenv(kRoleVariable)) == "agent";
    auto services = TARQServices::bootstrap(TARQPaths{folder / "data"}, watchOptions());
    auto& store = services->store();
    services->workflows().save(std::string(kDocument), workflow::WorkflowFormat::yaml);
    std::string runID;
    if (agent) {
        auto& scheduling = services->scheduling();
        scheduling.startScheduler(WorkflowScheduling::ownerName(true));
        if (!eventually([&] { return scheduling.schedulerIsActive(); }, 60s))
            return 2;
        scheduling.engine()->runNow("long-flow#0");
        // The item names its run only once the run ends.
        eventually(
            [&] {
                const auto going = store.activeRuns();
                if (!going.empty())
                    runID = going.front().id;
                return !runID.empty();
            },
            60s);
    } else {
        WorkflowRunRequest request("long-flow");
        request.mode = ExecutionMode::autonomous;
        runID = services->workflows().startRun(request);
    }
    if (runID.empty() || !eventually(
                             [&] {
                                 const auto record = store.run(runID);
                                 return record && record->status == RunStatus::running;
                             },
                             60s))
        return 3;
    std::ofstream(folder / "run.tmp") << runID << '\n';
    fs::rename(folder / "run.tmp", folder / "run");
    std::this_thread::sleep_for(10min); // killed by the test
    return 1;
}

struct Survivor {
    const char* label;
    const char* killedRole; // of the process killed
    bool livesAsAgent;      // the process that lives hosts its scheduler as the agent
};

void PrintTo(const Survivor& survivor, std::ostream* out) {
    *out << survivor.label;
}

class RunOwnerWatchTest : public ::testing::TestWithParam<Survivor> {};

TEST_P(RunOwnerWatchTest, TheLivingProcessMarksTheKilledOnesRunInterrupted) {
    const auto& survivor = GetParam();
    tarq::test::TempDir temp;
    const fs::path folder = fs::canonical(temp.path());
    tarq::test::ChildProcess holder(
        "runHolder", {{kFolderVariable, folder.string()}, {kRoleVariable, survivor.killedRole}});
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "run"); }, 120s)) << holder.output();
    const std::string runID = readFile(folder / "run");

    auto services = TARQServices::bootstrap(TARQPaths{folder / "data"}, watchOptions());
    auto& store = services->store();
    services->scheduling().startScheduler(WorkflowScheduling::ownerName(survivor.livesAsAgent));

    ::kill(holder.pid(), SIGKILL);
    ASSERT_TRUE(holder.waitForExit(60s));
    ASSERT_TRUE(eventually(
        [&] { return store.run(runID)->status == RunStatus::recoveryRequired; }, 60s))
        << "still " << enumName(store.run(runID)->status);
    EXPECT_EQ(store.run(runID)->errorSummary,
              "Interrupted while RUNNING: the process running it stopped before it finished.");
    // What the header, the Dashboard and the tray count.
    EXPECT_TRUE(store.activeRuns().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Processes, RunOwnerWatchTest,
    ::testing::Values(Survivor{"TheAgentKilledWhileTheWindowLives", "agent", false},
                      Survivor{"TheWindowKilledWhileTheAgentLives", "window", true}),
    [](const ::testing::TestParamInfo<Survivor>& info) { return std::string(info.param.label); });

} // namespace
} // namespace tarq::services
