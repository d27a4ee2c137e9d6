#pragma once

// A harness for agent runs over the shared doubles (tests/support): a scripted
// vendor, tools as functions, an event sink that keeps what it gets, and the
// optional interaction and directory services. Only what cannot run here (a
// vendor, the user) is faked.

#include "agent/AgentLoop.h"
#include "agent/AgentRuntime.h"
#include "agent/InMemoryMemoryStore.h"

#include "tests/support/FakeExecutor.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ScriptedProvider.h"
#include "tests/support/TempDir.h"
#include "tests/support/agent/AgentDoubles.h"

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarq::agent::test {

AgentProfile testProfile(std::vector<std::string> toolPatterns = {"*"});
AgentTask testTask(std::string objective, const std::filesystem::path& workingDirectory,
                   ExecutionMode mode = ExecutionMode::autonomous);
Budget roomyBudget();

// Everything a run needs, with a real temporary working folder and artifacts
// root. The waits between model attempts are recorded, not slept.
struct AgentHarness {
    AgentHarness();

    AgentDependencies dependencies();
    AgentRuntime runtime();
    // A top-level run of `task` with the harness's control and observer.
    AgentRunResult execute(const AgentTask& task, const AgentProfile& profile,
                           const std::optional<AgentCheckpoint>& resumeFrom = std::nullopt,
                           InFlightResolution inFlight = InFlightResolution::requireReview);
    // A loop for driving single steps; its runtime lives in the harness.
    std::unique_ptr<AgentLoop> loop(const AgentTask& task, const AgentProfile& profile,
                                    std::int64_t depth = 0);

    tarq::test::TempDir folder;
    std::filesystem::path workDir;
    std::shared_ptr<tarq::test::ScriptedProvider> provider =
        std::make_shared<tarq::test::ScriptedProvider>();
    tarq::test::ScriptedResolver resolver;
    tarq::test::FakeExecutor tools;
    tarq::test::RecordingSink events;
    InMemoryMemoryStore memory;
    tarq::test::RecordingCheckpoints checkpoints;
    tarq::test::ScriptedUser user;
    tarq::test::FakeDirectory directory;
    bool withMemory = false;
    bool withCheckpoints = true;
    bool withUser = false;
    bool withDirectory = false;
    AgentRunOptions options;
    RunControl control;
    tarq::test::ObserverLog observed;
    AgentObserver observer;
    std::vector<double> sleeps; // waits asked for between model attempts

private:
    std::list<AgentRuntime> m_loopRuntimes; // one per loop made, kept for its life
};

// A text reply's body for tests that read it back.
JSONValue parsedReply(const std::string& text);

} // namespace tarq::agent::test
