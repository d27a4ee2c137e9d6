#include "tools/files/FileTools.h"

#include "tools/ToolExecutor.h"
#include "tools/files/tests/FileToolFixture.h"
#include "tools/tests/ExecutorTestSupport.h"

#include <gmock/gmock.h>

namespace tarq::tools::test {
namespace {

using ::testing::HasSubstr;

// The file tools under the real executor, with a policy that allows all: what
// stands between a call and a protected place is the executor's own check on
// the canonical paths the tools declare.
class FileToolsThroughExecutorTest : public FileToolTest {
protected:
    FileToolsThroughExecutorTest() { m_registry.registerAll(fileTools(m_paths)); }

    ToolResult invoke(const std::string& tool, JSONValue arguments, bool dryRun = false) {
        auto call = support::callOf("c1", tool, std::move(arguments));
        call.dryRun = dryRun;
        auto context = support::contextFor("run-1", work());
        context.artifactsDirectory = m_context.artifactsDirectory;
        return m_executor.invoke(call, context, {});
    }

    Redactor m_redactor;
    ToolRegistry m_registry;
    support::FakePolicy m_policy;
    support::FakeApprovals m_approvals;
    ToolExecutor m_executor{{.registry = m_registry,
                             .policy = m_policy,
                             .approvals = m_approvals,
                             .redactor = m_redactor,
                             .paths = m_paths}};
};

TEST_F(FileToolsThroughExecutorTest, ProtectedPlacesAreRefusedWhateverTheRoute) {
    fs::create_directories(home() / ".ssh");
    std::ofstream(home() / ".ssh/id_ed25519") << "private key";
    fs::create_symlink(home() / ".ssh/id_ed25519", work("innocent.txt"));
    for (const auto& [tool, arguments] : std::vector<std::pair<std::string, JSONValue>>{
             {"filesystem.read", JSONValue::object({{"path", "~/.ssh/id_ed25519"}})},
             {"filesystem.read", JSONValue::object({{"path", "innocent.txt"}})},
             {"filesystem.copy", JSONValue::object({{"source", "innocent.txt"}, {"destination", "copy.txt"}})},
             {"filesystem.write", JSONValue::object({{"path", "~/.ssh/authorized_keys"}, {"content", "x"}})},
         }) {
        const auto result = invoke(tool, arguments);
        EXPECT_EQ(result.status, ToolStatus::denied) << tool << " " << arguments.serialized();
        EXPECT_THAT(result.summary, HasSubstr("protected location")) << tool;
    }
    EXPECT_FALSE(fs::exists(work("copy.txt")));
    EXPECT_FALSE(fs::exists(home() / ".ssh/authorized_keys"));
}

TEST_F(FileToolsThroughExecutorTest, CallsRunEndToEnd) {
    auto result = invoke("filesystem.write", JSONValue::object({{"path", "notes/a.txt"}, {"content", "hello"}}));
    ASSERT_EQ(result.status, ToolStatus::succeeded) << result.summary;
    result = invoke("filesystem.search", JSONValue::object({{"path", "."}, {"content", "HELLO"}}));
    EXPECT_EQ(*result.output.find("count"), 1);
    result = invoke("filesystem.read", JSONValue::object({{"path", "notes/a.txt"}}), true);
    EXPECT_EQ(result.status, ToolStatus::unsupported);
    result = invoke("filesystem.delete", JSONValue::object({{"path", "notes"}, {"recursive", true}}), true);
    EXPECT_EQ(result.status, ToolStatus::simulated);
    EXPECT_EQ(*result.output.find("items"), 2);
    result = invoke("filesystem.list", JSONValue::object({{"path", "."}, {"limit", 0}}));
    EXPECT_EQ(result.status, ToolStatus::invalidInput);
}

} // namespace
} // namespace tarq::tools::test
