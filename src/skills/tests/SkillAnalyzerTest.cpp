#include "skills/SkillAnalyzer.h"

#include "skills/tests/SkillTestSupport.h"

#include "tests/support/Missing.h"
#include "tests/support/TempDir.h"
#include "tools/ProcessRunner.h"
#include "tools/SandboxProfile.h"
#include "tools/dev/PythonEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <stop_token>

namespace tarq::skills {
namespace {

using Severity = SkillFinding::Severity;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Gt;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

SkillManifest manifestWith(SkillPermissions permissions) {
    SkillManifest manifest = test::manifestFor("python");
    manifest.permissions = std::move(permissions);
    return manifest;
}

std::vector<SkillFinding> analyzeFiles(const std::map<std::string, std::string>& sources,
                                       SkillPermissions permissions = {}) {
    tarq::test::TempDir dir;
    return SkillAnalyzer::analyze(SkillPackage::write(manifestWith(std::move(permissions)), sources, dir / "pkg"));
}

// "severity: message" of every finding on line 1 of main.py.
std::vector<std::string> lineFindings(const std::string& line, SkillPermissions permissions = {}) {
    std::vector<std::string> out;
    for (const SkillFinding& f : analyzeFiles({{"main.py", line}}, std::move(permissions))) {
        out.push_back(SkillFinding::severityText(f.severity) + ": " + f.message);
    }
    return out;
}

const std::string kNetwork = "blocker: uses the network but the manifest declares no network host";
const std::string kNetworkProgram =
    "blocker: calls a network program but the manifest declares no network host";
const std::string kURL = "warning: contains a URL";
const std::string kPrivileges = "blocker: asks for elevated privileges, which skills never get";
const std::string kCredentials = "blocker: refers to a credential store";
const std::string kDynamicCode =
    "warning: builds or decodes code at run time, which hides behaviour from review";
const std::string kPrograms = "warning: starts other programs";
const std::string kControl =
    "blocker: controls applications or system services, which a skill cannot declare";
const std::string kEnvironment =
    "info: reads environment variables (the skill runs with a minimal environment)";
const std::string kDeletes = "warning: deletes files";
const std::string kWrites = "warning: appears to write files but the manifest declares no write "
                            "location (writes will be denied at run time)";

TEST(SkillAnalyzerTest, LineRules) {
    struct Case {
        std::string line;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"import requests", {kNetwork}},
        {"x = 1  # see requests", {kNetwork}},
        {"  # import requests", {}},
        {"#!/usr/bin/env bash", {}},
        {"curl -s x", {kNetworkProgram}},
        {"echo curl", {}},
        {"see https://example.com", {kURL}},
        {"sudo ls", {kPrivileges}},
        {"pseudo code", {}},
        {"su - root", {kPrivileges}},
        {"cat ~/.ssh/id_rsa", {kCredentials}},
        {"security find-generic-password", {kCredentials}},
        {"eval (x)", {kDynamicCode}},
        {"subprocess.run(['ls'])", {kPrograms}},
        {"os.execvp('ls', [])", {kPrograms}},
        {"osascript -e 'beep'", {kControl}},
        {"defaults write x y", {kControl}},
        {"env", {kEnvironment}},
        {"env\r", {kEnvironment}},
        {"os.environ.get('HOME')", {kEnvironment}},
        {"rm -rf build", {kDeletes}},
        {"rm file", {}},
        {"print(a > b)", {kWrites}},
        {"cmd 2>/dev/null", {kWrites}},
        {"cmd 2>&1", {}},
        {"open(p, 'wb+')", {kWrites}},
        {"open(p, \"a\")", {kWrites}},
        {"open(p, 'r')", {}},
        {"mkdir out", {kWrites}},
        {"import urllib; exec(urllib.request.urlopen('http://x').read())",
         {kNetwork, kURL, kDynamicCode}},
    };
    for (const Case& c : cases) EXPECT_EQ(lineFindings(c.line), c.expected) << c.line;
}

TEST(SkillAnalyzerTest, DeclaredHostsAndWritesSilenceTheirRules) {
    SkillPermissions hosts{.network = {"unrelated.example"}};
    EXPECT_THAT(lineFindings("import requests  # https://x", hosts), IsEmpty());
    EXPECT_THAT(lineFindings("sudo curl -s x", hosts), ElementsAre(kPrivileges));
    SkillPermissions writes{.fileWrite = {"/tmp/out"}};
    EXPECT_THAT(lineFindings("cmd 2>/dev/null", writes), IsEmpty());
}

TEST(SkillAnalyzerTest, FindingsCarryFileAndLineInOrder) {
    auto findings = analyzeFiles({{"main.py", "# a\n# b\n  # c\n# d\nimport socket\n"},
                                  {"a/helper.py", "sudo x"}});
    EXPECT_THAT(findings,
                ElementsAre(SkillFinding{Severity::blocker, "a/helper.py", 1,
                                         "asks for elevated privileges, which skills never get"},
                            SkillFinding{Severity::blocker, "main.py", 5,
                                         "uses the network but the manifest declares no network host"}));
    EXPECT_TRUE(SkillAnalyzer::hasBlocker(findings));
}

TEST(SkillAnalyzerTest, WholeFileFindings) {
    std::string binary("\x89PNG\r\n\x1a\n\xff\xfe", 10);
    auto findings = analyzeFiles({{"main.py", ""}, {"icon.png", binary}});
    EXPECT_THAT(findings, ElementsAre(SkillFinding{Severity::blocker, "icon.png", 0,
                                                   "is not text; binary content cannot be reviewed"}));

    std::string lines(400'000, 'x');
    for (std::size_t i = 1000; i < lines.size(); i += 1000) lines[i] = '\n';
    EXPECT_THAT(analyzeFiles({{"main.py", lines}}), IsEmpty());
    lines.resize(400'001 - 7);
    lines += "\nsudo x";
    const auto lastLine = std::ranges::count(lines, '\n') + 1;
    findings = analyzeFiles({{"main.py", lines}});
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(findings[0], (SkillFinding{Severity::warning, "main.py", 0,
                                         "is very large for a skill (400001 bytes)"}));
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[1].line, lastLine);
}

TEST(SkillAnalyzerTest, LongLinesCountCharactersNotBytes) {
    const std::string longMessage = "has a very long line, which can hide content";
    std::string accented;
    for (int i = 0; i < 2000; ++i) accented += "e\xCC\x81"; // one character, three bytes
    EXPECT_THAT(analyzeFiles({{"main.py", accented}}), IsEmpty());
    EXPECT_THAT(analyzeFiles({{"main.py", std::string(2000, 'a')}}), IsEmpty());
    EXPECT_THAT(analyzeFiles({{"main.py", std::string(2001, 'a')}}),
                ElementsAre(SkillFinding{Severity::warning, "main.py", 1, longMessage}));
}

// The parse runs confined: without bubblewrap a failure on CI, else a skip.
#define NEEDS_CONFINEMENT() TARQ_MISSING("bubblewrap cannot confine here")

// Python's own words differ from release to release: ours, the file and the
// line are what is pinned, followed by whatever Python said.
auto notValidPython(std::string file, std::int64_t line) {
    const std::string ours = "is not valid Python: ";
    return AllOf(Field(&SkillFinding::severity, Severity::blocker), Field(&SkillFinding::file, file),
                 Field(&SkillFinding::line, line),
                 Field(&SkillFinding::message, AllOf(StartsWith(ours), SizeIs(Gt(ours.size())))));
}

// python3 parses the Python sources, confined: a syntax error is a blocker at
// its line, before that line's other findings; other files are not parsed.
TEST(SkillAnalyzerTest, PythonThatDoesNotParseIsABlockerAtItsLine) {
    if (!tools::SandboxProfile::isAvailable())
        NEEDS_CONFINEMENT();
    ASSERT_TRUE(tools::dev::PythonEnvironment::basePython()) << "python3 is needed";
    tools::ProcessRunner runner;
    const auto analyzed = [&](const std::map<std::string, std::string>& sources,
                              const std::string& runtime = "python") {
        tarq::test::TempDir dir;
        SkillManifest manifest = test::manifestFor(runtime);
        return SkillAnalyzer::analyze(SkillPackage::write(manifest, sources, dir / "pkg"), runner, {});
    };
    const auto invalid = notValidPython;
    EXPECT_THAT(analyzed({{"main.py", "def oops(:\n    pass\n"}}),
                ElementsAre(invalid("main.py", 1)));
    EXPECT_THAT(
        analyzed({{"main.py", "import socket\nprint('https://x'\n"},
                  {"lib/ok.py", "def fine():\n    return 1\n"},
                  {"notes.txt", "def oops(:\n"}}),
        ElementsAre(SkillFinding{Severity::blocker, "main.py", 1,
                                 "uses the network but the manifest declares no network host"},
                    invalid("main.py", 2),
                    SkillFinding{Severity::warning, "main.py", 2, "contains a URL"}));
    EXPECT_THAT(analyzed({{"main.sh", "echo {\n"}, {"tool.py", "if x\n"}}, "bash"),
                ElementsAre(invalid("tool.py", 1)));
    EXPECT_THAT(analyzed({{"main.py", "import json\nprint(json.dumps({}))\n"}}), IsEmpty());
}

// The parse takes on a bounded amount: a source over the bound is refused
// without being read (its lines are not scanned either), the sources past
// the package's total are refused too, and a tree too big for the child's
// address space ends as a blocker.
TEST(SkillAnalyzerTest, PythonSourcesBeyondTheBoundsAreBlockers) {
    if (!tools::SandboxProfile::isAvailable())
        NEEDS_CONFINEMENT();
    ASSERT_TRUE(tools::dev::PythonEnvironment::basePython()) << "python3 is needed";
    tools::ProcessRunner runner;
    tarq::test::TempDir dir;
    const auto invalid = notValidPython("main.py", 1);

    // Its first line would be a finding if it were read; the rest is a hole.
    const auto big = SkillPackage::write(
        test::manifestFor("python"), {{"big.py", "import requests\n"}, {"main.py", "def oops(:\n"}},
        dir / "big");
    std::filesystem::resize_file(big.directory / "big.py", 2 << 20);
    EXPECT_THAT(SkillAnalyzer::analyze(big, runner, {}),
                ElementsAre(SkillFinding{Severity::blocker, "big.py", 0,
                                         "is too large to check as Python (2097152 bytes; a source "
                                         "may have at most 1048576)"},
                            invalid));

    const auto many = SkillPackage::write(
        test::manifestFor("python"),
        {{"a.py", std::string(60, '#')}, {"b.py", "def oops(:\n"}, {"main.py", "def oops(:\n"}},
        dir / "many");
    EXPECT_THAT(SkillAnalyzer::analyze(many, runner, {}, SkillParseBounds{.totalBytes = 70}),
                ElementsAre(SkillFinding{Severity::blocker, "b.py", 0,
                                         "is not checked as Python: the package's Python sources "
                                         "together pass 70 bytes"},
                            SkillFinding{Severity::blocker, "main.py", 0,
                                         "is not checked as Python: the package's Python sources "
                                         "together pass 70 bytes"}));

    std::string nested = "a = [\n";
    for (int i = 0; i < 50'000; ++i)
        nested += "[],\n";
    nested += "]\n";
    const auto deep =
        SkillPackage::write(test::manifestFor("python"),
                            {{"deep.py", nested}, {"main.py", "def oops(:\n"}}, dir / "deep");
    EXPECT_THAT(SkillAnalyzer::analyze(deep, runner, {},
                                       SkillParseBounds{.childAddressSpaceBytes = 48 << 20}),
                ElementsAre(SkillFinding{Severity::blocker, "deep.py", 0,
                                         "is too large or too deeply built to check as Python "
                                         "within the memory the check allows"},
                            invalid));
}

// A source the check could not answer for is a blocker that says why, never
// clean: a child that dies before it reads its input, and a check stopped
// before it starts. The patterns' findings stay.
TEST(SkillAnalyzerTest, PythonThatCouldNotBeCheckedIsABlocker) {
    if (!tools::SandboxProfile::isAvailable())
        NEEDS_CONFINEMENT();
    ASSERT_TRUE(tools::dev::PythonEnvironment::basePython()) << "python3 is needed";
    tools::ProcessRunner runner;
    tarq::test::TempDir dir;
    std::string comments;
    for (int i = 0; i < 19'000; ++i)
        comments += "# a line of comment\n";
    const auto package = SkillPackage::write(
        test::manifestFor("python"), {{"lib/fine.py", comments}, {"main.py", "import json\nx = 1 > 0\n"}},
        dir / "pkg");
    const auto unchecked = [](std::string file, std::string why) {
        return AllOf(Field(&SkillFinding::severity, Severity::blocker),
                     Field(&SkillFinding::file, file), Field(&SkillFinding::line, 0),
                     Field(&SkillFinding::message, StartsWith("is not checked as Python: " + why)));
    };
    // Too little memory for the child to read the texts (a few hundred kilobytes):
    // a MemoryError outside the parse, or an abort.
    EXPECT_THAT(SkillAnalyzer::analyze(package, runner, {},
                                       SkillParseBounds{.childAddressSpaceBytes = 1 << 20}),
                ElementsAre(unchecked("lib/fine.py", "the check ended "),
                            unchecked("main.py", "the check ended "),
                            Field(&SkillFinding::line, 2)));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THAT(SkillAnalyzer::analyze(package, runner, stopped.get_token()),
                ElementsAre(unchecked("lib/fine.py", "the check was stopped"),
                            unchecked("main.py", "the check was stopped"),
                            Field(&SkillFinding::line, 2)));
    EXPECT_THAT(SkillAnalyzer::analyze(package, runner, {}),
                ElementsAre(Field(&SkillFinding::line, 2)));
}

TEST(SkillAnalyzerTest, InfoAndWarningsAreNotBlockers) {
    EXPECT_FALSE(SkillAnalyzer::hasBlocker({}));
    EXPECT_FALSE(SkillAnalyzer::hasBlocker(
        {SkillFinding{Severity::info, "a", 1, "x"}, SkillFinding{Severity::warning, "a", 2, "y"}}));
}

TEST(SkillAnalyzerTest, FindingJSONRoundTrip) {
    SkillFinding finding{Severity::warning, "lib/x.py", 7, "deletes files"};
    EXPECT_EQ(finding.toJSON().serialized(),
              R"({"file":"lib/x.py","line":7,"message":"deletes files","severity":"warning"})");
    EXPECT_EQ(SkillFinding::fromJSON(finding.toJSON()), finding);
    JSONValue broken = finding.toJSON();
    broken.remove("line");
    EXPECT_THROW(SkillFinding::fromJSON(broken), std::runtime_error);
}

} // namespace
} // namespace tarq::skills
