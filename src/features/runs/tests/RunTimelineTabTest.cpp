#include "features/runs/RunFilterPanel.h"
#include "features/runs/detail/RunTimelineTab.h"
#include "features/runs/detail/ToolEventDetail.h"

#include "features/runs/tests/RunsFixture.h"

#include "ui/RunTimelineModel.h"

#include "services/RunManager.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

namespace tarq::features::runs::test {
namespace {

using Kind = RunEvent::Kind;

TEST(TimelineRulesTest, GroupsChooseKindsAndProgressAndUsageNeverShow) {
    EXPECT_EQ(allowedKinds({}), std::nullopt) << "no group: every kind";
    const std::set<TimelineGroup> all(kTimelineGroups.begin(), kTimelineGroups.end());
    const auto everything = allowedKinds(all);
    for (Kind hidden : {Kind::toolProgress, Kind::usage}) {
        EXPECT_FALSE(timelineShows(hidden, std::nullopt));
        EXPECT_FALSE(timelineShows(hidden, everything));
    }
    // The seven groups cover every other kind, each once.
    std::size_t covered = 0;
    for (TimelineGroup group : kTimelineGroups)
        covered += kinds(group).size();
    EXPECT_EQ(covered, everything->size());
    EXPECT_EQ(everything->size(), 18u);
    const auto errors = allowedKinds({TimelineGroup::errors});
    EXPECT_TRUE(timelineShows(Kind::retry, errors));
    EXPECT_FALSE(timelineShows(Kind::log, errors));

    EXPECT_EQ(timelineEmptyText(false, true), "Loading the timeline");
    EXPECT_EQ(timelineEmptyText(true, false), "No event was recorded for this run.");
    EXPECT_EQ(timelineEmptyText(true, true), "No event of these kinds.");
}

// An agent run notes the emergency stop after the question it took away: the
// row said so far as "Not answered" is said again when the note comes.
TEST(TimelineRulesTest, AnAnswerTheEmergencyStopTookAwaySaysSoOnceItsNoteComes) {
    const auto event = [](std::string id, Kind kind, std::string text) {
        RunEvent made;
        made.id = std::move(id);
        made.runID = "r";
        made.kind = kind;
        made.timestamp = kT0;
        made.text = std::move(text);
        return made;
    };
    std::vector<RunEvent> events{event("given", Kind::approvalResolved, "approveOnce"),
                                 event("cut", Kind::approvalResolved, "unanswered")};
    TimelineRows rows;
    rows.take(events);
    ASSERT_EQ(rows.rowCount(), 2);
    EXPECT_EQ(rows.content(1).text, "Not answered") << "no stop yet";
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    events.push_back(event("ended", Kind::toolFinished, "not approved"));
    events.push_back(event("note", Kind::log, services::RunManager::kEmergencyStopReason));
    rows.take(events);
    ASSERT_EQ(rows.rowCount(), 4);
    EXPECT_EQ(rows.content(0).text, "Allowed once");
    EXPECT_EQ(rows.content(1).text, "Canceled by the emergency stop");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
}

TEST(TimelineRulesTest, OnlyALiveRunFollowsAChangedCount) {
    const auto live = std::optional(sampleRun("r", "R", RunStatus::running, kT0));
    const auto ended = std::optional(sampleRun("r", "R", RunStatus::succeeded, kT0));
    struct Case {
        const char* label;
        std::size_t before, after;
        std::optional<RunRecord> run;
        bool follows;
    };
    const Case cases[] = {
        {"live, grew", 3, 5, live, true},
        {"live, a filter shrank it", 5, 2, live, true},
        {"live, same count", 5, 5, live, false},
        {"finished", 3, 5, ended, false},
        {"record unreadable", 3, 5, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timelineFollows(c.before, c.after, c.run), c.follows) << c.label;
}

class RunTimelineTabTest : public RunsFixture {
protected:
    void add(const std::string& runID, Kind kind, std::string data = "null") {
        RunEvent event;
        event.id = fmt::format("{}-{}", runID, ++m_next);
        event.runID = runID;
        event.kind = kind;
        event.timestamp = kT0.addingSeconds(m_next);
        event.text = fmt::format("event {}", m_next);
        event.data = JSONValue::parse(data);
        store().emit(event);
    }
    std::string lastID(const std::string& runID) const { return fmt::format("{}-{}", runID, m_next); }
    static void waitUpdated(RunTimelineTab& tab, bool refresh) {
        if (!refresh && tab.isLoaded())
            return; // the first load already ended
        QSignalSpy updated(&tab, &RunTimelineTab::updated);
        if (refresh)
            tab.refresh();
        ASSERT_TRUE(updated.wait(30000));
    }
    static std::vector<Kind> shownKinds(RunTimelineTab& tab) {
        std::vector<Kind> shown;
        for (int row = 0; row < tab.rows().rowCount(); ++row)
            shown.push_back(tab.rows().event(row).kind);
        return shown;
    }
    static FilterChip* chip(RunTimelineTab& tab, const char* name) {
        return tab.findChild<FilterChip*>(QStringLiteral("runs.timeline.chip.") + name);
    }
    std::shared_ptr<ui::RunReading> reading() { return std::make_shared<ui::StoreRunReading>(store()); }
    int m_next = 0;
};

TEST_F(RunTimelineTabTest, EmptyTextsFollowTheLoadAndTheFilter) {
    store().writeRun(sampleRun("quiet", "Quiet", RunStatus::succeeded, kT0), kT0);
    RunTimelineTab tab("quiet", reading());
    EXPECT_EQ(tab.emptyText(), "Loading the timeline");
    waitUpdated(tab, false);
    auto* empty = tab.findChild<QLabel*>("runs.timeline.empty");
    EXPECT_EQ(empty->text(), "No event was recorded for this run.");
    chip(tab, "errors")->click();
    EXPECT_EQ(empty->text(), "No event of these kinds.");
    chip(tab, "errors")->click();
    EXPECT_TRUE(chip(tab, "everything")->isChecked()) << "removing the last group shows everything";
    EXPECT_EQ(empty->text(), "No event was recorded for this run.");
}

// In a pane too narrow for every chip, a mouse's wheel over the strip
// brings the last chip into view.
TEST_F(RunTimelineTabTest, TheWheelBringsAChipPastTheEdgeIntoView) {
    store().writeRun(sampleRun("narrow", "Narrow", RunStatus::succeeded, kT0), kT0);
    RunTimelineTab tab("narrow", reading());
    tab.resize(320, 400);
    tab.show();
    waitUpdated(tab, false);
    auto* strip = tab.findChild<QScrollArea*>("runs.timeline.filters");
    ASSERT_NE(strip, nullptr);
    FilterChip* last = chip(tab, "errors");
    const auto inView = [&] {
        const QRect shown(last->mapTo(strip->viewport(), QPoint(0, 0)), last->size());
        return strip->viewport()->rect().contains(shown);
    };
    ASSERT_FALSE(inView()) << "the pane is wide enough for every chip";
    for (int notch = 0; notch < 40 && !inView(); ++notch) {
        const QPointF at(strip->viewport()->rect().center());
        QWheelEvent wheel(at, strip->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(strip->viewport(), &wheel);
    }
    EXPECT_TRUE(inView()) << "the wheel left the strip at "
                          << strip->horizontalScrollBar()->value();
}

TEST_F(RunTimelineTabTest, ChipsFilterInRecordedOrderAndOpenRowsStayOpen) {
    store().writeRun(sampleRun("r", "R", RunStatus::running, kT0), kT0);
    add("r", Kind::userMessage);
    add("r", Kind::toolRequested, R"({"toolID":"fs.read","arguments":{"path":"/tmp/a"}})");
    add("r", Kind::toolProgress);
    add("r", Kind::toolFinished, R"({"toolID":"fs.read","status":"succeeded","durationMs":4})");
    const std::string finished = lastID("r");
    add("r", Kind::usage);
    add("r", Kind::error);
    add("r", Kind::log);
    RunTimelineTab tab("r", reading());
    tab.resize(700, 500);
    waitUpdated(tab, false);
    const std::vector<Kind> listed{Kind::userMessage, Kind::toolRequested, Kind::toolFinished,
                                   Kind::error, Kind::log};
    EXPECT_EQ(shownKinds(tab), listed);
    for (TimelineGroup group : kTimelineGroups)
        tab.toggleGroup(group);
    EXPECT_FALSE(chip(tab, "everything")->isChecked());
    EXPECT_EQ(shownKinds(tab), listed) << "all seven groups still hide progress and usage";
    chip(tab, "everything")->click();
    EXPECT_TRUE(tab.groups().empty());
    chip(tab, "notes")->click();
    chip(tab, "tools")->click();
    EXPECT_EQ(shownKinds(tab), (std::vector<Kind>{Kind::toolRequested, Kind::toolFinished, Kind::log}));

    // A click on the finished call opens it, and only it.
    tab.show();
    const int row = *tab.rows().rowOf(finished);
    const QRect bounds = tab.list().visualRect(tab.rows().index(row));
    QTest::mouseClick(tab.list().viewport(), Qt::LeftButton, {}, bounds.topLeft() + QPoint(30, 6));
    ASSERT_TRUE(tab.rows().isExpanded(finished));
    EXPECT_FALSE(tab.rows().isExpanded(tab.rows().event(row - 1).id)) << "the request opens apart";
    EXPECT_NE(qobject_cast<ToolEventDetail*>(tab.list().indexWidget(tab.rows().index(row))), nullptr);

    add("r", Kind::toolFinished, R"({"toolID":"git.status","status":"failed"})");
    waitUpdated(tab, true);
    EXPECT_EQ(tab.rows().rowCount(), 4);
    EXPECT_NE(tab.list().indexWidget(tab.rows().index(row)), nullptr) << "open as events arrive";
    chip(tab, "everything")->click();
    const int moved = *tab.rows().rowOf(finished);
    EXPECT_NE(moved, row);
    EXPECT_NE(qobject_cast<ToolEventDetail*>(tab.list().indexWidget(tab.rows().index(moved))), nullptr)
        << "open across filter changes";
    QTest::mouseClick(tab.list().viewport(), Qt::LeftButton, {},
                      tab.list().visualRect(tab.rows().index(moved)).topLeft() + QPoint(30, 6));
    EXPECT_FALSE(tab.rows().isExpanded(finished));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tab.list().indexWidget(tab.rows().index(moved)), nullptr);
}

TEST_F(RunTimelineTabTest, ALiveRunFollowsItsEndAndAFinishedOneStaysPut) {
    for (const auto& [id, status] : {std::pair{"live", RunStatus::running},
                                     std::pair{"done", RunStatus::succeeded}}) {
        store().writeRun(sampleRun(id, id, status, kT0), kT0);
        for (int i = 0; i < 60; ++i)
            add(id, Kind::log);
        RunTimelineTab tab(id, reading());
        tab.resize(600, 300);
        tab.show();
        waitUpdated(tab, false);
        QScrollBar* bar = tab.list().verticalScrollBar();
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 60000));
        const bool live = status == RunStatus::running;
        EXPECT_EQ(tab.list().isAtEnd(), live) << id << ": opens at its end only while live";
        bar->setValue(0);
        for (int i = 0; i < 5; ++i)
            add(id, Kind::log);
        waitUpdated(tab, true);
        EXPECT_EQ(tab.rows().rowCount(), 65);
        if (live)
            EXPECT_TRUE(tab.list().isAtEnd()) << "new events scroll a live run";
        else
            EXPECT_EQ(bar->value(), 0) << "a finished run stays where the user left it";
    }
}

TEST_F(RunTimelineTabTest, RendersLoadingEmptyFilteredAndAnOpenCall) {
    store().writeRun(sampleRun("quiet", "Quiet", RunStatus::succeeded, kT0), kT0);
    RunTimelineTab quiet("quiet", reading());
    shoot(quiet, {760, 360}, "run-timeline-loading", 0);
    waitUpdated(quiet, false);
    shoot(quiet, {760, 360}, "run-timeline-empty");
    chip(quiet, "errors")->click();
    shoot(quiet, {760, 360}, "run-timeline-filtered-empty");

    store().writeRun(sampleRun("busy", "Busy", RunStatus::succeeded, kT0), kT0);
    add("busy", Kind::userMessage);
    add("busy", Kind::assistantText);
    const std::string path = (dir / "report.md").string();
    add("busy", Kind::toolRequested,
        fmt::format(R"({{"toolID":"fs.write","arguments":{{"path":"{}","text":"{}"}}}})", path,
                    std::string(1600, 'x')));
    const std::string requested = lastID("busy");
    add("busy", Kind::toolFinished,
        fmt::format(R"({{"toolID":"fs.write","status":"succeeded","durationMs":1500,"tier":1,)"
                    R"("dryRun":true,"summary":"Wrote 1.6 KB","arguments":{{"path":"{0}"}},)"
                    R"("artifacts":["{0}"]}})",
                    path));
    const std::string finished = lastID("busy");
    add("busy", Kind::error);
    add("busy", Kind::log);
    RunTimelineTab busy("busy", reading());
    busy.resize(760, 620);
    waitUpdated(busy, false);
    busy.setExpanded(requested, true);
    busy.setExpanded(finished, true);
    shoot(busy, {760, 620}, "run-timeline-open-call", 0.2);

    // "Show more" grows the row with its details.
    busy.show();
    auto* detail = qobject_cast<ToolEventDetail*>(
        busy.list().indexWidget(busy.rows().index(*busy.rows().rowOf(requested))));
    ASSERT_NE(detail, nullptr);
    QTest::qWait(0);
    const int before = detail->height();
    detail->findChild<QToolButton*>("runs.toolDetail.showMore")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return detail->height() > before; }, 60000));
    EXPECT_EQ(detail->height(), detail->heightForWidth(detail->width()));
}

} // namespace
} // namespace tarq::features::runs::test
