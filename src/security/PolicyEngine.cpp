#include "security/PolicyEngine.h"

#include "core/Coding.h"
#include "core/Log.h"
#include "core/Redactor.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

namespace tarq::security {

namespace {

// The path of a file capability; null for every other kind.
const std::string* filePath(const Capability& capability) {
    if (const auto* read = capability.as<Capability::FileRead>())
        return &read->path;
    if (const auto* write = capability.as<Capability::FileWrite>())
        return &write->path;
    if (const auto* remove = capability.as<Capability::FileDelete>())
        return &remove->path;
    return nullptr;
}

std::string_view scopeName(const GrantScope& scope) {
    return std::visit([](const auto& scopeCase) { return scopeCase.caseName; }, scope.value());
}

// Wider scopes serve more calls: once < run < workflow < persistent.
std::size_t scopeWidth(const GrantScope& scope) {
    return scope.value().index();
}

bool scopeApplies(const GrantScope& scope, const AccessRequest& request) {
    if (const auto* once = scope.as<GrantScope::Once>())
        return once->callID == request.callID;
    if (const auto* run = scope.as<GrantScope::Run>())
        return run->runID == request.runID;
    if (const auto* workflow = scope.as<GrantScope::Workflow>())
        return request.workflowID && *request.workflowID == workflow->workflowID;
    return true;
}

// The grant that serves `needed` for this request: among grants that apply,
// reach the request's tier and cover it, the widest scope, then the earliest
// in the list. A high-risk call is served only by a once grant for the call.
const PermissionGrant* bestGrant(const std::vector<const PermissionGrant*>& grants,
                                 const Capability& needed, const AccessRequest& request,
                                 const PathResolver& paths) {
    const PermissionGrant* best = nullptr;
    for (const PermissionGrant* candidate : grants) {
        const PermissionGrant& grant = *candidate;
        const bool applies = request.tier == ApprovalTier::highRisk
                                 ? grant.scope == GrantScope(GrantScope::Once{request.callID})
                                 : scopeApplies(grant.scope, request);
        if (!applies || grant.maxTier < request.tier || !grant.capability.covers(needed, paths))
            continue;
        if (!best || scopeWidth(grant.scope) > scopeWidth(best->scope))
            best = &grant;
    }
    return best;
}

bool hasLowerTierGrant(const std::vector<const PermissionGrant*>& grants, const Capability& needed,
                       const AccessRequest& request, const PathResolver& paths) {
    return std::ranges::any_of(grants, [&](const PermissionGrant* grant) {
        return scopeApplies(grant->scope, request) && grant->maxTier < request.tier &&
               grant->capability.covers(needed, paths);
    });
}

std::string joinedDisplay(const std::vector<Capability>& capabilities) {
    std::string text;
    for (const Capability& capability : capabilities) {
        if (!text.empty())
            text += ", ";
        text += capability.displayString();
    }
    return text;
}

std::string missingReason(const AccessRequest& request, bool sawLowerTierGrant,
                          const std::string& needed) {
    if (request.tier == ApprovalTier::highRisk)
        return fmt::format("{} actions need your approval every time; standing grants never "
                           "apply. Needed: {}.",
                           label(ApprovalTier::highRisk), needed);
    if (sawLowerTierGrant)
        return fmt::format("An existing grant covers this scope only up to a lower tier than {}. "
                           "Needed: {}.",
                           label(request.tier), needed);
    if (request.mode == ExecutionMode::scheduled)
        return fmt::format("No active grant covers: {}. Scheduled runs wait for approval; nothing "
                           "is approved automatically.",
                           needed);
    return fmt::format("No active grant covers: {}.", needed);
}

// A host entry that names no host: coverage never matches it, and it must not
// open the network as if it were a wildcard.
bool namesNoHost(std::string_view host) {
    return host.empty() || host == "*" || host == "*.";
}

std::vector<PermissionGrant> newestFirst(std::vector<PermissionGrant> grants) {
    std::ranges::stable_sort(grants, [](const PermissionGrant& a, const PermissionGrant& b) {
        return a.createdAt > b.createdAt;
    });
    return grants;
}

JSONValue idArray(const std::vector<std::string>& ids) {
    JSONValue::Array array;
    for (const std::string& id : ids)
        array.emplace_back(id);
    return JSONValue(std::move(array));
}

// What an approving answer makes.
struct GrantPlan {
    GrantScope scope;
    std::optional<Date> expiresAt;
    std::string_view description;
    bool narrowed = false;
};

GrantPlan planFor(const ApprovalResponse& response, const AccessRequest& access, Date now) {
    const GrantPlan once{GrantScope::Once{access.callID},
                         now.addingSeconds(PolicyEngine::onceGrantLifetime), "this call only"};
    if (response.is<ApprovalResponse::ApproveOnce>())
        return once;
    if (access.tier == ApprovalTier::highRisk) {
        GrantPlan narrowed = once;
        narrowed.narrowed = true;
        return narrowed;
    }
    if (response.is<ApprovalResponse::ApproveForRun>())
        return {GrantScope::Run{access.runID}, std::nullopt, "this run"};
    return {GrantScope::Persistent{}, std::nullopt, "until revoked"};
}

} // namespace

PolicyEngine::PolicyEngine(GrantStoring& store, AuditSink* audit, Clock now,
                           const PathResolver& paths)
    : m_store(store), m_audit(audit), m_now(std::move(now)), m_paths(paths) {}

bool PolicyEngine::isProtectedFile(const Capability& capability) const {
    const std::string* path = filePath(capability);
    return path && m_paths.isProtected(*path);
}

bool PolicyEngine::isCoverable(const std::string& path) const {
    // The root folder covers every path that any grant could: absolute, with
    // no "." or ".." component, and not at or below a protected location.
    return Capability(Capability::FileRead{"/"}).covers(Capability::FileRead{path}, m_paths);
}

std::vector<PermissionGrant> PolicyEngine::grantsOrNone() {
    try {
        return m_store.allGrants();
    } catch (const std::exception& error) {
        Logger{"security"}.error("grants could not be read, treating as none: {}", error.what());
        return {};
    }
}

std::vector<PermissionGrant> PolicyEngine::activeAt(Date now) {
    std::vector<PermissionGrant> grants = grantsOrNone();
    std::erase_if(grants, [&](const PermissionGrant& grant) { return !grant.isActive(now); });
    return grants;
}

void PolicyEngine::writeAudit(AuditEntry::Kind kind, const AuditContext& context,
                              std::string_view detail, JSONValue::Object data) {
    if (!m_audit)
        return;
    m_audit->record(AuditEntry{
        .id = randomUUIDString(),
        .timestamp = m_now(),
        .kind = kind,
        .runID = context.runID,
        .toolID = context.toolID,
        .tier = context.tier,
        .detail = Redactor::shared().redact(detail),
        .data = JSONValue(std::move(data)),
    });
}

PolicyDecision PolicyEngine::evaluate(const AccessRequest& request) {
    for (const Capability& capability : request.capabilities) {
        if (!isProtectedFile(capability))
            continue;
        writeAudit(
            AuditEntry::Kind::policyViolation, {request.runID, request.toolID, request.tier},
            fmt::format("Refused {}: {} is protected", request.toolID, capability.displayString()),
            {{"callID", request.callID}, {"capability", capability.displayString()}});
        return PolicyDecision::Deny{fmt::format(
            "{} is a protected location (credentials or system security state); no grant can "
            "cover it.",
            m_paths.display(*filePath(capability)))};
    }
    for (const Capability& capability : request.capabilities) {
        if (const std::string* path = filePath(capability); path && !isCoverable(*path))
            return PolicyDecision::Deny{fmt::format(
                "{} names a path no grant can cover: file access needs an absolute, canonical "
                "path.",
                capability.displayString())};
    }
    if (request.mode == ExecutionMode::review && !request.dryRun) {
        if (request.tier != ApprovalTier::readOnly)
            return PolicyDecision::Deny{
                fmt::format("review mode is read-only: {} is {} and was not a dry run.",
                            request.toolID, label(request.tier))};
        if (request.sideEffect != SideEffect::read)
            return PolicyDecision::Deny{fmt::format(
                "review mode is read-only: {} has the side effect {} and was not a dry run.",
                request.toolID, enumName(request.sideEffect))};
    }

    const Date now = m_now();
    auto askFor = [&](std::vector<Capability> missing, std::string reason) {
        return PolicyDecision::NeedsApproval{ApprovalRequest{
            .id = randomUUIDString(),
            .access = request,
            .missing = std::move(missing),
            .reason = std::move(reason),
            .createdAt = now,
        }};
    };

    // No grant decides a call without capabilities, so the store is not read.
    if (request.capabilities.empty()) {
        if (request.tier == ApprovalTier::readOnly)
            return PolicyDecision::Allow{};
        return askFor({}, fmt::format("{} declares no specific capability, so each {} call needs "
                                      "explicit approval.",
                                      request.toolID, label(request.tier)));
    }

    const std::vector<PermissionGrant> all = grantsOrNone();
    std::vector<const PermissionGrant*> active;
    for (const PermissionGrant& grant : all) {
        if (grant.isActive(now))
            active.push_back(&grant);
    }
    std::vector<std::string> grantIDs;
    std::vector<Capability> missing;
    bool sawLowerTierGrant = false;
    for (const Capability& capability : request.capabilities) {
        if (const PermissionGrant* grant = bestGrant(active, capability, request, m_paths)) {
            if (std::ranges::find(grantIDs, grant->id) == grantIDs.end())
                grantIDs.push_back(grant->id);
            continue;
        }
        if (std::ranges::find(missing, capability) == missing.end())
            missing.push_back(capability);
        sawLowerTierGrant =
            sawLowerTierGrant || hasLowerTierGrant(active, capability, request, m_paths);
    }
    if (missing.empty())
        return PolicyDecision::Allow{std::move(grantIDs)};
    std::string reason = missingReason(request, sawLowerTierGrant, joinedDisplay(missing));
    return askFor(std::move(missing), std::move(reason));
}

std::vector<std::string> PolicyEngine::recordApproval(const ApprovalResponse& response,
                                                      const ApprovalRequest& request) {
    const AccessRequest& access = request.access;
    const AuditContext context{access.runID, access.toolID, access.tier};
    JSONValue::Object data{{"callID", access.callID}, {"approvalID", request.id}};

    if (const auto* deny = response.as<ApprovalResponse::Deny>()) {
        writeAudit(AuditEntry::Kind::approvalDenied, context,
                   fmt::format("Denied {}: {}", access.toolID, deny->reason), std::move(data));
        return {};
    }
    if (response.is<ApprovalResponse::Unanswered>()) {
        writeAudit(
            AuditEntry::Kind::approvalDenied, context,
            fmt::format("Approval for {} was not answered; the call does not run", access.toolID),
            std::move(data));
        return {};
    }

    const Date now = m_now();
    const GrantPlan plan = planFor(response, access, now);
    const std::string note = Redactor::shared().redact(
        fmt::format("Approved for {}: {}", access.toolID, access.summary));
    std::vector<std::string> created;
    for (const Capability& capability : request.missing) {
        if (const std::string* path = filePath(capability); path && !isCoverable(*path))
            continue;
        PermissionGrant grant{
            .id = randomUUIDString(),
            .capability = capability,
            .scope = plan.scope,
            .maxTier = access.tier,
            .createdAt = now,
            .expiresAt = plan.expiresAt,
            .revokedAt = std::nullopt,
            .source = "user",
            .note = note,
        };
        // A grant the store did not take is neither reported nor audited as
        // made; the store has logged why.
        if (!m_store.saveGrant(grant))
            continue;
        created.push_back(grant.id);
        writeAudit(AuditEntry::Kind::grantCreated, context,
                   fmt::format("Grant {} ({}, up to {})", capability.displayString(),
                               plan.description, label(access.tier)),
                   {{"grantID", grant.id},
                    {"callID", access.callID},
                    {"scope", std::string(scopeName(plan.scope))}});
    }

    data.emplace("grantIDs", idArray(created));
    data.emplace("scope", std::string(scopeName(plan.scope)));
    if (plan.narrowed)
        data.emplace("downgradedToOnce", true);
    writeAudit(AuditEntry::Kind::approvalGranted, context,
               fmt::format("Approved {} for {}{}", access.toolID, plan.description,
                           plan.narrowed ? " (narrowed: tier 3 is never standing)" : ""),
               std::move(data));
    return created;
}

void PolicyEngine::consume(const std::vector<std::string>& grantIDs, const std::string& callID) {
    const Date now = m_now();
    const std::unordered_set<std::string> listed(grantIDs.begin(), grantIDs.end());
    try {
        for (const PermissionGrant& grant : m_store.allGrants()) {
            const auto* once = grant.scope.as<GrantScope::Once>();
            if (!grant.revokedAt && once && (once->callID == callID || listed.contains(grant.id)))
                m_store.revokeGrant(grant.id, now);
        }
    } catch (const std::exception& error) {
        Logger{"security"}.error("one-call grants of call {} were not all used up: {}", callID,
                                 error.what());
    }
}

Confinement PolicyEngine::confinement(const std::string& runID,
                                      const std::optional<std::string>& workflowID) {
    const Date now = m_now();
    std::set<std::string> readRoots, writeRoots, networkHosts, browserHosts;
    for (const PermissionGrant& grant : activeAt(now)) {
        const auto* run = grant.scope.as<GrantScope::Run>();
        const auto* workflow = grant.scope.as<GrantScope::Workflow>();
        const bool counts = (run && run->runID == runID) ||
                            (workflow && workflowID && workflow->workflowID == *workflowID) ||
                            grant.scope.is<GrantScope::Persistent>();
        if (!counts)
            continue;
        const Capability& capability = grant.capability;
        const std::string* path = filePath(capability);
        if (path && isCoverable(*path)) {
            if (capability.is<Capability::FileRead>())
                readRoots.insert(*path);
            else if (capability.is<Capability::FileWrite>())
                writeRoots.insert(*path);
        } else if (const auto* network = capability.as<Capability::Network>()) {
            if (std::string host = unicode::lowercased(network->host); !namesNoHost(host))
                networkHosts.insert(std::move(host));
        } else if (const auto* browser = capability.as<Capability::Browser>()) {
            if (std::string host = unicode::lowercased(browser->host); !namesNoHost(host))
                browserHosts.insert(std::move(host));
        }
    }
    auto sorted = [](const std::set<std::string>& values) {
        return std::vector<std::string>(values.begin(), values.end());
    };
    return {sorted(readRoots), sorted(writeRoots), sorted(networkHosts), sorted(browserHosts)};
}

std::vector<PermissionGrant> PolicyEngine::grants() {
    return newestFirst(grantsOrNone());
}

std::vector<PermissionGrant> PolicyEngine::activeGrants() {
    return newestFirst(activeAt(m_now()));
}

std::vector<PermissionGrant> PolicyEngine::grantsForWorkflow(const std::string& workflowID) {
    std::vector<PermissionGrant> grants = newestFirst(grantsOrNone());
    std::erase_if(grants, [&](const PermissionGrant& grant) {
        return grant.scope != GrantScope(GrantScope::Workflow{workflowID});
    });
    return grants;
}

bool PolicyEngine::add(const PermissionGrant& grant) {
    const std::string display = grant.capability.displayString();
    if (isProtectedFile(grant.capability)) {
        writeAudit(AuditEntry::Kind::policyViolation, {},
                   "Refused to store a grant on protected location " + display,
                   {{"grantID", grant.id}});
        return false;
    }
    if (!m_store.saveGrant(grant))
        return false;
    writeAudit(AuditEntry::Kind::grantCreated, {.tier = grant.maxTier},
               fmt::format("Grant {} ({}, up to {}) added by {}", display, scopeName(grant.scope),
                           label(grant.maxTier), grant.source),
               {{"grantID", grant.id}, {"scope", std::string(scopeName(grant.scope))}});
    return true;
}

void PolicyEngine::revoke(const std::string& id) {
    const std::vector<PermissionGrant> all = m_store.allGrants();
    const auto found = std::ranges::find(all, id, &PermissionGrant::id);
    if (found == all.end() || found->revokedAt)
        return;
    m_store.revokeGrant(id, m_now());
    writeAudit(AuditEntry::Kind::grantRevoked, {},
               "Revoked grant " + found->capability.displayString(), {{"grantID", id}});
}

void PolicyEngine::revokeAll() {
    const Date now = m_now();
    const auto count = std::ranges::count_if(
        m_store.allGrants(), [](const PermissionGrant& grant) { return !grant.revokedAt; });
    m_store.revokeAllGrants(now);
    writeAudit(AuditEntry::Kind::emergencyStop, {}, fmt::format("Revoked all grants ({})", count),
               {{"revoked", JSONValue(std::int64_t(count))}});
}

int PolicyEngine::revokeRun(const std::string& runID) {
    const Date now = m_now();
    int count = 0;
    // The grants revoked before a failure were revoked: they are audited either way.
    auto auditCount = [&] {
        if (count > 0)
            writeAudit(AuditEntry::Kind::grantRevoked, {.runID = runID},
                       count == 1 ? std::string("Revoked 1 run-scoped grant")
                                  : fmt::format("Revoked {} run-scoped grants", count),
                       {{"revoked", count}});
    };
    try {
        for (const PermissionGrant& grant : m_store.allGrants()) {
            const auto* run = grant.scope.as<GrantScope::Run>();
            if (grant.revokedAt || !run || run->runID != runID)
                continue;
            m_store.revokeGrant(grant.id, now);
            ++count;
        }
    } catch (...) {
        auditCount();
        throw;
    }
    auditCount();
    return count;
}

int PolicyEngine::purgeExpired() {
    const Date now = m_now();
    int count = 0;
    for (const PermissionGrant& grant : m_store.allGrants()) {
        if (grant.revokedAt || !grant.expiresAt || !(*grant.expiresAt <= now))
            continue;
        m_store.revokeGrant(grant.id, now);
        ++count;
    }
    return count;
}

} // namespace tarq::security
