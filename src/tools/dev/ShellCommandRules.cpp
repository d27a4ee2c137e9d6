#include "tools/dev/ShellCommandRules.h"

#include "tools/dev/DevToolSupport.h"
#include "tools/ToolSupport.h"

#include "core/PathResolver.h"
#include "core/ToolError.h"

#include <algorithm>
#include <cctype>

namespace tarq::tools::dev {

namespace {

using NameSet = std::set<std::string, std::less<>>;

std::string uppercasedASCII(std::string_view text) {
    std::string upper(text);
    std::ranges::transform(upper, upper.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

std::string lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

struct ArgumentScan {
    std::vector<std::string_view> leadingOptions;
    std::optional<std::string_view> operand;
};

ArgumentScan scan(const std::vector<std::string>& arguments) {
    ArgumentScan found;
    for (const auto& argument : arguments) {
        if (argument == "--")
            return found;
        if (argument.size() >= 2 && argument.front() == '-') {
            found.leadingOptions.push_back(argument);
            continue;
        }
        found.operand = argument;
        return found;
    }
    return found;
}

// The operands that make a shell or interpreter read its program from its
// standard input.
bool readsStandardInput(std::string_view operand) {
    return operand == "-" || operand == "/dev/stdin" || operand == "/dev/fd/0" ||
           operand == "/proc/self/fd/0";
}

bool interpreterMatches(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix))
        return false;
    return std::ranges::all_of(name.substr(prefix.size()),
                               [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

std::string hintFor(std::string_view prefix) {
    if (prefix == "python")
        return "python.run";
    if (prefix == "swift")
        return "script.swift";
    if (prefix == "osascript")
        return "the applescript tools";
    return "shell.script or a script tool";
}

std::optional<std::string> interpreterRefusal(const std::string& name,
                                              const std::vector<std::string>& arguments,
                                              const ArgumentScan& found, bool hasStdin) {
    for (const auto& [prefix, options] : ShellCommandRules::inlineCodeOptions()) {
        if (!interpreterMatches(name, prefix))
            continue;
        const auto inlineRefusal = name + " with inline code is refused; use " + hintFor(prefix) +
                                   " so the code is confined and reviewed";
        for (const auto& argument : arguments) {
            if (options.contains(argument))
                return inlineRefusal;
        }
        for (const auto option : found.leadingOptions) {
            if (option.starts_with("--"))
                continue;
            for (const auto& short_ : options) {
                if (short_.size() == 2 && option.substr(1).find(short_.back()) != std::string_view::npos)
                    return inlineRefusal;
            }
        }
        const bool programFromInput =
            !found.operand || readsStandardInput(*found.operand);
        if (programFromInput && hasStdin && prefix != "osascript")
            return name + " would read its program from standard input; use the matching script tool";
        return std::nullopt;
    }
    return std::nullopt;
}

bool asksRecursion(const std::vector<std::string>& arguments) {
    return std::ranges::any_of(arguments, [](const std::string& argument) {
        if (argument == "--recursive")
            return true;
        return argument.starts_with('-') && !argument.starts_with("--") &&
               argument.find_first_of("rR") != std::string::npos;
    });
}

std::size_t componentCount(std::string_view path) {
    return static_cast<std::size_t>(std::ranges::count(path, '/')) - (path == "/" ? 1 : 0);
}

bool removalRefused(std::string_view argument, std::string_view workingDirectory,
                    std::string_view home) {
    std::string expanded;
    if (argument == "~")
        expanded = home;
    else if (argument.starts_with("~/"))
        expanded = std::string(home) + std::string(argument.substr(1));
    else
        expanded = argument;
    if (expanded.size() > 1 && expanded.ends_with('/'))
        expanded.pop_back();
    // A relative operand names a place in the child's working folder.
    if (!expanded.starts_with('/') && !expanded.starts_with('~') && !workingDirectory.empty())
        expanded = std::string(workingDirectory) + "/" + expanded;
    if (!expanded.starts_with('/'))
        return false;
    const auto normalised = ToolSupport::lexical(expanded);
    if (normalised == "/" || normalised == home || normalised == "/*")
        return true;
    if (expanded.ends_with("/*")) {
        const auto parent = ToolSupport::lexical(parentFolder(expanded));
        if (parent == "/" || parent == home)
            return true;
    }
    return componentCount(normalised) == 1;
}

} // namespace

const NameSet& ShellCommandRules::privilege() {
    static const NameSet names{"sudo", "su", "doas", "login", "pkexec", "run0", "sudoedit"};
    return names;
}

const NameSet& ShellCommandRules::wrappers() {
    static const NameSet names{
        "env", "xargs", "nohup", "nice", "time", "timeout", "caffeinate", "sandbox-exec",
        "script", "expect", "command", "exec", "launchctl", "open", "osacompile",
        // The same kind of launcher on Linux.
        "xdg-open", "gio", "systemd-run", "setsid", "busybox", "toybox", "bwrap", "unshare",
        "nsenter", "chroot", "dbus-launch", "dbus-run-session", "ionice", "taskset", "chrt",
        "stdbuf", "flock", "runuser", "setpriv", "firejail", "prlimit", "watch", "strace",
        "ltrace", "gdb", "capsh", "sg", "newgrp", "systemd-inhibit"};
    return names;
}

const NameSet& ShellCommandRules::shells() {
    static const NameSet names{"sh", "bash", "zsh", "dash", "ksh", "csh", "tcsh", "fish",
                               "mksh", "yash", "rbash", "ash"};
    return names;
}

const std::vector<std::pair<std::string, NameSet>>& ShellCommandRules::inlineCodeOptions() {
    static const std::vector<std::pair<std::string, NameSet>> table{
        {"python", {"-c"}},
        {"perl", {"-e", "-E"}},
        {"ruby", {"-e"}},
        {"node", {"-e", "--eval", "-p", "--print"}},
        {"osascript", {"-e"}},
        {"php", {"-r"}},
        {"swift", {"-e"}},
        {"lua", {"-e"}},
        {"deno", {"eval"}},
        {"bun", {"-e", "--eval"}},
        {"tclsh", {"-c"}},
        {"jsc", {"-e"}},
    };
    return table;
}

const NameSet& ShellCommandRules::environmentDenied() {
    static const NameSet names{"PATH", "HOME", "TMPDIR", "IFS", "ENV", "BASH_ENV", "SHELL",
                               "PYTHONSTARTUP", "NODE_OPTIONS", "PERL5OPT", "RUBYOPT",
                               // glibc reads these to load code or change lookups.
                               "GCONV_PATH", "LOCPATH", "NLSPATH", "GLIBC_TUNABLES",
                               "HOSTALIASES"};
    return names;
}

const std::vector<std::string_view>& ShellCommandRules::environmentDeniedPrefixes() {
    static const std::vector<std::string_view> prefixes{"DYLD_", "LD_", "GIT_CONFIG", "BASH_FUNC"};
    return prefixes;
}

std::optional<std::string> ShellCommandRules::refusal(std::string_view executablePath,
                                                      const std::vector<std::string>& arguments,
                                                      bool hasStdin,
                                                      std::string_view workingDirectory) {
    return refusal(executablePath, arguments, hasStdin, workingDirectory,
                   PathResolver::shared().home());
}

std::optional<std::string> ShellCommandRules::refusal(std::string_view executablePath,
                                                      const std::vector<std::string>& arguments,
                                                      bool hasStdin,
                                                      std::string_view workingDirectory,
                                                      std::string_view home) {
    const auto name = asciiLowercased(lastComponent(executablePath));
    if (privilege().contains(name))
        return name + " is not supported: TARQ never escalates privileges";
    if (wrappers().contains(name))
        return name +
               " only launches another command; call that command directly so it can be authorised by name";
    const auto found = scan(arguments);
    if (shells().contains(name)) {
        const bool inlineCode = std::ranges::any_of(arguments, [](const std::string& argument) {
            return argument.starts_with('-') && !argument.starts_with("--") &&
                   argument.find('c', 1) != std::string::npos;
        });
        if (inlineCode)
            return name + " -c runs inline shell code; use shell.script so the code is confined and reviewed";
        if (!found.operand || readsStandardInput(*found.operand))
            return name + " without a script file would read commands from standard input; use shell.script";
    }
    if (auto refused = interpreterRefusal(name, arguments, found, hasStdin))
        return refused;
    if (name == "rm" && asksRecursion(arguments)) {
        for (const auto& argument : arguments) {
            if (argument.starts_with('-'))
                continue;
            if (removalRefused(argument, workingDirectory, home))
                return "rm -r on " + argument + " is not supported";
        }
    }
    return std::nullopt;
}

void ShellCommandRules::checkEnvironment(const std::map<std::string, std::string>& environment) {
    for (const auto& [name, value] : environment) {
        const auto upper = uppercasedASCII(name);
        const bool prefixed = std::ranges::any_of(environmentDeniedPrefixes(), [&](auto prefix) {
            return upper.starts_with(prefix);
        });
        if (environmentDenied().contains(upper) || prefixed)
            throw ToolError::invalidInput("environment variable " + name +
                                          " cannot be set by a tool call");
        if (name.empty() || name.find('=') != std::string::npos)
            throw ToolError::invalidInput("invalid environment variable name");
    }
}

const Regex& ShellCommandRules::escalation() {
    static const Regex pattern =
        Regex::compile(R"((^|[;&|(){}\s`])(sudo|doas|su|pkexec)(\s|$))", {.multiline = true})
            .value();
    return pattern;
}

} // namespace tarq::tools::dev
