#pragma once

#include "platform/AccessibilityBackend.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarq::desktop {

// An element's role and subrole in the element model's vocabulary ("AXButton",
// "AXWindow"/"AXDialog" …).
struct AXRole {
    std::string role;
    std::optional<std::string> subrole;
    bool operator==(const AXRole&) const = default;
};

// The role an object of the accessibility bus has in element paths. This table
// is a stored format: paths built from it reach models and recorded workflows,
// so a change breaks them (docs/formats/accessibility-roles.md). `parent` is the
// role of the object's parent, absent for an application.
AXRole axRole(const platform::AccessibleRole& role,
              const std::optional<platform::AccessibleRole>& parent);

// "AX" followed by the role name in CamelCase: each word capitalised, every
// character other than an ASCII letter or digit dropped ("push button" →
// "AXPushButton").
std::string camelCaseRole(const std::string& roleName);

// A role of the element model in plain lower-case words, as a sentence shown
// to a person names it: "AXTextField" → "text field", "AXStaticText" →
// "label", "AXButton" → "button". A text without the "AX" prefix is split
// the same way.
std::string roleInWords(std::string_view role);

// Whether the role is of an element whose value a person edits (a text field,
// a check box, a slider …), as opposed to one that only shows a value (a
// label, a progress bar) or is pressed (a button).
bool isEditableRole(std::string_view role);

} // namespace tarq::desktop
