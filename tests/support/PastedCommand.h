#pragma once

#include "core/ShellQuote.h"
#include "platform/StartedProgram.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace tarq::test {

// What /bin/sh prints running `command` as a person pastes it, on its
// standard input, with `before` (shell lines) first. Nothing when the shell
// fails.
inline std::optional<std::string> pastedIntoShell(const std::string& command, const std::string& before = {}) {
    const std::string script = before + command + "\n";
    char name[] = "/tmp/tarq-pasted-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return std::nullopt;
    FILE* file = fdopen(fd, "w");
    std::fputs(script.c_str(), file);
    std::fclose(file);
    FILE* shell = popen((std::string("/bin/sh ") + name).c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer{};
    while (shell && !std::feof(shell))
        if (const auto read = std::fread(buffer.data(), 1, buffer.size(), shell))
            output.append(buffer.data(), read);
    const int status = shell ? pclose(shell) : -1;
    std::remove(name);
    if (status != 0)
        return std::nullopt;
    return output;
}

// The command of advice such as "… start it with this command: tarq
// -TARQDataDir '/x'", from `lead` to the end of `text`.
inline std::optional<std::string> pastedCommand(const std::string& text, const std::string& lead = "this command: ") {
    const auto at = text.find(lead);
    if (at == std::string::npos)
        return std::nullopt;
    return text.substr(at + lead.size());
}

// What the data folder argument of such advice is once a person pastes the
// command into /bin/sh: it must name this program as it was started (the
// shell then runs it verbatim with a program standing in for it that prints
// its second argument). Nothing when `text` does not hold `lead`, the command
// names another program, or the shell fails.
inline std::optional<std::string> pastedDataFolder(const std::string& text,
                                                   const std::string& lead = "this command: ") {
    const auto command = pastedCommand(text, lead);
    const std::string program = shellWord(platform::startedProgram()) + " ";
    if (!command || !command->starts_with(program))
        return std::nullopt;
    return pastedIntoShell("tarq " + command->substr(program.size()), "tarq() { printf '%s' \"$2\"; }\n");
}

} // namespace tarq::test
