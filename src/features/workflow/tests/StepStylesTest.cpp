#include "features/workflow/StepStyles.h"

#include "ui/Icons.h"

#include "core/Coding.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>

namespace tarq::features::workflow {
namespace {

using tarq::workflow::StepStatus;
using Category = tarq::workflow::WorkflowGraph::Category;
using ui::Appearance;
namespace Theme = ui::Theme;

// The symbol is in the kit's table and its icon file is bundled.
::testing::AssertionResult drawable(const std::string& symbol) {
    if (!ui::Icons::isMapped(symbol)) {
        return ::testing::AssertionFailure() << symbol << " has no icon";
    }
    const QString file = ":/icons/" + ui::Icons::lucideName(symbol) + ".svg";
    if (!QFile::exists(file)) {
        return ::testing::AssertionFailure() << symbol << ": " << file.toStdString() << " missing";
    }
    return ::testing::AssertionSuccess();
}

TEST(StepStylesTest, PaletteColoursHaveALightAndADarkVariant) {
    struct Row {
        const char* label;
        const ui::ThemeColor& color;
        QColor light, dark;
    } rows[] = {
        {"teal", CategoryStyle::teal(), QColor(0x0E, 0x8F, 0x8A), QColor(0x3C, 0xCF, 0xC8)},
        {"amber", CategoryStyle::amber(), QColor(0xB3, 0x6B, 0x00), QColor(0xF2, 0xA9, 0x3B)},
        {"pink", CategoryStyle::pink(), QColor(0xC2, 0x3B, 0x8E), QColor(0xF2, 0x7F, 0xC4)},
        {"slate", CategoryStyle::slate(), QColor(0x5A, 0x64, 0x78), QColor(0x9A, 0xA5, 0xBD)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.color.resolve(Appearance::light), row.light) << row.label;
        EXPECT_EQ(row.color.resolve(Appearance::dark), row.dark) << row.label;
        EXPECT_EQ(row.color.resolve(Appearance::dark).alpha(), 255) << row.label;
    }
}

TEST(StepStylesTest, EveryCategoryHasItsSymbolColourAndLabel) {
    struct Row {
        Category category;
        std::string symbol;
        const ui::ThemeColor& color;
        QString label;
    } rows[] = {
        {Category::trigger, "bolt.fill", CategoryStyle::amber(), "Trigger"},
        {Category::agent, "sparkles", Theme::violet(), "Agent"},
        {Category::tool, "wrench.and.screwdriver.fill", Theme::blue(), "Tool"},
        {Category::logic, "arrow.triangle.branch", CategoryStyle::teal(), "Logic"},
        {Category::parallelism, "rectangle.split.3x1", CategoryStyle::teal(), "Parallel"},
        {Category::data, "cylinder.split.1x2", CategoryStyle::slate(), "Data"},
        {Category::control, "hand.raised.fill", CategoryStyle::pink(), "Control"},
        {Category::output, "square.and.arrow.up", Theme::success(), "Output"},
        {Category::error, "exclamationmark.triangle.fill", Theme::danger(), "Error handler"},
    };
    for (const Row& row : rows) {
        const CategoryStyle style = CategoryStyle::of(row.category);
        EXPECT_EQ(style, (CategoryStyle{row.symbol, row.color, row.label})) << row.symbol;
        EXPECT_TRUE(drawable(style.symbol));
    }
}

TEST(StepStylesTest, KindSymbolsWinOverTheCategoryExceptForErrorHandlers) {
    struct Row {
        std::string kind;
        Category category;
        std::string symbol;
    } rows[] = {
        {"condition", Category::logic, "arrow.triangle.branch"},
        {"switch", Category::logic, "arrow.triangle.swap"},
        {"foreach", Category::parallelism, "repeat"},
        {"loop", Category::logic, "arrow.clockwise"},
        {"transform", Category::data, "function"},
        {"subworkflow", Category::tool, "point.3.connected.trianglepath.dotted"},
        {"set", Category::data, "equal.square"},
        {"verify", Category::control, "checkmark.seal.fill"},
        {"approval", Category::control, "hand.raised.fill"},
        {"delay", Category::control, "timer"},
        {"fail", Category::control, "xmark.octagon.fill"},
        {"notify", Category::output, "bell.fill"},
        {"output", Category::data, "square.and.arrow.up"},
        // No symbol of its own: the category's.
        {"tool", Category::tool, "wrench.and.screwdriver.fill"},
        {"agent", Category::agent, "sparkles"},
        {"parallel", Category::parallelism, "rectangle.split.3x1"},
        {"trigger", Category::trigger, "bolt.fill"},
        {"Condition", Category::data, "cylinder.split.1x2"},
        // The error handler's symbol for any kind in it.
        {"fail", Category::error, "exclamationmark.triangle.fill"},
        {"notify", Category::error, "exclamationmark.triangle.fill"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CategoryStyle::symbolForKind(row.kind, row.category), row.symbol) << row.kind;
        EXPECT_TRUE(drawable(row.symbol));
    }
    EXPECT_EQ(CategoryStyle::symbolForKind("output", Category::data),
              CategoryStyle::of(Category::output).symbol);
}

TEST(StepStylesTest, EveryStepStatusHasItsStyle) {
    struct Row {
        StepStatus status;
        const ui::ThemeColor& color;
        std::string symbol;
        QString label;
        bool isActive;
    } rows[] = {
        {StepStatus::pending, Theme::neutral(), "circle.dotted", "Pending", false},
        {StepStatus::running, Theme::blue(), "play.circle.fill", "Running", true},
        {StepStatus::succeeded, Theme::success(), "checkmark.circle.fill", "Succeeded", false},
        {StepStatus::simulated, Theme::info(), "eye.circle.fill", "Simulated", false},
        {StepStatus::skipped, Theme::neutral(), "arrow.uturn.right.circle", "Skipped", false},
        {StepStatus::failed, Theme::danger(), "xmark.octagon.fill", "Failed", false},
        {StepStatus::timedOut, Theme::danger(), "clock.badge.exclamationmark", "Timed out", false},
        {StepStatus::canceled, Theme::neutral(), "stop.circle.fill", "Canceled", false},
        {StepStatus::notApproved, Theme::warning(), "hand.raised.slash.fill", "Not approved",
         false},
        {StepStatus::blockedPermission, Theme::danger(), "lock.trianglebadge.exclamationmark",
         "Permission missing", false},
        {StepStatus::budgetExceeded, Theme::warning(), "gauge.with.dots.needle.100percent",
         "Budget exceeded", false},
        {StepStatus::recoveryRequired, Theme::warning(), "bandage.fill", "Needs recovery", false},
    };
    ASSERT_EQ(std::size(rows), allCases<StepStatus>().size()) << "one row per status";
    const StepStyle waiting{Theme::violet(), "hand.raised.fill", "Waiting for approval", true};
    for (const Row& row : rows) {
        const StepStyle style = StepStyle::of(row.status, false);
        EXPECT_EQ(style, (StepStyle{row.color, row.symbol, row.label, row.isActive}))
            << enumName(row.status);
        EXPECT_TRUE(drawable(style.symbol));
        // Waiting for approval hides the status, a running step's included.
        EXPECT_EQ(StepStyle::of(row.status, true), waiting) << enumName(row.status);
    }
    EXPECT_TRUE(drawable(waiting.symbol));
}

} // namespace
} // namespace tarq::features::workflow
