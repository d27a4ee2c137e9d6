#pragma once

// A tool executor for tests whose tools are small functions: no policy, no
// processes, only the calls as they arrive.

#include "core/Permissions.h"
#include "core/ToolContracts.h"
#include "core/ToolManifest.h"
#include "core/ToolResult.h"

#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tarq::test {

// A valid manifest of a tool of the tests; its family is the identifier's
// first part.
ToolManifest toolManifest(std::string identifier, SideEffect effect = SideEffect::read,
                          ApprovalTier tier = ApprovalTier::readOnly, bool idempotent = false,
                          bool supportsDryRun = false);

using ToolBody = std::function<ToolResult(const ToolCall&, std::stop_token)>;

// Tools as functions; a tool without a body succeeds with output {"ok": true},
// an unknown one fails as unsupported ("not_found"). Keeps every call it is
// given, known or not. Callable from any thread; bodies run unlocked.
class FakeExecutor final : public ToolInvoking {
public:
    void add(ToolManifest manifest, ToolBody body = nullptr);
    void remove(const std::string& identifier);
    std::vector<ToolCall> calls() const;

    std::vector<ToolManifest> manifests() override;
    ToolResult invoke(const ToolCall& call, const InvocationContext& context,
                      std::stop_token stop) override;

private:
    mutable std::mutex m_mutex; // guards the members below
    std::map<std::string, std::pair<ToolManifest, ToolBody>> m_tools;
    std::vector<ToolCall> m_calls;
};

} // namespace tarq::test
