#include "desktop/AccessibilityRoles.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace tarq::desktop {

namespace {

bool isAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The roles mapped by name alone; the others follow rules below or the
// CamelCase default.
const std::map<std::string_view, AXRole>& fixedRoles() {
    static const std::map<std::string_view, AXRole> table{
        {"frame", {"AXWindow"}},
        {"window", {"AXWindow"}},
        {"file chooser", {"AXWindow"}},
        {"dialog", {"AXWindow", "AXDialog"}},
        {"alert", {"AXWindow", "AXDialog"}},
        {"push button", {"AXButton"}},
        {"toggle button", {"AXCheckBox", "AXToggle"}},
        {"entry", {"AXTextField"}},
        {"password text", {"AXTextField", "AXSecureTextField"}},
        {"label", {"AXStaticText"}},
        {"static", {"AXStaticText"}},
        {"check menu item", {"AXMenuItem"}},
        {"radio menu item", {"AXMenuItem"}},
        {"list box", {"AXList"}},
        {"tree", {"AXOutline"}},
        {"tree table", {"AXOutline"}},
        {"table row", {"AXRow"}},
        {"table cell", {"AXCell"}},
        {"page tab list", {"AXTabGroup"}},
        {"page tab", {"AXRadioButton", "AXTabButton"}},
        {"scroll pane", {"AXScrollArea"}},
        {"spin button", {"AXIncrementor"}},
        {"progress bar", {"AXProgressIndicator"}},
        {"tool bar", {"AXToolbar"}},
        {"panel", {"AXGroup"}},
        {"filler", {"AXGroup"}},
        {"section", {"AXGroup"}},
        {"grouping", {"AXGroup"}},
        {"split pane", {"AXSplitGroup"}},
        {"icon", {"AXImage"}},
        {"document web", {"AXWebArea"}},
    };
    return table;
}

} // namespace

std::string camelCaseRole(const std::string& roleName) {
    std::string role = "AX";
    bool wordStart = true;
    for (const char c : roleName) {
        if (!isAlphanumeric(c)) {
            wordStart = true;
            continue;
        }
        role += wordStart && c >= 'a' && c <= 'z' ? char(c - 32) : c;
        wordStart = false;
    }
    return role == "AX" ? "AXUnknown" : role;
}

AXRole axRole(const platform::AccessibleRole& role,
              const std::optional<platform::AccessibleRole>& parent) {
    using namespace platform;
    if (const auto found = fixedRoles().find(role.name); found != fixedRoles().end())
        return found->second;
    // Toolkits differ in what they say of a line edit (GTK: SINGLE_LINE, Qt:
    // nothing); both mark a text area MULTI_LINE.
    if (role.name == "text")
        return {role.has(stateMultiLine) && !role.has(stateSingleLine) ? "AXTextArea"
                                                                        : "AXTextField"};
    const bool inMenuBar = parent && parent->name == "menu bar";
    if (role.name == "menu")
        return {inMenuBar ? "AXMenuBarItem" : "AXMenu"};
    // Qt names the entries of its menu bars menu items.
    if (role.name == "menu item" && inMenuBar)
        return {"AXMenuBarItem"};
    if (role.name == "combo box" && !role.has(stateEditable))
        return {"AXPopUpButton"};
    return {camelCaseRole(role.name)};
}

std::string roleInWords(std::string_view role) {
    static const std::map<std::string_view, std::string_view> named{
        {"AXStaticText", "label"},         {"AXSecureTextField", "password field"},
        {"AXIncrementor", "spin button"},  {"AXPopUpButton", "pop-up button"},
        {"AXOutline", "tree"},             {"AXWebArea", "web page"},
        {"AXUnknown", "element"},          {"AXProgressIndicator", "progress bar"},
        {"AXScrollArea", "scroll area"},   {"AXTabButton", "tab"},
    };
    if (const auto found = named.find(role); found != named.end())
        return std::string(found->second);
    if (role.starts_with("AX"))
        role.remove_prefix(2);
    std::string words;
    for (std::size_t i = 0; i < role.size(); ++i) {
        const char c = role[i];
        const bool upper = c >= 'A' && c <= 'Z';
        // A capital starts a word unless it continues a run of capitals ("URL").
        if (upper && i > 0 && !(role[i - 1] >= 'A' && role[i - 1] <= 'Z' &&
                                (i + 1 == role.size() || (role[i + 1] >= 'A' && role[i + 1] <= 'Z'))))
            words += ' ';
        words += upper ? char(c - 'A' + 'a') : c;
    }
    return words.empty() ? "element" : words;
}

bool isEditableRole(std::string_view role) {
    static constexpr std::string_view editable[] = {
        "AXTextField", "AXTextArea", "AXComboBox", "AXSearchField", "AXCheckBox",
        "AXRadioButton", "AXSwitch", "AXSlider", "AXIncrementor", "AXDateField",
    };
    return std::ranges::find(editable, role) != std::end(editable);
}

} // namespace tarq::desktop
