#pragma once

#include "ui/Background.h"

#include "desktop/DesktopPermissions.h"

#include "core/AuditEntry.h"
#include "core/PermissionGrant.h"

#include <QObject>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarq::security {
class AuditLog;
class PolicyEngine;
} // namespace tarq::security
namespace tarq::tools {
class ToolRegistry;
}
namespace tarq::services {
class RunManager;
class TARQServices;
class WorkflowService;
} // namespace tarq::services

namespace tarq::features::permissions {

using PermissionSnapshot = std::map<DesktopPermission, desktop::PermissionStatus>;

// How long a grant lasts, by the kind of its scope; the grants tab shows one
// group after another in this order.
enum class GrantGroup { persistent, workflow, run, once };
inline constexpr std::array kGrantGroups{GrantGroup::persistent, GrantGroup::workflow,
                                         GrantGroup::run, GrantGroup::once};
GrantGroup groupOf(const PermissionGrant& grant);
// "Until revoked", "For one workflow", …
QString groupTitle(GrantGroup group);
// The sentence under the group's title.
QString explanation(GrantGroup group);

enum class GrantState { active, revoked, expired };

// The back end the permissions screen reads and changes. Every member must
// outlive the model; `workflows` may be null (no names then).
struct PermissionsServices {
    security::PolicyEngine* policy = nullptr;
    security::AuditLog* audit = nullptr;
    tools::ToolRegistry* registry = nullptr;
    services::WorkflowService* workflows = nullptr;
    services::RunManager* runs = nullptr;
    std::shared_ptr<const desktop::DesktopPermissions> desktop;

    // The container's services and the desktop's own probes.
    static PermissionsServices of(services::TARQServices& services);
};

// What one reload of the stored side reads: every grant (newest first), the
// workflow names, the tools of each desktop permission and the recent
// consequential audit entries (newest first).
struct PermissionsData {
    std::vector<PermissionGrant> grants;
    std::map<std::string, std::string> workflowNames;
    std::map<DesktopPermission, std::vector<std::string>> toolsByPermission;
    std::vector<AuditEntry> audit;
};

// The state behind the permissions screen: the desktop permissions' statuses,
// the stored grants with their search and active-only filters, the tools each
// permission serves and the recent consequential audit entries.
//
// Main thread only. Service calls run on workers: the status snapshot (which
// may wait 2 s for the notification server) apart from the stored data, each
// with one read in flight and at most one queued, so reloads asked for on
// every revision never pile up. Never throws; a read that fails leaves the
// previous values.
class PermissionsModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kAuditLines = 400;

    explicit PermissionsModel(PermissionsServices services, QObject* parent = nullptr);

    const PermissionsServices& services() const noexcept { return m_services; }
    const PermissionSnapshot& snapshot() const noexcept { return m_snapshot; }
    const std::map<DesktopPermission, std::vector<std::string>>& toolsByPermission() const noexcept {
        return m_data.toolsByPermission;
    }
    const std::vector<PermissionGrant>& grants() const noexcept { return m_data.grants; }
    const std::map<std::string, std::string>& workflowNames() const noexcept {
        return m_data.workflowNames;
    }
    const std::vector<AuditEntry>& audit() const noexcept { return m_data.audit; }
    std::optional<DesktopPermission> requesting() const noexcept { return m_requesting; }
    // True once both the statuses and the stored data were read.
    bool isLoaded() const noexcept { return m_loaded; }
    bool activeOnly() const noexcept { return m_activeOnly; }
    const QString& search() const noexcept { return m_search; }

    void setActiveOnly(bool activeOnly);
    void setSearch(const QString& search);

    // The statuses and the stored data.
    void reload();
    // The stored data only (after a change in the store).
    void reloadData();
    // The statuses only (the application became active, "Check again").
    void refreshStatus();
    // Asks the desktop for the permission, then reads the statuses again;
    // ignored while another request runs.
    void request(DesktopPermission permission);

    // The grants after the search and the active-only filter, in stored order.
    std::vector<PermissionGrant> visible() const;
    std::vector<PermissionGrant> visible(GrantGroup group) const;
    // Active grants among all of them, whatever the filters.
    int activeCount() const;
    // Why the grants tab shows no row: there is no grant at all, every grant
    // is revoked or expired and only "Active only" hides them, or the search
    // finds none; `shown` while a row shows.
    enum class GrantsEmpty { shown, noGrant, noneActive, noMatch };
    GrantsEmpty grantsEmpty() const;
    // "call 1a2b3c4d", "run 1a2b3c4d", the workflow's name (its id when the
    // workflow is gone); nothing for a persistent grant.
    std::optional<QString> scopeDetail(const PermissionGrant& grant) const;

    // Revoked before expired; an expiry at `now` has passed.
    static GrantState state(const PermissionGrant& grant, Date now);
    // Reads the stored side; blocking, for a worker.
    static PermissionsData read(const PermissionsServices& services);
    // The entries of the audit tab from the file's newest lines (oldest
    // first): newest first, without toolAllowed and without toolExecuted
    // below the consequential tier.
    static std::vector<AuditEntry> consequential(std::vector<AuditEntry> fileOrder);

Q_SIGNALS:
    void snapshotChanged();
    // Grants, names, tools or audit entries were read again.
    void dataChanged();
    void requestingChanged();
    void loadedChanged();
    // The search or the active-only switch changed.
    void filterChanged();

private:
    void readStatus(std::function<void()> then = nullptr);
    void markLoaded();

    PermissionsServices m_services;
    PermissionSnapshot m_snapshot;
    PermissionsData m_data;
    std::optional<DesktopPermission> m_requesting;
    bool m_loaded = false;
    bool m_statusRead = false;
    bool m_dataRead = false;
    bool m_activeOnly = true;
    QString m_search;
    ui::SingleFlight<PermissionSnapshot> m_statusFlight{this};
    ui::SingleFlight<PermissionsData> m_dataFlight{this};
};

} // namespace tarq::features::permissions
