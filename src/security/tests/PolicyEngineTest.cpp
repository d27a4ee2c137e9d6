#include "security/PolicyEngine.h"

#include "security/tests/PolicyFixture.h"

#include "core/UUID.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarq::security {
namespace {

using test::makeGrant;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Read = Capability::FileRead;
using Write = Capability::FileWrite;

class PolicyEngineTest : public test::PolicyFixture {
protected:
    static std::vector<std::string> allowed(const PolicyDecision& decision) {
        const auto* allow = decision.as<PolicyDecision::Allow>();
        EXPECT_TRUE(allow) << ::testing::PrintToString(decision);
        return allow ? allow->grantIDs : std::vector<std::string>{"<not allowed>"};
    }
    static std::string denied(const PolicyDecision& decision) {
        const auto* deny = decision.as<PolicyDecision::Deny>();
        EXPECT_TRUE(deny) << ::testing::PrintToString(decision);
        return deny ? deny->reason : "<not denied>";
    }
    static ApprovalRequest asked(const PolicyDecision& decision) {
        const auto* ask = decision.as<PolicyDecision::NeedsApproval>();
        EXPECT_TRUE(ask) << ::testing::PrintToString(decision);
        return ask ? ask->request : ApprovalRequest{.reason = "<not asked>"};
    }
};

TEST_F(PolicyEngineTest, ProtectedLocationsAreDeniedWhateverTheGrants) {
    seed({makeGrant("root", Read{"/"}, GrantScope::Persistent{}, ApprovalTier::highRisk),
          makeGrant("etc", Write{"/etc"}, GrantScope::Once{"call-1"}, ApprovalTier::highRisk)});
    auto call =
        request(ApprovalTier::readOnly,
                {Read{"/data/fine"}, Read{"/home/tester/.ssh/id_ed25519"}, Write{"/etc/shadow"}});
    call.mode = ExecutionMode::review; // the protected-location reason comes first

    EXPECT_EQ(denied(engine.evaluate(call)),
              "~/.ssh/id_ed25519 is a protected location (credentials or system security state); "
              "no grant can cover it.");
    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 1u) << "only the first protected capability is audited";
    EXPECT_EQ(entries[0],
              (AuditEntry{
                  .id = entries[0].id,
                  .timestamp = now,
                  .kind = AuditEntry::Kind::policyViolation,
                  .runID = "run-1",
                  .toolID = "files.write",
                  .tier = ApprovalTier::readOnly,
                  .detail = "Refused files.write: file.read \u2192 "
                            "/home/tester/.ssh/id_ed25519 is protected",
                  .data = JSONValue::object(
                      {{"callID", "call-1"},
                       {"capability", "file.read \u2192 /home/tester/.ssh/id_ed25519"}}),
              }));
    EXPECT_TRUE(isUUIDString(entries[0].id));

    PolicyEngine withoutSink(
        store, nullptr, [this] { return now; }, paths);
    EXPECT_EQ(denied(withoutSink.evaluate(request(ApprovalTier::readOnly, {Write{"/etc/shadow"}}))),
              "/etc/shadow is a protected location (credentials or system security state); no "
              "grant can cover it.");
    EXPECT_EQ(sink.entries().size(), 1u);
}

TEST_F(PolicyEngineTest, FilePathsNoGrantCanCoverAreDeniedNotAsked) {
    seed({makeGrant("root", Read{"/"})});
    const Capability cases[] = {
        Read{"notes.txt"},
        Capability::FileDelete{""},
        Write{"~/notes.txt"},
        Read{"/data/../etc/passwd"},
        Read{"/data/./a"},
        Read{"/home/tester//.ssh/id_ed25519"}, // protected, but not in canonical form
    };
    for (const Capability& capability : cases)
        EXPECT_EQ(denied(engine.evaluate(request(ApprovalTier::readOnly, {capability}))),
                  capability.displayString() +
                      " names a path no grant can cover: file access needs an absolute, "
                      "canonical path.");
    EXPECT_EQ(denied(engine.evaluate(request(ApprovalTier::readOnly, {Read{"notes.txt"}}))),
              "file.read \u2192 notes.txt names a path no grant can cover: file access needs an "
              "absolute, canonical path.");
    EXPECT_THAT(sink.entries(), IsEmpty());
    EXPECT_THAT(allowed(engine.evaluate(request(ApprovalTier::readOnly, {Read{"/data/..a/b."}}))),
                ElementsAre("root"))
        << "dots inside a name are fine";
}

TEST_F(PolicyEngineTest, ReviewModeRefusesAnythingButReadsAndDryRuns) {
    seed({makeGrant("data", Write{"/data"})});
    struct Case {
        const char* label;
        ApprovalTier tier;
        SideEffect sideEffect;
        bool dryRun;
        std::optional<std::string> denial; // absent: judged by grants
    };
    const Case cases[] = {
        {"tier 1 write", ApprovalTier::reversibleWrite, SideEffect::write, false,
         "review mode is read-only: files.write is Tier 1 \u00B7 Reversible write and was not a "
         "dry run."},
        {"tier 3", ApprovalTier::highRisk, SideEffect::destructive, false,
         "review mode is read-only: files.write is Tier 3 \u00B7 High-risk and was not a dry run."},
        {"tier 0 with a write side effect", ApprovalTier::readOnly, SideEffect::external, false,
         "review mode is read-only: files.write has the side effect external and was not a dry "
         "run."},
        {"tier 1 dry run", ApprovalTier::reversibleWrite, SideEffect::write, true, std::nullopt},
        {"tier 0 read", ApprovalTier::readOnly, SideEffect::read, false, std::nullopt},
    };
    for (const auto& [label, tier, sideEffect, dryRun, denial] : cases) {
        auto call = request(tier, {Write{"/data/report.md"}});
        call.mode = ExecutionMode::review;
        call.sideEffect = sideEffect;
        call.dryRun = dryRun;
        const PolicyDecision decision = engine.evaluate(call);
        if (denial)
            EXPECT_EQ(denied(decision), *denial) << label;
        else
            EXPECT_THAT(allowed(decision), ElementsAre("data")) << label;
    }
    EXPECT_THAT(sink.entries(), IsEmpty());
}

TEST_F(PolicyEngineTest, CallsNamingNoCapability) {
    EXPECT_THAT(allowed(engine.evaluate(request(ApprovalTier::readOnly, {}))), IsEmpty());

    const auto call = request(ApprovalTier::consequential, {});
    const ApprovalRequest approval = asked(engine.evaluate(call));
    EXPECT_TRUE(isUUIDString(approval.id));
    EXPECT_EQ(approval.access, call);
    EXPECT_THAT(approval.missing, IsEmpty());
    EXPECT_EQ(approval.reason, "files.write declares no specific capability, so each Tier 2 "
                               "\u00B7 Consequential call needs explicit approval.");
    EXPECT_EQ(approval.createdAt, now);
    EXPECT_THAT(sink.entries(), IsEmpty());
}

// Counts the reads of an in-memory store, which every call of a run pays for
// under the database's lock.
class CountingGrantStore final : public GrantStoring {
public:
    int reads = 0;
    InMemoryGrantStore grants;
    std::vector<PermissionGrant> allGrants() override {
        ++reads;
        return grants.allGrants();
    }
    bool saveGrant(const PermissionGrant& grant) override { return grants.saveGrant(grant); }
    void revokeGrant(const std::string& id, Date at) override { grants.revokeGrant(id, at); }
    void revokeAllGrants(Date at) override { grants.revokeAllGrants(at); }
};

TEST(PolicyEngineReadsTest, OnlyACallNamingCapabilitiesReadsTheGrants) {
    CountingGrantStore store;
    store.grants.saveGrant(makeGrant("data", Read{"/data"}));
    PolicyEngine engine(store);
    AccessRequest call{.runID = "run-1", .callID = "call-1", .toolID = "files.read"};
    for (const auto tier : {ApprovalTier::readOnly, ApprovalTier::consequential}) {
        call.tier = tier;
        engine.evaluate(call);
    }
    EXPECT_EQ(store.reads, 0);
    call.capabilities = {Read{"/data/a"}};
    call.tier = ApprovalTier::readOnly;
    EXPECT_TRUE(engine.evaluate(call).is<PolicyDecision::Allow>());
    EXPECT_EQ(store.reads, 1);
}

TEST_F(PolicyEngineTest, ReasonsWhenSomethingIsNotCovered) {
    const Capability file = Read{"/data/a"};
    const Capability host = Capability::Network{"example.com"};
    struct Case {
        const char* label;
        std::vector<PermissionGrant> grants;
        ApprovalTier tier;
        ExecutionMode mode;
        std::vector<Capability> needed;
        std::vector<Capability> missing;
        std::string reason;
    };
    const std::string highRisk = "Tier 3 \u00B7 High-risk actions need your approval every time; "
                                 "standing grants never apply. Needed: file.read \u2192 /data/a.";
    const Case cases[] = {
        {"nothing granted, read-only",
         {},
         ApprovalTier::readOnly,
         ExecutionMode::quick,
         {file, host, file},
         {file, host},
         "No active grant covers: file.read \u2192 /data/a, network \u2192 example.com."},
        {"scheduled",
         {},
         ApprovalTier::reversibleWrite,
         ExecutionMode::scheduled,
         {file},
         {file},
         "No active grant covers: file.read \u2192 /data/a. Scheduled runs wait for approval; "
         "nothing is approved automatically."},
        {"a grant up to a lower tier",
         {makeGrant("low", Read{"/data"}, GrantScope::Run{"run-1"}, ApprovalTier::reversibleWrite)},
         ApprovalTier::consequential,
         ExecutionMode::scheduled,
         {file},
         {file},
         "An existing grant covers this scope only up to a lower tier than Tier 2 \u00B7 "
         "Consequential. Needed: file.read \u2192 /data/a."},
        {"a lower-tier grant of another run does not count",
         {makeGrant("other", Read{"/data"}, GrantScope::Run{"run-2"}, ApprovalTier::readOnly)},
         ApprovalTier::consequential,
         ExecutionMode::quick,
         {file},
         {file},
         "No active grant covers: file.read \u2192 /data/a."},
        {"high risk against a standing grant",
         {makeGrant("all", Read{"/"}, GrantScope::Persistent{}, ApprovalTier::highRisk),
          makeGrant("low", Read{"/"}, GrantScope::Persistent{}, ApprovalTier::readOnly)},
         ApprovalTier::highRisk,
         ExecutionMode::quick,
         {file},
         {file},
         highRisk},
        {"high risk with a once grant of another call",
         {makeGrant("other", Read{"/"}, GrantScope::Once{"call-2"}, ApprovalTier::highRisk)},
         ApprovalTier::highRisk,
         ExecutionMode::quick,
         {file},
         {file},
         highRisk},
    };
    for (const auto& [label, grants, tier, mode, needed, missing, reason] : cases) {
        InMemoryGrantStore caseStore(grants);
        PolicyEngine caseEngine(
            caseStore, &sink, [this] { return now; }, paths);
        auto call = request(tier, needed);
        call.mode = mode;
        const ApprovalRequest approval = asked(caseEngine.evaluate(call));
        EXPECT_EQ(approval.missing, missing) << label;
        EXPECT_EQ(approval.reason, reason) << label;
        EXPECT_EQ(approval.access, call) << label;
    }
    EXPECT_THAT(sink.entries(), IsEmpty());
}

TEST_F(PolicyEngineTest, TheWidestScopeServesThenTheStoresOrder) {
    const Capability file = Read{"/data/a"};
    struct Case {
        const char* label;
        std::vector<PermissionGrant> grants;
        std::optional<std::string> workflowID;
        std::string winner;
    };
    const auto once = makeGrant("once", Read{"/data"}, GrantScope::Once{"call-1"});
    const auto run = makeGrant("run", Read{"/data"}, GrantScope::Run{"run-1"});
    const auto workflow = makeGrant("workflow", Read{"/data"}, GrantScope::Workflow{"wf-1"});
    const auto persistent = makeGrant("persistent", Read{"/"});
    const auto persistent2 = makeGrant("persistent2", Read{"/data"});
    const Case cases[] = {
        {"run beats once", {once, run}, std::nullopt, "run"},
        {"persistent beats run", {run, persistent}, std::nullopt, "persistent"},
        {"workflow beats run", {run, workflow}, "wf-1", "workflow"},
        {"of two persistent grants the first listed",
         {persistent2, persistent},
         std::nullopt,
         "persistent2"},
        {"a workflow grant needs the request's workflow", {once, workflow}, std::nullopt, "once"},
        {"a workflow grant needs the same workflow", {once, workflow}, "wf-2", "once"},
    };
    for (const auto& [label, grants, workflowID, winner] : cases) {
        InMemoryGrantStore caseStore(grants);
        PolicyEngine caseEngine(
            caseStore, &sink, [this] { return now; }, paths);
        auto call = request(ApprovalTier::reversibleWrite, {file});
        call.workflowID = workflowID;
        EXPECT_THAT(allowed(caseEngine.evaluate(call)), ElementsAre(winner)) << label;
    }

    InMemoryGrantStore onlyWorkflow({workflow});
    PolicyEngine workflowEngine(
        onlyWorkflow, &sink, [this] { return now; }, paths);
    EXPECT_TRUE(workflowEngine.evaluate(request(ApprovalTier::readOnly, {file}))
                    .is<PolicyDecision::NeedsApproval>());
}

TEST_F(PolicyEngineTest, AHighRiskCallIsServedOnlyByItsOwnOnceGrant) {
    seed({makeGrant("standing", Read{"/"}, GrantScope::Persistent{}, ApprovalTier::highRisk),
          makeGrant("mine", Read{"/data"}, GrantScope::Once{"call-1"}, ApprovalTier::highRisk)});
    EXPECT_THAT(allowed(engine.evaluate(request(ApprovalTier::highRisk, {Read{"/data/a"}}))),
                ElementsAre("mine"));
}

TEST_F(PolicyEngineTest, EachServingGrantIsNamedOnceInRequestOrder) {
    seed({makeGrant("files", Read{"/data"}),
          makeGrant("net", Capability::Network{"*.example.com"})});
    const Capability a = Read{"/data/a"};
    const Capability b = Read{"/data/b"};
    const Capability api = Capability::Network{"API.example.com"};
    EXPECT_THAT(allowed(engine.evaluate(request(ApprovalTier::readOnly, {a, b, a}))),
                ElementsAre("files"));
    EXPECT_THAT(allowed(engine.evaluate(request(ApprovalTier::readOnly, {api, a, b}))),
                ElementsAre("net", "files"));
}

TEST_F(PolicyEngineTest, OnlyGrantsActiveAtTheDecisionServe) {
    auto revoked = makeGrant("revoked", Read{"/data"});
    revoked.revokedAt = now.addingSeconds(3600); // a future revocation counts at once
    auto expiring = makeGrant("expiring", Read{"/data"});
    expiring.expiresAt = now;
    seed({revoked, expiring});
    const ApprovalRequest approval =
        asked(engine.evaluate(request(ApprovalTier::readOnly, {Read{"/data/a"}})));
    EXPECT_EQ(approval.createdAt, now) << "the instant that judged the grants";

    now = now.addingSeconds(-0.001);
    EXPECT_THAT(allowed(engine.evaluate(request(ApprovalTier::readOnly, {Read{"/data/a"}}))),
                ElementsAre("expiring"));
}

TEST_F(PolicyEngineTest, ANetworkGrantOfStarCoversNoHost) {
    seed(
        {makeGrant("star", Capability::Network{"*"}), makeGrant("dot", Capability::Network{"*."})});
    EXPECT_EQ(asked(engine.evaluate(
                        request(ApprovalTier::readOnly, {Capability::Network{"example.com"}})))
                  .reason,
              "No active grant covers: network \u2192 example.com.");
}

} // namespace
} // namespace tarq::security
