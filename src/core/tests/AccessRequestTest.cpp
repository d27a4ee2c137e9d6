#include "core/AccessRequest.h"

#include "core/SecurityContracts.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace tarq {
namespace {

using Kind = DecodingError::Kind;

// What a reader of the written text gets (dates are written as doubles).
JSONValue reread(const JSONValue& json) {
    return JSONValue::parse(json.serialized());
}

AccessRequest sampleRequest() {
    return {
        .runID = "run-1",
        .callID = "call-1",
        .toolID = "files.read",
        .capabilities = {Capability::FileRead{"/data/a.txt"}, Capability::Notify{}},
        .tier = ApprovalTier::consequential,
        .sideEffect = SideEffect::write,
        .mode = ExecutionMode::guided,
        .summary = "Read a.txt",
        .argumentsPreview = JSONValue::object({{"path", "/data/a.txt"}}),
        .dryRun = true,
    };
}

TEST(AccessRequestTest, JSONFormWithAndWithoutWorkflow) {
    const AccessRequest request = sampleRequest();
    const JSONValue expected = JSONValue::parse(R"({
        "runID": "run-1", "callID": "call-1", "toolID": "files.read",
        "capabilities": [{"fileRead": {"path": "/data/a.txt"}}, {"notify": {}}],
        "tier": 2, "sideEffect": "write", "mode": "guided", "summary": "Read a.txt",
        "argumentsPreview": {"path": "/data/a.txt"}, "dryRun": true
    })");
    EXPECT_EQ(encode(request), expected);
    EXPECT_EQ(decode<AccessRequest>(expected), request);

    AccessRequest inWorkflow = request;
    inWorkflow.workflowID = "wf-1";
    const JSONValue json = encode(inWorkflow);
    ASSERT_NE(json.find("workflowID"), nullptr);
    EXPECT_EQ(*json.find("workflowID"), JSONValue("wf-1"));
    EXPECT_EQ(decode<AccessRequest>(json), inWorkflow);

    JSONValue withNull = expected;
    withNull.set("workflowID", nullptr);
    EXPECT_EQ(decode<AccessRequest>(withNull).workflowID, std::nullopt);

    for (const char* member : {"dryRun", "argumentsPreview", "capabilities", "mode"}) {
        JSONValue missing = expected;
        missing.remove(member);
        EXPECT_THROW(decode<AccessRequest>(missing), DecodingError) << member;
    }
    JSONValue badMode = expected;
    badMode.set("mode", "Guided");
    EXPECT_THROW(decode<AccessRequest>(badMode), DecodingError);
}

TEST(AccessRequestTest, ApprovalRequestJSONForm) {
    const ApprovalRequest approval{
        .id = "5C6D7E8F-0000-4000-8000-000000000001",
        .access = sampleRequest(),
        .missing = {Capability::FileRead{"/data/a.txt"}},
        .reason = "Reading /data/a.txt needs your approval.",
        .createdAt = Date::fromReferenceSeconds(700000000),
    };
    const JSONValue json = encode(approval);
    JSONValue expected = JSONValue::parse(R"({
        "id": "5C6D7E8F-0000-4000-8000-000000000001",
        "missing": [{"fileRead": {"path": "/data/a.txt"}}],
        "reason": "Reading /data/a.txt needs your approval.",
        "createdAt": 700000000
    })");
    expected.set("access", encode(sampleRequest()));
    EXPECT_EQ(reread(json), expected);
    EXPECT_EQ(decode<ApprovalRequest>(json), approval);
    for (const char* member : {"id", "access", "missing", "reason", "createdAt"}) {
        JSONValue missing = json;
        missing.remove(member);
        EXPECT_THROW(decode<ApprovalRequest>(missing), DecodingError) << member;
    }
}

TEST(AccessRequestTest, ApprovalResponses) {
    using R = ApprovalResponse;
    const std::tuple<ApprovalResponse, bool, std::string_view> rows[] = {
        {R::ApproveOnce{}, true, R"({"approveOnce":{}})"},
        {R::ApproveForRun{}, true, R"({"approveForRun":{}})"},
        {R::ApprovePersistent{}, true, R"({"approvePersistent":{}})"},
        {R::Deny{""}, false, R"({"deny":{"reason":""}})"},
        {R::Deny{"not now"}, false, R"({"deny":{"reason":"not now"}})"},
        {R::Unanswered{}, false, R"({"unanswered":{}})"},
    };
    for (const auto& [response, approval, text] : rows) {
        const JSONValue json = JSONValue::parse(text);
        EXPECT_EQ(response.isApproval(), approval) << text;
        EXPECT_EQ(encode(response), json) << text;
        EXPECT_EQ(decode<ApprovalResponse>(json), response) << text;
    }
    EXPECT_EQ(R(), R(R::Unanswered{})) << "an unset answer approves nothing";
    EXPECT_NE(R(R::Deny{"a"}), R(R::Deny{"b"}));
    EXPECT_EQ(R(R::Deny{"a"}), R(R::Deny{"a"}));
    EXPECT_EQ(decode<ApprovalResponse>(JSONValue::parse(R"({"unanswered":{},"other":1})")),
              R(R::Unanswered{}));

    try {
        decode<ApprovalResponse>(JSONValue::parse(R"({"approveOnce":{},"deny":{"reason":"x"}})"));
        ADD_FAILURE() << "two cases decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), Kind::typeMismatch);
        EXPECT_EQ(error.description(), "Invalid number of keys found, expected one.");
    }
    try {
        decode<ApprovalResponse>(JSONValue::parse(R"({"deny":{}})"));
        ADD_FAILURE() << "deny without reason decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), Kind::keyNotFound);
    }
}

TEST(AccessRequestTest, PolicyDecisionsCompareByCaseAndPayload) {
    using D = PolicyDecision;
    EXPECT_EQ(D(D::Allow{{"g1"}}), D(D::Allow{{"g1"}}));
    EXPECT_NE(D(D::Allow{{"g1"}}), D(D::Allow{{"g1", "g2"}}));
    EXPECT_NE(D(D::Deny{"x"}), D(D::Allow{}));
    ASSERT_TRUE(D().is<D::Deny>()) << "an unset decision allows nothing";
    EXPECT_EQ(D().as<D::Deny>()->reason, D::kUndecided);
    const D ask = D::NeedsApproval{ApprovalRequest{.id = "r1", .access = sampleRequest()}};
    ASSERT_TRUE(ask.is<D::NeedsApproval>());
    EXPECT_EQ(ask.as<D::NeedsApproval>()->request.access.callID, "call-1");
}

TEST(AccessRequestTest, Confinement) {
    const Confinement browserOnly{.readRoots = {"/data"}, .browserHosts = {"example.com"}};
    EXPECT_FALSE(browserOnly.allowsNetwork());
    EXPECT_TRUE(Confinement{.networkHosts = {"api.example.com"}}.allowsNetwork());
    EXPECT_NE((Confinement{.readRoots = {"/a", "/b"}}), (Confinement{.readRoots = {"/b", "/a"}}));

    const JSONValue expected = JSONValue::parse(R"({"readRoots": ["/data"], "writeRoots": [],
        "networkHosts": [], "browserHosts": ["example.com"]})");
    EXPECT_EQ(encode(browserOnly), expected);
    EXPECT_EQ(decode<Confinement>(expected), browserOnly);
    JSONValue missing = expected;
    missing.remove("browserHosts");
    EXPECT_THROW(decode<Confinement>(missing), DecodingError);
}

TEST(AccessRequestTest, ContractsAreInterfaces) {
    static_assert(std::is_abstract_v<GrantStoring> && std::is_abstract_v<PolicyDeciding> &&
                  std::is_abstract_v<ApprovalBroker> && std::is_abstract_v<AuditSink> &&
                  std::is_abstract_v<SecretResolving>);
    static_assert(std::has_virtual_destructor_v<GrantStoring> &&
                  std::has_virtual_destructor_v<SecretResolving>);
}

} // namespace
} // namespace tarq
