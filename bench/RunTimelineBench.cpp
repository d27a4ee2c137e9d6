// A run's Timeline tab over 50,000 events: a filter change, and a page of 100
// new events arriving as they would at 100 events a second, beside a
// QListView over a QStringListModel of the same rows.

#include "features/runs/detail/RunTimelineTab.h"

#include "ui/RunTimelineModel.h"

#include <QApplication>
#include <QEventLoop>
#include <QListView>
#include <QStringListModel>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include <stdlib.h>

namespace {

using tarq::RunEvent;
using tarq::features::runs::RunTimelineTab;
using tarq::features::runs::TimelineGroup;

constexpr int kEvents = 50'000;
constexpr int kPage = 100;

QApplication& application() {
    static int argc = 1;
    static char name[] = "RunTimelineBench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

RunEvent eventAt(std::int64_t seq) {
    static constexpr RunEvent::Kind kinds[] = {RunEvent::Kind::assistantText, RunEvent::Kind::toolRequested,
                                               RunEvent::Kind::toolProgress, RunEvent::Kind::toolFinished,
                                               RunEvent::Kind::log};
    RunEvent event;
    event.id = fmt::format("e{}", seq);
    event.runID = "bench";
    event.seq = seq;
    event.kind = kinds[seq % 5];
    event.timestamp = tarq::Date::fromUnixSeconds(1'700'000'000 + seq);
    event.text = fmt::format("Step {} looked at the reports folder and found what it needed", seq);
    if (event.kind == RunEvent::Kind::toolFinished)
        event.data = tarq::JSONValue::parse(R"({"toolID":"fs.read","status":"succeeded","durationMs":12})");
    return event;
}

// The run's events in memory, grown by the benchmark.
class MemoryReading final : public tarq::ui::RunReading {
public:
    std::optional<tarq::RunRecord> run(const std::string& id) override {
        tarq::RunRecord record;
        record.id = id;
        record.status = tarq::RunStatus::running;
        return record;
    }
    std::vector<RunEvent> events(const std::string&, std::int64_t afterSeq, int limit) override {
        std::lock_guard lock(m_mutex);
        std::vector<RunEvent> page;
        for (std::int64_t seq = afterSeq + 1; seq <= m_last && page.size() < static_cast<std::size_t>(limit); ++seq)
            page.push_back(eventAt(seq));
        return page;
    }
    void grow(int count) {
        std::lock_guard lock(m_mutex);
        m_last += count;
    }

private:
    std::mutex m_mutex;
    std::int64_t m_last = kEvents;
};

void waitUpdated(RunTimelineTab& tab) {
    QEventLoop loop;
    QObject::connect(&tab, &RunTimelineTab::updated, &loop, &QEventLoop::quit);
    loop.exec();
}

// Lays the list out and draws what is on screen, as a shown list would.
void settle(QListView& list) {
    list.doItemsLayout();
    list.viewport()->repaint();
}

void TimelineFilterChange(benchmark::State& state) {
    application();
    auto reading = std::make_shared<MemoryReading>();
    RunTimelineTab tab("bench", reading);
    tab.resize(800, 600);
    tab.show();
    waitUpdated(tab);
    for (auto _ : state) {
        tab.toggleGroup(TimelineGroup::tools);
        settle(tab.list());
        tab.setGroups({});
        settle(tab.list());
    }
}
BENCHMARK(TimelineFilterChange)->Unit(benchmark::kMillisecond);

void TimelineAppendedPage(benchmark::State& state) {
    application();
    auto reading = std::make_shared<MemoryReading>();
    RunTimelineTab tab("bench", reading);
    tab.resize(800, 600);
    tab.show();
    waitUpdated(tab);
    for (auto _ : state) {
        reading->grow(kPage);
        tab.refresh();
        waitUpdated(tab);
        settle(tab.list());
    }
}
BENCHMARK(TimelineAppendedPage)->Unit(benchmark::kMillisecond);

// The same shown rows as plain strings.
QStringList rowsOf(std::int64_t last, bool toolsOnly) {
    QStringList rows;
    for (std::int64_t seq = 1; seq <= last; ++seq) {
        const RunEvent event = eventAt(seq);
        if (event.kind == RunEvent::Kind::toolProgress)
            continue;
        const bool tool = event.kind == RunEvent::Kind::toolRequested || event.kind == RunEvent::Kind::toolFinished;
        if (!toolsOnly || tool)
            rows << QString::fromStdString(event.text);
    }
    return rows;
}

void StringListFilterChange(benchmark::State& state) {
    application();
    const QStringList all = rowsOf(kEvents, false), tools = rowsOf(kEvents, true);
    QStringListModel model(all);
    QListView list;
    list.setUniformItemSizes(false);
    list.setWordWrap(true);
    list.setModel(&model);
    list.resize(800, 600);
    list.show();
    settle(list);
    for (auto _ : state) {
        model.setStringList(tools);
        settle(list);
        model.setStringList(all);
        settle(list);
    }
}
BENCHMARK(StringListFilterChange)->Unit(benchmark::kMillisecond);

void StringListAppendedPage(benchmark::State& state) {
    application();
    QStringListModel model(rowsOf(kEvents, false));
    QListView list;
    list.setUniformItemSizes(false);
    list.setWordWrap(true);
    list.setModel(&model);
    list.resize(800, 600);
    list.show();
    settle(list);
    std::int64_t last = kEvents;
    for (auto _ : state) {
        const int first = model.rowCount();
        model.insertRows(first, kPage * 4 / 5);
        for (int i = 0; i < kPage * 4 / 5; ++i)
            model.setData(model.index(first + i), QString::fromStdString(eventAt(++last).text));
        settle(list);
        list.scrollToBottom();
    }
}
BENCHMARK(StringListAppendedPage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
