#pragma once

#include "core/Capability.h"
#include "core/PermissionGrant.h"

#include <QString>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QIcon;

namespace tarq::desktop {
class AppResolver;
}

namespace tarq::features::permissions {

// What a lasting grant made by hand on the permissions screen lets runs do;
// each kind gives one capability kind.
enum class ManualGrantKind {
    fileRead,
    fileWrite,
    fileDelete,
    network,
    browser,
    appControl,
    appAutomation,
    accessibility,
    processExec,
    scriptRuntime,
};
inline constexpr std::array kManualGrantKinds{
    ManualGrantKind::fileRead,      ManualGrantKind::fileWrite,     ManualGrantKind::fileDelete,
    ManualGrantKind::network,       ManualGrantKind::browser,       ManualGrantKind::appControl,
    ManualGrantKind::appAutomation, ManualGrantKind::accessibility, ManualGrantKind::processExec,
    ManualGrantKind::scriptRuntime,
};
// The script languages a grant may name, in the picker's order.
inline constexpr std::array<std::string_view, 6> kScriptRuntimes{
    "bash", "python", "swift", "javascript", "applescript", "jxa"};

// What the kind's value field asks for.
enum class GrantValueKind { folder, host, application, program, language };

std::string_view rawValue(ManualGrantKind kind);
// "Read a folder", …
QString title(ManualGrantKind kind);
GrantValueKind valueKind(ManualGrantKind kind);

// Why a value cannot become a grant; `reason` is the sentence the form shows.
struct GrantRefusal {
    QString reason;
    bool operator==(const GrantRefusal&) const = default;
};

// The capability of `kind` for the text a person typed (trimmed), or the
// sentence that says why it cannot be granted. Folders are made canonical
// from the home folder (links resolved) and refused when protected, the
// whole disk, or not an existing folder; hosts are lower-cased host names
// with an optional leading "*." over at least two labels; applications are
// desktop-entry ids with a dot, or without one when `apps` knows the entry;
// programs are one word, never sudo. Reads the file system; any thread.
std::expected<Capability, GrantRefusal> validated(ManualGrantKind kind, const QString& value,
                                                  const desktop::AppResolver& apps);
// The same with the desktop's application folders.
std::expected<Capability, GrantRefusal> validated(ManualGrantKind kind, const QString& value);

// An active lasting grant among `active` that already lets runs do all that
// `wanted` (a lasting grant about to be added) would: the same capability up
// to the same tier or a higher one. Adding `wanted` then changes nothing but
// the list's length.
std::optional<PermissionGrant> coveringGrant(const std::vector<PermissionGrant>& active,
                                             const PermissionGrant& wanted);
// The sentence that says why a grant covered by `existing` is not added.
QString coveredReason(const PermissionGrant& existing);

// The example host of the host field, its refusal and its explanation.
inline constexpr std::string_view kExampleHost = "api.example.com";
inline constexpr std::string_view kExampleDomain = "example.com";

// An application a person may pick for a grant: a desktop entry shown in
// menus that owns a window now, never this application itself.
struct RunningAppInfo {
    std::string bundleID;
    std::string name;
    bool operator==(const RunningAppInfo&) const = default;

    // Sorted by name, case and accents aside; blocking (reads /proc and the
    // window list), for a worker.
    static std::vector<RunningAppInfo> current(const desktop::AppResolver& apps);
    static std::vector<RunningAppInfo> current();
    // The theme's icon named by the id, cached per id; null when the theme
    // has none. Main thread only.
    static QIcon icon(const std::string& bundleID);
};

} // namespace tarq::features::permissions
