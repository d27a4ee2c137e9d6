#pragma once

#include "ui/Theme.h"

#include "desktop/DesktopPermissions.h"

#include "core/AuditEntry.h"
#include "core/ModelTypes.h"
#include "core/Permissions.h"

#include <QString>

#include <exception>
#include <string>
#include <string_view>

namespace tarq::ui {

// The words the management screens (settings, permissions, onboarding,
// agents, skills, watch and learn) share for errors, side effects, modes,
// desktop permissions, audit kinds and prices, so every screen says the same
// thing the same way. Labels and sentences are translatable (context
// "ManageText"); symbols and the price format are not. Pure; callable from
// any thread.
namespace ManageText {

// A label with its symbol and colour.
struct Look {
    QString label;
    std::string symbol;
    ThemeColor color;
    bool operator==(const Look&) const = default;
};

// The text of a failure for a banner: a storage failure in our words, what()
// of any other standard exception, a plain sentence for anything else. Always through the shared redactor, so a key
// or token inside an error never reaches the screen.
QString describe(const std::exception& error);
QString describe(const std::exception_ptr& error);
// An error text already taken from its exception (a background call's error).
QString describe(std::string_view errorText);

// The tool layer's words for a refusal the person gave, said to that person
// ("The user refused." → "You declined it.", "The user refused: <reason>" →
// "You declined: <reason>"), and the run manager's for a stop the person gave
// ("Stopped by the user." → "Stopped by you."), wherever they stand in the
// text; anything else as it is. Stored records and what models read keep the
// recorded words.
std::string personsWords(std::string_view text);

QString sideEffectLabel(SideEffect sideEffect);
QString modeTitle(ExecutionMode mode);
// One or two sentences.
QString modeExplanation(ExecutionMode mode);
QString permissionTitle(DesktopPermission permission);
// What the permission lets TARQ do, in one or two sentences.
QString permissionPurpose(DesktopPermission permission);
Look permissionStatus(desktop::PermissionStatus status);
// A denial by policy and a refusal by the user differ in label, symbol and colour.
Look auditKind(AuditEntry::Kind kind);
// "$3.00 / $15.00 per M" (input, then output, per million tokens) with a
// point whatever the locale; "price unknown" when either price is missing.
QString price(const ModelInfo& model);

} // namespace ManageText

} // namespace tarq::ui
