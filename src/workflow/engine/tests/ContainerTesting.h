#pragma once

// Tools and helpers for the tests of container steps: a tool that answers
// with its arguments, one that fails for one value and holds the others, and
// the checkpoints of a run found by what they hold.

#include "workflow/engine/tests/EngineTesting.h"

#include "tests/support/Eventually.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow::testing {

// Answers with its arguments, so outputs show what a body saw.
inline FakeTools::Behaviour echo()
{
    return [](const ToolCall& call, std::stop_token) { return ToolResult::success(call.arguments, ""); };
}

// Fails ("io", "it broke") when its argument "n" is `failing`; holds every
// other call until the tools are released.
inline FakeTools::Behaviour failsFor(FakeTools& tools, std::int64_t failing)
{
    return [hold = tools.held(), failing](const ToolCall& call, std::stop_token stop) {
        const auto* n = call.arguments.find("n");
        if (n && n->intValue() == failing)
            return failed("io");
        return hold(call, stop);
    };
}

// The "n" argument of every call of `toolID`, in call order.
inline std::vector<JSONValue> argumentsN(const FakeTools& tools, std::string_view toolID)
{
    std::vector<JSONValue> all;
    for (const auto& call : tools.calls(toolID)) {
        const auto* n = call.arguments.find("n");
        all.push_back(n ? *n : JSONValue());
    }
    return all;
}

// The first checkpoint of `history` satisfying `holds`.
template <class Predicate>
WorkflowCheckpoint firstCheckpoint(const std::vector<WorkflowCheckpoint>& history, Predicate holds)
{
    for (const auto& checkpoint : history) {
        if (holds(checkpoint))
            return checkpoint;
    }
    ADD_FAILURE() << "no checkpoint of the run matches";
    return {};
}

inline bool isInFlight(const WorkflowCheckpoint& checkpoint, std::string_view key)
{
    return std::ranges::find(checkpoint.inFlight, key, &InFlightStep::key) != checkpoint.inFlight.end();
}

// Runs with an "echo" tool and a "mail" tool that echoes too but is not
// idempotent, so a resumed run must never send it twice on its own.
class ContainerTest : public EngineTest {
protected:
    void SetUp() override
    {
        tools->add("echo", true, false, echo());
        tools->add("mail", false, false, echo());
    }

    static std::optional<StepResult> resultAt(const WorkflowOutcome& outcome, std::string_view key)
    {
        const auto found = std::ranges::find(outcome.steps, key, &StepResult::key);
        if (found == outcome.steps.end())
            return std::nullopt;
        return *found;
    }
};

} // namespace tarq::workflow::testing
