#pragma once

#include "browser/BrowserSessionManager.h"
#include "browser/BrowserSupport.h"

#include "core/ToolContracts.h"

#include <memory>
#include <vector>

namespace tarq::browser {

// The base of the eight browser tools: the shared manager and the manifest.
class BrowserTool : public TARQTool {
public:
    BrowserTool(std::shared_ptr<BrowserSessionManager> manager, ToolManifest manifest)
        : m_manager(std::move(manager)), m_manifest(std::move(manifest)) {}
    const ToolManifest& manifest() const override { return m_manifest; }
    const std::shared_ptr<BrowserSessionManager>& manager() const noexcept { return m_manager; }

protected:
    std::shared_ptr<BrowserSessionManager> m_manager;
    ToolManifest m_manifest;
};

class BrowserOpenTool final : public BrowserTool {
public:
    explicit BrowserOpenTool(std::shared_ptr<BrowserSessionManager> manager);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

class BrowserCloseTool final : public BrowserTool {
public:
    explicit BrowserCloseTool(std::shared_ptr<BrowserSessionManager> manager);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

class BrowserReadTool final : public BrowserTool {
public:
    explicit BrowserReadTool(std::shared_ptr<BrowserSessionManager> manager);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

class BrowserFillTool final : public BrowserTool {
public:
    explicit BrowserFillTool(std::shared_ptr<BrowserSessionManager> manager);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    mutable ApprovedHosts m_approved;
};

class BrowserClickTool final : public BrowserTool {
public:
    explicit BrowserClickTool(std::shared_ptr<BrowserSessionManager> manager);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    mutable ApprovedHosts m_approved;
};

class BrowserWaitForTool final : public BrowserTool {
public:
    explicit BrowserWaitForTool(std::shared_ptr<BrowserSessionManager> manager);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

class BrowserScreenshotTool final : public BrowserTool {
public:
    explicit BrowserScreenshotTool(std::shared_ptr<BrowserSessionManager> manager);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

class BrowserDownloadTool final : public BrowserTool {
public:
    explicit BrowserDownloadTool(std::shared_ptr<BrowserSessionManager> manager);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// The browser tool family in registration order: open, read, fill, click,
// waitFor, screenshot, download, close; all holding `manager`.
struct TARQBrowserAutomationTools {
    TARQBrowserAutomationTools() = delete;
    static std::vector<std::shared_ptr<const TARQTool>> all(std::shared_ptr<BrowserSessionManager> manager);
};

} // namespace tarq::browser
