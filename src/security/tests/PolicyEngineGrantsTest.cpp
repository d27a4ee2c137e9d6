#include "security/PolicyEngine.h"

#include "security/tests/PolicyFixture.h"

#include "core/Log.h"
#include "core/Redactor.h"
#include "core/UUID.h"
#include "tests/support/Thrown.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>

namespace tarq::security {
namespace {

using test::grantIDs;
using test::makeGrant;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Read = Capability::FileRead;
using Write = Capability::FileWrite;

class PolicyEngineGrantsTest : public test::PolicyFixture {
protected:
    // What the engine asks for a call of `tier` needing `missing`.
    ApprovalRequest approvalFor(ApprovalTier tier, std::vector<Capability> missing) {
        const auto decision = engine.evaluate(request(tier, std::move(missing)));
        const auto* ask = decision.as<PolicyDecision::NeedsApproval>();
        EXPECT_TRUE(ask) << ::testing::PrintToString(decision);
        return ask ? ask->request : ApprovalRequest{};
    }
};

TEST_F(PolicyEngineGrantsTest, ApproveOnceMakesOneCallGrantsAndAuditsThemInOrder) {
    const ApprovalRequest approval =
        approvalFor(ApprovalTier::consequential, {Write{"/data/a"}, Capability::Network{"x.org"}});
    now = now.addingSeconds(5);
    const auto created = engine.recordApproval(ApprovalResponse::ApproveOnce{}, approval);

    const auto grants = store.allGrants();
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_THAT(created, ElementsAre(grants[0].id, grants[1].id));
    EXPECT_EQ(grants[0], (PermissionGrant{
                             .id = created[0],
                             .capability = Write{"/data/a"},
                             .scope = GrantScope::Once{"call-1"},
                             .maxTier = ApprovalTier::consequential,
                             .createdAt = now,
                             .expiresAt = now.addingSeconds(3600),
                             .revokedAt = std::nullopt,
                             .source = "user",
                             .note = "Approved for files.write: write the report",
                         }));
    EXPECT_EQ(grants[1].capability, Capability(Capability::Network{"x.org"}));
    EXPECT_TRUE(isUUIDString(created[1]));

    const auto entries = sink.entries();
    EXPECT_THAT(kinds(), ElementsAre("grantCreated", "grantCreated", "approvalGranted"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(
        entries[0].detail,
        "Grant file.write \u2192 /data/a (this call only, up to Tier 2 \u00B7 Consequential)");
    EXPECT_EQ(
        entries[0].data,
        JSONValue::object({{"grantID", created[0]}, {"callID", "call-1"}, {"scope", "once"}}));
    EXPECT_EQ(entries[2].detail, "Approved files.write for this call only");
    EXPECT_EQ(entries[2].data,
              JSONValue::object({{"callID", "call-1"},
                                 {"approvalID", approval.id},
                                 {"grantIDs", JSONValue::array({created[0], created[1]})},
                                 {"scope", "once"}}));
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.runID, "run-1");
        EXPECT_EQ(entry.toolID, "files.write");
        EXPECT_EQ(entry.tier, ApprovalTier::consequential);
        EXPECT_EQ(entry.timestamp, now);
    }

    // The approved call now runs on its grants.
    const auto decision = engine.evaluate(approval.access);
    ASSERT_TRUE(decision.is<PolicyDecision::Allow>());
    EXPECT_EQ(decision.as<PolicyDecision::Allow>()->grantIDs, created);
}

TEST_F(PolicyEngineGrantsTest, StandingAnswersAndTheirNarrowingForHighRisk) {
    struct Case {
        const char* label;
        ApprovalResponse answer;
        ApprovalTier tier;
        GrantScope scope;
        bool expires;
        std::string detail;
        std::string scopeName;
    };
    const Case cases[] = {
        {"for the run", ApprovalResponse::ApproveForRun{}, ApprovalTier::consequential,
         GrantScope::Run{"run-1"}, false, "Approved files.write for this run", "run"},
        {"persistent", ApprovalResponse::ApprovePersistent{}, ApprovalTier::reversibleWrite,
         GrantScope::Persistent{}, false, "Approved files.write for until revoked", "persistent"},
        {"persistent, high risk", ApprovalResponse::ApprovePersistent{}, ApprovalTier::highRisk,
         GrantScope::Once{"call-1"}, true,
         "Approved files.write for this call only (narrowed: tier 3 is never standing)", "once"},
        {"for the run, high risk", ApprovalResponse::ApproveForRun{}, ApprovalTier::highRisk,
         GrantScope::Once{"call-1"}, true,
         "Approved files.write for this call only (narrowed: tier 3 is never standing)", "once"},
    };
    for (const auto& [label, answer, tier, scope, expires, detail, scopeName] : cases) {
        InMemoryGrantStore caseStore;
        test::RecordingSink caseSink;
        PolicyEngine caseEngine(
            caseStore, &caseSink, [this] { return now; }, paths);
        const auto decision = caseEngine.evaluate(request(tier, {Write{"/data/a"}}));
        ASSERT_TRUE(decision.is<PolicyDecision::NeedsApproval>()) << label;
        const auto& approval = decision.as<PolicyDecision::NeedsApproval>()->request;
        const auto created = caseEngine.recordApproval(answer, approval);

        const auto grants = caseStore.allGrants();
        ASSERT_EQ(grants.size(), 1u) << label;
        EXPECT_EQ(grants[0].scope, scope) << label;
        EXPECT_EQ(grants[0].maxTier, tier) << label;
        EXPECT_EQ(grants[0].expiresAt,
                  expires ? std::optional(now.addingSeconds(3600)) : std::nullopt)
            << label;
        const AuditEntry last = caseSink.entries().back();
        EXPECT_EQ(last.detail, detail) << label;
        const bool narrowed = tier == ApprovalTier::highRisk;
        EXPECT_EQ(*last.data.find("scope"), JSONValue(scopeName)) << label;
        if (narrowed)
            EXPECT_EQ(*last.data.find("downgradedToOnce"), JSONValue(true)) << label;
        else
            EXPECT_EQ(last.data.find("downgradedToOnce"), nullptr) << label;
        EXPECT_EQ(caseEngine.evaluate(approval.access).is<PolicyDecision::Allow>(), true) << label;
    }
}

TEST_F(PolicyEngineGrantsTest, ProtectedCapabilitiesAndEmptyRequestsGetNoGrant) {
    ApprovalRequest approval = approvalFor(ApprovalTier::consequential, {});
    approval.missing = {Read{"/home/tester/.aws/credentials"}};
    EXPECT_THAT(engine.recordApproval(ApprovalResponse::ApprovePersistent{}, approval), IsEmpty());
    approval.missing = {};
    EXPECT_THAT(engine.recordApproval(ApprovalResponse::ApproveOnce{}, approval), IsEmpty());

    EXPECT_THAT(store.allGrants(), IsEmpty());
    EXPECT_THAT(kinds(), ElementsAre("approvalGranted", "approvalGranted"));
    EXPECT_EQ(*sink.entries()[0].data.find("grantIDs"), JSONValue::array());
}

TEST_F(PolicyEngineGrantsTest, RefusalsCreateNothingAndAreAuditedOnce) {
    const ApprovalRequest approval = approvalFor(ApprovalTier::reversibleWrite, {Write{"/data/a"}});
    EXPECT_THAT(engine.recordApproval(ApprovalResponse::Deny{"not now"}, approval), IsEmpty());
    EXPECT_THAT(engine.recordApproval(ApprovalResponse::Unanswered{}, approval), IsEmpty());
    EXPECT_THAT(store.allGrants(), IsEmpty());

    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, AuditEntry::Kind::approvalDenied);
    EXPECT_EQ(entries[0].detail, "Denied files.write: not now");
    EXPECT_EQ(entries[1].kind, AuditEntry::Kind::approvalDenied);
    EXPECT_EQ(entries[1].detail,
              "Approval for files.write was not answered; the call does not run");
    EXPECT_EQ(entries[1].data,
              JSONValue::object({{"callID", "call-1"}, {"approvalID", approval.id}}));
}

TEST_F(PolicyEngineGrantsTest, NotesAndDetailsAreRedacted) {
    const std::string secret = "swordfish-swordfish-99";
    Redactor::shared().registerSecret(secret);
    ApprovalRequest approval = approvalFor(ApprovalTier::reversibleWrite, {Write{"/data/a"}});
    approval.access.summary = "log in with " + secret;
    engine.recordApproval(ApprovalResponse::ApproveOnce{}, approval);
    engine.recordApproval(ApprovalResponse::Deny{"do not send " + secret}, approval);
    Redactor::shared().unregisterSecret(secret);

    EXPECT_EQ(store.allGrants().at(0).note,
              fmt::format("Approved for files.write: log in with {}", Redactor::placeholder));
    EXPECT_EQ(sink.entries().back().detail,
              fmt::format("Denied files.write: do not send {}", Redactor::placeholder));
}

TEST_F(PolicyEngineGrantsTest, ConsumptionUsesUpOnlyOneCallGrants) {
    auto expiredOfCall = makeGrant("expired", Read{"/x"}, GrantScope::Once{"call-1"});
    expiredOfCall.expiresAt = now.addingSeconds(-10);
    auto alreadyRevoked = makeGrant("revoked", Read{"/x"}, GrantScope::Once{"call-1"});
    alreadyRevoked.revokedAt = now.addingSeconds(-60);
    seed({makeGrant("mine", Read{"/x"}, GrantScope::Once{"call-1"}), expiredOfCall, alreadyRevoked,
          makeGrant("other", Read{"/x"}, GrantScope::Once{"call-2"}),
          makeGrant("listed", Read{"/x"}, GrantScope::Once{"call-3"}),
          makeGrant("run", Read{"/x"}, GrantScope::Run{"run-1"}),
          makeGrant("forever", Read{"/x"})});

    engine.consume({"listed", "run", "forever", "unknown"}, "call-1");
    std::vector<std::string> revokedNow;
    for (const auto& grant : store.allGrants()) {
        if (grant.revokedAt == now)
            revokedNow.push_back(grant.id);
    }
    EXPECT_THAT(revokedNow, ElementsAre("mine", "expired", "listed"));
    EXPECT_EQ(store.allGrants()[2].revokedAt, now.addingSeconds(-60));

    engine.consume({}, "call-2");
    EXPECT_EQ(store.allGrants()[3].revokedAt, now)
        << "an empty list still consumes the call's grants";
    EXPECT_THAT(sink.entries(), IsEmpty());
}

TEST_F(PolicyEngineGrantsTest, ConfinementOfARun) {
    auto expired = makeGrant("expired", Read{"/expired"});
    expired.expiresAt = now;
    auto revoked = makeGrant("revoked", Read{"/revoked"});
    revoked.revokedAt = now;
    seed({
        makeGrant("out", Write{"/data/out"}),
        makeGrant("out again", Write{"/data/out"}, GrantScope::Run{"run-1"}),
        makeGrant("api", Capability::Network{"API.Example.COM"}, GrantScope::Run{"run-1"}),
        makeGrant("web", Capability::Browser{"Docs.Example.org"}),
        makeGrant("star", Capability::Network{"*"}),
        makeGrant("star dot", Capability::Browser{"*."}),
        makeGrant("wildcard", Capability::Network{"*.example.net"}),
        makeGrant("in", Read{"/data/in"}, GrantScope::Workflow{"wf-1"}),
        makeGrant("once", Read{"/once"}, GrantScope::Once{"call-1"}),
        makeGrant("other run", Read{"/other"}, GrantScope::Run{"run-2"}),
        makeGrant("ssh", Read{"/home/tester/.ssh"}),
        makeGrant("relative", Read{"notes"}),
        makeGrant("delete", Capability::FileDelete{"/data/trash"}),
        makeGrant("exec", Capability::ProcessExec{"/usr/bin/git"}),
        expired,
        revoked,
    });

    EXPECT_EQ(engine.confinement("run-1", std::nullopt),
              (Confinement{.readRoots = {},
                           .writeRoots = {"/data/out"},
                           .networkHosts = {"*.example.net", "api.example.com"},
                           .browserHosts = {"docs.example.org"}}));
    EXPECT_EQ(engine.confinement("run-1", "wf-1").readRoots, std::vector<std::string>{"/data/in"});
    EXPECT_EQ(engine.confinement("run-9", std::nullopt).networkHosts,
              std::vector<std::string>{"*.example.net"});

    InMemoryGrantStore starOnly({makeGrant("star", Capability::Network{"*"})});
    PolicyEngine starEngine(
        starOnly, &sink, [this] { return now; }, paths);
    EXPECT_FALSE(starEngine.confinement("run-1", std::nullopt).allowsNetwork())
        << "\"*\" must not open the network";
}

TEST_F(PolicyEngineGrantsTest, AddingGrants) {
    PermissionGrant protectedGrant = makeGrant("ssh", Read{"/home/tester/.ssh"});
    EXPECT_FALSE(engine.add(protectedGrant));
    EXPECT_THAT(store.allGrants(), IsEmpty());

    PermissionGrant workflowGrant =
        makeGrant("wf", Capability::Network{"example.com"}, GrantScope::Workflow{"wf-1"},
                  ApprovalTier::reversibleWrite);
    workflowGrant.source = "workflow:wf-1";
    workflowGrant.expiresAt = now.addingSeconds(-1); // stored as given
    EXPECT_TRUE(engine.add(workflowGrant));
    EXPECT_THAT(store.allGrants(), ElementsAre(workflowGrant));

    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (AuditEntry{
                              .id = entries[0].id,
                              .timestamp = now,
                              .kind = AuditEntry::Kind::policyViolation,
                              .detail = "Refused to store a grant on protected location file.read "
                                        "\u2192 /home/tester/.ssh",
                              .data = JSONValue::object({{"grantID", "ssh"}}),
                          }));
    EXPECT_EQ(entries[1], (AuditEntry{
                              .id = entries[1].id,
                              .timestamp = now,
                              .kind = AuditEntry::Kind::grantCreated,
                              .tier = ApprovalTier::reversibleWrite,
                              .detail = "Grant network \u2192 example.com (workflow, up to Tier 1 "
                                        "\u00B7 Reversible write) added by workflow:wf-1",
                              .data = JSONValue::object({{"grantID", "wf"}, {"scope", "workflow"}}),
                          }));
}

TEST_F(PolicyEngineGrantsTest, ARunsRevocationCountsItsGrantsInWords) {
    seed({makeGrant("a", Read{"/a"}, GrantScope::Run{"run-1"}), makeGrant("b", Read{"/b"}, GrantScope::Run{"run-2"}),
          makeGrant("c", Read{"/c"}, GrantScope::Run{"run-2"})});
    EXPECT_EQ(engine.revokeRun("run-1"), 1);
    EXPECT_EQ(engine.revokeRun("run-2"), 2);
    ASSERT_EQ(sink.entries().size(), 2U);
    EXPECT_EQ(sink.entries()[0].detail, "Revoked 1 run-scoped grant");
    EXPECT_EQ(sink.entries()[1].detail, "Revoked 2 run-scoped grants");
}

TEST_F(PolicyEngineGrantsTest, RevokingOneAllAndARunsGrants) {
    engine.revoke("unknown");
    engine.revokeAll();
    EXPECT_THAT(kinds(), ElementsAre("emergencyStop"));
    EXPECT_EQ(sink.entries()[0].detail, "Revoked all grants (0)");
    EXPECT_EQ(sink.entries()[0].data, JSONValue::object({{"revoked", 0}}));

    auto revokedRun = makeGrant("run-b", Read{"/b"}, GrantScope::Run{"run-1"});
    revokedRun.revokedAt = now.addingSeconds(-5);
    auto revokedRun2 = revokedRun;
    revokedRun2.id = "run-c";
    seed({makeGrant("run-a", Read{"/a"}, GrantScope::Run{"run-1"}), revokedRun, revokedRun2,
          makeGrant("other", Read{"/a"}, GrantScope::Run{"run-2"}), makeGrant("p", Read{"/p"})});
    EXPECT_EQ(engine.revokeRun("run-9"), 0);
    EXPECT_EQ(engine.revokeRun("run-1"), 1);
    EXPECT_EQ(store.allGrants()[0].revokedAt, now);
    EXPECT_EQ(store.allGrants()[1].revokedAt, now.addingSeconds(-5));

    now = now.addingSeconds(1);
    engine.revoke("p");
    engine.revoke("p");
    EXPECT_EQ(store.allGrants()[4].revokedAt, now);

    engine.revokeAll();
    EXPECT_EQ(store.allGrants()[3].revokedAt, now);

    EXPECT_THAT(kinds(),
                ElementsAre("emergencyStop", "grantRevoked", "grantRevoked", "emergencyStop"));
    const auto entries = sink.entries();
    EXPECT_EQ(entries[1].detail, "Revoked 1 run-scoped grant");
    EXPECT_EQ(entries[1].runID, "run-1");
    EXPECT_EQ(entries[1].data, JSONValue::object({{"revoked", 1}}));
    EXPECT_EQ(entries[2].detail, "Revoked grant file.read \u2192 /p");
    EXPECT_EQ(entries[2].runID, std::nullopt);
    EXPECT_EQ(entries[2].data, JSONValue::object({{"grantID", "p"}}));
    EXPECT_EQ(entries[3].detail, "Revoked all grants (1)");
}

TEST_F(PolicyEngineGrantsTest, PurgingRevokesGrantsWhoseExpiryHasCome) {
    auto due = makeGrant("due", Read{"/a"});
    due.expiresAt = now;
    auto later = makeGrant("later", Read{"/a"});
    later.expiresAt = now.addingSeconds(1);
    auto past = makeGrant("past", Read{"/a"});
    past.expiresAt = now.addingSeconds(-100);
    seed({due, later, makeGrant("never", Read{"/a"}), past});

    EXPECT_EQ(engine.purgeExpired(), 2);
    const auto grants = store.allGrants();
    EXPECT_EQ(grants[0].revokedAt, now);
    EXPECT_EQ(grants[1].revokedAt, std::nullopt);
    EXPECT_EQ(grants[2].revokedAt, std::nullopt);
    EXPECT_EQ(grants[3].revokedAt, now) << "stamped with the purge time, not the expiry";
    EXPECT_EQ(engine.purgeExpired(), 0);
    EXPECT_THAT(sink.entries(), IsEmpty());
}

TEST_F(PolicyEngineGrantsTest, ListingsAreNewestFirst) {
    const Date t0 = test::kCreated;
    auto oldest =
        makeGrant("oldest", Read{"/a"}, GrantScope::Workflow{"wf-1"}, ApprovalTier::readOnly, t0);
    auto tieA = makeGrant("tie-a", Read{"/a"}, GrantScope::Persistent{}, ApprovalTier::readOnly,
                          t0.addingSeconds(10));
    auto tieB = makeGrant("tie-b", Read{"/a"}, GrantScope::Workflow{"wf-1"}, ApprovalTier::readOnly,
                          t0.addingSeconds(10));
    tieB.revokedAt = now;
    auto newest = makeGrant("newest", Read{"/a"}, GrantScope::Workflow{"wf-2"},
                            ApprovalTier::readOnly, t0.addingSeconds(20));
    seed({oldest, tieA, tieB, newest});

    EXPECT_THAT(grantIDs(engine.grants()), ElementsAre("newest", "tie-a", "tie-b", "oldest"));
    EXPECT_THAT(grantIDs(engine.activeGrants()), ElementsAre("newest", "tie-a", "oldest"));
    EXPECT_THAT(grantIDs(engine.grantsForWorkflow("wf-1")), ElementsAre("tie-b", "oldest"));
}

// Grants kept in memory behind a store that, on demand, cannot read them,
// refuses new ones or refuses revocations, as a locked or damaged database does.
class FailingGrantStore final : public GrantStoring {
public:
    bool failReads = false;
    bool failSaves = false;
    int revocationsBeforeFailure = std::numeric_limits<int>::max();
    InMemoryGrantStore kept;

    std::vector<PermissionGrant> allGrants() override {
        if (failReads)
            throw std::runtime_error("grants are unreadable");
        return kept.allGrants();
    }
    bool saveGrant(const PermissionGrant& grant) override {
        return !failSaves && kept.saveGrant(grant);
    }
    void revokeGrant(const std::string& id, Date at) override {
        refuseWhenDue();
        kept.revokeGrant(id, at);
    }
    void revokeAllGrants(Date at) override {
        refuseWhenDue();
        kept.revokeAllGrants(at);
    }

private:
    void refuseWhenDue() {
        if (revocationsBeforeFailure-- <= 0)
            throw std::runtime_error("database is locked");
    }
};

class PolicyEngineFailingStoreTest : public test::PolicyFixture {
protected:
    FailingGrantStore failing;
    PolicyEngine failingEngine{failing, &sink, [this] { return now; }, paths};

    void SetUp() override {
        auto due = makeGrant("due", Read{"/due"});
        due.expiresAt = now;
        for (const auto& grant :
             {makeGrant("p", Read{"/p"}), makeGrant("run-a", Read{"/a"}, GrantScope::Run{"run-1"}),
              makeGrant("run-b", Read{"/b"}, GrantScope::Run{"run-1"}), due,
              makeGrant("once", Read{"/o"}, GrantScope::Once{"call-1"})})
            failing.saveGrant(grant);
    }
    int revokedCount() {
        return static_cast<int>(
            std::ranges::count_if(failing.kept.allGrants(),
                                  [](const auto& grant) { return grant.revokedAt.has_value(); }));
    }
};

TEST_F(PolicyEngineFailingStoreTest, ARevocationTheStoreDidNotTakeIsThrownAndNeverAudited) {
    const std::vector<std::pair<std::string, std::function<void()>>> operations{
        {"revoke", [&] { failingEngine.revoke("p"); }},
        {"revokeAll", [&] { failingEngine.revokeAll(); }},
        {"revokeRun", [&] { failingEngine.revokeRun("run-1"); }},
        {"purgeExpired", [&] { failingEngine.purgeExpired(); }},
    };
    for (const bool unreadable : {false, true}) {
        failing.failReads = unreadable;
        failing.revocationsBeforeFailure = 0;
        const std::string expected = unreadable ? "grants are unreadable" : "database is locked";
        for (const auto& [label, operation] : operations) {
            const auto error = tarq::test::thrown<std::runtime_error>(operation);
            ASSERT_TRUE(error) << label << (unreadable ? " (unreadable)" : "");
            EXPECT_EQ(error->what(), expected) << label;
        }
    }
    EXPECT_EQ(revokedCount(), 0);
    EXPECT_THAT(sink.entries(), IsEmpty()) << "no revocation is reported as done";
}

TEST_F(PolicyEngineFailingStoreTest, AGrantTheStoreDidNotTakeIsNeitherReportedNorAudited) {
    const auto decision =
        failingEngine.evaluate(request(ApprovalTier::reversibleWrite, {Write{"/data/a"}}));
    const auto* ask = decision.as<PolicyDecision::NeedsApproval>();
    ASSERT_TRUE(ask);
    failing.failSaves = true;
    EXPECT_THAT(failingEngine.recordApproval(ApprovalResponse::ApprovePersistent{}, ask->request),
                IsEmpty());
    EXPECT_FALSE(failingEngine.add(makeGrant("new", Read{"/n"})));
    EXPECT_EQ(failing.kept.allGrants().size(), 5U);
    ASSERT_THAT(kinds(), ElementsAre("approvalGranted")) << "the approval itself was given";
    EXPECT_EQ(sink.entries()[0].data.find("grantIDs")->arrayValue()->size(), 0U);
}

TEST_F(PolicyEngineFailingStoreTest, ARunsRevocationStoppedMidwayAuditsWhatItRevoked) {
    failing.revocationsBeforeFailure = 1;
    EXPECT_THROW(failingEngine.revokeRun("run-1"), std::runtime_error);
    EXPECT_EQ(revokedCount(), 1);
    EXPECT_EQ(failing.kept.allGrants()[1].revokedAt, now);
    ASSERT_THAT(kinds(), ElementsAre("grantRevoked"));
    EXPECT_EQ(sink.entries()[0].detail, "Revoked 1 run-scoped grant");
}

TEST_F(PolicyEngineFailingStoreTest, CallsGoOnWithoutGrantsWhenTheStoreFails) {
    const auto failures = Log::failureCount("security");
    failing.revocationsBeforeFailure = 0;
    failingEngine.consume({}, "call-1");
    EXPECT_EQ(Log::failureCount("security"), failures + 1);
    EXPECT_EQ(revokedCount(), 0) << "the one-call grant is still unconsumed, and logged as such";

    failing.failReads = true;
    const auto decision = failingEngine.evaluate(request(ApprovalTier::readOnly, {Read{"/p/x"}}));
    EXPECT_TRUE(decision.is<PolicyDecision::NeedsApproval>())
        << "an unreadable store grants nothing";
    EXPECT_EQ(failingEngine.confinement("run-1", std::nullopt), Confinement{});
    EXPECT_THAT(failingEngine.grants(), IsEmpty());
    failingEngine.consume({}, "call-1");
    EXPECT_EQ(Log::failureCount("security"), failures + 5);
    EXPECT_THAT(sink.entries(), IsEmpty());
}

} // namespace
} // namespace tarq::security
