#include "features/permissions/PermissionsModel.h"

#include "ui/CapabilityDisplay.h"

#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "security/AuditLog.h"
#include "security/PolicyEngine.h"

#include "tools/ToolRegistry.h"

#include <QCoreApplication>

#include <algorithm>
#include <ranges>

namespace tarq::features::permissions {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("PermissionsModel", text); }

// Spaces and tabs only: a pasted line break stays part of the query.
QString trimSpacesAndTabs(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.mid(start, end - start);
}

} // namespace

GrantGroup groupOf(const PermissionGrant& grant) {
    return std::visit(
        []<class C>(const C&) {
            if constexpr (std::is_same_v<C, GrantScope::Persistent>)
                return GrantGroup::persistent;
            else if constexpr (std::is_same_v<C, GrantScope::Workflow>)
                return GrantGroup::workflow;
            else if constexpr (std::is_same_v<C, GrantScope::Run>)
                return GrantGroup::run;
            else
                return GrantGroup::once;
        },
        grant.scope.value());
}

QString groupTitle(GrantGroup group) {
    switch (group) {
    case GrantGroup::persistent:
        return tr("Until revoked");
    case GrantGroup::workflow:
        return tr("For one workflow");
    case GrantGroup::run:
        return tr("For one run");
    case GrantGroup::once:
        return tr("For one call");
    }
    std::unreachable();
}

QString explanation(GrantGroup group) {
    switch (group) {
    case GrantGroup::persistent:
        return tr("Valid for every run until you revoke them.");
    case GrantGroup::workflow:
        return tr("Declared by a workflow and accepted by you; valid for that workflow only.");
    case GrantGroup::run:
        return tr("Given when a run started or approved during it; they end with the run.");
    case GrantGroup::once:
        return tr("Approved for a single tool call and consumed by it.");
    }
    std::unreachable();
}

PermissionsServices PermissionsServices::of(services::TARQServices& services) {
    return {&services.policy(),   &services.audit(), &services.registry(),
            &services.workflows(), &services.runs(),
            std::make_shared<const desktop::DesktopPermissions>()};
}

PermissionsModel::PermissionsModel(PermissionsServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

void PermissionsModel::setActiveOnly(bool activeOnly) {
    if (activeOnly == m_activeOnly)
        return;
    m_activeOnly = activeOnly;
    Q_EMIT filterChanged();
}

void PermissionsModel::setSearch(const QString& search) {
    if (search == m_search)
        return;
    m_search = search;
    Q_EMIT filterChanged();
}

void PermissionsModel::reload() {
    refreshStatus();
    reloadData();
}

void PermissionsModel::reloadData() {
    const PermissionsServices services = m_services;
    m_dataFlight.request([services] { return read(services); },
                         [this](std::expected<PermissionsData, std::string> data) {
                             if (data) {
                                 m_data = std::move(*data);
                                 m_dataRead = true;
                                 Q_EMIT dataChanged();
                             }
                             markLoaded();
                         });
}

void PermissionsModel::refreshStatus() {
    const auto desktop = m_services.desktop;
    if (!desktop)
        return;
    m_statusFlight.request([desktop] { return desktop->snapshot(); },
                           [this](std::expected<PermissionSnapshot, std::string> snapshot) {
                               m_statusRead = true;
                               if (snapshot && *snapshot != m_snapshot) {
                                   m_snapshot = std::move(*snapshot);
                                   Q_EMIT snapshotChanged();
                               }
                               markLoaded();
                           });
}

void PermissionsModel::request(DesktopPermission permission) {
    const auto desktop = m_services.desktop;
    if (!desktop || m_requesting)
        return;
    m_requesting = permission;
    Q_EMIT requestingChanged();
    ui::runInBackground<PermissionSnapshot>(
        this,
        [desktop, permission] {
            desktop->request(permission);
            return desktop->snapshot();
        },
        [this](std::expected<PermissionSnapshot, std::string> snapshot) {
            if (snapshot && *snapshot != m_snapshot) {
                m_snapshot = std::move(*snapshot);
                Q_EMIT snapshotChanged();
            }
            m_requesting.reset();
            Q_EMIT requestingChanged();
        });
}

void PermissionsModel::markLoaded() {
    if (m_loaded || !m_dataRead || (m_services.desktop && !m_statusRead))
        return;
    m_loaded = true;
    Q_EMIT loadedChanged();
}

PermissionsModel::GrantsEmpty PermissionsModel::grantsEmpty() const {
    if (m_data.grants.empty())
        return GrantsEmpty::noGrant;
    if (!visible().empty())
        return GrantsEmpty::shown;
    if (m_activeOnly && trimSpacesAndTabs(m_search).isEmpty())
        return GrantsEmpty::noneActive;
    return GrantsEmpty::noMatch;
}

std::vector<PermissionGrant> PermissionsModel::visible() const {
    const QString query = trimSpacesAndTabs(m_search).toLower();
    std::vector<PermissionGrant> shown;
    for (const auto& grant : m_data.grants) {
        if (m_activeOnly && state(grant, Date::now()) != GrantState::active)
            continue;
        if (!query.isEmpty()) {
            const auto detail = scopeDetail(grant);
            const bool matches =
                QString::fromStdString(grant.capability.displayString()).toLower().contains(query) ||
                ui::humanDescription(grant.capability).toLower().contains(query) ||
                QString::fromStdString(grant.source).toLower().contains(query) ||
                QString::fromStdString(grant.note).toLower().contains(query) ||
                (detail && detail->toLower().contains(query));
            if (!matches)
                continue;
        }
        shown.push_back(grant);
    }
    return shown;
}

std::vector<PermissionGrant> PermissionsModel::visible(GrantGroup group) const {
    auto shown = visible();
    std::erase_if(shown, [group](const PermissionGrant& grant) { return groupOf(grant) != group; });
    return shown;
}

int PermissionsModel::activeCount() const {
    return static_cast<int>(std::ranges::count_if(m_data.grants, [](const PermissionGrant& grant) {
        return state(grant, Date::now()) == GrantState::active;
    }));
}

std::optional<QString> PermissionsModel::scopeDetail(const PermissionGrant& grant) const {
    const auto prefix = [](const std::string& id) { return QString::fromStdString(id.substr(0, 8)); };
    if (const auto* once = grant.scope.as<GrantScope::Once>())
        return tr("call %1").arg(prefix(once->callID));
    if (const auto* run = grant.scope.as<GrantScope::Run>())
        return tr("run %1").arg(prefix(run->runID));
    if (const auto* workflow = grant.scope.as<GrantScope::Workflow>()) {
        const auto name = m_data.workflowNames.find(workflow->workflowID);
        return QString::fromStdString(name == m_data.workflowNames.end() ? workflow->workflowID
                                                                         : name->second);
    }
    return std::nullopt;
}

GrantState PermissionsModel::state(const PermissionGrant& grant, Date now) {
    if (grant.revokedAt)
        return GrantState::revoked;
    if (grant.expiresAt && !(now < *grant.expiresAt))
        return GrantState::expired;
    return GrantState::active;
}

PermissionsData PermissionsModel::read(const PermissionsServices& services) {
    PermissionsData data;
    if (services.policy)
        data.grants = services.policy->grants();
    if (services.workflows) {
        for (const auto& row : services.workflows->list())
            data.workflowNames[row.id] = row.name;
    }
    if (services.registry) {
        for (const auto& manifest : services.registry->manifests()) {
            for (const auto permission : manifest.macPermissions)
                data.toolsByPermission[permission].push_back(manifest.identifier);
        }
        for (auto& [permission, tools] : data.toolsByPermission)
            std::ranges::sort(tools);
    }
    if (services.audit)
        data.audit = consequential(services.audit->entries(kAuditLines));
    return data;
}

std::vector<AuditEntry> PermissionsModel::consequential(std::vector<AuditEntry> fileOrder) {
    std::ranges::reverse(fileOrder);
    std::erase_if(fileOrder, [](const AuditEntry& entry) {
        if (entry.kind == AuditEntry::Kind::toolAllowed)
            return true;
        return entry.kind == AuditEntry::Kind::toolExecuted &&
               (!entry.tier || *entry.tier < ApprovalTier::consequential);
    });
    return fileOrder;
}

} // namespace tarq::features::permissions
