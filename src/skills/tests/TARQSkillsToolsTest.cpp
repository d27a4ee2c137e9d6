#include "skills/TARQSkillsTools.h"

#include "skills/SkillStore.h"

#include "tests/support/TempDir.h"
#include "tools/ProcessRunner.h"
#include "tools/SandboxProfile.h"
#include "tools/ToolExecutor.h"
#include "tools/ToolRegistry.h"
#include "tools/tests/ExecutorTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarq::skills {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

JSONValue proposal(JSONValue tests) {
    return JSONValue::object(
        {{"name", "shout"},
         {"title", "Shout"},
         {"summary", "Upper-cases the text it is given"},
         {"runtime", "bash"},
         {"source", "read -r line\n"
                    "text=$(printf '%s' \"$line\" | sed -n 's/.*\"text\":\"\\([^\"]*\\)\".*/\\1/p')\n"
                    "printf '{\"text\":\"%s\"}\\n' \"$(printf '%s' \"$text\" | tr a-z A-Z)\"\n"},
         {"inputSchema", JSONValue::object({{"type", "object"}})},
         {"tests", std::move(tests)}});
}

JSONValue oneTest() {
    return JSONValue::array({JSONValue::object({{"name", "shouts"},
                                                {"input", JSONValue::object({{"text", "hi"}})},
                                                {"expectOutput", JSONValue::object({{"text", "HI"}})}})});
}

class TARQSkillsToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tools::SandboxProfile::isAvailable()) GTEST_SKIP() << "bubblewrap cannot confine here";
        m_store = std::make_unique<SkillStore>(m_dir / "skills", m_runner);
        m_registry.registerAll(TARQSkillsTools::all(*m_store));
        // What the services container does on every change of the store.
        m_store->onChange([this] {
            std::lock_guard lock(m_refresh);
            for (const ToolManifest& manifest : m_registry.manifests("skill")) {
                if (manifest.identifier.starts_with("skill.")) m_registry.unregister(manifest.identifier);
            }
            m_registry.registerAll(m_store->tools());
        });
        m_approvals.answer = ApprovalResponse(ApprovalResponse::ApproveOnce{});
    }

    ToolResult call(const std::string& tool, JSONValue arguments) {
        auto context = tools::support::contextFor("run-9", (m_dir / "work").string());
        std::filesystem::create_directories(context.workingDirectory);
        return m_executor.invoke(tools::support::callOf("call-" + std::to_string(++m_calls), tool, arguments),
                                 context, {});
    }

    tarq::test::TempDir m_dir;
    tools::ProcessRunner m_runner;
    std::unique_ptr<SkillStore> m_store;
    tools::ToolRegistry m_registry;
    tools::support::FakePolicy m_policy;
    tools::support::FakeApprovals m_approvals;
    tools::ToolExecutor m_executor{{.registry = m_registry, .policy = m_policy, .approvals = m_approvals}};
    std::mutex m_refresh;
    int m_calls = 0;
};

TEST_F(TARQSkillsToolsTest, ProposeInstallListAndCallTheSkill) {
    ToolResult list = call("skills.list", JSONValue::object());
    EXPECT_EQ(list.output, JSONValue::object({{"installed", JSONValue::array()}, {"drafts", JSONValue::array()}}));
    EXPECT_EQ(list.summary, "0 installed, 0 drafts");

    ToolResult proposed = call("skills.propose", proposal(oneTest()));
    ASSERT_EQ(proposed.status, ToolStatus::succeeded) << proposed.summary;
    const std::string draftID = *proposed.output.find("draftID")->asString();
    EXPECT_EQ(*proposed.output.find("skillID"), JSONValue("skill.shout"));
    EXPECT_EQ(*proposed.output.find("version"), JSONValue("1.0.0"));
    EXPECT_EQ(*proposed.output.find("installable"), JSONValue(true));
    EXPECT_EQ(proposed.summary,
              "Draft " + draftID + " passed analysis and 1 test; ready for skills.install");
    EXPECT_EQ(m_store->draft(draftID)->package.manifest.author, "agent:run-9");
    EXPECT_EQ(m_store->draft(draftID)->package.manifest.entry, "main.sh");

    ToolResult installed = call("skills.install", JSONValue::object({{"draftID", draftID}}));
    ASSERT_EQ(installed.status, ToolStatus::succeeded) << installed.summary;
    EXPECT_EQ(installed.summary, "Installed skill.shout 1.0.0");
    EXPECT_EQ(m_policy.requests().back().summary,
              "Install skill “Shout” 1.0.0 (bash). Reads: nothing. Writes: nothing. Network: none. "
              "Analysis: 0 blockers, 0 warnings. Tests: 1/1 passed.");

    list = call("skills.list", JSONValue::object());
    EXPECT_EQ(list.output.findAtPath("installed.0.id")->displayString(), "skill.shout");
    EXPECT_THAT(*list.output.find("drafts")->asArray(), IsEmpty());

    ToolResult shout = call("skill.shout", JSONValue::object({{"text", "quiet"}}));
    ASSERT_EQ(shout.status, ToolStatus::succeeded) << shout.summary;
    EXPECT_EQ(shout.output, JSONValue::object({{"text", "QUIET"}}));

    m_store->setEnabled(false, "skill.shout");
    EXPECT_FALSE(m_registry.tool("skill.shout"));
    EXPECT_NE(call("skill.shout", JSONValue::object({{"text", "x"}})).status, ToolStatus::succeeded);
}

TEST_F(TARQSkillsToolsTest, RefusalsOfTheManagementTools) {
    ToolResult unknown = call("skills.install", JSONValue::object({{"draftID", "draft-00000000"}}));
    EXPECT_EQ(unknown.failure->code, "not_found");
    EXPECT_EQ(unknown.failure->message, "No draft draft-00000000. Propose the skill first.");

    ToolResult badTests = call("skills.propose", proposal(JSONValue::array({JSONValue::object({{"input", JSONValue::object()}})})));
    EXPECT_EQ(badTests.status, ToolStatus::invalidInput);
    EXPECT_THAT(badTests.failure->message, ::testing::StartsWith("tests could not be read: "));
    EXPECT_THAT(m_store->allDrafts(), IsEmpty());

    ToolResult untested = call("skills.propose", proposal(JSONValue::array()));
    ASSERT_EQ(untested.status, ToolStatus::succeeded);
    EXPECT_EQ(*untested.output.find("installable"), JSONValue(false));
    EXPECT_THAT(untested.summary, HasSubstr("is not installable"));
    ToolResult refused = call("skills.install", JSONValue::object({{"draftID", untested.output.find("draftID")->displayString()}}));
    EXPECT_EQ(refused.status, ToolStatus::denied);
    EXPECT_EQ(refused.failure->message, "Invalid skill: the skill has no tests; at least one is required");

    JSONValue networked = proposal(oneTest());
    networked.set("network", JSONValue::array({"api.example.com"}));
    networked.set("name", "fetcher");
    ToolResult draft = call("skills.propose", networked);
    ASSERT_EQ(draft.status, ToolStatus::succeeded);
    call("skills.install", JSONValue::object({{"draftID", draft.output.find("draftID")->displayString()}}));
    EXPECT_THAT(m_policy.requests().back().summary,
                HasSubstr("Network: api.example.com (any declared host opens the whole network)."));
}

} // namespace
} // namespace tarq::skills
