// The run history of the Runs section: 10,000 stored runs listed, then
// filtered by kind and search text and read to the end, beside a bare
// QSortFilterProxyModel over the same records read in one store call. And a
// run's tool usage rebuilt from 10,000 events and summed per tool, beside
// decoding the events alone.

#include "features/runs/RunsListModel.h"
#include "features/runs/ToolUsageRow.h"

#include "core/Coding.h"
#include "persistence/TARQStore.h"

#include <QApplication>
#include <QEventLoop>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <stdlib.h>

namespace {

using tarq::Date;
using tarq::RunRecord;
using tarq::RunStatus;
using tarq::features::runs::RunFilter;
using tarq::features::runs::RunsListModel;
using tarq::features::runs::ToolUsageRow;

constexpr int kRuns = 10'000;
constexpr int kEvents = 10'000;

QApplication& application() {
    static int argc = 1;
    static char name[] = "RunsListBench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// One store of kRuns runs in a folder of its own, kept for the whole process.
tarq::persistence::TARQStore& store() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarq-bench-XXXXXX");
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    static auto* store = [] {
        auto* made = new tarq::persistence::TARQStore(folder / "tarq.sqlite");
        const Date start = Date::fromUnixSeconds(1'700'000'000);
        for (int i = 0; i < kRuns; ++i) {
            RunRecord run;
            run.id = fmt::format("run-{:05}", i);
            run.kind = i % 3 == 0 ? "workflow" : "agent";
            run.title = i % 2 ? fmt::format("Weekly report {}", i) : fmt::format("Tidy {}", i);
            run.trigger = "manual";
            run.status = i % 7 == 0 ? RunStatus::failed : RunStatus::succeeded;
            run.queuedAt = start.addingSeconds(60.0 * i);
            made->writeRun(run, run.queuedAt);
        }
        return made;
    }();
    return *store;
}

void waitFetched(RunsListModel& model) {
    QEventLoop loop;
    QObject::connect(&model, &RunsListModel::fetched, &loop, &QEventLoop::quit);
    loop.exec();
}

// Newest first in pages of 60, filtered by kind in memory and by search text
// in the store, read to the end by load-more as the list would.
void RunsListFilteredToTheEnd(benchmark::State& state) {
    application();
    auto& runs = store();
    for (auto _ : state) {
        RunsListModel model(tarq::features::runs::runPagesOf(runs), 60);
        RunFilter filter;
        filter.kinds = {"workflow"};
        filter.search = "report";
        model.setFilter(filter);
        model.reload();
        waitFetched(model);
        while (model.hasMore()) {
            model.loadMore();
            waitFetched(model);
        }
        benchmark::DoNotOptimize(model.rows().size());
    }
}
BENCHMARK(RunsListFilteredToTheEnd)->Unit(benchmark::kMillisecond);

// One page of 60 with the search text, read at a growing offset: what each
// load-more of the list pays in the store as it goes deeper.
void StorePageWithSearchAtOffset(benchmark::State& state) {
    application();
    auto& runs = store();
    const std::optional<std::string> search("report");
    for (auto _ : state)
        benchmark::DoNotOptimize(runs.runs(60, state.range(0), std::nullopt, std::nullopt, search));
}
BENCHMARK(StorePageWithSearchAtOffset)->Arg(0)->Arg(2'400)->Arg(4'800)->Unit(benchmark::kMillisecond);

// Every record read in one store call into an item model, filtered by a proxy
// on kind and title.
void ProxyModelOverOneRead(benchmark::State& state) {
    application();
    auto& runs = store();
    for (auto _ : state) {
        const auto records = runs.runs(kRuns, 0);
        QStandardItemModel items;
        for (const auto& record : records) {
            auto* item = new QStandardItem(QString::fromStdString(record.title));
            item->setData(QString::fromStdString(record.kind), Qt::UserRole);
            items.appendRow(item);
        }
        QSortFilterProxyModel byKind;
        byKind.setSourceModel(&items);
        byKind.setFilterRole(Qt::UserRole);
        byKind.setFilterFixedString(QStringLiteral("workflow"));
        QSortFilterProxyModel bySearch;
        bySearch.setSourceModel(&byKind);
        bySearch.setFilterCaseSensitivity(Qt::CaseInsensitive);
        bySearch.setFilterFixedString(QStringLiteral("report"));
        benchmark::DoNotOptimize(bySearch.rowCount());
    }
}
BENCHMARK(ProxyModelOverOneRead)->Unit(benchmark::kMillisecond);

// The stored form of a run's finished tool calls.
const std::vector<std::string>& storedEvents() {
    static const auto texts = [] {
        std::vector<std::string> made;
        for (int i = 0; i < kEvents; ++i) {
            tarq::RunEvent event;
            event.id = fmt::format("e{}", i);
            event.runID = "run";
            event.seq = i + 1;
            event.kind = tarq::RunEvent::Kind::toolFinished;
            event.text = "done";
            event.data = tarq::JSONValue::parse(fmt::format(
                R"({{"callID":"c{}","toolID":"tool.{}","status":"{}","durationMs":{},"tier":1,)"
                R"("arguments":{{"path":"/tmp/file-{}.txt"}}}})",
                i, i % 12, i % 5 ? "succeeded" : "failed", i % 900, i));
            made.push_back(tarq::encode(event).serialized());
        }
        return made;
    }();
    return texts;
}

std::vector<tarq::RunEvent> decodeAll(const std::vector<std::string>& texts) {
    std::vector<tarq::RunEvent> events;
    events.reserve(texts.size());
    for (const auto& text : texts)
        events.push_back(tarq::decode<tarq::RunEvent>(tarq::JSONValue::parse(text)));
    return events;
}

void ToolUsageFromEvents(benchmark::State& state) {
    const auto& texts = storedEvents();
    for (auto _ : state) {
        const auto events = decodeAll(texts);
        const auto rows = ToolUsageRow::aggregate(ToolUsageRow::callsFrom(events));
        benchmark::DoNotOptimize(rows.size());
    }
}
BENCHMARK(ToolUsageFromEvents)->Unit(benchmark::kMillisecond);

void DecodingEventsAlone(benchmark::State& state) {
    const auto& texts = storedEvents();
    for (auto _ : state) {
        const auto events = decodeAll(texts);
        benchmark::DoNotOptimize(events.size());
    }
}
BENCHMARK(DecodingEventsAlone)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
