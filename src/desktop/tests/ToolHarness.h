#pragma once

#include "desktop/AccessibilityTools.h"

#include "tests/support/TempDir.h"
#include "tools/ToolExecutor.h"
#include "tools/ToolRegistry.h"
#include "tools/tests/ExecutorTestSupport.h"

#include <filesystem>
#include <string>

namespace tarq::desktop::test {

// The accessibility tools registered with a real tool executor whose policy
// allows everything and whose approvals say yes.
class ToolHarness {
public:
    explicit ToolHarness(AccessibilityPorts ports) {
        m_registry.registerAll(accessibilityTools(std::move(ports)));
        m_approvals.answer = ApprovalResponse(ApprovalResponse::ApproveOnce{});
        std::filesystem::create_directories(m_folder / "work");
    }

    ToolResult call(const std::string& tool, JSONValue arguments, bool dryRun = false) {
        auto context = tools::support::contextFor("run-ax", (m_folder / "work").string());
        ToolCall call = tools::support::callOf("call-" + std::to_string(++m_calls), tool,
                                               std::move(arguments));
        call.dryRun = dryRun;
        return m_executor.invoke(call, context, {});
    }
    const TARQTool& tool(const std::string& identifier) { return *m_registry.tool(identifier); }
    // How many calls reached the policy (and so could have been put to a person).
    std::size_t judged() const { return m_policy.requests().size(); }

private:
    tarq::test::TempDir m_folder;
    tools::ToolRegistry m_registry;
    tools::support::FakePolicy m_policy;
    tools::support::FakeApprovals m_approvals;
    tools::ToolExecutor m_executor{{.registry = m_registry, .policy = m_policy, .approvals = m_approvals}};
    int m_calls = 0;
};

} // namespace tarq::desktop::test
