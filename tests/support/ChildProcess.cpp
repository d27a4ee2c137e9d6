#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace tarq::test {

namespace {

constexpr std::string_view kChildFlag = "--tarq-child=";

std::map<std::string, ChildBody>& bodies() {
    static std::map<std::string, ChildBody> registry;
    return registry;
}

int exitStatus(int waitStatus) {
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    return 128 + WTERMSIG(waitStatus);
}

} // namespace

bool registerChildBody(const std::string& name, ChildBody body) {
    bodies()[name] = std::move(body);
    return true;
}

ChildProcess::ChildProcess(const std::string& body, const std::map<std::string, std::string>& environment,
                           const std::vector<std::string>& arguments) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view variable(*entry);
        auto name = variable.substr(0, variable.find('='));
        if (!environment.contains(std::string(name)))
            variables.emplace_back(variable);
    }
    for (const auto& [name, value] : environment)
        variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    std::vector<std::string> words{"/proc/self/exe", std::string(kChildFlag) + body};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("could not make a pipe for the child test process");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    int failed = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (failed) {
        ::close(pipeFds[0]);
        throw std::runtime_error("could not start the child test process");
    }
    m_outputFd = pipeFds[0];
    m_reader = std::thread([this] {
        char buffer[4096];
        for (;;) {
            ssize_t count = ::read(m_outputFd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return;
            m_output.append(buffer, std::size_t(count));
        }
    });
    m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    if (m_pidFd < 0) {
        ::kill(m_pid, SIGKILL);
        waitForExit(std::chrono::hours(1));
        throw std::runtime_error("could not watch the child test process");
    }
}

ChildProcess::~ChildProcess() {
    if (!m_status) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_reader.joinable())
        m_reader.join();
    ::close(m_outputFd);
    if (m_pidFd >= 0)
        ::close(m_pidFd);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (m_status)
        return m_status;
    if (m_pidFd >= 0) {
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
            break;
        }
    }
    int waitStatus = 0;
    while (::waitpid(m_pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    m_status = exitStatus(waitStatus);
    // The child's end closes the pipe unless it left a grandchild holding it.
    if (m_reader.joinable())
        m_reader.join();
    return m_status;
}

std::string ChildProcess::output() {
    if (!m_status)
        return {};
    return m_output;
}

ChildResult runChild(const std::string& name, const std::map<std::string, std::string>& environment,
                     const std::vector<std::string>& arguments) {
    ChildProcess child(name, environment, arguments);
    int status = *child.waitForExit(std::chrono::hours(1));
    ChildResult result;
    if (status >= 128) {
        result.signal = status - 128;
    } else {
        result.exitCode = status;
    }
    result.output = child.output();
    return result;
}

std::string ownApplicationID(const std::string& base) {
    return base + "P" + std::to_string(::getpid());
}

void applyEnvironment(const std::vector<std::string>& assignments) {
    for (const auto& each : assignments) {
        if (const auto equals = each.find('='); equals != std::string::npos)
            ::setenv(each.substr(0, equals).c_str(), each.substr(equals + 1).c_str(), 1);
        else
            ::unsetenv(each.c_str());
    }
}

int runChildIfRequested(int argc, char** argv) {
    if (argc < 2)
        return -1;
    std::string_view flag = argv[1];
    if (!flag.starts_with(kChildFlag))
        return -1;
    auto name = std::string(flag.substr(kChildFlag.size()));
    auto it = bodies().find(name);
    if (it == bodies().end()) {
        std::fprintf(stderr, "no child body named %s\n", name.c_str());
        return 127;
    }
    std::vector<std::string> arguments(argv + 2, argv + argc);
    int status = it->second(arguments);
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

} // namespace tarq::test
