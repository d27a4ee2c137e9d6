#include "tests/support/ChildProcess.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace tarq::test {

namespace {

constexpr std::string_view kChildFlag = "--tarq-child=";

std::map<std::string, ChildBody>& bodies() {
    static std::map<std::string, ChildBody> registry;
    return registry;
}

} // namespace

bool registerChildBody(const std::string& name, ChildBody body) {
    bodies()[name] = std::move(body);
    return true;
}

ChildResult runChild(const std::string& name, const std::map<std::string, std::string>& environment,
                     const std::vector<std::string>& arguments) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        for (const auto& [key, value] : environment)
            ::setenv(key.c_str(), value.c_str(), 1);
        std::vector<std::string> words{self, std::string(kChildFlag) + name};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execv(self.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(pipeFds[0], buffer, sizeof buffer)) != 0) {
        if (count < 0)
            continue; // EINTR
        result.output.append(buffer, std::size_t(count));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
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
