#include "platform/StopSignals.h"

#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace tarq::platform {
namespace {

// Arguments: the bound in milliseconds, "atOnce" or "loop", then the signals
// raised in turn. Prints what reached the pipe and ends with 0 when the
// signals left it alive.
TARQ_CHILD_BODY(stopSignals) {
    const auto pipe = stopSignalPipe();
    if (!pipe)
        return 3;
    sameEndWithin(std::chrono::milliseconds(std::stoi(arguments.at(0))));
    if (arguments.at(1) == "atOnce")
        endAtOnceOnStopSignal("ended at once, as asked\n");
    for (std::size_t at = 2; at < arguments.size(); ++at)
        ::raise(std::stoi(arguments[at]));
    std::string reached;
    while (const auto signal = readStopSignal(*pipe))
        reached += " " + std::to_string(*signal);
    std::printf("reached the pipe:%s\n", reached.c_str());
    return 0;
}

// The first signal is answered by one end; a second one while that end is
// within its bound is the same request; one past the bound, or a third,
// ends the process at once, as does any once no loop reads the pipe.
TEST(StopSignalsTest, OnlyTheFirstSignalIsAnEndAndARepeatWithinItsBoundIsTheSame) {
    struct Case {
        const char* label;
        const char* bound;
        const char* mode;
        std::vector<int> signals;
        int endedBy; // 0: alive
        const char* said;
    };
    const Case cases[] = {
        {"one signal", "60000", "loop", {SIGTERM}, 0, "reached the pipe: 15\n"},
        {"a logout's SIGHUP after its SIGTERM", "60000", "loop", {SIGTERM, SIGHUP}, 0,
         "asked again to end (signal 1) while it ends: the same end goes on.\nreached the pipe: 15\n"},
        {"Ctrl+C after a SIGHUP", "60000", "loop", {SIGHUP, SIGINT}, 0,
         "(signal 2) while it ends: the same end goes on.\nreached the pipe: 1\n"},
        {"a repeat past the bound", "0", "loop", {SIGTERM, SIGHUP}, SIGHUP,
         "was asked again to end, and ended at once."},
        {"a third signal", "60000", "loop", {SIGTERM, SIGHUP, SIGINT}, SIGINT,
         "was asked again to end, and ended at once."},
        {"no loop reads the pipe", "60000", "atOnce", {SIGTERM}, SIGTERM, "ended at once, as asked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> arguments{c.bound, c.mode};
        for (const int signal : c.signals)
            arguments.push_back(std::to_string(signal));
        const auto result = test::runChild("stopSignals", {}, arguments);
        EXPECT_EQ(result.signal, c.endedBy) << result.output;
        if (c.endedBy == 0) {
            EXPECT_EQ(result.exitCode, 0) << result.output;
        }
        EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
    }
}

} // namespace
} // namespace tarq::platform
