#pragma once

#include "platform/AccessibilityBackend.h"

#include <optional>
#include <string>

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

} // namespace tarq::desktop
