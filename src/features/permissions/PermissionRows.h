#pragma once

#include "features/permissions/BusyButton.h"
#include "features/permissions/PermissionsModel.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarq::features::permissions {

// Why a permission that is not granted is not, and where to turn it on; empty
// for a granted one.
QString permissionNote(DesktopPermission permission, desktop::PermissionStatus status);
// How to turn a permission on, said on the Permissions screen.
QString howToEnableHere(DesktopPermission permission);
// Whether the row offers Request, only where asking can change something:
// accessibility while not granted (the request turns the desktop's
// accessibility bus on), notifications only when this program is installed as
// an application. Screen capture depends on the session type alone, and
// automation and full disk access are never asked for.
bool offersRequest(DesktopPermission permission, desktop::PermissionStatus status,
                   bool hasAppBundle);
// Whether the row offers Open Settings: not for scripting other apps nor for
// screen capture, which no settings panel of Linux turns on.
bool offersSettings(DesktopPermission permission);
// The symbol of the permission's rows.
std::string permissionSymbol(DesktopPermission permission);
// `symbol` in violet on a soft 30 × 30 rounded tile.
QWidget* symbolTile(const std::string& symbol, int pixels = 15);
// Opens the desktop's panel of the permission; false when the desktop has
// none (the caller shows the how-to text instead).
bool openPermissionSettings(DesktopPermission permission);

// One desktop permission on the permissions screen: what it is for, its
// status, the tools that need it, why it is not granted, Request
// ("permissions.macos.<case>.request") and Open Settings
// ("permissions.macos.<case>.settings"). Shows what it is given; the screen
// acts on its callbacks. Main thread only.
class DesktopPermissionRow : public QWidget {
    Q_OBJECT
public:
    struct Content {
        DesktopPermission permission = DesktopPermission::accessibility;
        desktop::PermissionStatus status = desktop::PermissionStatus::unknown;
        std::vector<std::string> tools;
        bool requesting = false;
        bool hasAppBundle = false;
    };
    DesktopPermissionRow(const Content& content, std::function<void()> onRequest,
                         std::function<void()> onSettings, QWidget* parent = nullptr);
};

// One stored grant: its capability in words, tier, scope, origin, state and
// dates, and Revoke ("permissions.grants.revoke.<id>") while active. An
// inactive grant is drawn at 0.7 opacity. Main thread only.
class GrantRow : public QWidget {
    Q_OBJECT
public:
    GrantRow(const PermissionGrant& grant, std::optional<QString> scopeDetail,
             std::function<void()> onRevoke, QWidget* parent = nullptr);
    // The row's height, the same for every grant.
    static int rowHeight();
    bool isDimmed() const noexcept { return m_dimmed; }

private:
    bool m_dimmed = false;
};

} // namespace tarq::features::permissions
