#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace tarq::test {

// What the data folder argument of advice such as "… start it with this
// command: tarq -TARQDataDir '/x'" is once a person pastes the command, from
// `lead` to the end of `text`, into /bin/sh: the shell runs it verbatim with
// tarq standing for a program that prints its second argument. Nothing when
// `text` does not hold `lead` or the shell fails.
inline std::optional<std::string> pastedDataFolder(const std::string& text,
                                                   const std::string& lead = "this command: ") {
    const auto at = text.find(lead);
    if (at == std::string::npos)
        return std::nullopt;
    const std::string command = text.substr(at + lead.size());
    // The command goes to the shell on its standard input, as typed.
    const std::string script = "tarq() { printf '%s' \"$2\"; }\n" + command + "\n";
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

} // namespace tarq::test
