#include "tools/dev/ShellCommandRules.h"

#include "core/ToolError.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarq::tools::dev {
namespace {

struct Start {
    std::string label;
    std::string program;
    std::vector<std::string> arguments;
    bool hasStdin;
    std::string cwd;
    std::optional<std::string> refusal; // nullopt: allowed
};

constexpr const char* kHome = "/home/ann";

TEST(ShellCommandRulesTest, RefusesStartsThatWouldEscapeReviewByName) {
    const std::string pythonHint =
        "python3 with inline code is refused; use python.run so the code is confined and reviewed";
    const std::vector<Start> table{
        {"sudo", "/usr/bin/sudo", {"ls"}, false, "/tmp", "sudo is not supported: TARQ never escalates privileges"},
        {"upper-case SUDO", "/opt/x/SUDO", {}, false, "/tmp", "sudo is not supported: TARQ never escalates privileges"},
        {"pkexec", "/usr/bin/pkexec", {}, false, "/tmp", "pkexec is not supported: TARQ never escalates privileges"},
        {"env", "/usr/bin/env", {}, false, "/tmp",
         "env only launches another command; call that command directly so it can be authorised by name"},
        {"xargs", "/usr/bin/xargs", {"rm"}, false, "/tmp",
         "xargs only launches another command; call that command directly so it can be authorised by name"},
        {"setsid", "/usr/bin/setsid", {"ls"}, false, "/tmp",
         "setsid only launches another command; call that command directly so it can be authorised by name"},
        {"bwrap", "/usr/bin/bwrap", {"--", "ls"}, false, "/tmp",
         "bwrap only launches another command; call that command directly so it can be authorised by name"},
        {"bash -lc", "/bin/bash", {"-lc", "ls"}, false, "/tmp",
         "bash -c runs inline shell code; use shell.script so the code is confined and reviewed"},
        {"-c after the script", "/bin/bash", {"script.sh", "-c"}, false, "/tmp",
         "bash -c runs inline shell code; use shell.script so the code is confined and reviewed"},
        {"bash --norc script", "/bin/bash", {"--norc", "script.sh"}, false, "/tmp", std::nullopt},
        {"bash alone", "/bin/bash", {}, false, "/tmp",
         "bash without a script file would read commands from standard input; use shell.script"},
        {"bash -s", "/bin/bash", {"-s"}, false, "/tmp",
         "bash without a script file would read commands from standard input; use shell.script"},
        {"bash -- script", "/bin/bash", {"--", "script.sh"}, false, "/tmp",
         "bash without a script file would read commands from standard input; use shell.script"},
        {"zsh -", "/bin/zsh", {"-"}, false, "/tmp",
         "zsh without a script file would read commands from standard input; use shell.script"},
        {"sh /dev/stdin", "/bin/sh", {"/dev/stdin"}, true, "/tmp",
         "sh without a script file would read commands from standard input; use shell.script"},
        {"python3 -c", "/usr/bin/python3", {"-c", "print(1)"}, false, "/tmp", pythonHint},
        {"-c anywhere", "/usr/bin/python3", {"-m", "x", "-c"}, false, "/tmp", pythonHint},
        {"python3 -Ic", "/usr/bin/python3", {"-Ic", "x"}, false, "/tmp", pythonHint},
        {"python3 -m pip", "/usr/bin/python3", {"-m", "pip", "--version"}, false, "/tmp", std::nullopt},
        {"python3 -W ignore", "/usr/bin/python3", {"-W", "ignore", "x.py"}, false, "/tmp", std::nullopt},
        {"python3 -Wignore::Deprecation…", "/usr/bin/python3", {"-Wignore::DeprecationWarning", "x.py"},
         false, "/tmp", pythonHint},
        {"python3.12 versioned name", "/usr/bin/python3.12", {"-c", "1"}, false, "/tmp",
         "python3.12 with inline code is refused; use python.run so the code is confined and reviewed"},
        {"python3-config is no interpreter", "/usr/bin/python3-config", {"-c"}, false, "/tmp", std::nullopt},
        {"python3 program on stdin", "/usr/bin/python3", {}, true, "/tmp",
         "python3 would read its program from standard input; use the matching script tool"},
        {"python3 without stdin", "/usr/bin/python3", {}, false, "/tmp", std::nullopt},
        {"python3 - with stdin", "/usr/bin/python3", {"-"}, true, "/tmp",
         "python3 would read its program from standard input; use the matching script tool"},
        {"python3 /dev/stdin with stdin", "/usr/bin/python3", {"/dev/stdin"}, true, "/tmp",
         "python3 would read its program from standard input; use the matching script tool"},
        {"osascript on stdin", "/usr/bin/osascript", {}, true, "/tmp", std::nullopt},
        {"perl -ne", "/usr/bin/perl", {"-ne", "print"}, false, "/tmp",
         "perl with inline code is refused; use shell.script or a script tool so the code is confined and reviewed"},
        {"node --eval", "/usr/bin/node", {"--eval", "x"}, false, "/tmp",
         "node with inline code is refused; use shell.script or a script tool so the code is confined and reviewed"},
        {"deno eval", "/usr/bin/deno", {"eval", "x"}, false, "/tmp",
         "deno with inline code is refused; use shell.script or a script tool so the code is confined and reviewed"},
        {"deno run", "/usr/bin/deno", {"run", "main.ts"}, false, "/tmp", std::nullopt},
        {"swift -e hint", "/usr/bin/swift", {"-e", "x"}, false, "/tmp",
         "swift with inline code is refused; use script.swift so the code is confined and reviewed"},
        {"rm -rf /", "/bin/rm", {"-rf", "/"}, false, "/tmp", "rm -r on / is not supported"},
        {"rm -r ~", "/bin/rm", {"-r", "~"}, false, "/tmp", "rm -r on ~ is not supported"},
        {"rm -R ~/", "/bin/rm", {"-R", "~/"}, false, "/tmp", "rm -r on ~/ is not supported"},
        {"rm -rf /*", "/bin/rm", {"-rf", "/*"}, false, "/tmp", "rm -r on /* is not supported"},
        {"rm -rf ~/*", "/bin/rm", {"-rf", "~/*"}, false, "/tmp", "rm -r on ~/* is not supported"},
        {"rm -r /Users", "/bin/rm", {"-r", "/Users"}, false, "/tmp", "rm -r on /Users is not supported"},
        {"rm --recursive climbing", "/bin/rm", {"--recursive", "/home/ann/../.."}, false, "/tmp",
         "rm -r on /home/ann/../.. is not supported"},
        {"rm -rf . in home", "/bin/rm", {"-rf", "."}, false, kHome, "rm -r on . is not supported"},
        {"rm -rf .. below home", "/bin/rm", {"-rf", ".."}, false, "/home/ann/src",
         "rm -r on .. is not supported"},
        {"rm -rf * in home", "/bin/rm", {"-rf", "*"}, false, kHome, "rm -r on * is not supported"},
        {"rm -rf build", "/bin/rm", {"-rf", "build"}, false, "/home/ann/src", std::nullopt},
        {"rm -rf a build folder", "/bin/rm", {"-rf", "/home/ann/build"}, false, "/tmp", std::nullopt},
        {"rm -f / without recursion", "/bin/rm", {"-f", "/"}, false, "/tmp", std::nullopt},
        {"git", "/usr/bin/git", {"status"}, true, "/tmp", std::nullopt},
    };
    for (const auto& row : table) {
        EXPECT_EQ(ShellCommandRules::refusal(row.program, row.arguments, row.hasStdin, row.cwd, kHome),
                  row.refusal)
            << row.label;
    }
}

TEST(ShellCommandRulesTest, RefusesVariablesThatChangeHowProgramsLoad) {
    const std::vector<std::pair<std::string, std::string>> refused{
        {"path", "environment variable path cannot be set by a tool call"},
        {"DYLD_INSERT_LIBRARIES", "environment variable DYLD_INSERT_LIBRARIES cannot be set by a tool call"},
        {"LD_PRELOAD", "environment variable LD_PRELOAD cannot be set by a tool call"},
        {"Git_Config_Global", "environment variable Git_Config_Global cannot be set by a tool call"},
        {"BASH_FUNC_x%%", "environment variable BASH_FUNC_x%% cannot be set by a tool call"},
        {"GCONV_PATH", "environment variable GCONV_PATH cannot be set by a tool call"},
        {"glibc_tunables", "environment variable glibc_tunables cannot be set by a tool call"},
        {"", "invalid environment variable name"},
        {"A=B", "invalid environment variable name"},
    };
    for (const auto& [name, message] : refused) {
        EXPECT_EQ(test::thrown<ToolError>([&] { ShellCommandRules::checkEnvironment({{name, "v"}}); }),
                  ToolError::invalidInput(message))
            << name;
    }
    EXPECT_NO_THROW(ShellCommandRules::checkEnvironment({{"MY_VAR", "1"}}));
}

TEST(ShellCommandRulesTest, EscalationScanFindsTheWordsOnly) {
    const std::vector<std::pair<std::string, bool>> scripts{
        {"sudo ls", true},
        {"x; sudo y", true},
        {"echo $(su -c id)", true},
        {"# ask doas for help\nls", true},
        {"echo `pkexec id`", true},
        {"visudo -c", false},
        {"sudo;", false},
        {"cat /etc/sudoers", false},
        {"SUDO ls", false},
    };
    for (const auto& [script, matches] : scripts)
        EXPECT_EQ(ShellCommandRules::escalation().search(script).value(), matches) << script;
}

} // namespace
} // namespace tarq::tools::dev
