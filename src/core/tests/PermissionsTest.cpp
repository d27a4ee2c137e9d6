#include "core/Permissions.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

namespace tarq {
namespace {

TEST(PermissionsTest, OrdersSideEffectsAndTiers) {
    EXPECT_LT(SideEffect::write, SideEffect::external);
    EXPECT_GT(SideEffect::privileged, SideEffect::destructive);
    EXPECT_LT(ApprovalTier::readOnly, ApprovalTier::highRisk);
    EXPECT_EQ(allCases<SideEffect>().front(), SideEffect::read);
    EXPECT_EQ(allCases<DesktopPermission>().size(), 5u);
}

TEST(PermissionsTest, TiersFromIntegersAndLabels) {
    EXPECT_EQ(approvalTier(2), ApprovalTier::consequential);
    EXPECT_EQ(approvalTier(4), std::nullopt);
    EXPECT_EQ(approvalTier(-1), std::nullopt);
    EXPECT_EQ(label(ApprovalTier::reversibleWrite), "Tier 1 \u00B7 Reversible write");
    EXPECT_EQ(encode(ApprovalTier::highRisk), JSONValue(3));
    EXPECT_THROW(decode<ApprovalTier>(JSONValue(4)), DecodingError);
}

TEST(PermissionsTest, StringFormsAreExact) {
    EXPECT_EQ(enumFromName<DesktopPermission>("screenRecording"), DesktopPermission::screenRecording);
    EXPECT_EQ(enumFromName<DesktopPermission>("ScreenRecording"), std::nullopt);
    EXPECT_EQ(encode(ExecutionMode::autonomous), JSONValue("autonomous"));
    EXPECT_EQ(decode<SideEffect>(JSONValue("destructive")), SideEffect::destructive);
    EXPECT_THROW(decode<SideEffect>(JSONValue("Destructive")), DecodingError);
}

} // namespace
} // namespace tarq
