#include "ui/manage/CodeBlock.h"
#include "ui/manage/ColumnScroll.h"
#include "ui/manage/FoldingRow.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/ManagePage.h"
#include "ui/manage/ManageTabBar.h"
#include "ui/manage/SettingRow.h"
#include "ui/tests/WindowActivation.h"

#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

std::vector<TabItem> permissionTabs() {
    return {{"desktop", "Linux permissions", "lock.shield", std::nullopt},
            {"grants", "Grants", "key", 3},
            {"approval", "Approval", "hand.raised", std::nullopt},
            {"audit", "Audit", "list.bullet", 0}};
}

TEST(ManageWidgetsTest, TabBarSelectsByValueAndNamesEachTab) {
    ManageTabBar bar(permissionTabs(), "permissions");
    bar.resize(800, bar.sizeHint().height());
    bar.show();
    QSignalSpy chosen(&bar, &ManageTabBar::tabChosen);
    bar.setCurrentValue("nothing");
    for (const auto& item : permissionTabs()) {
        auto* tab = bar.findChild<ManageTab*>("permissions.tab." + item.value);
        ASSERT_NE(tab, nullptr) << item.value.toStdString();
        EXPECT_FALSE(tab->isChecked()) << "a selection of no tab selects none";
    }
    auto* grants = bar.findChild<ManageTab*>("permissions.tab.grants");
    QTest::mouseClick(grants, Qt::LeftButton);
    EXPECT_EQ(bar.currentValue(), "grants");
    EXPECT_TRUE(grants->isChecked());
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].toString(), "grants");

    // A count of 0 has its badge; no count has none.
    auto* audit = bar.tab("audit");
    const int withZero = audit->sizeHint().width();
    bar.setCount("audit", std::nullopt);
    EXPECT_LT(audit->sizeHint().width(), withZero);
    bar.setCount("audit", 0);
    EXPECT_EQ(audit->sizeHint().width(), withZero);
}

// A click on a tab while another tab has the keyboard's focus moves the focus
// to it, so that one tab shows both the choice and the focus; a click from
// elsewhere leaves the focus where it is, as tabs take it by Tab only.
TEST(ManageWidgetsTest, AClickedTabTakesTheFocusFromTheTabThatHadIt) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* bar = new ManageTabBar(permissionTabs(), "permissions", &window);
    column->addWidget(field);
    column->addWidget(bar);
    window.resize(800, 200);
    window.show();
    ASSERT_TRUE(test::activate(window));
    auto* first = bar->tab("desktop");
    auto* grants = bar->tab("grants");
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(first->hasFocus());
    QTest::mouseClick(grants, Qt::LeftButton);
    EXPECT_TRUE(grants->hasFocus()) << "the focus stayed on the tab before";
    field->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(bar->tab("audit"), Qt::LeftButton);
    EXPECT_TRUE(field->hasFocus()) << "a click on a tab took the focus from the field";
}

TEST(ManageWidgetsTest, TabsThatDoNotFitScrollSidewaysOnOneLine) {
    ManageTabBar bar(permissionTabs(), "permissions");
    const int oneLine = bar.sizeHint().height();
    bar.resize(220, oneLine);
    bar.show();
    EXPECT_EQ(bar.height(), oneLine);
    EXPECT_GT(bar.horizontalScrollBar()->maximum(), 0);
    const int firstTop = bar.tab("desktop")->y();
    EXPECT_EQ(bar.tab("audit")->y(), firstTop) << "never wraps";
    QTest::mouseClick(bar.tab("audit"), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(bar.currentValue(), "audit");
}

// Tabs too wide with their symbols go without them where that makes them fit
// whole, and take their symbols back with the room.
TEST(ManageWidgetsTest, TabsDropTheirSymbolsWhereThatMakesThemFit) {
    ManageTabBar bar(permissionTabs(), "permissions");
    const int full = bar.sizeHint().width();
    bar.resize(full, bar.sizeHint().height());
    bar.show();
    EXPECT_FALSE(bar.tab("desktop")->isCompact());
    bar.resize(full - 40, bar.sizeHint().height());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (const auto& item : permissionTabs())
        EXPECT_TRUE(bar.tab(item.value)->isCompact()) << item.value.toStdString();
    EXPECT_EQ(bar.horizontalScrollBar()->maximum(), 0) << "every tab whole";
    const QWidget* last = bar.tab("audit");
    EXPECT_LE(last->geometry().right() + 1, bar.viewport()->width());
    bar.resize(full, bar.sizeHint().height());
    EXPECT_FALSE(bar.tab("desktop")->isCompact());

    // A count that comes after makes them too wide: they drop their symbols too.
    bar.setCount("approval", 12345);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_TRUE(bar.tab("desktop")->isCompact());
    EXPECT_EQ(bar.horizontalScrollBar()->maximum(), 0);
    EXPECT_LE(bar.tab("audit")->geometry().right() + 1, bar.viewport()->width());
}

TEST(ManageWidgetsTest, APageKeepsItsColumnAtTheLeftAndAtMost1180Wide) {
    for (const int width : {700, 1600}) {
        ManagePage page;
        page.addWidget(new QPushButton("A control"));
        page.resize(width, 400);
        page.show();
        QTest::qWait(0);
        EXPECT_EQ(page.content()->x(), 0) << width;
        EXPECT_EQ(page.content()->width(), std::min(width, ManagePage::kMaximumWidth)) << width;
    }
}

TEST(ManageWidgetsTest, ASettingRowStacksItsControlWhenBothDoNotFit) {
    auto* control = new QPushButton("Choose a folder…");
    SettingRow row("Default workspace",
                   "Agents start in this folder unless a run names another one.", control);
    row.show();
    const int wide = 900;
    const int narrow = 260;
    EXPECT_FALSE(row.stacksAt(wide));
    EXPECT_TRUE(row.stacksAt(narrow));
    EXPECT_GT(row.heightForWidth(narrow), row.heightForWidth(wide));

    row.resize(wide, row.heightForWidth(wide));
    EXPECT_EQ(control->geometry().right() + 1, wide) << "at the trailing edge";
    EXPECT_EQ(row.findChild<QLabel*>("settingRow.title")->x(), 0);

    row.resize(narrow, row.heightForWidth(narrow));
    const QLabel* detail = row.findChild<QLabel*>("settingRow.detail");
    EXPECT_EQ(control->x(), 0);
    EXPECT_GE(control->y(), detail->geometry().bottom() + 1);
    EXPECT_LE(control->geometry().bottom() + 1, row.height()) << "nothing cut";
    EXPECT_LE(detail->width(), SettingRow::kDetailWidth);
}

TEST(ManageWidgetsTest, AFoldingRowStacksItsItemsWhenTheirLeastWidthsDoNotFit) {
    QWidget holder;
    auto* row = new FoldingRow(16, 12);
    holder.setLayout(row);
    auto* name = new QLineEdit;
    name->setMinimumWidth(180);
    name->setMaximumWidth(280);
    auto* role = new QPushButton("A role");
    role->setFixedWidth(180);
    // A wrapped text beside them: its height follows the width it gets.
    auto* words = new QLabel("Words that wrap onto more lines the narrower they stand in the row");
    words->setWordWrap(true);
    words->setMinimumWidth(100);
    row->addWidget(name, 1);
    row->addWidget(role);
    row->addWidget(words);
    holder.show();
    const int least = 180 + 16 + 180 + 16 + 100;
    EXPECT_TRUE(row->fitsOneRow(least));
    EXPECT_FALSE(row->fitsOneRow(least - 1));
    EXPECT_EQ(holder.minimumSizeHint().width(), 180) << "the widest item alone";

    holder.resize(900, row->heightForWidth(900));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Side by side, each on the middle of the row.
    const int rowHeight = row->heightForWidth(900);
    for (QWidget* item : std::initializer_list<QWidget*>{name, role, words})
        EXPECT_EQ(item->y(), (rowHeight - item->height()) / 2) << item->metaObject()->className();
    EXPECT_EQ(role->x(), name->geometry().right() + 1 + 16);
    EXPECT_EQ(words->x(), role->geometry().right() + 1 + 16);
    EXPECT_LE(name->width(), 280);
    EXPECT_GE(words->height(), words->heightForWidth(words->width()));

    holder.resize(300, row->heightForWidth(300));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(name->x(), 0);
    EXPECT_EQ(role->x(), 0);
    EXPECT_EQ(words->x(), 0);
    EXPECT_EQ(name->width(), 280) << "a stretching item as wide as it may be";
    EXPECT_EQ(role->width(), 180);
    EXPECT_EQ(words->width(), std::min(words->sizeHint().width(), 300))
        << "at its size hint, at most the row's width";
    EXPECT_EQ(role->y(), name->geometry().bottom() + 1 + 12);
    EXPECT_EQ(words->y(), role->geometry().bottom() + 1 + 12);
    EXPECT_GE(words->height(), words->heightForWidth(300)) << "nothing cut";
    EXPECT_EQ(holder.height(), words->geometry().bottom() + 1);

    // A hidden item takes no room.
    words->hide();
    EXPECT_TRUE(row->fitsOneRow(least - 100 - 16));
}

TEST(ManageWidgetsTest, AColumnScrollAsksForItsContentsLeastWidth) {
    QWidget holder;
    auto* side = new QHBoxLayout(&holder);
    auto* other = new QPushButton("Beside");
    other->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* scroll = new ColumnScroll;
    side->addWidget(other, 1);
    side->addWidget(scroll);
    auto* content = new QWidget;
    auto* column = new QHBoxLayout(content);
    auto* wide = new QPushButton("Wide");
    wide->setMinimumWidth(300);
    column->addWidget(wide);
    scroll->setWidget(content);
    holder.resize(500, 200);
    holder.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_GE(scroll->viewport()->width(), content->minimumSizeHint().width());
    EXPECT_LE(content->width(), scroll->viewport()->width()) << "nothing scrolls sideways";

    // A content that comes to need more is asked again.
    wide->setMinimumWidth(360);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_LE(content->width(), scroll->viewport()->width());
    EXPECT_GE(scroll->minimumSizeHint().width(), 360);
}

TEST(ManageWidgetsTest, ALongStatePillStaysOnOneLineAndShrinks) {
    StatePill pill("Cannot be checked here on this desktop session", "minus.circle.fill",
                   Theme::neutral());
    EXPECT_LT(pill.minimumSizeHint().width(), pill.sizeHint().width());
    EXPECT_EQ(pill.minimumSizeHint().height(), pill.sizeHint().height());
    EXPECT_EQ(pill.sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
    EXPECT_EQ(pill.accessibleName(), "Cannot be checked here on this desktop session");
}

TEST(ManageWidgetsTest, ABusyLabelShowsItsSpinnerInPlaceOfItsSymbol) {
    BusyLabel label("Test connection", "bolt");
    label.show();
    EXPECT_TRUE(label.showsSymbol());
    EXPECT_FALSE(label.showsSpinner());
    label.setBusy(true);
    EXPECT_FALSE(label.showsSymbol());
    EXPECT_TRUE(label.showsSpinner());
    EXPECT_EQ(label.findChild<QLabel*>("busy.title")->text(), "Test connection");
    label.setBusy(false);
    EXPECT_TRUE(label.showsSymbol());

    BusyLabel plain("Save");
    plain.show();
    EXPECT_FALSE(plain.showsSymbol());
    EXPECT_FALSE(plain.showsSpinner());
}

TEST(ManageWidgetsTest, ACodeBlockNeverWrapsAndNeverGrowsBeyondItsHeight) {
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QString("line %1 ").arg(i) + QString(120, 'x');
    CodeBlock block(lines.join('\n'), 180);
    block.resize(400, block.sizeHint().height());
    block.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&block));
    EXPECT_LE(block.sizeHint().height(), 180);
    EXPECT_LE(block.height(), 180);
    EXPECT_GT(block.verticalScrollBar()->maximum(), 0);
    EXPECT_GT(block.horizontalScrollBar()->maximum(), 0) << "long lines scroll sideways";
    EXPECT_EQ(block.lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(block.isReadOnly());

    CodeBlock shortBlock("one line", 180);
    EXPECT_LT(shortBlock.sizeHint().height(), 80) << "as tall as its text";
    CodeBlock twoLines("first line\nsecond line", 180);
    twoLines.resize(400, twoLines.sizeHint().height());
    twoLines.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&twoLines));
    EXPECT_FALSE(twoLines.verticalScrollBar()->isVisible()) << "two lines that fit do not scroll";
    EXPECT_FALSE(twoLines.horizontalScrollBar()->isVisible());
    EXPECT_TRUE(block.verticalScrollBar()->isVisible()) << "two hundred lines do";

    CodeEditor editor(120);
    QSignalSpy changed(&editor, &QPlainTextEdit::textChanged);
    editor.show();
    QTest::keyClicks(&editor, "abc");
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(QFontInfo(editor.font()).fixedPitch());
    EXPECT_GE(editor.minimumHeight(), 120);
    EXPECT_TRUE(editor.inputMethodHints().testFlag(Qt::ImhNoPredictiveText));
}

} // namespace
} // namespace tarq::ui
