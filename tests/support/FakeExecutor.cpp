#include "tests/support/FakeExecutor.h"

#include "core/JSONSchema.h"

namespace tarq::test {

ToolManifest toolManifest(std::string identifier, SideEffect effect, ApprovalTier tier,
                          bool idempotent, bool supportsDryRun) {
    ToolManifest out;
    out.family = identifier.substr(0, identifier.find('.'));
    out.name = identifier;
    out.identifier = std::move(identifier);
    out.version = "1.0.0";
    out.summary = "A tool of the tests.";
    out.inputSchema = JSONSchema(JSONValue::object({{"type", "object"}}));
    out.sideEffect = effect;
    out.defaultTier = tier;
    out.idempotent = idempotent;
    out.supportsDryRun = supportsDryRun;
    return out;
}

void FakeExecutor::add(ToolManifest manifest, ToolBody body) {
    std::lock_guard lock(m_mutex);
    std::string identifier = manifest.identifier;
    m_tools.insert_or_assign(std::move(identifier),
                             std::pair{std::move(manifest), std::move(body)});
}

void FakeExecutor::remove(const std::string& identifier) {
    std::lock_guard lock(m_mutex);
    m_tools.erase(identifier);
}

std::vector<ToolCall> FakeExecutor::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<ToolManifest> FakeExecutor::manifests() {
    std::lock_guard lock(m_mutex);
    std::vector<ToolManifest> out;
    for (const auto& [identifier, tool] : m_tools)
        out.push_back(tool.first);
    return out;
}

ToolResult FakeExecutor::invoke(const ToolCall& call, const InvocationContext&,
                                std::stop_token stop) {
    ToolBody body;
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
        const auto found = m_tools.find(call.toolID);
        if (found == m_tools.end()) {
            return ToolResult::fromFailure(ToolStatus::unsupported,
                                           {"not_found", "No such tool.", std::nullopt, false});
        }
        body = found->second.second;
    }
    if (!body)
        return ToolResult::success(JSONValue::object({{"ok", true}}), "Done.");
    return body(call, std::move(stop));
}

} // namespace tarq::test
