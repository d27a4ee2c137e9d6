#include "desktop/NotificationTools.h"

#include "desktop/AutomationTool.h"

#include "core/Redactor.h"
#include "core/ToolError.h"

#include <fmt/format.h>

namespace tarq::desktop {

namespace {

std::string quoted(const std::string& title) { return fmt::format("\"{}\"", firstCharacters(title, 80)); }

} // namespace

NotificationsPostTool::NotificationsPostTool(std::shared_ptr<platform::NotificationCenter> center)
    : m_center(std::move(center)) {
    m_manifest =
        AutomationManifest{
            .identifier = "notifications.post",
            .name = "Post a notification",
            .summary = "Shows a local notification from TARQ OS Automation. With an approvalID it is "
                       "marked urgent; answers to it go to nobody, so it cannot approve anything.",
            .family = "notifications",
            .input = {{"title", JSONSchema::string("Notification title.")},
                      {"body", JSONSchema::string("Notification text.")},
                      {"subtitle", JSONSchema::string()},
                      {"runID", JSONSchema::string("Run the notification belongs to.")},
                      {"approvalID", JSONSchema::string("Approval request the notification asks about.")},
                      {"sound", JSONSchema::boolean("Play the default sound (default true).")}},
            .inputRequired = {"title", "body"},
            .output = {{"posted", JSONSchema::boolean()}, {"id", JSONSchema::string()}},
            .outputRequired = {"posted", "id"},
            .sideEffect = SideEffect::write,
            .tier = ApprovalTier::reversibleWrite,
            .permissions = {DesktopPermission::notifications},
            .timeoutSeconds = 15,
            .supportsDryRun = true,
        }
            .build();
}

ToolRequirements NotificationsPostTool::requirements(const ToolInput& input,
                                                     const ToolExecutionContext&) const {
    const std::string title = nonEmptyString(input, "title");
    input.string("body");
    return {{Capability::Notify{}}, ApprovalTier::reversibleWrite,
            "Show the notification " + quoted(Redactor::shared().redact(title))};
}

ToolResult NotificationsPostTool::execute(const ToolInput& input,
                                          const ToolExecutionContext& context) const {
    const Redactor& redactor = Redactor::shared();
    const std::string title = redactor.redact(nonEmptyString(input, "title"));
    const std::string body = input.string("body");
    const std::string id = "tarq-" + context.callID;
    if (input.dryRun)
        return ToolResult::simulated(JSONValue::object({{"posted", false}, {"id", id}}),
                                     "Would show the notification " + quoted(title));
    if (!m_center || !m_center->serverInformation())
        throw ToolError::unsupported("No notification server answers on the session bus, so "
                                     "notifications cannot be shown.");
    const bool approval = input.optionalString("approvalID").has_value();
    platform::NotificationContent content;
    content.appName = "TARQ OS Automation";
    content.summary = firstCharacters(title, 200);
    content.body = redactor.redact(firstCharacters(body, 2000));
    if (const auto subtitle = input.optionalString("subtitle"))
        content.body = redactor.redact(firstCharacters(*subtitle, 200)) + "\n" + content.body;
    content.urgency = approval ? platform::NotificationUrgency::critical
                               : platform::NotificationUrgency::normal;
    content.suppressSound = !input.boolean("sound", true);
    // The installed desktop entry and icon theme name, so the server shows our icon.
    content.icon = "tarq";
    content.desktopEntry = "tarq";
    // No buttons: an answer would reach nobody who may act on it.
    try {
        m_center->notify(content);
    } catch (const platform::NotificationError& error) {
        throw ToolError::io(std::string("Linux refused the notification: ") + error.what());
    }
    ToolResult result;
    result.status = ToolStatus::succeeded;
    result.output = JSONValue::object(
        {{"posted", true}, {"id", id}, {"category", approval ? approvalCategoryID : infoCategoryID}});
    result.summary = "Posted the notification " + quoted(title);
    return result;
}

} // namespace tarq::desktop
