#include "desktop/AccessibilityRoles.h"

#include <gtest/gtest.h>

namespace tarq::desktop {
namespace {

using platform::AccessibleRole;

// The role table is a stored format: element paths built from it are kept in
// recorded workflows. Every row here is part of that format.
TEST(AccessibilityRolesTest, MapsBusRolesToElementRoles) {
    const std::optional<AccessibleRole> inWindow = AccessibleRole{"frame"};
    const std::optional<AccessibleRole> inMenuBar = AccessibleRole{"menu bar"};
    const struct {
        AccessibleRole role;
        std::optional<AccessibleRole> parent;
        AXRole expected;
    } rows[] = {
        {{"frame"}, AccessibleRole{"application"}, {"AXWindow"}},
        {{"window"}, inWindow, {"AXWindow"}},
        {{"file chooser"}, inWindow, {"AXWindow"}},
        {{"dialog"}, inWindow, {"AXWindow", "AXDialog"}},
        {{"alert"}, inWindow, {"AXWindow", "AXDialog"}},
        {{"push button"}, inWindow, {"AXButton"}},
        {{"toggle button"}, inWindow, {"AXCheckBox", "AXToggle"}},
        {{"entry"}, inWindow, {"AXTextField"}},
        {{"text", platform::stateSingleLine}, inWindow, {"AXTextField"}},
        {{"text", platform::stateMultiLine}, inWindow, {"AXTextArea"}},
        {{"text", platform::stateEditable}, inWindow, {"AXTextField"}},
        {{"password text"}, inWindow, {"AXTextField", "AXSecureTextField"}},
        {{"label"}, inWindow, {"AXStaticText"}},
        {{"static"}, inWindow, {"AXStaticText"}},
        {{"menu"}, inMenuBar, {"AXMenuBarItem"}},
        {{"menu"}, AccessibleRole{"menu"}, {"AXMenu"}},
        {{"menu"}, std::nullopt, {"AXMenu"}},
        {{"menu item"}, AccessibleRole{"menu"}, {"AXMenuItem"}},
        {{"menu item"}, inMenuBar, {"AXMenuBarItem"}},
        {{"check menu item"}, inWindow, {"AXMenuItem"}},
        {{"radio menu item"}, inWindow, {"AXMenuItem"}},
        {{"combo box"}, inWindow, {"AXPopUpButton"}},
        {{"combo box", platform::stateEditable}, inWindow, {"AXComboBox"}},
        {{"list box"}, inWindow, {"AXList"}},
        {{"tree"}, inWindow, {"AXOutline"}},
        {{"tree table"}, inWindow, {"AXOutline"}},
        {{"table row"}, inWindow, {"AXRow"}},
        {{"table cell"}, inWindow, {"AXCell"}},
        {{"page tab list"}, inWindow, {"AXTabGroup"}},
        {{"page tab"}, inWindow, {"AXRadioButton", "AXTabButton"}},
        {{"scroll pane"}, inWindow, {"AXScrollArea"}},
        {{"spin button"}, inWindow, {"AXIncrementor"}},
        {{"progress bar"}, inWindow, {"AXProgressIndicator"}},
        {{"tool bar"}, inWindow, {"AXToolbar"}},
        {{"panel"}, inWindow, {"AXGroup"}},
        {{"filler"}, inWindow, {"AXGroup"}},
        {{"section"}, inWindow, {"AXGroup"}},
        {{"grouping"}, inWindow, {"AXGroup"}},
        {{"split pane"}, inWindow, {"AXSplitGroup"}},
        {{"icon"}, inWindow, {"AXImage"}},
        {{"document web"}, inWindow, {"AXWebArea"}},
        // Everything else: "AX" and the CamelCase of the bus's role name.
        {{"menu bar"}, AccessibleRole{"application"}, {"AXMenuBar"}},
        {{"check box"}, inWindow, {"AXCheckBox"}},
        {{"radio button"}, inWindow, {"AXRadioButton"}},
        {{"slider"}, inWindow, {"AXSlider"}},
        {{"application"}, std::nullopt, {"AXApplication"}},
        {{"layered pane"}, inWindow, {"AXLayeredPane"}},
        {{"unknown"}, inWindow, {"AXUnknown"}},
        {{""}, inWindow, {"AXUnknown"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(axRole(row.role, row.parent), row.expected)
            << '"' << row.role.name << "\" states " << row.role.states;
}

TEST(AccessibilityRolesTest, CamelCasesRoleNames) {
    EXPECT_EQ(camelCaseRole("push button"), "AXPushButton");
    EXPECT_EQ(camelCaseRole("tear off menu item"), "AXTearOffMenuItem");
    EXPECT_EQ(camelCaseRole("block-quote"), "AXBlockQuote");
    EXPECT_EQ(camelCaseRole("heading 2"), "AXHeading2");
}

} // namespace
} // namespace tarq::desktop
