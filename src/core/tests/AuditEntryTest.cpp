#include "core/AuditEntry.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <string>

namespace tarq {
namespace {

AuditEntry minimalEntry() {
    return {
        .id = "1A2B3C4D-0000-4000-8000-00000000000A",
        .timestamp = Date::fromUnixMilliseconds(1700000000125),
        .kind = AuditEntry::Kind::grantRevoked,
        .detail = "Revoked 2 grants of run run-1.",
        .data = JSONValue::object({{"grantIDs", JSONValue::array({"g1", "g2"})}}),
    };
}

TEST(AuditEntryTest, LayoutWithoutRunToolAndTier) {
    const AuditEntry entry = minimalEntry();
    // The audit file's date form: milliseconds since 1970.
    const JSONValue json = encode(entry, DateForm::unixMilliseconds);
    EXPECT_EQ(JSONValue::parse(json.serialized()), JSONValue::parse(R"({
        "id": "1A2B3C4D-0000-4000-8000-00000000000A",
        "timestamp": 1700000000125,
        "kind": "grantRevoked",
        "detail": "Revoked 2 grants of run run-1.",
        "data": {"grantIDs": ["g1", "g2"]}
    })"));
    const AuditEntry decoded = decode<AuditEntry>(json, DateForm::unixMilliseconds);
    EXPECT_EQ(decoded, entry);
    EXPECT_EQ(decoded.runID, std::nullopt);
    EXPECT_EQ(decoded.tier, std::nullopt);
    // Stored records elsewhere use seconds since 2001.
    EXPECT_EQ(*encode(entry).find("timestamp"), JSONValue(entry.timestamp.referenceSeconds()));
}

TEST(AuditEntryTest, OptionalMembersAndKinds) {
    AuditEntry entry = minimalEntry();
    entry.kind = AuditEntry::Kind::toolExecuted;
    entry.runID = "run-1";
    entry.toolID = "files.read";
    entry.tier = ApprovalTier::highRisk;
    const JSONValue json = encode(entry);
    EXPECT_EQ(*json.find("runID"), JSONValue("run-1"));
    EXPECT_EQ(*json.find("toolID"), JSONValue("files.read"));
    EXPECT_EQ(*json.find("tier"), JSONValue(3));
    EXPECT_EQ(*json.find("kind"), JSONValue("toolExecuted"));
    EXPECT_EQ(decode<AuditEntry>(json), entry);

    JSONValue nullTier = json;
    nullTier.set("tier", nullptr);
    EXPECT_EQ(decode<AuditEntry>(nullTier).tier, std::nullopt);

    const std::pair<const char*, JSONValue> failures[] = {
        {"kind", "toolallowed"}, {"kind", "TOOL_ALLOWED"}, {"kind", 0}, {"tier", 4}, {"tier", -1},
        {"detail", nullptr},
    };
    for (const auto& [member, value] : failures) {
        JSONValue bad = json;
        bad.set(member, value);
        EXPECT_THROW(decode<AuditEntry>(bad), DecodingError) << member << " " << value.serialized();
    }
    JSONValue noData = json;
    noData.remove("data");
    EXPECT_THROW(decode<AuditEntry>(noData), DecodingError);

    EXPECT_EQ(enumFromName<AuditEntry::Kind>("policyViolation"), AuditEntry::Kind::policyViolation);
    EXPECT_EQ(enumFromName<AuditEntry::Kind>("toolallowed"), std::nullopt);
    EXPECT_EQ(enumName(AuditEntry::Kind::toolAllowed), "toolAllowed");
    EXPECT_EQ(allCases<AuditEntry::Kind>().size(), 14u);
}

TEST(AuditEntryTest, EqualityCoversData) {
    AuditEntry other = minimalEntry();
    other.data = JSONValue::object({{"grantIDs", JSONValue::array({"g1"})}});
    EXPECT_NE(other, minimalEntry());
    EXPECT_EQ(minimalEntry(), minimalEntry());
}

} // namespace
} // namespace tarq
