#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarq::test {

// Two-process tests re-run the test binary as a child that runs one registered
// body instead of the tests:
//
//     TARQ_CHILD_BODY(printThreshold) { std::printf("..."); return 0; }
//     auto result = runChild("printThreshold", {{"TARQ_LOG_LEVEL", "debug"}});
//
// The body's return value is the child's exit status.
using ChildBody = std::function<int(const std::vector<std::string>& arguments)>;

struct ChildResult {
    int exitCode = -1;  // -1 when the child did not exit normally
    int signal = 0;     // the signal that ended it, or 0
    std::string output; // standard output and standard error together
};

// Registers a body; used through TARQ_CHILD_BODY.
bool registerChildBody(const std::string& name, ChildBody body);

// Runs the body `name` in a child process with extra environment variables and
// arguments, waits for it and returns what it printed.
ChildResult runChild(const std::string& name, const std::map<std::string, std::string>& environment = {},
                     const std::vector<std::string>& arguments = {});

// Called by the test main: runs a requested child body and returns its status,
// or returns -1 when this process is not a child.
int runChildIfRequested(int argc, char** argv);

} // namespace tarq::test

#define TARQ_CHILD_BODY(name)                                                                      \
    static int tarqChildBody_##name(const std::vector<std::string>& arguments);                    \
    [[maybe_unused]] static const bool tarqChildRegistered_##name =                                \
        ::tarq::test::registerChildBody(#name, tarqChildBody_##name);                              \
    static int tarqChildBody_##name([[maybe_unused]] const std::vector<std::string>& arguments)
