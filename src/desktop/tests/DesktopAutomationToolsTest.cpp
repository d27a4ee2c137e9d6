#include "desktop/DesktopAutomationTools.h"

#include "desktop/ScreenCaptureTool.h"
#include "desktop/ScriptRunTool.h"

#include "tools/ToolRegistry.h"

#include <gtest/gtest.h>

namespace tarq::desktop {
namespace {

// Stands in for an accessibility tool, which this list only places.
class NamedTool : public TARQTool {
public:
    explicit NamedTool(std::string id) {
        m_manifest.identifier = std::move(id);
        m_manifest.name = "Stand-in";
        m_manifest.version = "1.0.0";
        m_manifest.summary = "Stands in for a tool the list places.";
        m_manifest.family = "accessibility";
        m_manifest.inputSchema = JSONSchema::object({}, {}, false);
    }
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput&, const ToolExecutionContext&) const override {
        return {};
    }
    ToolResult execute(const ToolInput&, const ToolExecutionContext&) const override { return {}; }

private:
    ToolManifest m_manifest;
};

DesktopAutomationPorts ports() {
    DesktopAutomationPorts ports;
    // Given out of order on purpose.
    for (const char* id : {"accessibility.waitFor", "accessibility.status", "accessibility.tree",
                           "accessibility.find", "accessibility.press", "accessibility.setValue",
                           "accessibility.focus", "accessibility.typeText"})
        ports.accessibilityTools.push_back(std::make_shared<NamedTool>(id));
    return ports;
}

TEST(DesktopAutomationToolsTest, ListsTheToolsInOrderWithCleanManifests) {
    const auto tools = DesktopAutomationTools::all({"Org.Example.Vault", "com.bitwarden.desktop"}, ports());
    ASSERT_EQ(tools.size(), 22u);
    ASSERT_EQ(DesktopAutomationTools::identifiers().size(), 22u);
    for (std::size_t i = 0; i < tools.size(); ++i) {
        EXPECT_EQ(tools[i]->manifest().identifier, DesktopAutomationTools::identifiers()[i]);
        EXPECT_EQ(tools[i]->manifest().problems(), std::vector<std::string>{}) << tools[i]->identifier();
        EXPECT_EQ(tools[i]->manifest().version, "1.0.0");
        EXPECT_EQ(tools[i]->manifest().maxOutputBytes, 262'144);
    }
    EXPECT_NE(dynamic_cast<const ScriptRunTool*>(tools[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<const ScriptRunTool*>(tools[1].get()), nullptr);
    const auto* capture = dynamic_cast<const ScreenCaptureTool*>(tools[11].get());
    ASSERT_NE(capture, nullptr);
    auto expected = ScreenCaptureTool::defaultSensitiveBundleIDs();
    expected.insert("org.example.vault");
    EXPECT_EQ(capture->sensitiveBundleIDs(), expected);

    tools::ToolRegistry registry;
    registry.registerAll(tools);
    EXPECT_EQ(registry.manifests().size(), 22u);

    auto missing = ports();
    missing.accessibilityTools.pop_back();
    EXPECT_THROW(DesktopAutomationTools::all({}, missing), std::invalid_argument);
}

} // namespace
} // namespace tarq::desktop
