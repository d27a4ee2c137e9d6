#pragma once

#include "platform/Notifications.h"

#include "core/ToolContracts.h"

#include <memory>

namespace tarq::desktop {

// "notifications.post": shows a notification through the desktop's
// notification server. It carries no buttons and nobody acts on answers to
// it: an agent cannot ask the user to approve anything this way. Title,
// subtitle and body are redacted; the subtitle is the body's first line; an
// approval notification is urgent (level 2). Without a server the call is
// unsupported. Callable from any thread.
class NotificationsPostTool : public TARQTool {
public:
    static constexpr const char* approvalCategoryID = "tarq.approval";
    static constexpr const char* infoCategoryID = "tarq.info";

    explicit NotificationsPostTool(std::shared_ptr<platform::NotificationCenter> center);
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    std::shared_ptr<platform::NotificationCenter> m_center;
    ToolManifest m_manifest;
};

} // namespace tarq::desktop
