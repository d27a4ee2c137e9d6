#include "ui/Badges.h"
#include "ui/RunEventList.h"
#include "ui/RunEventRow.h"
#include "ui/RunTimelineModel.h"

#include "ui/tests/FocusedRows.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WindowActivation.h"

#include "persistence/TARQStore.h"

#include "core/UUID.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace tarq::ui {
namespace {

using Kind = RunEvent::Kind;

RunEvent event(const std::string& runID, Kind kind, std::string text = {}, JSONValue data = {}) {
    RunEvent e;
    e.id = randomUUIDString();
    e.runID = runID;
    e.timestamp = Date::fromReferenceSeconds(800'000'000);
    e.kind = kind;
    e.text = std::move(text);
    e.data = std::move(data);
    return e;
}

RunRecord record(const std::string& id, RunStatus status) {
    RunRecord run;
    run.id = id;
    run.kind = "agent";
    run.title = "Tidy the downloads";
    run.trigger = "manual";
    run.status = status;
    return run;
}

// The real store, with every read counted and failures switched on at will.
class CountingStore : public RunReading {
public:
    CountingStore() : store(persistence::TARQStore::inMemory()), reading(*store) {}
    std::optional<RunRecord> run(const std::string& id) override {
        if (failRun)
            throw std::runtime_error("disk I/O error");
        return reading.run(id);
    }
    std::vector<RunEvent> events(const std::string& runID, std::int64_t afterSeq, int limit) override {
        std::lock_guard lock(mutex);
        afterSeqs.push_back(afterSeq);
        if (failEvents)
            throw std::runtime_error("disk I/O error");
        return reading.events(runID, afterSeq, limit);
    }
    void add(const std::string& runID, int count, Kind kind = Kind::log) {
        for (int i = 0; i < count; ++i)
            store->emit(event(runID, kind, "line " + std::to_string(i)));
    }
    std::vector<std::int64_t> reads() {
        std::lock_guard lock(mutex);
        return afterSeqs;
    }

    std::unique_ptr<persistence::TARQStore> store;
    StoreRunReading reading;
    std::mutex mutex;
    std::vector<std::int64_t> afterSeqs;
    std::atomic<bool> failRun = false, failEvents = false;
};

void refreshAndWait(RunTimelineModel& model) {
    QSignalSpy done(&model, &RunTimelineModel::refreshed);
    model.refresh();
    ASSERT_TRUE(done.wait(60000));
}

TEST(RunTimelineModelTest, ReadsInPagesThenOnlyWhatIsNew) {
    struct Row {
        int stored;
        std::vector<std::int64_t> reads;
    } rows[] = {{1234, {0, 500, 1000}}, {1000, {0, 500, 1000}}, {0, {0}}};
    for (const Row& row : rows) {
        auto store = std::make_shared<CountingStore>();
        store->store->saveRun(record("r", RunStatus::running));
        store->add("r", row.stored);
        RunTimelineModel model("r", store);
        refreshAndWait(model);
        EXPECT_EQ(store->reads(), row.reads) << row.stored;
        EXPECT_EQ(model.events().size(), static_cast<std::size_t>(row.stored));
        EXPECT_EQ(model.lastSeq(), row.stored);
        ASSERT_TRUE(model.run());
        EXPECT_EQ(model.run()->status, RunStatus::running);
    }
    auto store = std::make_shared<CountingStore>();
    store->add("r", 7);
    RunTimelineModel model("r", store);
    refreshAndWait(model);
    store->add("r", 3);
    refreshAndWait(model);
    EXPECT_EQ(store->reads().back(), 7) << "the second refresh asks above the last seq";
    ASSERT_EQ(model.events().size(), 10u);
    for (std::size_t i = 0; i < model.events().size(); ++i)
        EXPECT_EQ(model.events()[i].seq, static_cast<std::int64_t>(i + 1));
}

TEST(RunTimelineModelTest, OverlappingRefreshesAppendEachEventOnce) {
    auto store = std::make_shared<CountingStore>();
    store->add("r", 1200);
    RunTimelineModel model("r", store);
    QSignalSpy done(&model, &RunTimelineModel::refreshed);
    model.refresh();
    model.refresh();
    model.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 2; }, 60000))
        << "requests during a refresh collapse into one more";
    EXPECT_EQ(model.events().size(), 1200u);
    EXPECT_EQ(model.events().back().seq, 1200);
}

TEST(RunTimelineModelTest, StorageErrorsKeepWhatWasLoaded) {
    auto store = std::make_shared<CountingStore>();
    store->store->saveRun(record("r", RunStatus::running));
    store->add("r", 4);
    RunTimelineModel model("r", store);
    refreshAndWait(model);
    store->add("r", 2);
    store->failRun = true;
    store->failEvents = true;
    QSignalSpy runChanged(&model, &RunTimelineModel::runChanged);
    refreshAndWait(model);
    EXPECT_FALSE(model.run()) << "a failed run read leaves the run absent";
    EXPECT_EQ(runChanged.count(), 1);
    EXPECT_EQ(model.events().size(), 4u);
    store->failRun = false;
    store->failEvents = false;
    refreshAndWait(model);
    EXPECT_EQ(model.events().size(), 6u) << "the next refresh starts again from lastSeq";
}

TEST(RunTimelineModelTest, ListShowsNeitherProgressNorUsage) {
    std::vector<RunEvent> events{event("r", Kind::toolProgress), event("r", Kind::usage),
                                 event("r", Kind::error), event("r", Kind::log)};
    EXPECT_EQ(shownEvents(events, std::nullopt).size(), 2u);
    EXPECT_EQ(shownEvents(events, std::set{Kind::error}).size(), 1u);
    EXPECT_EQ(shownEvents(events, std::set{Kind::toolProgress, Kind::usage}).size(), 0u);
    EXPECT_EQ(shownEvents(events, std::set<Kind>{}).size(), 0u);
    for (RunStatus status : allCases<RunStatus>())
        EXPECT_EQ(followsTail(record("r", status)), status < RunStatus::succeeded) << enumName(status);
    EXPECT_FALSE(followsTail(std::nullopt));
}

TEST(RunEventRowTest, HeaderShowsOnlyWhatTheDataHolds) {
    const JSONValue data = JSONValue::object(
        {{"toolID", "filesystem.list"}, {"status", "failed"}, {"durationMs", 1500}});
    RunEventRow finished(event("r", Kind::toolFinished, "14 entries", data));
    EXPECT_EQ(finished.findChild<QLabel*>("event.toolID")->text(), "filesystem.list");
    ASSERT_TRUE(finished.findChild<StatusBadge*>("event.status"));
    EXPECT_EQ(finished.findChild<StatusBadge*>("event.status")->text(), "Failed");
    EXPECT_EQ(finished.findChild<QLabel*>("event.duration")->text(), "1.5 s");

    RunEventRow requested(event("r", Kind::toolRequested, "", data));
    EXPECT_TRUE(requested.findChild<QLabel*>("event.toolID"));
    EXPECT_FALSE(requested.findChild<StatusBadge*>("event.status"));
    EXPECT_FALSE(requested.findChild<QLabel*>("event.duration"));
    EXPECT_FALSE(requested.findChild<QLabel*>("event.text")) << "an empty text shows nothing";
    // The executor's request names its tool in the text too: said once.
    RunEventRow named(event("r", Kind::toolRequested, "filesystem.list", data));
    EXPECT_FALSE(named.findChild<QLabel*>("event.text"));
    EXPECT_EQ(named.accessibleName().count("filesystem.list"), 1)
        << named.accessibleName().toStdString();

    const JSONValue odd = JSONValue::object({{"toolID", 5}, {"status", "exploded"}, {"durationMs", "1"}});
    RunEventRow mistyped(event("r", Kind::toolFinished, "x", odd));
    EXPECT_FALSE(mistyped.findChild<QLabel*>("event.toolID"));
    EXPECT_FALSE(mistyped.findChild<StatusBadge*>("event.status"));
    EXPECT_FALSE(mistyped.findChild<QLabel*>("event.duration"));

    RunEventRow receipt(event("r", Kind::receipt, "{\"runID\":\"r\"}"));
    EXPECT_EQ(receipt.findChild<QLabel*>("event.text")->text(), "Execution receipt recorded");

    std::string many;
    for (int i = 0; i < 10; ++i)
        many += "line " + std::to_string(i) + "\n";
    RunEventRow error(event("r", Kind::error, many));
    RunEventRow message(event("r", Kind::assistantText, many));
    EXPECT_EQ(error.findChild<QLabel*>("event.text")->text().count('\n'), 5) << "cut after six lines";
    EXPECT_EQ(message.findChild<QLabel*>("event.text")->text().toStdString(), many);
}

TEST(RunEventListTest, FollowsTheEndWhileTheRunGoesOn) {
    for (RunStatus status : {RunStatus::running, RunStatus::succeeded}) {
        auto store = std::make_shared<CountingStore>();
        store->store->saveRun(record("r", status));
        store->add("r", 40);
        RunEventList list(store, "r");
        list.resize(400, 300);
        list.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list.shownCount() == 40; }, 60000));
        list.verticalScrollBar()->setValue(0);
        store->add("r", 5);
        list.refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list.shownCount() == 45; }, 60000));
        // The scroll is queued behind the layout of the new rows.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(list.isAtEnd(), status == RunStatus::running) << enumName(status);
    }
}

// One control holds the focus in the accessibility tree: a row of the list is
// heard focused only while the list holds the focus, whether the focus left
// it or a row was made current from elsewhere.
TEST(RunEventListTest, ARowIsFocusedOnlyWhileTheListHoldsTheFocus) {
    auto store = std::make_shared<CountingStore>();
    store->store->saveRun(record("r", RunStatus::succeeded));
    store->add("r", 4);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* answer = new QLineEdit(&window);
    auto* list = new RunEventList(store, "r", std::nullopt, &window);
    layout->addWidget(answer);
    layout->addWidget(list);
    window.resize(500, 400);
    window.show();
    ASSERT_TRUE(ui::test::activate(window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->shownCount() == 4; }, 60000));
    const auto focusedRows = [&] { return ui::test::focusedRows(list); };

    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }));
    list->setCurrentIndex(list->model()->index(2, 0));
    EXPECT_EQ(focusedRows(), 1) << "on the list, its row";
    answer->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->hasFocus(); }));
    EXPECT_EQ(focusedRows(), 0) << "the focus moved on";
    list->setCurrentIndex(list->model()->index(3, 0));
    EXPECT_EQ(focusedRows(), 0) << "a row made current from elsewhere";
    list->setFocus(Qt::BacktabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }));
    EXPECT_EQ(focusedRows(), 1) << "back on the list";
}

// A plain ASCII line is measured without being laid out; it must come out
// as laying it out finds, on both sides of where it starts to wrap. A text
// with one character beyond ASCII (of the same width in the fixed font) is
// always laid out.
TEST(RunEventListTest, PlainLinesMeasureAsLaidOutText) {
    for (const Kind kind : {Kind::log, Kind::stepStarted, Kind::error}) {
        for (const int width : {180, 260, 420, 900}) {
            for (int length = 1; length < 140; length += 3) {
                EventRowContent plain = EventRowContent::of(event("r", kind, std::string(length, 'x')));
                plain.stepID = length % 2 ? "loop" : "";
                EventRowContent laidOut = plain;
                laidOut.text[0] = QChar(0xE9);
                EXPECT_EQ(RunEventDelegate::measureRow(plain, width, false, false),
                          RunEventDelegate::measureRow(laidOut, width, false, false))
                    << enumName(kind) << " " << length << " characters at " << width;
            }
        }
    }
}

TEST(RunEventListTest, EmptyKindFilterShowsThePlaceholderAndRunChangesStartOver) {
    auto store = std::make_shared<CountingStore>();
    store->add("a", 3);
    store->add("b", 2);
    RunEventList filtered(store, "a", std::set<Kind>{});
    filtered.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return filtered.timeline()->events().size() == 3; }, 60000));
    EXPECT_TRUE(filtered.findChild<QLabel*>("runEvents.empty")->isVisible());

    RunEventList list(store, "a");
    list.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.shownCount() == 3; }, 60000));
    EXPECT_FALSE(list.findChild<QLabel*>("runEvents.empty")->isVisible());
    list.setRunID("b");
    EXPECT_EQ(list.shownCount(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.shownCount() == 2; }, 60000));
    EXPECT_EQ(list.timeline()->runID(), "b");
}

TEST(RunEventListTest, RowsCutLongTextAndCopyFromTheKeyboard) {
    auto store = std::make_shared<CountingStore>();
    store->store->saveRun(record("r", RunStatus::succeeded));
    std::string ten, six;
    for (int i = 0; i < 10; ++i)
        (i < 6 ? six : ten) += "line " + std::to_string(i) + "\n";
    ten = six + ten;
    const std::string paragraph(150, 'x'), longParagraph(1200, 'x');
    for (const auto& [kind, text] : std::vector<std::pair<Kind, std::string>>{
             {Kind::statusChanged, "RUNNING"}, {Kind::error, ten}, {Kind::error, six},
             {Kind::assistantText, ten}, {Kind::log, paragraph}, {Kind::log, longParagraph}})
        store->store->emit(event("r", kind, text));
    store->store->emit(event("r", Kind::toolFinished, "done",
                             JSONValue::object({{"toolID", "filesystem.list"}, {"status", "failed"}})));
    RunEventList list(store, "r");
    list.resize(520, 400);
    list.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.shownCount() == 7; }, 60000));
    const auto* rows = qobject_cast<RunEventDelegate*>(list.itemDelegate());
    ASSERT_TRUE(rows);
    const int width = list.viewport()->width();
    EXPECT_EQ(rows->rowHeight(1, width), rows->rowHeight(2, width)) << "an error is cut after six lines";
    EXPECT_GT(rows->rowHeight(3, width), rows->rowHeight(1, width)) << "a message is shown whole";
    EXPECT_GT(rows->rowHeight(4, width), rows->rowHeight(0, width)) << "long text wraps";
    EXPECT_EQ(rows->rowHeight(5, width), rows->rowHeight(1, width)) << "wrapped lines count too";
    EXPECT_GT(rows->rowHeight(4, width / 2), rows->rowHeight(4, width)) << "measured per width";

    // End, then Shift+Up: the last two rows, copied as lines of text.
    ASSERT_TRUE(ui::test::activate(list));
    list.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.hasFocus(); }));
    QTest::keyClick(&list, Qt::Key_End);
    QTest::keyClick(&list, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(list.currentIndex().row(), 5);
    const QStringList copied = list.selectedText().split('\n');
    ASSERT_EQ(copied.size(), 2);
    EXPECT_TRUE(copied[1].contains("filesystem.list")) << copied[1].toStdString();
    EXPECT_TRUE(copied[1].contains("Failed")) << copied[1].toStdString();
    EXPECT_EQ(list.model()->index(6, 0).data(Qt::AccessibleTextRole).toString(), copied[1]);
}

// A failed script, a denied approval step and its failure read as what they
// were in the list, for the eye and for a screen reader.
TEST(RunEventListTest, FailuresAndDenialsReadAsWhatTheyWere) {
    auto store = std::make_shared<CountingStore>();
    store->store->saveRun(record("f", RunStatus::failed));
    auto add = [&](Kind kind, std::string text, JSONValue data, std::optional<std::string> step = {}) {
        RunEvent e = event("f", kind, std::move(text), std::move(data));
        e.stepID = std::move(step);
        store->store->emit(e);
    };
    add(Kind::toolFinished, "bash script exited with code 2 in 14 ms",
        JSONValue::object({{"toolID", "shell.script"}, {"status", "succeeded"}, {"durationMs", 14}, {"exitCode", 2}}));
    add(Kind::approvalRequested, "Go on?", JSONValue::object({{"promptID", "p"}}), "gate");
    add(Kind::approvalResolved, "denied: ", JSONValue::object({{"approved", false}}), "gate");
    add(Kind::stepFinished, "gate: failed", JSONValue::object({{"status", "failed"}}), "gate");
    add(Kind::log, "Stopped by the user.", JSONValue::object({{"canceled", true}}));
    const auto spoken = [](RunEventList& list) {
        QStringList rows;
        for (int row = 0; row < list.model()->rowCount(); ++row)
            rows << list.model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
        return rows;
    };
    RunEventList list(store, "f");
    list.resize(620, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list.shownCount() == 5; }, 60000));
    const QStringList rows = spoken(list);
    EXPECT_TRUE(rows[0].contains("shell.script \u00b7 Failed \u00b7 ")) << rows[0].toStdString();
    EXPECT_TRUE(rows[0].endsWith("bash script exited with code 2 in 14 ms")) << rows[0].toStdString();
    EXPECT_TRUE(rows[2].endsWith("gate \u00b7 Denied by you")) << rows[2].toStdString();
    EXPECT_TRUE(rows[3].endsWith("gate \u00b7 gate: Failed")) << rows[3].toStdString();
    EXPECT_TRUE(rows[4].endsWith("Stopped by you.")) << rows[4].toStdString();
    test::renderBoth("timeline-failures", QSize(640, 220), [&] {
        auto* shown = new RunEventList(store, "f");
        shown->setFixedSize(620, 200);
        shown->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown->shownCount() == 5; }, 60000));
        return shown;
    });
}

TEST(RunEventListTest, RendersARunInBothAppearances) {
    auto store = std::make_shared<CountingStore>();
    store->store->saveRun(record("r", RunStatus::failed));
    auto add = [&](Kind kind, std::string text, JSONValue data = {}, std::optional<std::string> step = {}) {
        RunEvent e = event("r", kind, std::move(text), std::move(data));
        e.stepID = std::move(step);
        store->store->emit(e);
    };
    add(Kind::statusChanged, "RUNNING");
    add(Kind::userMessage, "Tidy my Downloads folder and sort the invoices into their own folder.");
    add(Kind::assistantText, "Listing the folder first.");
    add(Kind::planUpdated,
        "[done] List the folder\n[inProgress] Sort the invoices\n[pending] Tidy the rest");
    add(Kind::toolFinished, "filesystem.list \u2014 14 entries",
        JSONValue::object({{"toolID", "filesystem.list"}, {"status", "succeeded"}, {"durationMs", 12}}),
        "list");
    add(Kind::approvalRequested, "filesystem.move wants to move 6 files");
    add(Kind::toolFinished, "documents.csvRead: file not found",
        JSONValue::object({{"toolID", "documents.csvRead"}, {"status", "failed"}, {"durationMs", 1500}}));
    add(Kind::verification, "PASS report.md exists");
    add(Kind::error, "The run stopped: documents.csvRead: file not found");
    add(Kind::receipt, "{}");
    test::renderBoth("timeline", QSize(640, 420), [&] {
        auto* list = new RunEventList(store, "r");
        list->setFixedSize(620, 400);
        list->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->shownCount() == 10; }, 60000));
        list->setCurrentIndex(list->model()->index(4, 0)); // the selected row's look
        return list;
    });
    test::renderBoth("timeline-empty", QSize(640, 160), [&] {
        auto* list = new RunEventList(store, "none");
        list->setFixedSize(620, 140);
        list->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !list->timeline()->isRefreshing(); }, 60000));
        return list;
    });
}

} // namespace
} // namespace tarq::ui
