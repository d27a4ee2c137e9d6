#include "features/code/console/ConsoleView.h"
#include "features/code/tests/EditorTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

namespace Theme = ui::Theme;

struct ConsoleFixture {
    explicit ConsoleFixture(bool policy = false, int capacity = ConsoleBuffer::kCapacity)
        : buffer(capacity), view(buffer, policy) {
        view.resize(640, 320);
        view.show();
    }
    template <class T = QWidget> T* find(const char* name) const {
        return view.findChild<T*>(QString::fromUtf8(name));
    }
    QString shown(const char* name) const {
        auto* label = find<QLabel>(name);
        return label && label->isVisibleTo(&view) ? label->text() : QString();
    }
    QString document() const { return view.textView()->document()->toPlainText(); }

    ConsoleBuffer buffer;
    ConsoleView view;
};

TEST(ConsoleViewTest, EmptyConsoleSaysSoAndDisablesCopyAndClear) {
    ConsoleFixture console;
    EXPECT_EQ(console.shown("code.console.empty"), "Nothing has been printed yet.");
    EXPECT_FALSE(console.find<QToolButton>("code.console.copy")->isEnabled());
    EXPECT_FALSE(console.find<QToolButton>("code.console.clear")->isEnabled());
    EXPECT_FALSE(console.find("code.console.policy"));
    EXPECT_TRUE(console.shown("code.console.dropped").isEmpty());
    ConsoleFixture withPolicy(true);
    EXPECT_TRUE(withPolicy.find("code.console.policy")->isVisibleTo(&withPolicy.view));
}

// Beside the open assistant the console is narrow: the policy note stays
// whole and the search and buttons move below it, all inside the header.
TEST(ConsoleViewTest, ThePolicyNoteIsNeverCut) {
    for (const int width : {320, 420, 560, 900}) {
        ConsoleFixture console(true);
        console.view.resize(width, 320);
        QApplication::processEvents();
        console.view.layout()->activate();
        auto* note = console.find<QLabel>("code.console.policy.text");
        ASSERT_TRUE(note);
        EXPECT_GE(note->width(), note->sizeHint().width()) << width;
        auto* header = console.find("code.console.header");
        for (const char* name : {"code.console.policy", "code.console.searchBox", "code.console.clear"}) {
            auto* part = console.find(name);
            const QRect place(part->mapTo(header, QPoint(0, 0)), part->size());
            EXPECT_TRUE(header->rect().contains(place)) << width << " " << name;
        }
    }
}

// The header keeps to the appearance across live switches both ways.
TEST(ConsoleViewTest, TheHeaderFollowsAnAppearanceSwitch) {
    ConsoleFixture console(true);
    auto& appearance = ui::AppearanceState::shared();
    const ui::Appearance before = appearance.appearance();
    for (const ui::Appearance shown : {ui::Appearance::dark, ui::Appearance::light, ui::Appearance::dark}) {
        appearance.setAppearance(shown);
        EXPECT_EQ(console.find("code.console.header")->palette().color(QPalette::Window),
                  Theme::surface().current())
            << (shown == ui::Appearance::dark ? "dark" : "light");
    }
    appearance.setAppearance(before);
}

TEST(ConsoleViewTest, LinesCarryTheirColoursAndTagsStayOutOfTheText) {
    ConsoleFixture console;
    console.buffer.append(QStringLiteral("plain \x1b[1;91mbold red\x1b[0m\n"), ConsoleStream::stdout);
    console.buffer.append(QStringLiteral("broken\n"), ConsoleStream::stderr);
    console.buffer.note(QStringLiteral("Started"), ConsoleStream::status);
    EXPECT_EQ(console.document(), "plain bold red\nbroken\nStarted");
    const QTextBlock first = console.view.textView()->document()->begin();
    EXPECT_EQ(first.userState(), static_cast<int>(ConsoleStream::stdout));
    QList<QTextLayout::FormatRange> formats = first.textFormats();
    ASSERT_EQ(formats.size(), 2);
    EXPECT_EQ(formats[0].format.foreground().color(), Theme::text().current());
    EXPECT_FALSE(formats[0].format.font().bold());
    EXPECT_EQ(formats[1].format.foreground().color(), Theme::danger().current());
    EXPECT_TRUE(formats[1].format.font().bold());
    const QTextBlock second = first.next();
    EXPECT_EQ(second.textFormats()[0].format.foreground().color(), Theme::danger().current());
    EXPECT_EQ(second.next().textFormats()[0].format.foreground().color(),
              Theme::violet().current());
    EXPECT_EQ(console.shown("code.console.empty"), QString());
}

TEST(ConsoleViewTest, SpanColoursFollowThePaletteModuloEight) {
    struct Case {
        ConsoleStream stream;
        std::optional<int> color;
        const ui::ThemeColor& expected;
    };
    const std::vector<Case> cases{
        {ConsoleStream::stdout, 9, Theme::danger()},   {ConsoleStream::stdout, 7, Theme::text()},
        {ConsoleStream::stdout, 15, Theme::text()},    {ConsoleStream::stdout, 0, Theme::textTertiary()},
        {ConsoleStream::stdout, 8, Theme::textTertiary()}, {ConsoleStream::stdout, 6, Theme::blue()},
        {ConsoleStream::stderr, {}, Theme::danger()},  {ConsoleStream::info, {}, Theme::textSecondary()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(&consoleSpanColor(c.stream, c.color), &c.expected)
            << consoleStreamID(c.stream).toStdString() << " " << c.color.value_or(-1);
}

TEST(ConsoleViewTest, SearchFiltersByTextNeverByTagAndCopyTakesOnlyMatches) {
    ConsoleFixture console;
    console.buffer.append(QStringLiteral("all good\nan Error here\n\nspaced out\n"),
                          ConsoleStream::stdout);
    console.buffer.append(QStringLiteral("quiet\n"), ConsoleStream::stderr);
    auto* search = console.find<QLineEdit>("code.console.search");
    search->setText("ERR");
    EXPECT_EQ(console.document(), "an Error here");
    EXPECT_EQ(console.shown("code.console.count"), "1 matching line");
    search->setText(" ");
    EXPECT_EQ(console.document(), "all good\nan Error here\nspaced out");
    QTest::mouseClick(console.find<QToolButton>("code.console.copy"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "all good\nan Error here\nspaced out");
    // New lines arrive filtered.
    console.buffer.append(QStringLiteral("no\nyes it is\n"), ConsoleStream::stdout);
    EXPECT_EQ(console.document(), "all good\nan Error here\nspaced out\nyes it is");

    search->setText("nothing like it");
    EXPECT_EQ(console.shown("code.console.empty"), "No line matches the search.");
    EXPECT_EQ(console.shown("code.console.count"), "0 matching lines");
    EXPECT_FALSE(console.find<QToolButton>("code.console.copy")->isEnabled());
    EXPECT_TRUE(console.find<QToolButton>("code.console.clear")->isEnabled());

    search->clear();
    QTest::mouseClick(console.find<QToolButton>("code.console.copy"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(),
              "all good\nan Error here\n\nspaced out\nquiet\nno\nyes it is");
}

TEST(ConsoleViewTest, ShowsDroppedLinesAndClearsWhileSearching) {
    ConsoleFixture console;
    QString chunk;
    for (int i = 0; i <= ConsoleBuffer::kCapacity; ++i)
        chunk += QStringLiteral("line %1\n").arg(i);
    console.buffer.append(chunk, ConsoleStream::stdout);
    EXPECT_EQ(console.shown("code.console.dropped"),
              "Only the last 20,000 lines are kept: 1 earlier line was dropped.");
    EXPECT_EQ(console.view.textView()->document()->blockCount(), 20000);
    EXPECT_EQ(console.view.textView()->document()->begin().text(), "line 1");
    // Lines dropped later leave the top of the text.
    console.buffer.append(QStringLiteral("more\nand more\n"), ConsoleStream::stdout);
    EXPECT_EQ(console.view.textView()->document()->begin().text(), "line 3");
    EXPECT_EQ(console.view.textView()->document()->blockCount(), 20000);

    auto* search = console.find<QLineEdit>("code.console.search");
    search->setText("line 1");
    QTest::mouseClick(console.find<QToolButton>("code.console.clear"), Qt::LeftButton);
    EXPECT_TRUE(console.buffer.lines().empty());
    EXPECT_EQ(search->text(), "line 1");
    EXPECT_TRUE(console.shown("code.console.dropped").isEmpty());
    EXPECT_EQ(console.shown("code.console.empty"), "No line matches the search.");
}

TEST(ConsoleViewTest, AppendKeepsTheReadersSelection) {
    ConsoleFixture console;
    console.buffer.append(QStringLiteral("first line\n"), ConsoleStream::stdout);
    QTextCursor cursor(console.view.textView()->document());
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    console.view.textView()->setTextCursor(cursor);
    console.buffer.append(QStringLiteral("second\n"), ConsoleStream::stdout);
    EXPECT_EQ(console.view.textView()->textCursor().selectedText(), "first");
}

TEST(ConsoleViewTest, FollowHoldsTheTailUntilTheReaderScrollsUp) {
    ConsoleFixture console;
    QScrollBar* bar = console.view.textView()->verticalScrollBar();
    const auto print = [&](int from, int count) {
        QString chunk;
        for (int i = from; i < from + count; ++i)
            chunk += QStringLiteral("output %1\n").arg(i);
        console.buffer.append(chunk, ConsoleStream::stdout);
    };
    print(0, 200);
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    print(200, 50);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_FALSE(console.view.autoScroll());
    EXPECT_FALSE(console.find<QToolButton>("code.console.autoscroll")->isChecked());
    const int held = bar->value();
    print(250, 50);
    EXPECT_EQ(bar->value(), held);

    // Switching follow on waits for the next line.
    QTest::mouseClick(console.find<QToolButton>("code.console.autoscroll"), Qt::LeftButton);
    EXPECT_TRUE(console.view.autoScroll());
    EXPECT_EQ(bar->value(), held);
    print(300, 1);
    EXPECT_EQ(bar->value(), bar->maximum());
}

} // namespace
} // namespace tarq::features::code
