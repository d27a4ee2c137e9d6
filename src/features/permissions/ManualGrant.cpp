#include "features/permissions/ManualGrant.h"

#include "desktop/AppResolver.h"

#include "platform/DesktopEntry.h"

#include "ui/CapabilityDisplay.h"

#include "core/PathResolver.h"
#include "core/Permissions.h"

#include <QCollator>
#include <QCoreApplication>
#include <QHash>
#include <QIcon>

#include <algorithm>
#include <filesystem>
#include <set>

namespace tarq::features::permissions {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ManualGrant", text); }

constexpr std::string_view kOwnBundleID = "tarqapp.automation";

std::unexpected<GrantRefusal> refuse(QString reason) {
    return std::unexpected(GrantRefusal{std::move(reason)});
}

bool isLabel(std::string_view label) {
    if (label.empty() || label.front() == '-' || label.back() == '-')
        return false;
    return std::ranges::all_of(label, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Dot-separated labels; with a leading "*." at least two of them, so a
// wildcard never spans a whole top-level domain.
bool isHostPattern(std::string_view host) {
    const bool wildcard = host.starts_with("*.");
    if (wildcard)
        host.remove_prefix(2);
    int labels = 0;
    std::size_t from = 0;
    while (true) {
        const auto dot = host.find('.', from);
        const auto label = host.substr(from, dot == std::string_view::npos ? host.npos : dot - from);
        if (!isLabel(label))
            return false;
        ++labels;
        if (dot == std::string_view::npos)
            break;
        from = dot + 1;
    }
    return !wildcard || labels >= 2;
}

bool isDottedBundleID(std::string_view id) {
    const auto allowed = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    };
    if (id.empty() || !std::isalnum(static_cast<unsigned char>(id.front())))
        return false;
    if (!std::ranges::all_of(id, allowed))
        return false;
    // A dot after the first character with something after it.
    const auto dot = id.find('.', 1);
    return dot != std::string_view::npos && dot + 1 < id.size();
}

Capability folderCapability(ManualGrantKind kind, std::string path) {
    switch (kind) {
    case ManualGrantKind::fileWrite:
        return Capability::FileWrite{std::move(path)};
    case ManualGrantKind::fileDelete:
        return Capability::FileDelete{std::move(path)};
    default:
        return Capability::FileRead{std::move(path)};
    }
}

std::expected<Capability, GrantRefusal> validatedFolder(ManualGrantKind kind, const std::string& text) {
    const PathResolver& resolver = PathResolver::shared();
    std::string path;
    try {
        path = resolver.canonical(text, resolver.home());
    } catch (const std::exception&) {
        return refuse(tr("That is not a usable folder path."));
    }
    const QString shown = QString::fromStdString(resolver.display(path));
    if (resolver.isProtected(path)) {
        return refuse(shown + tr(" is a protected location (credentials or system security "
                                 "data). No grant can cover it."));
    }
    if (path == "/")
        return refuse(tr("The whole disk cannot be granted. Choose a folder."));
    std::error_code error;
    if (!std::filesystem::is_directory(path, error))
        return refuse(shown + tr(" is not an existing folder."));
    return folderCapability(kind, std::move(path));
}

} // namespace

std::string_view rawValue(ManualGrantKind kind) {
    switch (kind) {
    case ManualGrantKind::fileRead:
        return "fileRead";
    case ManualGrantKind::fileWrite:
        return "fileWrite";
    case ManualGrantKind::fileDelete:
        return "fileDelete";
    case ManualGrantKind::network:
        return "network";
    case ManualGrantKind::browser:
        return "browser";
    case ManualGrantKind::appControl:
        return "appControl";
    case ManualGrantKind::appAutomation:
        return "appAutomation";
    case ManualGrantKind::accessibility:
        return "accessibility";
    case ManualGrantKind::processExec:
        return "processExec";
    case ManualGrantKind::scriptRuntime:
        return "scriptRuntime";
    }
    std::unreachable();
}

QString title(ManualGrantKind kind) {
    switch (kind) {
    case ManualGrantKind::fileRead:
        return tr("Read a folder");
    case ManualGrantKind::fileWrite:
        return tr("Create or change files in a folder");
    case ManualGrantKind::fileDelete:
        return tr("Move to the Trash in a folder");
    case ManualGrantKind::network:
        return tr("Connect to a host");
    case ManualGrantKind::browser:
        return tr("Open pages on a host");
    case ManualGrantKind::appControl:
        return tr("Open or quit an app");
    case ManualGrantKind::appAutomation:
        return tr("Send commands to an app");
    case ManualGrantKind::accessibility:
        return tr("Operate an app's interface");
    case ManualGrantKind::processExec:
        return tr("Run a program");
    case ManualGrantKind::scriptRuntime:
        return tr("Run scripts in a language");
    }
    std::unreachable();
}

GrantValueKind valueKind(ManualGrantKind kind) {
    switch (kind) {
    case ManualGrantKind::fileRead:
    case ManualGrantKind::fileWrite:
    case ManualGrantKind::fileDelete:
        return GrantValueKind::folder;
    case ManualGrantKind::network:
    case ManualGrantKind::browser:
        return GrantValueKind::host;
    case ManualGrantKind::appControl:
    case ManualGrantKind::appAutomation:
    case ManualGrantKind::accessibility:
        return GrantValueKind::application;
    case ManualGrantKind::processExec:
        return GrantValueKind::program;
    case ManualGrantKind::scriptRuntime:
        return GrantValueKind::language;
    }
    std::unreachable();
}

std::expected<Capability, GrantRefusal> validated(ManualGrantKind kind, const QString& value,
                                                  const desktop::AppResolver& apps) {
    const std::string text = value.trimmed().toStdString();
    if (text.empty())
        return refuse(tr("Choose what the grant applies to."));
    switch (valueKind(kind)) {
    case GrantValueKind::folder:
        return validatedFolder(kind, text);
    case GrantValueKind::host: {
        const std::string host = QString::fromStdString(text).toLower().toStdString();
        if (host == "*" || !isHostPattern(host)) {
            return refuse(tr("Enter a host name such as %1, or *.%2 for its subdomains. A bare * "
                             "is not accepted.")
                              .arg(QString::fromUtf8(kExampleHost), QString::fromUtf8(kExampleDomain)));
        }
        if (kind == ManualGrantKind::browser)
            return Capability::Browser{host};
        return Capability::Network{host};
    }
    case GrantValueKind::application: {
        const bool installed = !isDottedBundleID(text) &&
                               desktop::AppResolver::isValidBundleID(text) &&
                               apps.urlForBundleID(text).has_value();
        if (!isDottedBundleID(text) && !installed) {
            return refuse(tr("Choose an application, or enter its desktop-file id (for example "
                             "org.gnome.Nautilus)."));
        }
        if (kind == ManualGrantKind::appControl)
            return Capability::AppControl{text};
        if (kind == ManualGrantKind::appAutomation)
            return Capability::AppAutomation{text};
        return Capability::Accessibility{text};
    }
    case GrantValueKind::program:
        if (text.find(' ') != std::string::npos || text == "sudo" || text.ends_with("/sudo")) {
            return refuse(
                tr("Enter one program name or path, without arguments. sudo is never allowed."));
        }
        return Capability::ProcessExec{text};
    case GrantValueKind::language:
        if (std::ranges::find(kScriptRuntimes, std::string_view(text)) == kScriptRuntimes.end())
            return refuse(tr("Choose one of the supported script languages."));
        return Capability::ScriptRuntime{text};
    }
    std::unreachable();
}

std::optional<PermissionGrant> coveringGrant(const std::vector<PermissionGrant>& active,
                                             const PermissionGrant& wanted) {
    const auto found = std::ranges::find_if(active, [&](const PermissionGrant& grant) {
        return grant.scope.is<GrantScope::Persistent>() &&
               grant.capability == wanted.capability &&
               static_cast<int>(grant.maxTier) >= static_cast<int>(wanted.maxTier);
    });
    if (found == active.end())
        return std::nullopt;
    return *found;
}

QString coveredReason(const PermissionGrant& existing) {
    return QCoreApplication::translate("ManualGrant",
                                       "You already have this grant: “%1”, without asking up to %2. "
                                       "Nothing was added.")
        .arg(ui::humanDescription(existing.capability))
        .arg(QString::fromUtf8(label(existing.maxTier)));
}

std::expected<Capability, GrantRefusal> validated(ManualGrantKind kind, const QString& value) {
    return validated(kind, value, desktop::AppResolver::system());
}

std::vector<RunningAppInfo> RunningAppInfo::current(const desktop::AppResolver& apps) {
    std::set<pid_t> withWindow;
    for (const auto& owner : desktop::x11WindowOwners())
        withWindow.insert(owner.pid);
    std::vector<RunningAppInfo> found;
    std::set<std::string> seen;
    for (const auto& running : apps.runningApplications()) {
        if (!running.bundleID || *running.bundleID == kOwnBundleID)
            continue;
        // Without a window list (no X11 session) every instance counts.
        if (!withWindow.empty() && !withWindow.contains(running.pid))
            continue;
        if (running.bundleURL) {
            const auto entry = platform::readDesktopEntry(*running.bundleURL, *running.bundleID);
            if (entry && entry->noDisplay)
                continue;
        }
        if (!seen.insert(*running.bundleID).second)
            continue;
        found.push_back({*running.bundleID, running.localizedName && !running.localizedName->empty()
                                                ? *running.localizedName
                                                : *running.bundleID});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setIgnorePunctuation(false);
    std::ranges::stable_sort(found, [&collator](const RunningAppInfo& a, const RunningAppInfo& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return found;
}

std::vector<RunningAppInfo> RunningAppInfo::current() {
    return current(desktop::AppResolver::system());
}

QIcon RunningAppInfo::icon(const std::string& bundleID) {
    static QHash<QString, QIcon> cache;
    const QString id = QString::fromStdString(bundleID);
    const auto found = cache.constFind(id);
    if (found != cache.constEnd())
        return *found;
    const QIcon icon = QIcon::fromTheme(id);
    cache.insert(id, icon);
    return icon;
}

} // namespace tarq::features::permissions
