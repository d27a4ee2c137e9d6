#include "platform/StartedProgram.h"

#include "core/ShellQuote.h"

#include "tests/support/PastedCommand.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarq::platform {
namespace {

namespace fs = std::filesystem;

// A program is named by the bare name it was started by only when PATH finds
// that same file by it; any other start names its absolute path.
TEST(StartedProgramTest, NamesTheProgramSoThatAShellFindsTheSameFile) {
    tarq::test::TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    const fs::path program = root / "build/run/tarq";
    const fs::path other = root / "other/tarq";
    const fs::path linked = root / "bin/tarq";
    for (const auto& file : {program, other}) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "#!/bin/sh\n";
        fs::permissions(file, fs::perms::owner_all);
    }
    fs::create_directories(linked.parent_path());
    fs::create_symlink(program, linked);
    const std::string bin = (root / "bin").string();
    const std::string otherBin = (root / "other").string();
    const std::string none = (root / "none").string(); // holds no tarq, wherever one is installed
    const struct {
        const char* label;
        std::string startedAs;
        std::string path;
        std::string named;
    } cases[] = {
        {"by name through a link on PATH", "tarq", none + ":" + bin, "tarq"},
        {"by name, the current folder on PATH first", "tarq", none + "::" + bin, program.string()},
        {"by name, a relative folder on PATH first", "tarq", "bin:" + bin, program.string()},
        {"by name, PATH finding another first", "tarq", otherBin + ":" + bin, program.string()},
        {"by name, not on PATH", "tarq", none, program.string()},
        {"by name, no PATH", "tarq", "", program.string()},
        {"by a relative path (make run)", "build/run/tarq", bin, program.string()},
        {"by ./", "./tarq", bin, program.string()},
        {"by its absolute path", program.string(), bin, program.string()},
        {"by nothing", "", bin, program.string()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(programToName(c.startedAs, program, c.path), c.named) << c.label;
}

// This process (the test binary) is named so that a shell started anywhere
// runs this very file.
TEST(StartedProgramTest, ThisProcessIsNamedAsAShellFindsIt) {
    const std::string found = tarq::test::pastedIntoShell("command -v " + shellWord(startedProgram()), "cd /\n")
                                  .value_or("");
    ASSERT_FALSE(found.empty()) << startedProgram();
    EXPECT_TRUE(fs::equivalent(found.substr(0, found.find_last_not_of('\n') + 1), "/proc/self/exe"))
        << startedProgram() << " runs " << found;
}

} // namespace
} // namespace tarq::platform
