#pragma once

#include "core/Regex.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::tools::dev {

// The fixed rules that refuse program starts which would slip past approval
// by name and the sandbox: privilege escalation, launchers of other programs,
// shells and interpreters given their code inline or on standard input,
// variables that change how every later program loads, and recursive removal of
// the top of the file system or of the home folder. Pure; any thread. The
// tables are built once, on first use.
struct ShellCommandRules {
    ShellCommandRules() = delete;

    static const std::set<std::string, std::less<>>& privilege();
    static const std::set<std::string, std::less<>>& wrappers();
    static const std::set<std::string, std::less<>>& shells();
    // An interpreter name and its options that take program text inline.
    static const std::vector<std::pair<std::string, std::set<std::string, std::less<>>>>&
    inlineCodeOptions();
    static const std::set<std::string, std::less<>>& environmentDenied();
    static const std::vector<std::string_view>& environmentDeniedPrefixes();

    // Why the program at `executablePath` may not be started with `arguments`,
    // or nothing when it may. `hasStdin`: the call gives standard input.
    // `workingDirectory` is the child's folder, against which relative
    // operands of rm are read; `home` is the user's home folder.
    static std::optional<std::string> refusal(std::string_view executablePath,
                                              const std::vector<std::string>& arguments,
                                              bool hasStdin, std::string_view workingDirectory,
                                              std::string_view home);
    // As above with the home folder of PathResolver::shared().
    static std::optional<std::string> refusal(std::string_view executablePath,
                                              const std::vector<std::string>& arguments,
                                              bool hasStdin, std::string_view workingDirectory);

    // Throws ToolError::invalidInput "environment variable NAME cannot be set by
    // a tool call" or "invalid environment variable name".
    static void checkEnvironment(const std::map<std::string, std::string>& environment);

    // sudo, doas, su or pkexec as a word of a script line (case-sensitive).
    static const Regex& escalation();
    static constexpr std::string_view escalationMessage =
        "The script calls sudo/su/doas: TARQ never escalates privileges";
};

} // namespace tarq::tools::dev
