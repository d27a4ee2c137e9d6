#include "features/runs/RunWidgets.h"

#include "features/runs/tests/RunsFixture.h"

#include "ui/Buttons.h"
#include "ui/Format.h"
#include "ui/Card.h"

#include <QApplication>
#include <QLabel>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

namespace tarq::features::runs::test {
namespace {

TEST(RunWidgetsTest, MeterFillAndColoursFollowTheFraction) {
    struct Case {
        const char* label;
        double fraction;
        double fill; // of a 200 px bar
        const ui::ThemeColor* bar;
        const ui::ThemeColor* detail;
    };
    const Case cases[] = {
        {"zero", 0, 0, &ui::Theme::violet(), &ui::Theme::textTertiary()},
        {"a sliver", 0.001, 4, &ui::Theme::violet(), &ui::Theme::textTertiary()},
        {"half", 0.5, 100, &ui::Theme::violet(), &ui::Theme::textTertiary()},
        {"exactly 0.8", 0.8, 160, &ui::Theme::warning(), &ui::Theme::warning()},
        {"exactly 1", 1.0, 200, &ui::Theme::danger(), &ui::Theme::danger()},
        {"beyond 1", 1.7, 200, &ui::Theme::danger(), &ui::Theme::danger()},
        {"negative", -0.5, 0, &ui::Theme::violet(), &ui::Theme::textTertiary()},
        {"not a number", std::nan(""), 0, &ui::Theme::violet(), &ui::Theme::textTertiary()},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(meterFillWidth(200, c.fraction), c.fill) << c.label;
        EXPECT_EQ(meterBarColor(c.fraction), *c.bar) << c.label;
        EXPECT_EQ(meterDetailColor(c.fraction), *c.detail) << c.label;
    }
    LabeledMeter plain("Tokens", "1.2k", 0.3);
    EXPECT_EQ(plain.accessibleName(), "Tokens");
    EXPECT_EQ(plain.accessibleDescription(), "1.2k");
    LabeledMeter detailed("Today", "$4.00", 0.8, QStringLiteral("of $5.00"));
    EXPECT_EQ(detailed.accessibleDescription(), "$4.00, of $5.00");
}

// Too narrow for its title and value side by side, a meter puts the value on
// a row of its own and grows by that row, rather than cut the title short.
TEST(RunWidgetsTest, ANarrowMeterGivesItsValueARowOfItsOwn) {
    LabeledMeter meter("Spent today against your limit", "$0.0050 of $5.00", 0.1);
    const int wideHeight = [&] {
        meter.resize(600, 40);
        return meter.sizeHint().height();
    }();
    EXPECT_FALSE(meter.stacksValue(600));
    const QFontMetrics caption(ui::Theme::Font::caption());
    const int narrow = caption.horizontalAdvance("Spent today against your limit") + 20;
    EXPECT_TRUE(meter.stacksValue(narrow));
    meter.resize(narrow, 40);
    EXPECT_GT(meter.sizeHint().height(), wideHeight);
    EXPECT_FALSE(LabeledMeter("Tokens", "", 0.1).stacksValue(10)) << "no value, nothing to move";
}

TEST(RunWidgetsTest, ElapsedTimeIsLiveOnlyWhileTheRunGoesOn) {
    const Date now = kT0.addingSeconds(100);
    auto running = sampleRun("a", "A", RunStatus::running, kT0.addingSeconds(94));
    auto future = sampleRun("b", "B", RunStatus::running, kT0.addingSeconds(500));
    auto finished = sampleRun("c", "C", RunStatus::succeeded, kT0);
    auto finishedWithoutEnd = finished;
    finishedWithoutEnd.endedAt.reset();
    auto queued = sampleRun("d", "D", RunStatus::queued, kT0);
    queued.startedAt.reset();
    EXPECT_EQ(elapsedText(running, now), "5.0 s");
    EXPECT_TRUE(isElapsedLive(running));
    EXPECT_EQ(elapsedText(future, now), ui::Format::duration(0.0)) << "never below zero";
    EXPECT_EQ(elapsedText(finished, now), ui::Format::duration(94.0));
    EXPECT_FALSE(isElapsedLive(finished));
    EXPECT_EQ(elapsedText(finishedWithoutEnd, now), ui::Format::duration(99.0));
    EXPECT_EQ(elapsedText(queued, now), "Queued");
    EXPECT_FALSE(isElapsedLive(queued));
    auto justQueued = sampleRun("e", "E", RunStatus::queued, kT0.addingSeconds(100));
    EXPECT_EQ(elapsedText(justQueued, now), "Queued") << "a start field set at queueing is no duration";
    auto notStarted = finished;
    notStarted.startedAt.reset();
    EXPECT_EQ(elapsedText(notStarted, now), "\u2014");
}

TEST(RunWidgetsTest, ARunLineShowsACostOnlyWhenItIsWorthShowing) {
    auto run = sampleRun("a", "A", RunStatus::succeeded, kT0);
    EXPECT_EQ(runLineCost(run, true), std::nullopt) << "a complete zero";
    run.usage.costIsComplete = false;
    EXPECT_EQ(runLineCost(run, true), "\u2265 $0.00");
    EXPECT_EQ(runLineCost(run, false), std::nullopt);
    run.usage.costIsComplete = true;
    run.usage.costUSD = 0.5;
    EXPECT_EQ(runLineCost(run, true), "$0.50");
    run.kind = "Workflow";
    EXPECT_TRUE(RunLinePainter::accessibleText(run, true, kT0).contains("Workflow"));
}

// The caption's parts are never cut: at the list's narrowest a part that does
// not fit beside the one before it opens a second line, which the row's
// height makes room for; at a usual width the caption keeps to one line.
TEST(RunWidgetsTest, ARunLineWrapsItsCaptionInsteadOfCuttingIt) {
    auto run = sampleRun("a", "Weekly report 42", RunStatus::succeeded, kT0, "workflow");
    run.endedAt = kT0.addingSeconds(43);
    run.usage.costUSD = 0.0123;
    const Date now = kT0.addingSeconds(3 * 3600);
    for (const int width : {140, 180, 232, 260, 320, 480}) {
        const int height = RunLinePainter::heightFor(width, run, true, now);
        const QRect bounds(0, 0, width, height);
        const auto layout = RunLinePainter::captionLayout(bounds, run, true, now);
        ASSERT_EQ(layout.parts.size(), 3u) << width;
        EXPECT_EQ(layout.parts[2].text, "42.0 s") << width;
        for (const auto& part : layout.parts) {
            EXPECT_LE(part.box.right(), layout.textColumn.right())
                << width << ": " << part.text.toStdString();
            EXPECT_LE(part.box.bottom(), bounds.bottom())
                << width << ": " << part.text.toStdString();
        }
        EXPECT_EQ(height > RunLinePainter::kHeight, layout.lines > 1) << width;
    }
    EXPECT_EQ(RunLinePainter::captionLayout({0, 0, 232, 60}, run, true, now).lines, 2)
        << "the list's width at the window's smallest";
    EXPECT_EQ(RunLinePainter::captionLayout({0, 0, 480, 44}, run, true, now).lines, 1);

    // The row as a widget (the dashboard's) grows with its wrapped caption.
    QWidget holder;
    auto* column = new QVBoxLayout(&holder);
    auto* line = new RunLine(run, true);
    column->addWidget(line);
    column->addStretch(1);
    holder.resize(480, 200);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    EXPECT_EQ(line->height(), RunLinePainter::kHeight);
    holder.resize(200, 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return line->width() < 200; }, 60000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return line->height() ==
                   RunLinePainter::heightFor(line->width(), line->run(), true, Date::now());
        },
        60000))
        << line->height();
    EXPECT_GT(line->height(), RunLinePainter::kHeight);
}

TEST(RunWidgetsTest, CopyButtonCopiesOnEveryPressAndTicksForAWhile) {
    CopyButton button("run-123", "Copy run ID");
    EXPECT_EQ(button.toolTip(), "Copy run ID");
    QApplication::clipboard()->clear();
    button.click();
    EXPECT_EQ(QApplication::clipboard()->text(), "run-123");
    EXPECT_TRUE(button.isCopied());
    QApplication::clipboard()->setText("other");
    button.click();
    EXPECT_EQ(QApplication::clipboard()->text(), "run-123");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !button.isCopied(); }, 60000));
}

TEST(RunWidgetsTest, RowButtonRunsItsActionAndHighlightsOnHover) {
    int pressed = 0;
    RowButton row(new QLabel("Open"), [&] { ++pressed; });
    row.click();
    EXPECT_EQ(pressed, 1);
    EXPECT_FALSE(row.isHovered());
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.isHovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_FALSE(row.isHovered());
}

TEST(RunWidgetsTest, RendersTheWidgetsTogether) {
    QWidget sheet;
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* copy = new CopyButton("run-1a2b3c4d", "Copy run ID");
    column->addWidget(new CardTitle("Usage", "chart.bar", copy));
    auto live = sampleRun("a", "Summarise the inbox and draft replies", RunStatus::running,
                          Date::now().addingSeconds(-75));
    column->addWidget(new RunLine(live, true));
    auto failed = sampleRun("b", "Weekly report: Q3 / 2024", RunStatus::failed,
                            Date::now().addingSeconds(-7200), "workflow");
    failed.usage.costUSD = 0.0421;
    failed.usage.costIsComplete = false;
    column->addWidget(new RunLine(failed, true));
    column->addWidget(new RunLine(sampleRun("c", "Nightly backup", RunStatus::succeeded,
                                            Date::now().addingSeconds(-86400), "backup"),
                                  true));
    column->addWidget(new LabeledMeter("Input tokens", "1.2k", 0.3));
    column->addWidget(new LabeledMeter("Today", "$4.10", 0.82, QStringLiteral("82% of $5.00")));
    column->addWidget(new LabeledMeter("Budget", "$6.00", 1.2, QStringLiteral("Limit reached")));
    column->addWidget(new LabeledMeter("Output tokens", "0", 0.0));
    auto* elapsed = new ElapsedText(failed);
    elapsed->setFont(ui::Theme::Font::monoSmall());
    column->addWidget(new RowButton(elapsed, nullptr));
    column->addStretch(1);
    shoot(sheet, {460, 560}, "runs-widgets");
}

} // namespace
} // namespace tarq::features::runs::test
