#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace tarq::test {

// This test binary started again as a child process that runs only the tests
// matching `gtestFilter`, with `environment` added to ours. A child test tells
// itself apart by one of those variables (see childEnvironment). The child is
// killed and reaped if it is still running when this goes away.
class ChildProcess {
public:
    ChildProcess(const std::string& gtestFilter,
                 const std::map<std::string, std::string>& environment);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit status once the child ended within `timeout` (128 + the signal
    // number for a child killed by a signal); nothing when it is still running.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    int m_pidFd = -1;
    std::optional<int> m_status;
};

// The value of `name` in this process's environment; nothing when unset. Child
// tests return early (skipped) when their variable is absent.
std::optional<std::string> childEnvironment(const char* name);

} // namespace tarq::test
