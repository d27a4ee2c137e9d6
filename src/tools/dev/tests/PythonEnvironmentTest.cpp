#include "tools/dev/PythonEnvironment.h"

#include "tools/ProcessRunner.h"
#include "tools/dev/tests/DevToolTestSupport.h"

#include "core/ToolError.h"
#include "tests/support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace tarq::tools::dev {
namespace {

namespace fs = std::filesystem;
using support::readText;
using ::testing::HasSubstr;

TEST(PythonEnvironmentTest, AcceptsOnlyExactPins) {
    const std::vector<std::pair<std::string, std::string>> accepted{
        {"numpy==1.26.4", "numpy==1.26.4"}, {" \tnumpy==1.26.4 ", "numpy==1.26.4"},
        {"pkg==1.0rc1", "pkg==1.0rc1"},     {"pkg==2.0.post3", "pkg==2.0.post3"},
        {"pkg==1.0.dev2", "pkg==1.0.dev2"},
    };
    for (const auto& [requirement, result] : accepted)
        EXPECT_EQ(PythonEnvironment::validate(requirement), result) << requirement;
    const std::vector<std::pair<std::string, std::string>> refused{
        {"requests>=2.0", "only exact pins of the form name==1.2.3 are accepted"},
        {"requests", "only exact pins of the form name==1.2.3 are accepted"},
        {"numpy == 1.26.4", "only exact pins of the form name==1.2.3 are accepted"},
        {"numpy==1.26.*", "only exact pins of the form name==1.2.3 are accepted"},
        {"-r reqs.txt", "pip options are not allowed"},
        {"git+https://example.org/x", "installing from a URL or a repository is not allowed"},
        {"pkg @ https://x", "installing from a URL or a repository is not allowed"},
        {"./pkg", "installing from a local path or archive is not allowed"},
        {"pkg.whl", "installing from a local path or archive is not allowed"},
        {"pkg.tar.gz", "installing from a local path or archive is not allowed"},
        {"~/pkg", "installing from a local path or archive is not allowed"},
    };
    for (const auto& [requirement, why] : refused) {
        EXPECT_EQ(test::thrown<ToolError>([&] { PythonEnvironment::validate(requirement); }),
                  ToolError::invalidInput("requirement " + requirement + ": " + why))
            << requirement;
    }
}

TEST(PythonEnvironmentTest, FindsTheSystemPython) {
    const auto base = PythonEnvironment::basePython();
    ASSERT_TRUE(base);
    EXPECT_THAT(*base, ::testing::EndsWith("/python3"));
}

// Stand-ins for python3 that make (or fail to make) an environment the way
// "python3 -m venv KEY" does, counting their runs inside the folder.
class CoordinatorTest : public ::testing::Test {
protected:
    std::string fakePython(const std::string& name, const std::string& body) {
        const auto path = dir.write(name, "#!/bin/sh\nkey=\"$3\"\necho run >> \"$key/runs\"\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    std::string makesInterpreter() {
        return fakePython("python3", "mkdir -p \"$key/bin\"\nprintf '#!/bin/sh\\n' > \"$key/bin/python\"\n"
                                     "chmod +x \"$key/bin/python\"\n");
    }

    test::TempDir dir;
    ProcessRunner runner;
    support::ToolHarness harness;
};

TEST_F(CoordinatorTest, ConcurrentFirstUsesCreateOnce) {
    PythonEnvironmentCoordinator coordinator([python = makesInterpreter()] { return python; });
    const PythonEnvironment environment((dir / "data/python-env").string());
    std::vector<std::future<void>> calls;
    for (int index = 0; index < 4; ++index)
        calls.push_back(std::async(std::launch::async, [&] { coordinator.ensure(environment, harness.context, runner); }));
    for (auto& call : calls)
        EXPECT_NO_THROW(call.get());
    EXPECT_TRUE(environment.exists());
    EXPECT_EQ(readText(dir / "data/python-env/runs"), "run\n");
    coordinator.ensure(environment, harness.context, runner);
    EXPECT_EQ(readText(dir / "data/python-env/runs"), "run\n");
}

TEST_F(CoordinatorTest, AFailedCreationRemovesOnlyWhatItMade) {
    const auto failing = fakePython("python3", "echo 'venv broke' >&2\nexit 1\n");
    PythonEnvironmentCoordinator coordinator([failing] { return failing; });
    const PythonEnvironment fresh((dir / "fresh").string());
    EXPECT_EQ(test::thrown<ToolError>([&] { coordinator.ensure(fresh, harness.context, runner); }),
              ToolError::processFailed(1, "venv broke\n"));
    EXPECT_FALSE(fs::exists(dir / "fresh"));

    dir.write("kept/notes.txt", "mine");
    const PythonEnvironment existing((dir / "kept").string());
    EXPECT_THROW(coordinator.ensure(existing, harness.context, runner), ToolError);
    EXPECT_EQ(readText(dir / "kept/notes.txt"), "mine");

    PythonEnvironmentCoordinator none([] { return std::nullopt; });
    const auto missing = test::thrown<ToolError>([&] { none.ensure(fresh, harness.context, runner); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->failure().code, "unsupported");
    EXPECT_THAT(missing->what(), HasSubstr("No python3 was found in /usr/bin:/bin:"));

    const auto noInterpreter = fakePython("python3-empty", "exit 0\n");
    PythonEnvironmentCoordinator empty([noInterpreter] { return noInterpreter; });
    EXPECT_EQ(test::thrown<ToolError>([&] { empty.ensure(fresh, harness.context, runner); }),
              ToolError::io("python3 -m venv did not produce an interpreter at " + (dir / "fresh").string() +
                            "/bin/python"));
}

TEST_F(CoordinatorTest, InstallsIntoOneEnvironmentTakeTurns) {
    PythonEnvironmentCoordinator coordinator;
    const PythonEnvironment environment((dir / "env").string());
    auto first = coordinator.installLock(environment, {});
    std::stop_source stop;
    auto waiting = std::async(std::launch::async, [&] { return coordinator.installLock(environment, stop.get_token()); });
    stop.request_stop();
    EXPECT_THROW(waiting.get(), ToolError);
    // Another environment does not wait.
    EXPECT_TRUE(coordinator.installLock(PythonEnvironment((dir / "other").string()), {}));
    first.reset();
    EXPECT_NO_THROW(coordinator.installLock(environment, {}));
}

} // namespace
} // namespace tarq::tools::dev
