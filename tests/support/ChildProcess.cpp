#include "tests/support/ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace tarq::test {

namespace {

int exitStatus(int waitStatus) {
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    return 128 + WTERMSIG(waitStatus);
}

} // namespace

ChildProcess::ChildProcess(const std::string& gtestFilter,
                           const std::map<std::string, std::string>& environment) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry)
        variables.emplace_back(*entry);
    for (const auto& [name, value] : environment)
        variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + gtestFilter;
    std::vector<char*> argv{program.data(), filter.data(), nullptr};
    if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()))
        throw std::runtime_error("could not start the child test process");
    m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    if (m_pidFd < 0) {
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        throw std::runtime_error("could not watch the child test process");
    }
}

ChildProcess::~ChildProcess() {
    if (!m_status) {
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    ::close(m_pidFd);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (m_status)
        return m_status;
    pollfd ready{m_pidFd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        int result = ::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return std::nullopt;
        int waitStatus = 0;
        if (waitpid(m_pid, &waitStatus, 0) == m_pid)
            m_status = exitStatus(waitStatus);
        return m_status;
    }
}

std::optional<std::string> childEnvironment(const char* name) {
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

} // namespace tarq::test
