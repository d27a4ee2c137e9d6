#pragma once

#include "desktop/AccessibilityToolSupport.h"

#include <optional>
#include <string>
#include <vector>

namespace tarq::desktop {

// The four tools that read another application's interface without changing
// it. Each call's stop token reaches the walks, which stop at the next
// element; a stopped call ends with CancellationError and returns nothing.

// "accessibility.status": trust, where to enable it, and whether secure
// keyboard input is on. Never prompts, never fails.
class AccessibilityStatusTool final : public AccessibilityTool {
public:
    explicit AccessibilityStatusTool(std::shared_ptr<const AccessibilityToolContext> context);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;

protected:
    ToolResult run(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "accessibility.tree": the elements below the application or a given path.
class AccessibilityTreeTool final : public AccessibilityTool {
public:
    explicit AccessibilityTreeTool(std::shared_ptr<const AccessibilityToolContext> context);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;

protected:
    ToolResult run(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "accessibility.find": elements matching a filter, in walk order.
class AccessibilityFindTool final : public AccessibilityTool {
public:
    explicit AccessibilityFindTool(std::shared_ptr<const AccessibilityToolContext> context);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;

protected:
    ToolResult run(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "accessibility.waitFor": polls until a condition holds or time runs out.
class AccessibilityWaitForTool final : public AccessibilityTool {
public:
    // "exists", "absent", "enabled", "focused", "valueEquals", "valueContains".
    static const std::vector<std::string>& conditions();

    struct Plan {
        std::string bundleID;
        std::optional<std::string> path; // none when absent or empty
        AX::Filter filter;
        std::string condition;
        std::optional<std::string> expected;
        bool operator==(const Plan&) const = default;
    };
    struct Check {
        bool holds = false;
        JSONValue element; // the node object, or null when absent
    };

    explicit AccessibilityWaitForTool(std::shared_ptr<const AccessibilityToolContext> context);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    // Throws ToolError::invalidInput for a bad bundle identifier, condition,
    // missing target or missing expected value.
    Plan plan(const ToolInput& input) const;
    // One look at the application.
    Check check(const Plan& plan, std::stop_token stop) const;

protected:
    ToolResult run(const ToolInput& input, const ToolExecutionContext& context) const override;
};

} // namespace tarq::desktop
