#include "security/InMemoryGrantStore.h"

#include "security/tests/PolicyFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarq::security {
namespace {

using test::grantIDs;
using test::makeGrant;

TEST(InMemoryGrantStoreTest, KeepsFirstStoredOrder) {
    EXPECT_TRUE(InMemoryGrantStore().allGrants().empty());

    auto first = makeGrant("a", Capability::Network{"one.example"});
    auto duplicate = makeGrant("a", Capability::Network{"two.example"});
    InMemoryGrantStore store({first, makeGrant("b", Capability::Notify{}), duplicate});
    EXPECT_THAT(store.allGrants(),
                ::testing::ElementsAre(first, makeGrant("b", Capability::Notify{})))
        << "a seeded duplicate id is ignored";

    // Newer creation dates do not change the order; a replaced grant keeps its place.
    auto newest = makeGrant("c", Capability::Notify{}, GrantScope::Persistent{},
                            ApprovalTier::readOnly, Date::fromReferenceSeconds(800000000));
    store.saveGrant(newest);
    store.saveGrant(duplicate);
    EXPECT_THAT(grantIDs(store.allGrants()), ::testing::ElementsAre("a", "b", "c"));
    EXPECT_EQ(store.allGrants().front(), duplicate);
}

TEST(InMemoryGrantStoreTest, RevokingKeepsTheFirstRevocationDate) {
    const Date early = Date::fromReferenceSeconds(700000000);
    const Date late = early.addingSeconds(60);
    auto expired = makeGrant("expired", Capability::Notify{});
    expired.expiresAt = early.addingSeconds(-1);
    InMemoryGrantStore store({makeGrant("a", Capability::Notify{}), expired});

    store.revokeGrant("a", early);
    store.revokeGrant("a", late);
    store.revokeGrant("unknown", late);
    EXPECT_EQ(store.allGrants()[0].revokedAt, early);
    EXPECT_EQ(store.allGrants()[1].revokedAt, std::nullopt);
    EXPECT_EQ(store.allGrants().size(), 2u);

    store.revokeAllGrants(late);
    EXPECT_EQ(store.allGrants()[0].revokedAt, early);
    EXPECT_EQ(store.allGrants()[1].revokedAt, late) << "expiry plays no part";
    const auto before = store.allGrants();
    store.revokeAllGrants(late.addingSeconds(60));
    EXPECT_EQ(store.allGrants(), before);
}

} // namespace
} // namespace tarq::security
