// The accessibility audit finds what it looks for: small widget trees, each
// with one fault a screen-reader or speech-input user would trip over (or
// none), walked as the tree test walks a screen.
#include "app/tests/AccessibilityAudit.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace tarq::app {
namespace {

using fixtures::AccessibilityFinding;
using Kind = AccessibilityFinding::Kind;

QPushButton* button(const QString& text, const QString& name, QWidget* parent) {
    auto* made = new QPushButton(text, parent);
    made->setAccessibleName(name);
    parent->layout()->addWidget(made);
    return made;
}

QToolButton* toolButton(const QString& text, const QString& name, Qt::ToolButtonStyle style, QWidget* parent) {
    auto* made = new QToolButton(parent);
    made->setText(text);
    made->setAccessibleName(name);
    made->setToolButtonStyle(style);
    parent->layout()->addWidget(made);
    return made;
}

// A named search field with text, so that Qt's clear button shows.
QLineEdit* searchField(QWidget* parent) {
    auto* field = new QLineEdit("report", parent);
    field->setAccessibleName("Search");
    field->setClearButtonEnabled(true);
    parent->layout()->addWidget(field);
    return field;
}

// Two rows of one kind, each with a button named `first` and `second`.
void rows(const QString& first, const QString& second, QWidget* parent) {
    auto* list = new QWidget(parent);
    new QVBoxLayout(list);
    for (const QString& name : {first, second}) {
        auto* row = new QWidget(list);
        row->setObjectName("row");
        new QVBoxLayout(row);
        button("Delete", name, row);
        list->layout()->addWidget(row);
    }
    parent->layout()->addWidget(list);
}

TEST(AccessibilityAuditTest, CatchesWhatItLooksFor) {
    struct Row {
        const char* label;
        std::function<void(QWidget*)> build;
        std::set<Kind> found;
    };
    const std::vector<Row> table{
        {"an unnamed icon button",
         [](QWidget* at) { toolButton({}, {}, Qt::ToolButtonIconOnly, at); },
         {Kind::unnamed}},
        {"an unnamed icon button that takes no focus",
         [](QWidget* at) { toolButton({}, {}, Qt::ToolButtonIconOnly, at)->setFocusPolicy(Qt::NoFocus); },
         {Kind::unnamed}},
        {"a search field's own clear button, unnamed", [](QWidget* at) { searchField(at); }, {Kind::unnamed}},
        {"a search field's clear button, named",
         [](QWidget* at) { searchField(at)->findChild<QAction*>("_q_qlineeditclearaction")->setText("Clear the search"); },
         {}},
        {"an icon button named for what it does",
         [](QWidget* at) { toolButton("Remove", "Remove this check", Qt::ToolButtonIconOnly, at); },
         {}},
        {"a focusable group Tab stops at, with no name",
         [](QWidget* at) {
             auto* group = new QWidget(at);
             group->setFocusPolicy(Qt::StrongFocus);
             group->setMinimumSize(20, 20);
             at->layout()->addWidget(group);
         },
         {Kind::unnamed}},
        {"a focusable group named for what it holds",
         [](QWidget* at) {
             auto* group = new QWidget(at);
             group->setFocusPolicy(Qt::StrongFocus);
             group->setAccessibleName("Repeat every");
             group->setMinimumSize(20, 20);
             at->layout()->addWidget(group);
         },
         {}},
        {"two rows with one name",
         [](QWidget* at) { rows("Delete", "Delete", at); },
         {Kind::repeated}},
        {"two rows named each for itself",
         [](QWidget* at) { rows("Delete Weekly report", "Delete Tidy downloads", at); },
         {}},
        {"an \"&\" on a button", [](QWidget* at) { button("Save & close", {}, at); }, {Kind::misread}},
        {"an \"&\" in a label, which shows and reads it",
         [](QWidget* at) { at->layout()->addWidget(new QLabel("Grants & history", at)); },
         {}},
        {"a doubled \"&\" on a button", [](QWidget* at) { button("Save && close", {}, at); }, {}},
        {"a button announced by its caption",
         [](QWidget* at) { button("Choose…", "Workspace folder", at); },
         {Kind::labelNotInName}},
        {"a button announced by its words and caption",
         [](QWidget* at) { button("Choose…", "Choose workspace folder…", at); },
         {}},
        {"a menu button announced by what it chooses",
         [](QWidget* at) { toolButton("Quick  ▾", "Mode", Qt::ToolButtonTextOnly, at); },
         {Kind::labelNotInName}},
        {"a menu button announced by both",
         [](QWidget* at) { toolButton("Quick  ▾", "Mode: quick", Qt::ToolButtonTextOnly, at); },
         {}},
        {"an elided title announced whole",
         [](QWidget* at) { toolButton("Weekly…report  ▾", "Weekly status report", Qt::ToolButtonTextOnly, at); },
         {}},
        {"a count announced stale",
         [](QWidget* at) { toolButton("Problems (1)", "Problems (0)", Qt::ToolButtonTextOnly, at); },
         {Kind::labelNotInName}},
        {"a tab announced otherwise than shown",
         [](QWidget* at) {
             auto* tabs = new QTabBar(at);
             tabs->addTab("Problems (1)");
             tabs->setAccessibleTabName(0, "Problems (0)");
             at->layout()->addWidget(tabs);
         },
         {Kind::labelNotInName}},
    };
    for (const auto& row : table) {
        QWidget window;
        new QVBoxLayout(&window);
        row.build(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << row.label;
        std::set<Kind> found;
        std::string said;
        for (const auto& finding : fixtures::auditAccessibility(window)) {
            found.insert(finding.kind);
            said += std::string(" ") + fixtures::rawValue(finding.kind) + ": " + finding.detail.toStdString();
        }
        EXPECT_EQ(found, row.found) << row.label << ";" << said;
    }
}

} // namespace
} // namespace tarq::app
