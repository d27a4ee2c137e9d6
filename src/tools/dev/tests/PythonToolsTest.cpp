#include "tools/dev/PythonTools.h"

#include "tools/ProcessRunner.h"
#include "tools/dev/tests/DevToolTestSupport.h"
#include "tools/dev/tests/GitTestSupport.h"

#include "core/ToolError.h"
#include "tests/support/LoopbackHTTPServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace tarq::tools::dev {
namespace {

namespace fs = std::filesystem;
using support::member;
using test::LoopbackHTTPServer;
using test::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds a pure-Python wheel of `name` 1.0 whose module holds VALUE = 42.
constexpr const char* kMakeWheel = R"(
import base64, hashlib, sys, zipfile
folder, name = sys.argv[1], sys.argv[2]
files = {
    f"{name}/__init__.py": "VALUE = 42\n",
    f"{name}-1.0.dist-info/METADATA": f"Metadata-Version: 2.1\nName: {name}\nVersion: 1.0\n",
    f"{name}-1.0.dist-info/WHEEL": "Wheel-Version: 1.0\nGenerator: tarq-tests\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
}
record = []
for path, text in files.items():
    digest = base64.urlsafe_b64encode(hashlib.sha256(text.encode()).digest()).rstrip(b"=").decode()
    record.append(f"{path},sha256={digest},{len(text.encode())}")
record.append(f"{name}-1.0.dist-info/RECORD,,")
files[f"{name}-1.0.dist-info/RECORD"] = "\n".join(record) + "\n"
with zipfile.ZipFile(f"{folder}/{name}-1.0-py3-none-any.whl", "w") as wheel:
    for path, text in files.items():
        wheel.writestr(path, text)
)";

// A "simple" package index on 127.0.0.1 serving the wheels it was given.
class LoopbackIndex {
public:
    explicit LoopbackIndex(const fs::path& folder) : m_folder(folder) {
        m_server.setHandler([this](const test::RecordedRequest& request) { return answer(request); });
    }
    void addWheel(const std::string& name) {
        std::ofstream(m_folder / "make-wheel.py") << kMakeWheel;
        support::shellIn(m_folder, "/usr/bin/python3 make-wheel.py . " + name);
        m_wheels.push_back(name);
    }
    PackageIndex index() const {
        return {m_server.url("/simple"), "127.0.0.1", "127.0.0.1"};
    }

private:
    ScriptedResponse answer(const test::RecordedRequest& request) {
        for (const auto& name : m_wheels) {
            const auto file = name + "-1.0-py3-none-any.whl";
            if (request.target == "/simple/" + name + "/")
                return ScriptedResponse::text(200, "<html><body><a href=\"/files/" + file + "\">" + file +
                                                       "</a></body></html>",
                                              "text/html");
            if (request.target == "/files/" + file)
                return ScriptedResponse::text(200, support::readText(m_folder / file), "application/octet-stream");
        }
        return ScriptedResponse::text(404, "not here");
    }

    fs::path m_folder;
    LoopbackHTTPServer m_server;
    std::vector<std::string> m_wheels;
};

// One environment for the suite: making it takes seconds.
class PythonToolsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_shared = new test::TempDir(); }
    static void TearDownTestSuite() {
        delete s_shared;
        s_shared = nullptr;
    }
    std::string envRoot() const { return (s_shared->path() / "python-env").string(); }

    static test::TempDir* s_shared;
    ProcessRunner runner;
    support::ToolHarness harness;
};
test::TempDir* PythonToolsTest::s_shared = nullptr;

TEST_F(PythonToolsTest, PlansBeforeAnythingRuns) {
    PythonRunTool tool(envRoot(), runner);
    const std::vector<std::pair<JSONValue, ToolError>> table{
        {JSONValue::object({{"code", "print(1)"}, {"path", "x.py"}, {"requirements", JSONValue::array({"bad"})}}),
         ToolError::invalidInput("give code or path, exactly one")},
        {JSONValue::object(), ToolError::invalidInput("give code or path, exactly one")},
        {JSONValue::object({{"code", "\n \n"}}), ToolError::invalidInput("code is empty")},
        {JSONValue::object({{"code", "x"}, {"requirements", JSONValue::array({"requests"})}, {"cwd", "missing"}}),
         ToolError::invalidInput("requirement requests: only exact pins of the form name==1.2.3 are accepted")},
    };
    for (const auto& [arguments, error] : table)
        EXPECT_EQ(harness.failure(tool, arguments), error) << arguments.serialized();

    const auto requirements = harness.requirements(
        tool, JSONValue::object({{"code", "import x\n\nprint(x)\n"}, {"requirements", JSONValue::array({" x==1.0"})}}));
    const auto folder = harness.artifacts().string() + "/python/call-1";
    EXPECT_EQ(requirements.capabilities,
              (std::vector<Capability>{Capability::ScriptRuntime{"python"}, Capability::FileRead{folder},
                                       Capability::Network{"pypi.org"}, Capability::Network{"files.pythonhosted.org"}}));
    EXPECT_EQ(requirements.summary, "Run 2 lines of Python in " + folder + ", after installing x==1.0 from PyPI");
}

TEST_F(PythonToolsTest, DescribesAnEnvironmentNotMadeYet) {
    PythonEnvInfoTool info((harness.dir.path() / "never").string(), runner);
    const auto result = harness.run(info, JSONValue::object());
    EXPECT_EQ(member(result.output, "exists"), JSONValue(false));
    const auto base = PythonEnvironment::basePython().value();
    EXPECT_EQ(result.summary, "Managed environment not created yet (will use " + base + ")");
    EXPECT_THAT(member(result.output, "baseVersion").displayString(), ::testing::MatchesRegex("3\\.[0-9]+\\.[0-9]+.*"));
    EXPECT_FALSE(fs::exists(harness.dir.path() / "never"));
}

TEST_F(PythonToolsTest, RunsCodeInTheEnvironmentAndReportsItsFiles) {
    PythonRunTool tool(envRoot(), runner);
    const auto result = harness.run(
        tool, JSONValue::object({{"code", "import sys, os\n"
                                          "print(sys.prefix == os.environ['VIRTUAL_ENV'], sys.argv[1:], sys.stdin.read())\n"
                                          "open('table.csv', 'w').write('a,b\\n')\n"
                                          "open(os.environ['TARQ_ARTIFACTS_DIR'] + '/chart.txt', 'w').write('c')\n"},
                                 {"args", JSONValue::array({"one", "two words"})},
                                 {"stdin", "from stdin"}}));
    EXPECT_EQ(member(result.output, "exitCode"), JSONValue(0)) << member(result.output, "stderr").displayString();
    EXPECT_EQ(member(result.output, "stdout"), JSONValue("True ['one', 'two words'] from stdin\n"));
    std::vector<std::string> paths;
    for (const auto& artifact : result.artifacts)
        paths.push_back(fs::path(artifact.path).lexically_relative(harness.artifacts()).string());
    EXPECT_THAT(paths, ElementsAre("chart.txt", "python/call-1/table.csv"));
    EXPECT_EQ(result.artifacts[0].note, "Created by python.run");
    EXPECT_EQ(member(result.output, "installed"), JSONValue::array());
    EXPECT_TRUE(PythonEnvironment(envRoot()).exists());
}

std::vector<std::string> piecesOf(const support::ToolHarness& harness, ToolProgress::Stream stream) {
    std::vector<std::string> texts;
    for (const auto& piece : harness.progress())
        if (piece.stream == stream)
            texts.push_back(piece.text);
    return texts;
}

// The first run says what it waits for while the environment is made. A
// traceback names the given code's file "main.py", live and in the result,
// never its place among the run's artifacts.
TEST_F(PythonToolsTest, SaysWhatTheFirstRunPreparesAndNamesTheCodesFileMainPy) {
    PythonRunTool tool((harness.dir.path() / "env").string(), runner);
    const auto result = harness.run(tool, JSONValue::object({{"code", "x = 1\n\nraise ValueError('boom')\n"}}));
    EXPECT_THAT(piecesOf(harness, ToolProgress::Stream::status),
                ElementsAre("Preparing TARQ's Python environment (made once, on the first run)…"));
    std::string streamed;
    for (const auto& text : piecesOf(harness, ToolProgress::Stream::stderr))
        streamed += text;
    for (const auto& text : {member(result.output, "stderr").displayString(), streamed}) {
        EXPECT_THAT(text, HasSubstr("File \"main.py\", line 3, in <module>")) << text;
        EXPECT_THAT(text, ::testing::Not(HasSubstr(harness.artifacts().string()))) << text;
    }

    (void)harness.run(tool, JSONValue::object({{"code", "print(1)"}}));
    EXPECT_EQ(piecesOf(harness, ToolProgress::Stream::status).size(), 1u) << "made once";
}

// The live console's pieces are cut anywhere: the path is renamed across
// them, and only an end that may begin the path waits for the next piece.
TEST(PieceRenamerTest, RenamesAPathSplitAcrossPieces) {
    const std::string path = "/run/python/call-1/main.py";
    const struct {
        const char* label;
        std::vector<std::string> pieces;
        std::string firstShown; // what the first piece shows at once
        std::string whole;      // everything, once the stream ends
    } cases[] = {
        {"split in two",
         {"File \"/run/python/ca", "ll-1/main.py\", line 3\n"},
         "File \"",
         "File \"main.py\", line 3\n"},
        {"split in three, twice named",
         {"/run/py", "thon/call-1/", "main.py and /run/python/call-1/main.py"},
         "",
         "main.py and main.py"},
        {"no path", {"plain text\n", "more"}, "plain text\n", "plain text\nmore"},
        {"another path waits no longer than it must",
         {"see /run/x", " and /run/py", "ramid"},
         "see /run/x",
         "see /run/x and /run/pyramid"},
        {"a beginning left at the end", {"ends in /run/pyth"}, "ends in ", "ends in /run/pyth"},
        {"whole in one piece", {"at /run/python/call-1/main.py:2"}, "at main.py:2", "at main.py:2"},
    };
    for (const auto& row : cases) {
        PieceRenamer renamer(path, "main.py");
        std::string shown;
        for (std::size_t index = 0; index < row.pieces.size(); ++index) {
            const auto now = renamer.push(row.pieces[index]);
            if (index == 0) {
                EXPECT_EQ(now, row.firstShown) << row.label;
            }
            shown += now;
        }
        shown += renamer.finish();
        EXPECT_EQ(shown, row.whole) << row.label;
    }
}

TEST_F(PythonToolsTest, InstallsPinnedWheelsFromTheIndex) {
    LoopbackIndex index(harness.dir.path());
    index.addWheel("tarqdemo");
    PythonRunTool tool(envRoot(), runner, index.index());
    const auto result = harness.run(
        tool, JSONValue::object({{"code", "import tarqdemo\nprint(tarqdemo.VALUE)\n"},
                                 {"requirements", JSONValue::array({"tarqdemo==1.0"})}}));
    EXPECT_EQ(member(result.output, "stdout"), JSONValue("42\n")) << member(result.output, "stderr").displayString();
    EXPECT_EQ(member(result.output, "installed"), JSONValue::array({"tarqdemo==1.0"}));
    EXPECT_THAT(piecesOf(harness, ToolProgress::Stream::status),
                ::testing::Contains("Installing tarqdemo==1.0 from PyPI…"));

    const auto missing = harness.failure(
        tool, JSONValue::object({{"code", "print(1)"}, {"requirements", JSONValue::array({"tarqdemo==9.9", "absent==1.0"})}}));
    EXPECT_EQ(missing, ToolError::notFound("pip could not install tarqdemo==9.9, absent==1.0: no matching binary "
                                           "distribution on PyPI (source builds are not allowed)"));

    PythonEnvInfoTool info(envRoot(), runner);
    const auto described = harness.run(info, JSONValue::object());
    EXPECT_EQ(member(described.output, "exists"), JSONValue(true));
    EXPECT_EQ(member(described.output, "packagesListed"), JSONValue(true));
    EXPECT_THAT(member(described.output, "packages").serialized(), HasSubstr(R"({"name":"tarqdemo","version":"1.0"})"));
    EXPECT_THAT(described.summary, ::testing::MatchesRegex("Python 3\\.[0-9.]+ with [0-9]+ packages"));
}

TEST_F(PythonToolsTest, AProgramPastItsLimitTimesOut) {
    PythonRunTool tool(envRoot(), runner);
    harness.context.timeoutSeconds = 60;
    EXPECT_EQ(harness.failure(tool, JSONValue::object({{"code", "import time\ntime.sleep(60)\n"},
                                                       {"timeoutSeconds", 0.5}})),
              ToolError::timeout(0.5));
}

} // namespace
} // namespace tarq::tools::dev
