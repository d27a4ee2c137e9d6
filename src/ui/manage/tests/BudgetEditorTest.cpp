#include "ui/manage/BudgetEditor.h"
#include "ui/manage/NumberFields.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

TEST(BudgetEditorTest, ClampedForcesEveryFieldIntoItsBounds) {
    struct Case {
        const char* label;
        Budget given;
        Budget clamped;
    };
    const Case cases[] = {
        {"all below", {0, 10, 1000, 0, 0, 1, 0}, {1, 30, 10000, 0.01, 1, 5, 1}},
        {"all above",
         {999, 100000, 9000000, 1000, 5000, 7200, 64},
         {200, 14400, 5000000, 100, 1000, 3600, 16}},
        {"at the bounds", {1, 14400, 10000, 100, 1000, 5, 16}, {1, 14400, 10000, 100, 1000, 5, 16}},
        {"within", Budget::standard(), Budget::standard()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BudgetBounds::clamped(c.given), c.clamped) << c.label;
}

// Types `text` into the field as a person would and leaves it.
void type(QAbstractSpinBox* field, const QString& text) {
    QLineEdit* edit = field->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

struct Editor {
    Editor() : editor("settings.providers.budget") { editor.show(); }
    template <class Field> Field* field(const char* suffix) {
        return editor.findChild<Field*>(QString("settings.providers.budget") + suffix);
    }
    BudgetEditor editor;
};

TEST(BudgetEditorTest, TypedValuesAreClampedIntoTheFieldsRange) {
    Editor e;
    struct Case {
        const char* suffix;
        const char* typed;
        double stored;
        const char* shown;
    };
    const Case cases[] = {
        {".turns", "500", 200, "200"},
        {".turns", "0", 1, "1"},
        {".wall", "5", 30, "30"},
        {".cost", "250", 100, "100"},
        {".cost", "0", 0.01, "0.01"},
        {".cost", "0.25", 0.25, "0.25"},
        {".tokens", "9000000", 5000000, "5000000"},
    };
    for (const auto& c : cases) {
        auto* field =
            e.editor.findChild<QAbstractSpinBox*>(QString("settings.providers.budget") + c.suffix);
        ASSERT_NE(field, nullptr) << c.suffix;
        type(field, c.typed);
        const double value = qobject_cast<QSpinBox*>(field)
                                 ? qobject_cast<QSpinBox*>(field)->value()
                                 : qobject_cast<QDoubleSpinBox*>(field)->value();
        EXPECT_DOUBLE_EQ(value, c.stored) << c.suffix << " " << c.typed;
        EXPECT_EQ(field->text(), c.shown) << c.suffix << " " << c.typed;
    }
    EXPECT_EQ(e.editor.budget().maxTurns, 1);
    EXPECT_DOUBLE_EQ(e.editor.budget().maxCostUSD, 0.25);
    // Text that is no number is not taken.
    auto* turns = e.field<QSpinBox>(".turns");
    turns->setValue(12);
    QTest::keyClicks(turns, "x");
    EXPECT_EQ(turns->value(), 12);
}

TEST(BudgetEditorTest, StepsStopAtTheBoundsAndNumbersShowWithoutNoise) {
    Editor e;
    auto* wall = e.field<QDoubleSpinBox>(".wall");
    wall->setValue(30);
    wall->stepUp();
    EXPECT_EQ(wall->value(), 90);
    wall->setValue(14400);
    wall->stepUp();
    EXPECT_EQ(wall->value(), 14400);
    auto* tokens = e.field<QSpinBox>(".tokens");
    tokens->setValue(400000);
    tokens->stepUp();
    EXPECT_EQ(tokens->text(), "450000") << "steps of 50000, no group separators";
    auto* cost = e.field<QDoubleSpinBox>(".cost");
    cost->setValue(1);
    EXPECT_EQ(cost->text(), "1");
    cost->setValue(0.5);
    EXPECT_EQ(cost->text(), "0.5");
    for (const char* suffix :
         {".turns", ".wall", ".tokens", ".cost", ".toolCalls", ".subprocess", ".concurrency"})
        EXPECT_NE(
            e.editor.findChild<QAbstractSpinBox*>(QString("settings.providers.budget") + suffix),
            nullptr)
            << suffix;
}

TEST(BudgetEditorTest, ShowingABudgetEmitsNothingAndAnEditChangesOnlyItsField) {
    Editor e;
    QSignalSpy changed(&e.editor, &BudgetEditor::budgetChanged);
    const Budget stored{0, 10, 1000, 0, 0, 1, 0}; // out of bounds, as read from an old file
    e.editor.setBudget(stored);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(e.editor.budget(), stored);
    EXPECT_EQ(e.field<QSpinBox>(".turns")->value(), 1) << "shown within the bounds";

    type(e.field<QSpinBox>(".toolCalls"), "40");
    ASSERT_GE(changed.count(), 1);
    Budget expected = stored;
    expected.maxToolCalls = 40;
    EXPECT_EQ(e.editor.budget(), expected);
    EXPECT_EQ(changed.last()[0].value<Budget>(), expected);
}

TEST(BudgetEditorTest, ADecimalCommaLocaleShowsAndReadsCommas) {
    DoubleField cost(0.01, 100, 0.25, 2, "cost");
    cost.setLocale(QLocale(QLocale::German, QLocale::Germany));
    cost.show();
    cost.setValue(0.25);
    EXPECT_EQ(cost.text(), "0,25");
    type(&cost, "1,5");
    EXPECT_DOUBLE_EQ(cost.value(), 1.5);
    EXPECT_EQ(cost.text(), "1,5");
    type(&cost, "2500");
    EXPECT_DOUBLE_EQ(cost.value(), 100);

    IntField tokens(10000, 5000000, 50000, "tokens");
    tokens.setLocale(QLocale(QLocale::German, QLocale::Germany));
    tokens.setValue(5000000);
    EXPECT_EQ(tokens.text(), "5000000");
}

} // namespace
} // namespace tarq::ui
