#include "ui/StatusStyle.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include "core/Coding.h"

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

TEST(ThemeTest, ResolvesEachVariantAndSharesInfoAndNeutral) {
    EXPECT_EQ(Theme::canvas().resolve(Appearance::light), QColor(244, 244, 247));
    EXPECT_EQ(Theme::canvas().resolve(Appearance::dark), QColor(14, 14, 18));
    EXPECT_EQ(&Theme::info(), &Theme::blue());
    EXPECT_EQ(&Theme::neutral(), &Theme::textTertiary());
    EXPECT_EQ(Theme::neutral().resolve(Appearance::dark), QColor(110, 110, 124));

    struct Row {
        const ThemeColor& color;
        QColor light, dark;
    } rows[] = {
        {Theme::stroke(), QColor(0, 0, 0, 26), QColor(255, 255, 255, 23)},
        {Theme::strokeStrong(), QColor(0, 0, 0, 51), QColor(255, 255, 255, 46)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.color.resolve(Appearance::light).rgb(), row.light.rgb());
        EXPECT_NEAR(row.color.resolve(Appearance::light).alphaF(), row.light.alphaF(), 0.005);
        EXPECT_NEAR(row.color.resolve(Appearance::dark).alphaF(), row.dark.alphaF(), 0.005);
    }
}

TEST(ThemeTest, CurrentColourFollowsTheAppearance) {
    auto& state = AppearanceState::shared();
    state.setAppearance(Appearance::dark);
    EXPECT_EQ(Theme::text().current(), QColor(242, 242, 247));
    state.setAppearance(Appearance::light);
    EXPECT_EQ(Theme::text().current(), QColor(21, 21, 26));
    state.applySetting("dark");
    EXPECT_TRUE(state.isDark());
    state.applySetting("light");
    EXPECT_FALSE(state.isDark());
}

TEST(ThemeTest, SpringIsAbsentWithReduceMotion) {
    EXPECT_FALSE(Theme::spring(true));
    ASSERT_TRUE(Theme::spring(false));
    EXPECT_DOUBLE_EQ(Theme::spring(false)->response, 0.34);
    EXPECT_DOUBLE_EQ(Theme::spring(false)->dampingFraction, 0.82);
}

TEST(StatusStyleTest, OnlyWorkInProgressRunStatusesAreActive) {
    for (RunStatus status : allCases<RunStatus>()) {
        const bool active = status == RunStatus::running || status == RunStatus::recovering ||
                            status == RunStatus::waitingApproval;
        EXPECT_EQ(StatusStyle::of(status).isActive, active) << enumName(status);
        EXPECT_TRUE(Icons::isMapped(StatusStyle::of(status).symbol)) << enumName(status);
    }
    for (ToolStatus status : allCases<ToolStatus>()) {
        EXPECT_FALSE(StatusStyle::of(status).isActive) << enumName(status);
        EXPECT_TRUE(Icons::isMapped(StatusStyle::of(status).symbol)) << enumName(status);
    }
}

TEST(StatusStyleTest, BlockedPermissionReadsDifferentlyForRunsAndTools) {
    const StatusStyle run = StatusStyle::of(RunStatus::blockedPermission);
    const StatusStyle tool = StatusStyle::of(ToolStatus::blockedPermission);
    EXPECT_EQ(run.label, "Blocked by a permission");
    EXPECT_EQ(tool.label, "Linux permission missing");
    EXPECT_EQ(run.symbol, tool.symbol);
    EXPECT_EQ(run.color, tool.color);
}

TEST(StatusStyleTest, TierLabelsUseTheMiddleDot) {
    EXPECT_EQ(tierStyle(ApprovalTier::readOnly).label, QString::fromUtf8("Tier 0 \u00b7 Read-only"));
    EXPECT_EQ(tierStyle(ApprovalTier::highRisk).label, QString::fromUtf8("Tier 3 \u00b7 High-risk"));
    EXPECT_EQ(tierStyle(ApprovalTier::highRisk).color, Theme::danger());
    EXPECT_EQ(tierStyle(ApprovalTier::consequential).symbol, "exclamationmark.triangle");
}

TEST(IconsTest, DrawsKnownSymbolsInTheirColourAndUnknownOnesAsACircle) {
    EXPECT_EQ(Icons::lucideName("checkmark.circle.fill"), "circle-check");
    EXPECT_EQ(Icons::lucideName("no.such.symbol"), "circle");
    const QImage image = Icons::pixmap("checkmark", QColor(255, 0, 0), 24).toImage();
    ASSERT_EQ(image.size(), QSize(24, 24));
    bool sawRed = false;
    for (int y = 0; y < 24 && !sawRed; ++y)
        for (int x = 0; x < 24 && !sawRed; ++x)
            sawRed = image.pixelColor(x, y).red() > 200 && image.pixelColor(x, y).alpha() > 200;
    EXPECT_TRUE(sawRed) << "the icon was drawn in the given colour";
}

} // namespace
} // namespace tarq::ui
