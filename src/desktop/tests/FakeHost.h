#pragma once

#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarq::desktop::test {

// A stand-in for a helper program the desktop tools run: an executable shell
// script that records its arguments (one a line) and its standard input, and
// replays the output, error text, exit status and delay it was given.
class FakeHost {
public:
    explicit FakeHost(const std::string& name = "host") : m_path(m_folder / name) { replay(); }

    const std::filesystem::path& path() const { return m_path; }

    void replay(const std::string& out = "", const std::string& err = "", int exitCode = 0,
                double delaySeconds = 0) {
        m_folder.write("out", out);
        m_folder.write("err", err);
        const std::string dir = m_folder.path().string();
        m_folder.write(m_path.filename().string(),
                       "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir +
                           "/argv'\ncat > '" + dir + "/stdin'\n" +
                           (delaySeconds > 0 ? "sleep " + std::to_string(delaySeconds) + "\n" : "") +
                           "cat '" + dir + "/out'\ncat '" + dir + "/err' >&2\nexit " +
                           std::to_string(exitCode) + "\n");
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all);
    }

    std::vector<std::string> argv() const {
        std::vector<std::string> lines;
        std::ifstream in(m_folder / "argv");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::string stdinText() const {
        std::ifstream in(m_folder / "stdin");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool ran() const { return std::filesystem::exists(m_folder / "argv"); }

private:
    tarq::test::TempDir m_folder;
    std::filesystem::path m_path;
};

} // namespace tarq::desktop::test
