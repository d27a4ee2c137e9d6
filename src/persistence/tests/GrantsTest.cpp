#include "persistence/tests/StoreFixture.h"

#include "core/Log.h"

#include "tests/support/Printers.h"

#include <gmock/gmock.h>

namespace tarq::persistence {
namespace {

using test::StoreFixture;
using ::testing::ElementsAre;

class GrantsTest : public StoreFixture {
protected:
    PermissionGrant grant(const std::string& id, Capability capability, GrantScope scope,
                          double createdSecondsAgo = 0) {
        return PermissionGrant{.id = id,
                               .capability = std::move(capability),
                               .scope = std::move(scope),
                               .maxTier = ApprovalTier::reversibleWrite,
                               .createdAt = m_now.addingSeconds(-createdSecondsAgo),
                               .source = "user",
                               .note = "note of " + id};
    }
    std::vector<std::string> ids() {
        std::vector<std::string> found;
        for (const auto& stored : store().allGrants())
            found.push_back(stored.id);
        return found;
    }
    void insertRow(const std::string& id, const std::string& kind, const std::string& scope,
                   const std::string& scopeKind, std::int64_t tier) {
        inspect().run("INSERT INTO grants VALUES(?, ?, ?, ?, 'ref', ?, 0, NULL, NULL, 'user', '')",
                      {id, kind, scope, scopeKind, tier});
    }
};

TEST_F(GrantsTest, GrantsReadBackAsSavedInEveryScope) {
    auto persistent = grant("g1", Capability::FileRead{"/home/u/docs"}, GrantScope::Persistent{});
    persistent.expiresAt = m_now.addingSeconds(3600);
    persistent.revokedAt = m_now.addingSeconds(60);
    persistent.maxTier = ApprovalTier::highRisk;
    const std::vector<PermissionGrant> saved{
        persistent,
        grant("g2", Capability::Network{"*.example.com"}, GrantScope::Run{"run-1"}),
        grant("g3", Capability::ProcessExec{"/usr/bin/git"}, GrantScope::Workflow{"wf-1"}),
        grant("g4", Capability::Notify{}, GrantScope::Once{"call-1"}),
    };
    for (const auto& each : saved)
        store().saveGrant(each);

    EXPECT_EQ(store().allGrants(), saved);
    EXPECT_EQ(changes().size(), saved.size());
    const auto row = [&](const std::string& id) {
        return *inspect().queryFirst(
            "SELECT capability_kind, capability_scope, scope_kind, scope_ref, max_tier FROM grants "
            "WHERE id = ?",
            {id}, [](const Row& row) {
                return fmt::format("{} [{}] {} [{}] {}", row.text(0), row.text(1), row.text(2),
                                   row.text(3), row.integer(4));
            });
    };
    EXPECT_EQ(row("g1"), "file.read [/home/u/docs] persistent [] 3");
    EXPECT_EQ(row("g2"), "network [*.example.com] run [run-1] 1");
    EXPECT_EQ(row("g3"), "process.exec [/usr/bin/git] workflow [wf-1] 1");
    EXPECT_EQ(row("g4"), "notify [] once [call-1] 1");
}

TEST_F(GrantsTest, SavingAKnownIdReplacesTheWholeGrant) {
    store().saveGrant(grant("g1", Capability::Skill{"pdf"}, GrantScope::Persistent{}, 10));
    auto second = grant("g1", Capability::Secret{"token"}, GrantScope::Run{"r"});
    second.note = "second";
    store().saveGrant(second);
    EXPECT_THAT(store().allGrants(), ElementsAre(second));
}

TEST_F(GrantsTest, OrderedByCreationThenIdAndUnknownRowsLeftOutSilently) {
    store().saveGrant(grant("b", Capability::ClipboardRead{}, GrantScope::Persistent{}, 5));
    store().saveGrant(grant("a", Capability::ClipboardRead{}, GrantScope::Persistent{}, 5));
    store().saveGrant(grant("c", Capability::ClipboardRead{}, GrantScope::Persistent{}, 50));
    insertRow("bad-kind", "file.execute", "/x", "persistent", 1);
    insertRow("bad-tier-high", "notify", "", "persistent", 4);
    insertRow("bad-tier-low", "notify", "", "persistent", -1);
    insertRow("bad-scope", "notify", "", "daily", 1);
    insertRow("notify-with-scope", "notify", "stray", "run", 0);
    const auto failures = Log::failureCount("persistence");

    EXPECT_THAT(ids(), ElementsAre("notify-with-scope", "c", "a", "b"));
    EXPECT_EQ(store().allGrants().front().capability, Capability(Capability::Notify{}));
    EXPECT_EQ(store().allGrants().front().scope, GrantScope(GrantScope::Run{"ref"}));
    EXPECT_EQ(Log::failureCount("persistence"), failures);
}

TEST_F(GrantsTest, RevocationKeepsTheFirstTimeAndAlwaysPublishes) {
    store().saveGrant(grant("g1", Capability::Notify{}, GrantScope::Persistent{}));
    store().saveGrant(grant("g2", Capability::Notify{}, GrantScope::Persistent{}));
    changes();
    const Date first = m_now.addingSeconds(10);
    const Date later = m_now.addingSeconds(20);

    store().revokeGrant("g1", first);
    store().revokeGrant("g1", later);
    store().revokeGrant("missing", later);
    EXPECT_EQ(changes().size(), 3u);
    EXPECT_EQ(store().allGrants()[0].revokedAt, first);

    EXPECT_EQ(store().revokeAllStoredGrants(later), 1);
    EXPECT_EQ(store().allGrants()[0].revokedAt, first);
    EXPECT_EQ(store().allGrants()[1].revokedAt, later);
    store().revokeAllGrants(later.addingSeconds(1));
    EXPECT_EQ(store().allGrants()[1].revokedAt, later);
    EXPECT_EQ(changes().size(), 2u);

    EXPECT_FALSE(store().revokeStoredGrant("g1", later));
    EXPECT_FALSE(store().revokeStoredGrant("missing", later));
}

TEST_F(GrantsTest, InactiveGrantsBeforeTheDateAreDeleted) {
    const Date day = m_now;
    auto revokedBefore = grant("revoked-before", Capability::Notify{}, GrantScope::Persistent{});
    revokedBefore.revokedAt = day.addingSeconds(-1);
    auto expiredBefore = grant("expired-before", Capability::Notify{}, GrantScope::Persistent{});
    expiredBefore.expiresAt = day.addingSeconds(-1);
    auto revokedAt = grant("revoked-at", Capability::Notify{}, GrantScope::Persistent{});
    revokedAt.revokedAt = day;
    auto expiresLater = grant("expires-later", Capability::Notify{}, GrantScope::Persistent{});
    expiresLater.expiresAt = day.addingSeconds(1);
    for (const auto& each : {revokedBefore, expiredBefore, revokedAt, expiresLater,
                             grant("active", Capability::Notify{}, GrantScope::Persistent{})})
        store().saveGrant(each);
    changes();

    EXPECT_EQ(store().deleteInactiveGrants(day), 2);
    EXPECT_THAT(changes(), ElementsAre(StoreChange::grants()));
    EXPECT_THAT(ids(), ElementsAre("active", "expires-later", "revoked-at"));
    EXPECT_EQ(store().deleteInactiveGrants(day), 0);
    EXPECT_THAT(changes(), ElementsAre());
}

TEST_F(GrantsTest, FailedReadsAndRevocationsThrowAFailedSaveIsLogged) {
    store().saveGrant(grant("g1", Capability::Notify{}, GrantScope::Persistent{}));
    changes();
    inspect().exec("DROP TABLE grants");
    const auto failures = Log::failureCount("persistence");

    store().saveGrant(grant("g2", Capability::Notify{}, GrantScope::Persistent{}));
    EXPECT_EQ(Log::failureCount("persistence"), failures + 1);
    EXPECT_THROW(store().writeGrant(grant("g2", Capability::Notify{}, GrantScope::Persistent{})),
                 SQLiteError);

    // A revocation the database did not take is never passed over as done.
    GrantStoring& contract = store();
    EXPECT_THROW(contract.allGrants(), SQLiteError);
    EXPECT_THROW(contract.revokeGrant("g1", m_now), SQLiteError);
    EXPECT_THROW(contract.revokeAllGrants(m_now), SQLiteError);
    EXPECT_THROW(store().revokeStoredGrant("g1", m_now), SQLiteError);
    EXPECT_THROW(store().revokeAllStoredGrants(m_now), SQLiteError);
    EXPECT_THAT(changes(), ElementsAre());
}

} // namespace
} // namespace tarq::persistence
