#include "features/permissions/tests/PermissionsFixture.h"

#include "security/AuditLog.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tarq::features::permissions {
namespace {

using test::PermissionsFixture;

TEST(PermissionsModelStateTest, RevokedBeforeExpiredAndExpiryAtNowHasPassed) {
    const Date now = Date::fromReferenceSeconds(800'000'000);
    struct Case {
        const char* label;
        std::optional<Date> expiresAt;
        std::optional<Date> revokedAt;
        GrantState expected;
    };
    const std::vector<Case> cases = {
        {"open", std::nullopt, std::nullopt, GrantState::active},
        {"expires later", Date::fromReferenceSeconds(800'000'001), std::nullopt, GrantState::active},
        {"expires now", now, std::nullopt, GrantState::expired},
        {"expired", Date::fromReferenceSeconds(799'000'000), std::nullopt, GrantState::expired},
        {"revoked after expiring", Date::fromReferenceSeconds(799'000'000), Date::fromReferenceSeconds(799'500'000), GrantState::revoked},
        {"revoked in the future", std::nullopt, Date::fromReferenceSeconds(900'000'000), GrantState::revoked},
    };
    for (const auto& row : cases) {
        PermissionGrant grant;
        grant.expiresAt = row.expiresAt;
        grant.revokedAt = row.revokedAt;
        EXPECT_EQ(PermissionsModel::state(grant, now), row.expected) << row.label;
    }
}

TEST(PermissionsModelStateTest, AuditTabKeepsConsequentialEntriesNewestFirst) {
    const auto entry = [](AuditEntry::Kind kind, std::optional<ApprovalTier> tier, std::string id) {
        AuditEntry made;
        made.id = std::move(id);
        made.kind = kind;
        made.tier = tier;
        return made;
    };
    using Kind = AuditEntry::Kind;
    const std::vector<AuditEntry> file = {
        entry(Kind::toolAllowed, ApprovalTier::highRisk, "allowed"),
        entry(Kind::toolExecuted, std::nullopt, "executed-untiered"),
        entry(Kind::toolExecuted, ApprovalTier::readOnly, "executed-0"),
        entry(Kind::toolExecuted, ApprovalTier::reversibleWrite, "executed-1"),
        entry(Kind::toolExecuted, ApprovalTier::consequential, "executed-2"),
        entry(Kind::grantCreated, std::nullopt, "grant"),
        entry(Kind::toolExecuted, ApprovalTier::highRisk, "executed-3"),
        entry(Kind::toolDenied, ApprovalTier::readOnly, "denied-0"),
    };
    std::vector<std::string> kept;
    for (const auto& shown : PermissionsModel::consequential(file))
        kept.push_back(shown.id);
    EXPECT_EQ(kept, (std::vector<std::string>{"denied-0", "executed-3", "grant", "executed-2"}));
}

TEST_F(PermissionsFixture, ReloadReadsGrantsNamesToolsAndAudit) {
    const auto persistent = store(Capability::FileRead{folder.path().string()}, GrantScope::Persistent{},
                                  "for the reports");
    const auto run = store(Capability::Network{"api.example.com"},
                           GrantScope::Run{"abcdef1234567890"});
    const auto workflow = store(Capability::ProcessExec{"git"}, GrantScope::Workflow{"wf-gone"});
    const auto once = store(Capability::ScriptRuntime{"bash"}, GrantScope::Once{"call-12345678-x"});
    const auto expired = store(Capability::Browser{"example.org"}, GrantScope::Persistent{}, {},
                               Date::fromReferenceSeconds(Date::now().referenceSeconds() - 10));
    const auto revoked = store(Capability::FileWrite{folder.path().string()}, GrantScope::Persistent{});
    container->policy().revoke(revoked.id);

    PermissionsModel model(services());
    model.reload();
    ASSERT_TRUE(waitLoaded(model));

    EXPECT_EQ(model.grants().size(), 6u);
    EXPECT_EQ(model.activeCount(), 4);
    EXPECT_EQ(model.visible().size(), 4u) << "active only at first";
    EXPECT_EQ(model.visible(GrantGroup::persistent).size(), 1u);
    EXPECT_EQ(model.scopeDetail(persistent), std::nullopt);
    EXPECT_EQ(model.scopeDetail(run), "run abcdef12");
    EXPECT_EQ(model.scopeDetail(once), "call call-123");
    EXPECT_EQ(model.scopeDetail(workflow), "wf-gone") << "a workflow that is gone shows its id";

    // The desktop tools list what they need, sorted; a permission no tool needs has no entry.
    for (const auto& [permission, tools] : model.toolsByPermission()) {
        EXPECT_FALSE(tools.empty()) << enumName(permission);
        EXPECT_TRUE(std::ranges::is_sorted(tools)) << enumName(permission);
    }
    ASSERT_FALSE(model.audit().empty()) << "grant changes are consequential";
    EXPECT_EQ(model.audit().front().kind, AuditEntry::Kind::grantRevoked) << "newest first";
    EXPECT_EQ(model.snapshot().at(DesktopPermission::screenRecording),
              desktop::PermissionStatus::granted);

    struct Case {
        const char* label;
        QString search;
        bool activeOnly;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"spaces only", "   \t", true, {once.id, workflow.id, run.id, persistent.id}},
        {"run scope in capitals", "RUN ABCD", true, {run.id}},
        {"workflow id", "wf-gone", true, {workflow.id}},
        {"the note", "REPORTS", true, {persistent.id}},
        {"the source", "user", true, {once.id, workflow.id, run.id, persistent.id}},
        {"a persistent grant has no scope text", "until", true, {}},
        {"revoked and expired with the switch off", "", false,
         {revoked.id, expired.id, once.id, workflow.id, run.id, persistent.id}},
        {"an expired host", "example.org", false, {expired.id}},
        {"an expired host hidden by the switch", "example.org", true, {}},
    };
    for (const auto& row : cases) {
        model.setSearch(row.search);
        model.setActiveOnly(row.activeOnly);
        std::vector<std::string> ids;
        for (const auto& grant : model.visible())
            ids.push_back(grant.id);
        EXPECT_EQ(ids, row.ids) << row.label;
        EXPECT_EQ(model.activeCount(), 4) << row.label << ": the filters do not count";
    }
}

TEST_F(PermissionsFixture, RequestAsksTheDesktopAndRereadsTheStatuses) {
    PermissionsModel model(services());
    model.reload();
    ASSERT_TRUE(waitLoaded(model));
    EXPECT_EQ(model.snapshot().at(DesktopPermission::accessibility), desktop::PermissionStatus::denied);

    QSignalSpy requesting(&model, &PermissionsModel::requestingChanged);
    model.request(DesktopPermission::accessibility);
    EXPECT_EQ(model.requesting(), DesktopPermission::accessibility);
    model.request(DesktopPermission::screenRecording);
    EXPECT_EQ(model.requesting(), DesktopPermission::accessibility) << "one request at a time";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.requesting().has_value(); }, 60000));
    EXPECT_EQ(answers->requests.load(), 1);
    EXPECT_EQ(model.snapshot().at(DesktopPermission::accessibility), desktop::PermissionStatus::granted);

    // A request that changes nothing still clears the flag.
    model.request(DesktopPermission::notifications);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.requesting().has_value(); }, 60000));
    EXPECT_EQ(model.snapshot().at(DesktopPermission::notifications), desktop::PermissionStatus::unknown);
}

TEST_F(PermissionsFixture, AuditTabReadsTheNewestLinesOfTheFile) {
    for (int index = 0; index < 450; ++index) {
        AuditEntry entry;
        entry.id = "e" + std::to_string(index);
        entry.timestamp = Date::now();
        entry.kind = index % 2 ? AuditEntry::Kind::toolExecuted : AuditEntry::Kind::toolDenied;
        entry.tier = ApprovalTier::readOnly;
        entry.detail = "entry " + std::to_string(index);
        container->audit().append(entry);
    }
    const auto data = PermissionsModel::read(services());
    ASSERT_EQ(data.audit.size(), 200u) << "of the newest 400 lines, the 200 denials";
    EXPECT_EQ(data.audit.front().id, "e448");
    EXPECT_EQ(data.audit.back().id, "e50");
}

} // namespace
} // namespace tarq::features::permissions
