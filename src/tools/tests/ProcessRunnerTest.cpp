#include "tools/ProcessRunner.h"

#include "tools/tests/ProcessTestSupport.h"

#include "core/PathResolver.h"
#include "core/ToolError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <thread>

namespace tarq::tools {
namespace {

namespace fs = std::filesystem;
using tarq::test::eventually;
using support::ChunkLog;
using support::hasEnded;
using support::pidInFile;
using support::Reaper;
using Termination = ProcessOutput::Termination;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The descriptors this process has open, without the one that lists them.
TARQ_CHILD_BODY(listDescriptors) {
    DIR* folder = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != std::to_string(::dirfd(folder)))
            std::printf("%s\n", name.c_str());
    }
    ::closedir(folder);
    return 0;
}

class ProcessRunnerTest : public ::testing::Test {
protected:
    ProcessSpec shell(const std::string& script, double timeout = 120) const {
        return ProcessSpec{
            .executable = "/bin/sh",
            .arguments = {"-c", script},
            .environment = {},
            .workingDirectory = m_temp.path().string(),
            .timeoutSeconds = timeout,
            .maxOutputBytes = 1 << 20,
            .killGraceSeconds = 2,
        };
    }
    ProcessOutput run(const ProcessSpec& spec) { return m_runner.run(spec, std::stop_token()); }

    // Runs `spec` on a thread of its own; the future holds the result.
    std::future<ProcessOutput> start(ProcessSpec spec, std::stop_token stop = {}) {
        return std::async(std::launch::async, [this, spec = std::move(spec), stop] {
            return m_runner.run(spec, stop);
        });
    }
    // The one live child of the runner, once it has started.
    pid_t liveChild() {
        pid_t pid = 0;
        EXPECT_TRUE(eventually([&] {
            auto live = m_runner.liveProcessGroups();
            if (live.size() != 1)
                return false;
            pid = live.front();
            return true;
        }));
        return pid;
    }

    tarq::test::TempDir m_temp;
    ProcessRunner m_runner;
    Reaper m_reaper;
};

TEST_F(ProcessRunnerTest, RunsInAGroupOfItsOwnWithAPrivateTemporaryFolder) {
    auto output = run(shell("cut -d' ' -f5 /proc/$$/stat; stat -c %a \"$TMPDIR\"; pwd; "
                            "echo \"$TMPDIR\"; echo oops >&2; exit 3"));
    EXPECT_EQ(output.termination, Termination::exited);
    EXPECT_EQ(output.exitCode, 3);
    EXPECT_EQ(output.signal, std::nullopt);
    EXPECT_EQ(output.stderrText(), "oops\n");
    auto said = support::lines(output.stdoutText());
    ASSERT_EQ(said.size(), 4u);
    EXPECT_EQ(said[0], std::to_string(output.pid)) << "the child leads its own group";
    EXPECT_EQ(said[1], "700");
    EXPECT_EQ(said[2], m_temp.path().string());
    const auto temporary = PathResolver::resolveSymlinks(fs::temp_directory_path().string());
    EXPECT_THAT(said[3], ::testing::MatchesRegex(temporary + "/tarq-proc-[0-9A-F]{8}-[0-9A-F]{3}"));
    EXPECT_FALSE(fs::exists(said[3])) << "removed afterwards";
    EXPECT_EQ(tarq::test::thrown<ToolError>([&] { output.requireSuccess(1); }),
              ToolError::processFailed(3, "oops\n"));
    EXPECT_TRUE(m_runner.liveProcessGroups().empty());
}

TEST_F(ProcessRunnerTest, AnUnsetSpecTakesTheRunnersDefaults) {
    // Long enough to outlast a time limit of 0.01 s.
    ProcessSpec spec{
        .executable = "/bin/sh",
        .arguments = {"-c", "echo started; sleep 0.1; echo done"},
        .workingDirectory = m_temp.path().string(),
    };
    auto output = run(spec);
    EXPECT_EQ(output.termination, Termination::exited);
    EXPECT_EQ(output.exitCode, 0);
    EXPECT_EQ(output.stdoutText(), "started\ndone\n");
    EXPECT_FALSE(output.stdoutTruncated);
}

TEST_F(ProcessRunnerTest, GivesACleanEnvironmentWithTheCallersEntries) {
    ProcessSpec spec = shell("");
    spec.executable = "env";
    spec.arguments = {};
    spec.environment = {{"EXTRA", "1"},
                        {"", "empty name"},
                        {"A=B", "name with equals"},
                        {std::string("N\0L", 3), "name with NUL"},
                        {"VALUE", std::string("a\0b", 3)},
                        {"PATH", "/custom"}};
    auto said = [&] {
        const tarq::test::ScopedVariable probe("TARQ_NOT_FOR_CHILDREN", "1");
        return support::lines(run(spec).stdoutText());
    }();
    std::ranges::sort(said);
    ASSERT_EQ(said.size(), 5u) << ::testing::PrintToString(said);
    EXPECT_EQ(said[0], "EXTRA=1");
    EXPECT_EQ(said[1], "HOME=" + PathResolver::shared().home());
    EXPECT_THAT(said[2], ::testing::AnyOf("LANG=en_US.UTF-8", "LANG=C.UTF-8"));
    EXPECT_EQ(said[3], "PATH=/custom");
    EXPECT_THAT(said[4], ::testing::StartsWith("TMPDIR="));
}

TEST_F(ProcessRunnerTest, InheritsOnlyTheStandardDescriptors) {
    const int leaked = ::open("/dev/null", O_RDONLY); // no close-on-exec
    ProcessSpec spec = shell("");
    spec.executable = support::selfExecutable();
    spec.arguments = {"--tarq-child=listDescriptors"};
    auto output = run(spec);
    ::close(leaked);
    EXPECT_THAT(support::lines(output.stdoutText()), ElementsAre("0", "1", "2"));
}

TEST_F(ProcessRunnerTest, CapsWhatItKeepsButStreamsEverything) {
    struct Row {
        const char* label;
        std::int64_t cap;
        std::string written;
        std::string kept;
        bool cut;
    };
    const Row rows[] = {
        {"over the cap", 10, std::string(25, 'x'), std::string(10, 'x'), true},
        {"exactly the cap", 10, std::string(10, 'y'), std::string(10, 'y'), false},
        {"zero keeps nothing", 0, "abc", "", true},
        {"negative keeps nothing", -5, "abc", "", true},
        {"nothing written", 0, "", "", false},
    };
    for (const auto& row : rows) {
        ChunkLog chunks;
        ProcessSpec spec = shell("printf '" + row.written + "'; printf '" + row.written + "' >&2");
        spec.maxOutputBytes = row.cap;
        spec.onOutput = chunks.handler();
        auto output = run(spec);
        EXPECT_EQ(output.stdout, row.kept) << row.label;
        EXPECT_EQ(output.stderr, row.kept) << row.label;
        EXPECT_EQ(output.stdoutTruncated, row.cut) << row.label;
        EXPECT_EQ(output.stderrTruncated, row.cut) << row.label;
        EXPECT_EQ(output.truncated(), row.cut) << row.label;
        EXPECT_EQ(chunks.joined(ProcessOutputStream::stdout), row.written) << row.label;
        EXPECT_EQ(chunks.joined(ProcessOutputStream::stderr), row.written) << row.label;
    }
}

TEST_F(ProcessRunnerTest, DeliversEachReadAsItsOwnChunk) {
    // The first half of "é" arrives alone: the child waits until it was seen.
    const auto seen = m_temp / "seen";
    ChunkLog chunks;
    ProcessSpec spec = shell("printf '\\303'; while [ ! -e seen ]; do sleep 0.01; done; printf '\\251'");
    auto record = chunks.handler();
    spec.onOutput = [&](ProcessOutputStream stream, const std::string& text) {
        record(stream, text);
        std::ofstream(seen).put('1');
    };
    auto output = run(spec);
    EXPECT_THAT(chunks.chunks(ProcessOutputStream::stdout),
                ElementsAre("\xEF\xBF\xBD", "\xEF\xBF\xBD"));
    EXPECT_EQ(output.stdoutText(), "\xC3\xA9");
}

TEST_F(ProcessRunnerTest, FeedsStandardInput) {
    struct Row {
        const char* label;
        std::optional<std::string> input;
        std::string script;
        std::string said;
    };
    const Row rows[] = {
        {"bytes", std::string("hello\0there", 11), "cat", std::string("hello\0there", 11)},
        {"empty input ends at once", std::string(), "cat; echo end", "end\n"},
        {"no input reads /dev/null", std::nullopt, "readlink /proc/self/fd/0", "/dev/null\n"},
        {"more than a pipe holds", std::string(3 << 20, 'z'), "wc -c", "3145728\n"},
        {"a child that never reads", std::string(3 << 20, 'z'), "exit 0", ""},
    };
    for (const auto& row : rows) {
        ProcessSpec spec = shell(row.script);
        spec.stdin = row.input;
        EXPECT_EQ(run(spec).stdout, row.said) << row.label;
    }
}

TEST_F(ProcessRunnerTest, ResolvesProgramsOnlyAlongTheSafePath) {
    const auto tool = m_temp.write("tool", "#!/bin/sh\n");
    fs::permissions(tool, fs::perms::owner_all);
    const auto plain = m_temp.write("plain", "");
    const tarq::test::ScopedVariable path("PATH",
                                          m_temp.path().string() + ":" + std::getenv("PATH"));
    struct Row {
        const char* label;
        std::string name;
        std::optional<std::string> path;
    };
    const Row rows[] = {
        {"absolute executable", tool.string(), tool.string()},
        {"absolute, not executable", plain.string(), std::nullopt},
        {"absolute folder", m_temp.path().string(), std::nullopt},
        {"absolute, missing", (m_temp / "missing").string(), std::nullopt},
        {"bare name on the safe path", "sh", "/usr/bin/sh"},
        {"bare name only on our own PATH", "tool", std::nullopt},
        {"relative with a slash", "./tool", std::nullopt},
        {"relative folder and name", "bin/tool", std::nullopt},
        {"empty", "", std::nullopt},
        {"NUL", std::string("s\0h", 3), std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ProcessRunner::resolveExecutable(row.name), row.path) << row.label;
}

TEST_F(ProcessRunnerTest, RefusesBeforeTheStart) {
    const auto file = m_temp.write("file", "");
    std::stop_source stopped;
    stopped.request_stop();
    struct Row {
        const char* label;
        ProcessSpec spec;
        std::stop_token stop;
        ToolError error;
    };
    auto relative = shell("true");
    relative.executable = "./tool";
    auto missingFolder = shell("true");
    missingFolder.workingDirectory = (m_temp / "missing").string();
    auto fileAsFolder = shell("true");
    fileAsFolder.workingDirectory = file.string();
    auto nul = shell(std::string("echo \0", 6));
    auto nonExecutable = shell("true");
    const Row rows[] = {
        {"already canceled", shell("true"), stopped.get_token(), ToolError::canceled()},
        {"relative program", relative, {},
         ToolError::notFound("Executable not found or not executable: ./tool")},
        {"missing folder", missingFolder, {},
         ToolError::notFound("Working directory does not exist: " + missingFolder.workingDirectory)},
        {"file as folder", fileAsFolder, {},
         ToolError::notFound("Working directory does not exist: " + file.string())},
        {"NUL in an argument", nul, {}, ToolError::invalidInput("arguments must not contain NUL bytes")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(tarq::test::thrown<ToolError>([&] { m_runner.run(row.spec, row.stop); }), row.error)
            << row.label;
    }
}

TEST_F(ProcessRunnerTest, StopsAChildAtItsTimeLimit) {
    struct Row {
        const char* label;
        double limit;
    };
    const Row rows[] = {
        {"a fraction", 0.2},
        {"zero counts as 0.01", 0},
        {"negative counts as 0.01", -4},
        {"NaN counts as 0.01", std::numeric_limits<double>::quiet_NaN()},
    };
    for (const auto& row : rows) {
        auto output = run(shell("sleep 60", row.limit));
        EXPECT_EQ(output.termination, Termination::timedOut) << row.label;
        EXPECT_EQ(output.signal, SIGTERM) << row.label;
        EXPECT_EQ(output.exitCode, 128 + SIGTERM) << row.label;
        EXPECT_EQ(tarq::test::thrown<ToolError>([&] { output.throwIfInterrupted(5); }),
                  ToolError::timeout(5))
            << row.label;
    }
}

TEST_F(ProcessRunnerTest, KillsAChildThatIgnoresTheStopAfterTheGrace) {
    for (double grace : {0.0, 0.3, -1.0}) {
        ProcessSpec spec = shell("trap '' TERM; sleep 60", 0.05);
        spec.killGraceSeconds = grace;
        auto output = run(spec);
        EXPECT_EQ(output.termination, Termination::timedOut) << grace;
        EXPECT_EQ(output.signal, SIGKILL) << grace;
        EXPECT_EQ(output.exitCode, 128 + SIGKILL) << grace;
    }
}

TEST_F(ProcessRunnerTest, KeepsTheFirstStopRequest) {
    // The child says when SIGTERM arrived, and ignores it.
    ChunkLog chunks;
    ProcessSpec spec = shell("trap 'echo term' TERM; echo ready; while :; do sleep 0.02; done", 0.1);
    spec.killGraceSeconds = 1;
    spec.onOutput = chunks.handler();
    auto result = start(spec);
    ASSERT_TRUE(eventually([&] { return chunks.joined(ProcessOutputStream::stdout).find("term") != std::string::npos; }));
    m_runner.killAll();
    auto output = result.get();
    EXPECT_EQ(output.termination, Termination::timedOut);
    EXPECT_EQ(output.signal, SIGKILL);
    EXPECT_EQ(output.stdoutText(), "ready\nterm\n") << "SIGTERM goes out once";
}

TEST_F(ProcessRunnerTest, CancellationStopsTheWholeGroup) {
    std::stop_source stop;
    ProcessSpec spec = shell("sleep 60 & echo $! > background; wait");
    auto result = start(spec, stop.get_token());
    auto background = pidInFile(m_temp / "background");
    ASSERT_TRUE(background);
    m_reaper.add(*background);
    const pid_t child = liveChild();
    EXPECT_EQ(platform::lookUpProcess(*background)->group, child);
    stop.request_stop();
    auto output = result.get();
    EXPECT_EQ(output.termination, Termination::canceled);
    EXPECT_EQ(output.signal, SIGTERM);
    EXPECT_TRUE(eventually([&] { return hasEnded(*background); }));
    EXPECT_EQ(tarq::test::thrown<ToolError>([&] { output.throwIfInterrupted(1); }), ToolError::canceled());
}

TEST_F(ProcessRunnerTest, KillAllReachesDescendantsThatLeftTheGroup) {
    // One descendant in a session of its own, and one that forked twice and so is
    // no descendant any more, but holds the output pipe.
    ProcessSpec spec = shell("setsid sleep 60 & echo $! > own; "
                             "(setsid sh -c 'echo $$ > orphan; exec sleep 60' &); "
                             "sleep 60");
    auto result = start(spec);
    auto own = pidInFile(m_temp / "own");
    auto orphan = pidInFile(m_temp / "orphan");
    ASSERT_TRUE(own && orphan);
    m_reaper.add(*own);
    m_reaper.add(*orphan);
    const pid_t child = liveChild();
    EXPECT_THAT(ProcessRunner::descendants(child), ::testing::Contains(*own));
    // `$!` is known before the background job has called setsid.
    EXPECT_TRUE(eventually([&] {
        auto process = platform::lookUpProcess(*own);
        return process && process->group != child;
    }));
    m_runner.killAll();
    auto output = result.get();
    EXPECT_EQ(output.termination, Termination::killed);
    EXPECT_TRUE(eventually([&] { return hasEnded(*own) && hasEnded(*orphan); }));
    EXPECT_TRUE(m_runner.liveProcessGroups().empty());
    m_runner.killAll(); // with nothing live: nothing happens
}

TEST_F(ProcessRunnerTest, AChildsEndTakesItsGroupAndThoseThatLeftIt) {
    // The child ends only once the second one has left the group; neither holds
    // the output pipes.
    auto output = run(shell("sleep 60 >/dev/null 2>&1 & echo $! > stayed; "
                            "setsid sh -c 'echo $$ > left; exec sleep 60' >/dev/null 2>&1 & "
                            "while [ ! -s left ]; do sleep 0.01; done"));
    auto stayed = pidInFile(m_temp / "stayed");
    auto left = pidInFile(m_temp / "left");
    ASSERT_TRUE(stayed && left);
    m_reaper.add(*stayed);
    m_reaper.add(*left);
    EXPECT_EQ(output.termination, Termination::exited);
    EXPECT_TRUE(eventually([&] { return hasEnded(*stayed); }));
    EXPECT_TRUE(eventually([&] { return hasEnded(*left); }));
}

TEST_F(ProcessRunnerTest, AWriterThatLeftTheGroupCannotHoldTheRun) {
    // The grandchild forks away and writes to the inherited pipe for ever; the
    // run ends anyway, and the writer with it.
    auto output = run(shell("(setsid sh -c 'echo $$ > writer; trap \"\" PIPE; "
                            "while :; do echo x; sleep 0.01; done' &); "
                            "while [ ! -s writer ]; do sleep 0.01; done"));
    auto writer = pidInFile(m_temp / "writer");
    ASSERT_TRUE(writer);
    m_reaper.add(*writer);
    EXPECT_EQ(output.termination, Termination::exited);
    EXPECT_EQ(output.exitCode, 0);
    EXPECT_TRUE(m_runner.liveProcessGroups().empty());
    EXPECT_TRUE(eventually([&] { return hasEnded(*writer); }));
}

TEST_F(ProcessRunnerTest, AnEmergencyStopWhileOutputIsReadKillsTheWriter) {
    // The output handler holds the reader until killAll has been called, so the
    // stop surely arrives after the child was reaped and before reading ended.
    std::promise<void> release;
    auto released = release.get_future().share();
    ProcessSpec spec = shell("(setsid sh -c 'echo $$ > writer; trap \"\" PIPE; "
                             "while :; do echo x; sleep 0.01; done' &); "
                            "while [ ! -s writer ]; do sleep 0.01; done");
    spec.onOutput = [released](ProcessOutputStream, const std::string&) { released.wait(); };
    auto result = start(spec);
    const pid_t child = liveChild();
    auto writer = pidInFile(m_temp / "writer");
    ASSERT_TRUE(writer);
    m_reaper.add(*writer);
    ASSERT_TRUE(eventually([&] { return !platform::lookUpProcess(child); })) << "reaped";
    EXPECT_THAT(m_runner.liveProcessGroups(), ElementsAre(child));
    m_runner.killAll();
    release.set_value();
    auto output = result.get();
    EXPECT_TRUE(eventually([&] { return hasEnded(*writer); }));
    EXPECT_EQ(output.termination, Termination::exited) << "the child ended before the stop";
}

TEST_F(ProcessRunnerTest, ReportsAnOutsideSignalAsAnExit) {
    auto output = run(shell("kill -KILL $$"));
    EXPECT_EQ(output.termination, Termination::exited);
    EXPECT_EQ(output.signal, SIGKILL);
    EXPECT_EQ(output.exitCode, 137);
    EXPECT_FALSE(tarq::test::thrown<ToolError>([&] { output.throwIfInterrupted(1); }));
}

TEST_F(ProcessRunnerTest, RunsManyChildrenAtOnce) {
    std::vector<std::future<ProcessOutput>> results;
    for (int index = 0; index < 8; ++index)
        results.push_back(start(shell("echo " + std::to_string(index))));
    for (int index = 0; index < 8; ++index)
        EXPECT_EQ(results[index].get().stdoutText(), std::to_string(index) + "\n");
}

} // namespace
} // namespace tarq::tools
