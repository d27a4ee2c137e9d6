#include "core/PermissionGrant.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace tarq {
namespace {

using Kind = DecodingError::Kind;

PermissionGrant sampleGrant() {
    return {
        .id = "0B9E8B9A-7E57-4C1D-9B7B-3C4D5E6F7A8B",
        .capability = Capability::FileRead{"/data/docs"},
        .scope = GrantScope::Run{"run-1"},
        .maxTier = ApprovalTier::reversibleWrite,
        .createdAt = Date::fromReferenceSeconds(1000),
        .source = "user",
        .note = "Reports folder",
    };
}

TEST(PermissionGrantTest, ActiveUntilExpiryOrRevocation) {
    const Date now = Date::fromReferenceSeconds(5000);
    struct Row {
        const char* label;
        std::optional<Date> expiresAt;
        std::optional<Date> revokedAt;
        Date askedAt;
        bool active;
    };
    const Row rows[] = {
        {"no expiry, no revocation", {}, {}, now, true},
        {"before creation still counts", {}, {}, Date::fromReferenceSeconds(0), true},
        {"at the instant of expiry", now, {}, now, false},
        {"one second before expiry", now, {}, now.addingSeconds(-1), true},
        {"after expiry", now, {}, now.addingSeconds(1), false},
        {"revoked in the future", {}, now.addingSeconds(3600), now, false},
        {"revoked, expiry far off", now.addingSeconds(1e6), now.addingSeconds(-1), now, false},
    };
    for (const auto& row : rows) {
        PermissionGrant grant = sampleGrant();
        grant.expiresAt = row.expiresAt;
        grant.revokedAt = row.revokedAt;
        EXPECT_EQ(grant.isActive(row.askedAt), row.active) << row.label;
    }
}

TEST(PermissionGrantTest, JSONFormLeavesOutAbsentDates) {
    const PermissionGrant grant = sampleGrant();
    const JSONValue expected = JSONValue::parse(R"({
        "id": "0B9E8B9A-7E57-4C1D-9B7B-3C4D5E6F7A8B",
        "capability": {"fileRead": {"path": "/data/docs"}},
        "scope": {"run": {"runID": "run-1"}},
        "maxTier": 1,
        "createdAt": 1000,
        "source": "user",
        "note": "Reports folder"
    })");
    // Dates are written as doubles; compare what a reader of the text gets.
    EXPECT_EQ(JSONValue::parse(encode(grant).serialized()), expected);
    EXPECT_EQ(decode<PermissionGrant>(expected), grant);

    PermissionGrant dated = grant;
    dated.expiresAt = Date::fromReferenceSeconds(2000.5);
    dated.revokedAt = Date::fromReferenceSeconds(1500);
    const JSONValue json = encode(dated);
    ASSERT_NE(json.find("expiresAt"), nullptr);
    ASSERT_NE(json.find("revokedAt"), nullptr);
    EXPECT_EQ(*json.find("expiresAt"), JSONValue(2000.5));
    EXPECT_EQ(*json.find("revokedAt"), JSONValue(1500.0));
    EXPECT_EQ(decode<PermissionGrant>(json), dated);

    JSONValue nulls = expected;
    nulls.set("expiresAt", nullptr);
    nulls.set("revokedAt", nullptr);
    EXPECT_EQ(decode<PermissionGrant>(nulls), grant);
}

TEST(PermissionGrantTest, DecodingFailures) {
    const JSONValue valid = encode(sampleGrant());
    struct Row {
        const char* member;
        JSONValue value; // null: the member is removed
        Kind kind;
    };
    const Row rows[] = {
        {"maxTier", 4, Kind::dataCorrupted},
        {"maxTier", "1", Kind::typeMismatch},
        {"note", nullptr, Kind::keyNotFound},
        {"createdAt", nullptr, Kind::keyNotFound},
        {"scope", JSONValue::parse(R"({"persistent":{},"once":{"callID":"c"}})"),
         Kind::typeMismatch},
        {"capability", JSONValue::parse(R"({"filesystem":{"path":"/"}})"), Kind::typeMismatch},
    };
    for (const auto& row : rows) {
        JSONValue json = valid;
        if (row.value.isNull())
            json.remove(row.member);
        else
            json.set(row.member, row.value);
        try {
            decode<PermissionGrant>(json);
            ADD_FAILURE() << row.member << " " << row.value.serialized();
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), row.kind) << error.what();
        }
    }
}

TEST(PermissionGrantTest, ScopeJSONForms) {
    const std::pair<GrantScope, std::string_view> rows[] = {
        {GrantScope::Once{"call-1"}, R"({"once":{"callID":"call-1"}})"},
        {GrantScope::Run{"run-1"}, R"({"run":{"runID":"run-1"}})"},
        {GrantScope::Workflow{"wf-1"}, R"({"workflow":{"workflowID":"wf-1"}})"},
        {GrantScope::Persistent{}, R"({"persistent":{}})"},
    };
    std::unordered_set<GrantScope> distinct;
    for (const auto& [scope, text] : rows) {
        const JSONValue json = JSONValue::parse(text);
        EXPECT_EQ(encode(scope), json) << text;
        EXPECT_EQ(decode<GrantScope>(json), scope) << text;
        distinct.insert(scope);
    }
    EXPECT_EQ(distinct.size(), 4u);
    // Same payload text, different case: different scopes.
    EXPECT_NE(GrantScope(GrantScope::Run{"x"}), GrantScope(GrantScope::Workflow{"x"}));

    try {
        decode<GrantScope>(
            JSONValue::parse(R"({"run":{"runID":"r"},"workflow":{"workflowID":"w"}})"));
        ADD_FAILURE() << "two cases decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.description(), "Invalid number of keys found, expected one.");
    }
    EXPECT_THROW(decode<GrantScope>(JSONValue::parse(R"({"once":{}})")), DecodingError);
    EXPECT_THROW(decode<GrantScope>(JSONValue::parse(R"({"persistent":null})")), DecodingError);
}

} // namespace
} // namespace tarq
