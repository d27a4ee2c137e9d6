#include "persistence/tests/ChildRace.h"
#include "persistence/tests/StoreFixture.h"

#include "tests/support/Thrown.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include <unistd.h>

namespace tarq::persistence {
namespace {

using test::StoreFixture;
using namespace std::chrono_literals;

class LeasesTest : public StoreFixture {
protected:
    double acquiredAt(const std::string& name) {
        return *inspect().queryFirst("SELECT acquired_at FROM leases WHERE name = ?", {name},
                                     [](const Row& row) { return row.real(0); });
    }
    double expiresAt(const std::string& name) {
        return *inspect().queryFirst("SELECT expires_at FROM leases WHERE name = ?", {name},
                                     [](const Row& row) { return row.real(0); });
    }
};

TEST_F(LeasesTest, AHeldLeaseIsRenewedByItsHolderAndRefusedToOthersUntilItExpires) {
    const double start = m_now.referenceSeconds();
    EXPECT_TRUE(store().acquireLease("scheduler", "A", 30));
    EXPECT_FALSE(store().acquireLease("scheduler", "B", 30));
    EXPECT_EQ(store().leaseOwner("scheduler"), "A");

    advance(20);
    EXPECT_TRUE(store().acquireLease("scheduler", "A", 30)); // renewal
    EXPECT_EQ(acquiredAt("scheduler"), start);
    EXPECT_EQ(expiresAt("scheduler"), start + 50);

    advance(29.5);
    EXPECT_FALSE(store().acquireLease("scheduler", "B", 30));
    advance(0.5); // exactly at the expiry the lease is free
    EXPECT_EQ(store().leaseOwner("scheduler"), std::nullopt);
    EXPECT_TRUE(store().acquireLease("scheduler", "B", 10));
    EXPECT_EQ(acquiredAt("scheduler"), m_now.referenceSeconds());
    EXPECT_EQ(store().leaseOwner("scheduler"), "B");
    EXPECT_TRUE(changes().empty());
}

TEST_F(LeasesTest, AnExpiredLeaseCanStillBeRenewedByItsOwner) {
    store().acquireLease("job", "A", 5);
    const double start = m_now.referenceSeconds();
    advance(60);
    EXPECT_TRUE(store().acquireLease("job", "A", 5));
    EXPECT_EQ(acquiredAt("job"), start);
}

TEST_F(LeasesTest, ReleaseFreesOnlyTheOwnersLease) {
    store().acquireLease("job", "A", 30);
    EXPECT_FALSE(store().releaseLease("job", "B"));
    EXPECT_EQ(store().leaseOwner("job"), "A");
    EXPECT_TRUE(store().releaseLease("job", "A"));
    EXPECT_FALSE(store().releaseLease("job", "A"));
    EXPECT_TRUE(store().acquireLease("job", "B", 30));

    advance(31); // an expired lease of the caller is still removed
    EXPECT_TRUE(store().releaseLease("job", "B"));
}

TEST_F(LeasesTest, RefusesMissingNamesAndTimesToLiveThatAreNotPositiveAndFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        const char* owner;
        double ttl;
    } cases[] = {{"", "A", 30},    {"job", "", 30},   {"job", "A", 0},
                 {"job", "A", -1}, {"job", "A", nan}, {"job", "A", infinity}};
    for (const auto& c : cases) {
        auto error =
            tarq::test::thrown<StoreError>([&] { store().acquireLease(c.name, c.owner, c.ttl); });
        ASSERT_TRUE(error) << "'" << c.name << "' '" << c.owner << "' " << c.ttl;
        EXPECT_STREQ(error->what(), "lease name, owner and a positive ttl are required");
    }
    EXPECT_EQ(inspect().scalarInt("SELECT COUNT(*) FROM leases"), 0);
}

constexpr const char* kStoreFile = "TARQ_LEASE_STORE";
constexpr int kWon = 0;
constexpr int kLost = 3;

// Takes the lease once the race starts: exit 0 when it won.
TARQ_CHILD_BODY(raceForLease) {
    TARQStore store(std::getenv(kStoreFile), nullptr);
    if (!tarq::test::waitForRaceStart())
        return 2;
    const std::string owner = "agent-" + std::to_string(::getpid());
    return store.acquireLease("scheduler", owner, 60) ? kWon : kLost;
}

TEST_F(LeasesTest, ProcessesRacingForOneLeaseGetOneHolder) {
    tarq::test::ChildRace race("raceForLease", 4, m_temp.path(), {{kStoreFile, m_url.string()}});
    race.start();
    const auto ends = race.finish(60s);
    EXPECT_EQ(race.tally(ends), (std::map<int, int>{{kWon, 1}, {kLost, 3}})) << race.outputs(ends);
    EXPECT_EQ(inspect().scalarInt("SELECT COUNT(*) FROM leases"), 1);
}

} // namespace
} // namespace tarq::persistence
