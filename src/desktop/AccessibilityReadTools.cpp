#include "desktop/AccessibilityReadTools.h"

#include "desktop/DesktopPermissions.h"

#include "core/Cancellation.h"
#include "core/NumberText.h"
#include "core/Sleep.h"
#include "core/ToolError.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tarq::desktop {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t searchNodeLimit = 20'000;

AX::Filter requiredFilter(const ToolInput& input) {
    AX::Filter filter = AX::Filter::fromInput(input);
    if (!filter.role && !filter.title && !filter.identifier && !filter.value)
        throw ToolError::invalidInput("Give at least one of role, title, identifier, value");
    return filter;
}

std::string valueText(const JSONValue& value) {
    return value.isString() ? *value.asString() : value.serialized(false);
}

} // namespace

// accessibility.status

AccessibilityStatusTool::AccessibilityStatusTool(
    std::shared_ptr<const AccessibilityToolContext> context)
    : AccessibilityTool(accessibilityManifest("accessibility.status"), std::move(context)) {}

ToolRequirements AccessibilityStatusTool::requirements(const ToolInput&,
                                                       const ToolExecutionContext&) const {
    return ToolRequirements{{}, ApprovalTier::readOnly, "Check whether Accessibility access is enabled"};
}

ToolResult AccessibilityStatusTool::run(const ToolInput&, const ToolExecutionContext& context) const {
    const bool trusted = tools().ports.backend.isEnabled(context.stop);
    const bool secureInput = tools().ports.secureInput.isActive(context.stop);
    ToolResult result = ToolResult::success(
        JSONValue::object({{"trusted", trusted},
                           {"howToEnable", DesktopPermissions::howToEnable(DesktopPermission::accessibility)},
                           {"settingsURL", DesktopPermissions::settingsURL(DesktopPermission::accessibility)},
                           {"secureInputActive", secureInput}}),
        trusted ? "Accessibility access is enabled" : "Accessibility access is not enabled");
    return result;
}

// accessibility.tree

AccessibilityTreeTool::AccessibilityTreeTool(std::shared_ptr<const AccessibilityToolContext> context)
    : AccessibilityTool(accessibilityManifest("accessibility.tree"), std::move(context)) {}

ToolRequirements AccessibilityTreeTool::requirements(const ToolInput& input,
                                                     const ToolExecutionContext&) const {
    const std::string id = bundleID(input);
    requireRunning(id);
    return requirementsFor(id, ApprovalTier::readOnly,
                           "Read the interface elements of " + displayName(id));
}

ToolResult AccessibilityTreeTool::run(const ToolInput& input,
                                      const ToolExecutionContext& context) const {
    const std::string id = bundleID(input);
    const std::optional<std::string> element = input.optionalString("element");
    const std::int64_t maxDepth = input.integer("maxDepth", 6);
    const std::int64_t maxNodes = input.integer("maxNodes", 300);
    const bool includeMenuBar = input.boolean("includeMenuBar", false);
    const std::stop_token stop = context.stop;

    const AX::App app = ax().app(id, stop);
    AX::Element start = app.element;
    std::string startPath = "AXApplication";
    if (element) {
        start = ax().resolve(*element, app, stop);
        startPath = *element;
    }
    JSONValue::Array nodes;
    const AX::WalkResult walk = ax().walk(
        start, startPath, maxDepth, maxNodes, includeMenuBar, true,
        [&](const AX::Element&, const std::string& path, std::int64_t depth, const AX::Info& info) {
            nodes.push_back(info.json(path, depth));
            return !stop.stop_requested();
        },
        stop);
    throwIfStopped(stop);
    const std::size_t count = nodes.size();
    ToolResult result = ToolResult::success(
        JSONValue::object({{"application", app.name},
                           {"bundleID", id},
                           {"nodes", JSONValue(std::move(nodes))},
                           {"truncated", walk.truncated},
                           {"depthLimited", walk.depthLimited}}),
        std::to_string(count) + " elements of " + visible(app.name) +
            (walk.truncated ? " (truncated)" : ""));
    result.truncated = walk.truncated;
    result.untrusted = true;
    return result;
}

// accessibility.find

AccessibilityFindTool::AccessibilityFindTool(std::shared_ptr<const AccessibilityToolContext> context)
    : AccessibilityTool(accessibilityManifest("accessibility.find"), std::move(context)) {}

ToolRequirements AccessibilityFindTool::requirements(const ToolInput& input,
                                                     const ToolExecutionContext&) const {
    const AX::Filter filter = requiredFilter(input);
    const std::string id = bundleID(input);
    requireRunning(id);
    return requirementsFor(id, ApprovalTier::readOnly,
                           "Find elements with " + visible(filter.description()) + " in " +
                               displayName(id));
}

ToolResult AccessibilityFindTool::run(const ToolInput& input,
                                      const ToolExecutionContext& context) const {
    const std::string id = bundleID(input);
    const AX::Filter filter = requiredFilter(input);
    const std::int64_t maxResults = input.integer("maxResults", 20);
    const std::int64_t maxDepth = input.integer("maxDepth", 30);
    const bool includeMenuBar = input.boolean("includeMenuBar", false);
    const std::stop_token stop = context.stop;

    const AX::App app = ax().app(id, stop);
    JSONValue::Array matches;
    const AX::WalkResult walk = ax().walk(
        app.element, "AXApplication", maxDepth, searchNodeLimit, includeMenuBar, true,
        [&](const AX::Element&, const std::string& path, std::int64_t depth, const AX::Info& info) {
            if (filter.matches(info))
                matches.push_back(info.json(path, depth));
            return static_cast<std::int64_t>(matches.size()) < maxResults && !stop.stop_requested();
        },
        stop);
    throwIfStopped(stop);
    const std::size_t count = matches.size();
    const bool truncated = static_cast<std::int64_t>(count) >= maxResults || walk.truncated;
    ToolResult result =
        ToolResult::success(JSONValue::object({{"matches", JSONValue(std::move(matches))},
                                               {"searched", walk.visited},
                                               {"truncated", truncated}}),
                            counted(static_cast<std::int64_t>(count), "element", "elements") +
                                " with " + visible(filter.description()));
    result.untrusted = true;
    return result;
}

// accessibility.waitFor

const std::vector<std::string>& AccessibilityWaitForTool::conditions() {
    static const std::vector<std::string> list{"exists",  "absent",      "enabled",
                                               "focused", "valueEquals", "valueContains"};
    return list;
}

AccessibilityWaitForTool::AccessibilityWaitForTool(
    std::shared_ptr<const AccessibilityToolContext> context)
    : AccessibilityTool(accessibilityManifest("accessibility.waitFor"), std::move(context)) {}

AccessibilityWaitForTool::Plan AccessibilityWaitForTool::plan(const ToolInput& input) const {
    Plan plan;
    plan.bundleID = bundleID(input);
    if (auto element = input.optionalString("element"); element && !element->empty())
        plan.path = std::move(*element);
    plan.filter = AX::Filter::fromInput(input);
    plan.condition = input.optionalString("condition").value_or("exists");
    plan.expected = input.optionalString("expected");
    const auto& known = conditions();
    if (std::find(known.begin(), known.end(), plan.condition) == known.end()) {
        std::string list;
        for (const auto& condition : known)
            list += (list.empty() ? "" : ", ") + condition;
        throw ToolError::invalidInput("condition must be one of " + list);
    }
    if (!plan.path && !plan.filter.role && !plan.filter.title && !plan.filter.identifier &&
        !plan.filter.value)
        throw ToolError::invalidInput("Give element or at least one of role, title, identifier, value");
    if (plan.condition.starts_with("value") && !plan.expected)
        throw ToolError::invalidInput("expected is required for " + plan.condition);
    return plan;
}

ToolRequirements AccessibilityWaitForTool::requirements(const ToolInput& input,
                                                        const ToolExecutionContext&) const {
    const Plan waitPlan = plan(input);
    requireRunning(waitPlan.bundleID);
    const std::string target =
        waitPlan.path ? lastComponent(*waitPlan.path) : waitPlan.filter.description();
    return requirementsFor(waitPlan.bundleID, ApprovalTier::readOnly,
                           "Wait until " + visible(target) + " is " + waitPlan.condition + " in " +
                               displayName(waitPlan.bundleID));
}

AccessibilityWaitForTool::Check AccessibilityWaitForTool::check(const Plan& plan,
                                                               std::stop_token stop) const {
    const AX::App app = ax().app(plan.bundleID, stop);
    std::optional<AX::Info> found;
    std::string foundPath;
    if (plan.path) {
        try {
            const AX::Element element = ax().resolve(*plan.path, app, stop);
            found = ax().info(element, true, stop);
            foundPath = *plan.path;
        } catch (const TypedFailure& failure) {
            if (failure.code != "element_not_found")
                throw;
        }
    } else {
        ax().walk(
            app.element, "AXApplication", 40, searchNodeLimit, false, true,
            [&](const AX::Element&, const std::string& path, std::int64_t, const AX::Info& info) {
                if (!plan.filter.matches(info))
                    return !stop.stop_requested();
                found = info;
                foundPath = path;
                return false;
            },
            stop);
    }
    if (!found)
        return {plan.condition == "absent", JSONValue()};
    const AX::Info& info = *found;
    Check result{false, info.json(foundPath, 0)};
    if (plan.condition == "exists")
        result.holds = true;
    else if (plan.condition == "enabled")
        result.holds = info.enabled == true;
    else if (plan.condition == "focused")
        result.holds = info.focused == true;
    else if (plan.condition.starts_with("value") && !AX::isSecure(info.role, info.subrole) &&
             info.value) {
        const std::string text = valueText(*info.value);
        result.holds = plan.condition == "valueEquals"
                           ? text == *plan.expected
                           : text.find(*plan.expected) != std::string::npos;
    }
    return result;
}

ToolResult AccessibilityWaitForTool::run(const ToolInput& input,
                                         const ToolExecutionContext& context) const {
    const Plan waitPlan = plan(input);
    const double timeout =
        std::max(0.1, std::min(context.timeoutSeconds, input.number("timeoutSeconds", 10)));
    const auto interval = std::chrono::milliseconds(input.integer("pollIntervalMs", 200));
    const auto started = Clock::now();
    const std::stop_token stop = context.stop;
    for (;;) {
        throwIfStopped(stop);
        const Check look = check(waitPlan, stop);
        throwIfStopped(stop);
        const std::chrono::duration<double> elapsed = Clock::now() - started;
        const auto elapsedMs = static_cast<std::int64_t>(elapsed.count() * 1000);
        if (look.holds) {
            ToolResult result = ToolResult::success(
                JSONValue::object({{"satisfied", true},
                                   {"elapsedMs", elapsedMs},
                                   {"condition", waitPlan.condition},
                                   {"element", look.element}}),
                "Condition " + waitPlan.condition + " met after " + std::to_string(elapsedMs) +
                    " ms");
            result.untrusted = true;
            return result;
        }
        if (elapsed.count() < timeout) {
            if (!sleepFor(interval, stop))
                throw CancellationError();
            continue;
        }
        throw TypedFailure(ToolStatus::timedOut, "timeout",
                           "Condition " + waitPlan.condition + " was not met within " +
                               std::to_string(static_cast<std::int64_t>(timeout)) + " s.",
                           std::nullopt, true,
                           JSONValue::object({{"satisfied", false},
                                              {"elapsedMs", elapsedMs},
                                              {"condition", waitPlan.condition},
                                              {"element", look.element}}));
    }
}

} // namespace tarq::desktop
