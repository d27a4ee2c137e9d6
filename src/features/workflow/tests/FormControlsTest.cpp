#include "features/workflow/inspector/FormControls.h"

#include "ui/ThemedLabel.h"
#include "ui/WholeText.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace tarq::features::workflow::test {
namespace {

// A field inside a shown window beside a second field to move focus to.
struct FieldWindow {
    // Before the window: a field hidden as the window goes still commits.
    std::vector<QString> commits;
    Refusal answer;
    QWidget window;
    QLineEdit* other = new QLineEdit(&window);
    CommitField* field;

    explicit FieldWindow(QString value, CommitField::Options options = {}) {
        options.identifier = "field";
        field = new CommitField(options, std::move(value),
                                [this](const QString& text) {
                                    commits.push_back(text);
                                    return answer;
                                },
                                &window);
        field->move(0, 40);
        field->resize(300, 80);
        window.resize(320, 160);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QLineEdit* line() { return qobject_cast<QLineEdit*>(field->editor()); }
    // The look every themed line of the kit has.
    static QString themedSheet() {
        QLineEdit reference;
        ui::themeTextField(&reference);
        return reference.styleSheet();
    }
    QLabel* errorLabel() { return field->findChild<QLabel*>("workflow.field.error"); }
    // True once the field's editor has the focus: callers assert it.
    [[nodiscard]] bool focusIn() {
        line()->setFocus();
        return QTest::qWaitFor([&] { return line()->hasFocus(); }, 60000);
    }
};

TEST(CommitFieldTest, CommitsOnReturnAndOnLeavingNeverWhileTyping) {
    FieldWindow form("daily");
    EXPECT_EQ(form.line()->styleSheet(), FieldWindow::themedSheet()) << "a new field looks as every themed one";
    ASSERT_TRUE(form.focusIn());
    QTest::keyClick(form.line(), Qt::Key_End);
    QTest::keyClicks(form.line(), " report");
    EXPECT_TRUE(form.commits.empty());
    QTest::keyClick(form.line(), Qt::Key_Return);
    EXPECT_EQ(form.commits, std::vector<QString>{"daily report"});
    // The caller applied it: the value comes back.
    form.field->setValue("daily report");
    form.other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.other->hasFocus(); }, 60000));
    EXPECT_EQ(form.commits.size(), 1u) << "leaving with the value unchanged commits nothing";

    ASSERT_TRUE(form.focusIn());
    QTest::keyClick(form.line(), Qt::Key_End);
    QTest::keyClicks(form.line(), "!");
    form.other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.other->hasFocus(); }, 60000));
    EXPECT_EQ(form.commits, (std::vector<QString>{"daily report", "daily report!"}));
}

TEST(CommitFieldTest, ARefusalKeepsTheTextUntilTheValueChanges) {
    FieldWindow form("7", {{}, "Seconds before the step gives up.", {}, false, false, {}});
    form.answer = QString("Enter a number.");
    ASSERT_TRUE(form.focusIn());
    form.line()->selectAll();
    QTest::keyClicks(form.line(), "seven");
    QTest::keyClick(form.line(), Qt::Key_Return);
    EXPECT_EQ(form.field->text(), "seven");
    EXPECT_EQ(form.field->error(), QString("Enter a number."));
    EXPECT_TRUE(form.line()->property("invalid").toBool()) << "the frame shows the refusal";
    EXPECT_EQ(form.line()->styleSheet(), form.themedSheet()) << "and keeps the theme's look";
    EXPECT_FALSE(form.errorLabel()->isHidden());
    EXPECT_EQ(form.errorLabel()->text(), "Enter a number.");
    const auto help = form.field->findChildren<QLabel*>();
    EXPECT_TRUE(std::ranges::none_of(help, [](QLabel* label) {
        return label->text().startsWith("Seconds") && !label->isHidden();
    })) << "the help line gives way to the error";

    // Return on the unchanged value only clears the error.
    form.line()->setText("7");
    QTest::keyClick(form.line(), Qt::Key_Return);
    EXPECT_EQ(form.commits.size(), 1u);
    EXPECT_FALSE(form.field->error());
    EXPECT_FALSE(form.line()->property("invalid").toBool());
    EXPECT_EQ(form.line()->styleSheet(), form.themedSheet());

    // An outside change replaces typed text and keeps the focus.
    QTest::keyClicks(form.line(), "0");
    form.field->setValue("12");
    EXPECT_EQ(form.field->text(), "12");
    EXPECT_TRUE(form.line()->hasFocus());
}

TEST(CommitFieldTest, HidingWithChangedTextCommitsSilently) {
    FieldWindow form("a");
    form.answer = QString("No.");
    form.line()->setText("b");
    form.field->hide();
    EXPECT_EQ(form.commits, std::vector<QString>{"b"});
}

// Past Qt's default of 32,767 a line edit would cut the value, and leaving
// the field would commit the cut. A value too long to edit in a line is
// shown in part, read-only, and never committed.
TEST(CommitFieldTest, ALongValueIsHeldWholeAndNeverCommittedCut) {
    struct Case {
        const char* label;
        qsizetype length;
        bool editable;
    };
    for (const Case& each :
         {Case{"past Qt's default", 40'000, true},
          Case{"too long to edit in a line", ui::kLongestEditedLine + 1, false}}) {
        QString value;
        for (qsizetype i = 0; value.size() < each.length; ++i)
            value += QString::number(i % 10);
        auto form = std::make_unique<FieldWindow>(value);
        EXPECT_EQ(form->field->text(), value) << each.label;
        EXPECT_EQ(form->line()->isReadOnly(), !each.editable) << each.label;
        if (each.editable)
            EXPECT_EQ(form->line()->text(), value) << each.label;
        else {
            auto* help = form->field->findChild<QLabel*>("workflow.field.help");
            ASSERT_TRUE(help);
            EXPECT_TRUE(help->isVisible() && help->text().contains("more than this field can edit"))
                << each.label;
            EXPECT_EQ(form->line()->accessibleDescription(), help->text());
        }
        ASSERT_TRUE(form->focusIn());
        QTest::keyClick(form->line(), Qt::Key_End);
        form->other->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->other->hasFocus(); }, 60000));
        form->field->commitPending();
        form->field->hide();
        form->window.close();
        EXPECT_TRUE(form->commits.empty()) << each.label;
        // Shorter again, the field edits in place.
        form->field->setValue("short");
        EXPECT_FALSE(form->line()->isReadOnly()) << each.label;
        EXPECT_EQ(form->line()->text(), "short") << each.label;
    }
}

TEST(CommitFieldTest, MultilineReturnSubmitsAndShiftReturnBreaksTheLine) {
    FieldWindow form("", {{}, {}, {}, true, true, {}});
    auto* box = qobject_cast<QPlainTextEdit*>(form.field->editor());
    ASSERT_TRUE(box);
    box->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->hasFocus(); }, 60000));
    const int twoLines = box->height();
    QTest::keyClicks(box, "one");
    QTest::keyClick(box, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(box, "two");
    QTest::keyClick(box, Qt::Key_Return, Qt::AltModifier);
    QTest::keyClicks(box, "three");
    EXPECT_TRUE(form.commits.empty());
    EXPECT_GT(box->height(), twoLines);
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(form.commits, std::vector<QString>{"one\ntwo\nthree"});
}

TEST(NumberFieldTest, ReadsTypedNumbers) {
    struct Case {
        const char* text;
        bool integer;
        std::optional<std::optional<double>> value; // absent: refused
    };
    for (const auto& [text, integer, value] : std::vector<Case>{
             {"", false, std::optional<double>{}},
             {" \t ", true, std::optional<double>{}},
             {"1,5", false, 1.5},
             {" 2,5 ", false, 2.5},
             {"1,000", false, std::nullopt},
             {"1e3", false, 1000.0},
             {"-0.25", false, -0.25},
             {"ten", false, std::nullopt},
             {"inf", false, std::nullopt},
             {"nan", true, std::nullopt},
             {"1e400", false, std::nullopt},
             {"2.5", true, std::nullopt},
             {"3.0", true, 3.0},
             {"9223372036854775808", true, std::nullopt},
             {"-9223372036854775808", true, -9223372036854775808.0},
             {"1e19", true, std::nullopt},
         }) {
        const auto read = NumberField::read(text, integer);
        if (!value) {
            ASSERT_FALSE(read) << text;
            EXPECT_EQ(read.error(), integer ? "Enter a whole number." : "Enter a number.") << text;
            continue;
        }
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(*read, *value) << text;
    }
    EXPECT_EQ(NumberField::textOf(3.0), "3");
    EXPECT_EQ(NumberField::textOf(2.5), "2.5");
    EXPECT_EQ(NumberField::textOf(std::nullopt), "");
}

TEST(NumberFieldTest, ARefusedNumberNeverReachesTheCaller) {
    std::vector<std::optional<double>> commits;
    NumberField field("Most tool calls", 40.0, true, {}, [&](std::optional<double> value) {
        commits.push_back(value);
        return Refusal{};
    });
    auto* line = qobject_cast<QLineEdit*>(field.field().editor());
    EXPECT_EQ(line->placeholderText(), "not set");
    EXPECT_EQ(line->text(), "40");
    line->setText("1.5");
    field.field().apply();
    EXPECT_TRUE(commits.empty());
    EXPECT_EQ(field.field().error(), QString("Enter a whole number."));
    line->setText("");
    field.field().apply();
    EXPECT_EQ(commits, std::vector<std::optional<double>>{std::nullopt});
}

TEST(LinesFieldTest, DropsBlankLinesAndTrims) {
    EXPECT_EQ(LinesField::linesOf("  ~/Reports\t\n\n \t \n~/Notes\n~/Notes\n"),
              (std::vector<std::string>{"~/Reports", "~/Notes", "~/Notes"}));
    EXPECT_TRUE(LinesField::linesOf("").empty());
}

TEST(KeyValueEditorTest, AddsRemovesAndRefusesDuplicates) {
    KeyValueEditor::Values values{{"b", JSONValue(1)}, {"B", JSONValue(2)}, {"a", JSONValue(3)}};
    std::vector<KeyValueEditor::Values> commits;
    Refusal answer;
    KeyValueEditor editor("Inputs", values, "name", [&](const KeyValueEditor::Values& next) {
        commits.push_back(next);
        return answer;
    });
    EXPECT_EQ(KeyValueEditor::sortedNames(values), (std::vector<std::string>{"B", "a", "b"}));

    editor.nameField()->setText("   ");
    EXPECT_FALSE(editor.addButton()->isEnabled());
    editor.nameField()->setText("  fresh\t");
    EXPECT_TRUE(editor.addButton()->isEnabled());
    editor.add();
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].at("fresh"), JSONValue(std::string()));
    EXPECT_TRUE(editor.nameField()->text().isEmpty());

    // "é" composed equals "e" with a combining accent.
    editor.setValues({{"\xC3\xA9t\xC3\xA9", JSONValue(1)}});
    editor.nameField()->setText("e\xCC\x81t\xC3\xA9");
    editor.add();
    EXPECT_EQ(commits.size(), 1u);
    EXPECT_EQ(editor.error().text(), QString("\u201Ce\u0301t\u00E9\u201D already exists."));
    EXPECT_FALSE(editor.nameField()->text().isEmpty());

    // Values are read loosely; a refusal shows under that value.
    editor.setValues({{"n", JSONValue("x")}});
    struct Case {
        const char* typed;
        JSONValue stored;
    };
    for (const auto& [typed, stored] : std::vector<Case>{{"42", JSONValue(42)},
                                                         {"4.0", JSONValue(4)},
                                                         {"true", JSONValue(true)},
                                                         {"hello", JSONValue("hello")},
                                                         {"${{ 1 }}", JSONValue("${{ 1 }}")}}) {
        auto* field = editor.valueField("n");
        ASSERT_TRUE(field);
        qobject_cast<QLineEdit*>(field->editor())->setText(typed);
        field->apply();
        EXPECT_EQ(commits.back().at("n"), stored) << typed;
    }
    answer = QString("Not today.");
    editor.remove("n");
    EXPECT_EQ(editor.error().text(), QString("Not today."));
    EXPECT_EQ(editor.values().size(), 1u);
}

TEST(StepListEditorTest, OffersOnlyUnlistedCandidates) {
    std::vector<std::vector<std::string>> commits;
    StepListEditor editor("Needs", {"a", "c", "a"}, {"c", "b", "a", "d"},
                          [&](const std::vector<std::string>& ids) {
                              commits.push_back(ids);
                              return Refusal{};
                          });
    EXPECT_EQ(editor.available(), (std::vector<std::string>{"b", "d"}));
    editor.add("d");
    EXPECT_EQ(commits.back(), (std::vector<std::string>{"a", "c", "a", "d"}));
    editor.remove("a");
    EXPECT_EQ(commits.back(), std::vector<std::string>{"c"});
    editor.setIDs({"a", "b", "c", "d"}, {"a", "b", "c", "d"});
    const auto actions = editor.findChild<QToolButton*>("workflow.stepList.add")->menu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), "No other step in this list");
    editor.setIDs({}, {"a"});
    EXPECT_TRUE(std::ranges::any_of(editor.findChildren<QLabel*>(),
                                    [](QLabel* label) { return label->text() == "None"; }));
}

TEST(CommitToggleTest, ARefusedFlipSpringsBack) {
    CommitToggle toggle("Notifications", false, [](bool) { return Refusal{"Not allowed."}; });
    toggle.box()->click();
    EXPECT_FALSE(toggle.box()->isChecked());
    EXPECT_EQ(toggle.error().text(), QString("Not allowed."));
}

} // namespace
} // namespace tarq::features::workflow::test
