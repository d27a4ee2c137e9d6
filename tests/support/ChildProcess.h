#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarq::test {

// Two-process tests re-run the test binary as a child that runs one registered
// body instead of the tests:
//
//     TARQ_CHILD_BODY(listen) { ...; return 0; }        // at namespace scope
//     ChildProcess child("listen", {{"FOLDER", path}}); // runs while we go on
//     EXPECT_EQ(child.waitForExit(60s), 0);
//     auto result = runChild("listen", {...});          // or start and wait at once
//
// The body's return value is the child's exit status.
using ChildBody = std::function<int(const std::vector<std::string>& arguments)>;

// Registers a body; used through TARQ_CHILD_BODY.
bool registerChildBody(const std::string& name, ChildBody body);

// A running child: the body `name` with `environment` added to ours. Its
// standard output and error are collected. The child is killed and reaped if it
// is still running when this goes away.
class ChildProcess {
public:
    ChildProcess(const std::string& body, const std::map<std::string, std::string>& environment = {},
                 const std::vector<std::string>& arguments = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // The exit status once the child ended within `timeout` (128 + the signal
    // number for a child killed by a signal); nothing when it is still running.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    // What the child printed; complete once waitForExit returned a status.
    std::string output();

private:
    pid_t m_pid = -1;
    int m_pidFd = -1;
    int m_outputFd = -1;
    std::optional<int> m_status;
    std::string m_output;
    std::thread m_reader;
};

struct ChildResult {
    int exitCode = -1;  // -1 when the child was killed by a signal
    int signal = 0;     // the signal that ended it, or 0
    std::string output; // standard output and standard error together
};

// Starts the body `name` and waits for it to end.
ChildResult runChild(const std::string& name, const std::map<std::string, std::string>& environment = {},
                     const std::vector<std::string>& arguments = {});

// For a child body, the only thread of its process, where the environment may
// change freely: sets each "NAME=value" of `assignments` and unsets each bare
// "NAME", in order.
void applyEnvironment(const std::vector<std::string>& assignments);

// `base` with this process's id appended, for an application a test starts.
// The product finds running applications among all the user's processes, and
// the suite's shards, like other runs of it, go on at the same time: a fixed
// id would find theirs too.
std::string ownApplicationID(const std::string& base);

// Called by the test main: runs a requested child body and returns its status,
// or returns -1 when this process is not a child.
int runChildIfRequested(int argc, char** argv);

} // namespace tarq::test

#define TARQ_CHILD_BODY(name)                                                                      \
    static int tarqChildBody_##name(const std::vector<std::string>& arguments);                    \
    [[maybe_unused]] static const bool tarqChildRegistered_##name =                                \
        ::tarq::test::registerChildBody(#name, tarqChildBody_##name);                              \
    static int tarqChildBody_##name([[maybe_unused]] const std::vector<std::string>& arguments)
