#pragma once

// Helpers shared by the tests of the runner and the sandbox.

#include "tools/ProcessRunner.h"

#include "platform/ProcessTable.h"
#include "tests/support/Eventually.h"

#include <signal.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarq::tools::support {

// Ended: gone from the table, or a zombie nobody reaps (this machine's init
// does not reap orphans).
inline bool hasEnded(pid_t pid) {
    auto record = platform::lookUpProcess(pid);
    return !record || record->isZombie();
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pid a script wrote into `path`, once the whole line is there.
inline std::optional<pid_t> pidInFile(const std::filesystem::path& path) {
    std::optional<pid_t> pid;
    tarq::test::eventually([&] {
        auto text = readFile(path);
        if (!text.ends_with('\n'))
            return false;
        pid_t value = 0;
        if (std::from_chars(text.data(), text.data() + text.size() - 1, value).ec != std::errc())
            return false;
        pid = value;
        return true;
    });
    return pid;
}

// Kills the listed processes when the test ends, so that a failing test leaves
// nothing behind.
class Reaper {
public:
    ~Reaper() {
        for (pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
    }
    void add(pid_t pid) { m_pids.push_back(pid); }

private:
    std::vector<pid_t> m_pids;
};

// Output chunks as an onOutput handler receives them, from both reader threads.
class ChunkLog {
public:
    ProcessOutputHandler handler() {
        return [this](ProcessOutputStream stream, const std::string& text) {
            std::lock_guard lock(m_mutex);
            (stream == ProcessOutputStream::stdout ? m_stdout : m_stderr).push_back(text);
        };
    }
    std::vector<std::string> chunks(ProcessOutputStream stream) const {
        std::lock_guard lock(m_mutex);
        return stream == ProcessOutputStream::stdout ? m_stdout : m_stderr;
    }
    std::string joined(ProcessOutputStream stream) const {
        std::string text;
        for (const auto& chunk : chunks(stream))
            text += chunk;
        return text;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_stdout;
    std::vector<std::string> m_stderr;
};

// This test binary, to run one of its child bodies through the runner.
inline std::string selfExecutable() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        found.push_back(line);
    return found;
}

} // namespace tarq::tools::support
