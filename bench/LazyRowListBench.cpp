// The kit's LazyRowList over 10,000 rows (a label per row, every hundredth a
// group header) beside a QListView over a QStringListModel of the same texts:
// the first screen (build, set the model, show, lay out and paint), then
// scrolling to the end and painting there. The aim: within twice the list
// view's time for each.
#include "ui/LazyRowList.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

using tarq::ui::LazyRowList;

constexpr int kRows = 10'000;
constexpr QSize kSize(420, 640);

QApplication& application() {
    static int argc = 1;
    static char name[] = "LazyRowListBench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

QStringList texts() {
    QStringList rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
        rows << (i % 100 == 0 ? QString("#Group %1").arg(i / 100)
                              : QString("Grant %1 · read ~/Documents/project-%1").arg(i));
    return rows;
}

LazyRowList::Delegate labels() {
    LazyRowList::Delegate delegate;
    delegate.make = [](const QModelIndex& index) -> QWidget* {
        return new QLabel(index.data().toString());
    };
    delegate.update = [](QWidget* widget, const QModelIndex& index) {
        static_cast<QLabel*>(widget)->setText(index.data().toString());
    };
    delegate.height = [](const QModelIndex& index, int) {
        return index.data().toString().startsWith('#') ? 28 : 22;
    };
    delegate.id = [](const QModelIndex& index) { return QString::number(index.row()); };
    delegate.objectName = [](const QModelIndex& index) {
        return QString("row.%1").arg(index.row());
    };
    return delegate;
}

// Shows the widget and draws it once, as the first frame would.
void firstFrame(QAbstractScrollArea& view) {
    view.resize(kSize);
    view.show();
    QApplication::processEvents();
    view.viewport()->repaint();
}

void toTheEnd(QAbstractScrollArea& view) {
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QApplication::processEvents();
    view.viewport()->repaint();
}

void LazyRowListFirstScreen(benchmark::State& state) {
    application();
    QStringListModel model(texts());
    for (auto _ : state) {
        LazyRowList list;
        list.setDelegate(labels());
        list.setModel(&model);
        firstFrame(list);
        benchmark::DoNotOptimize(list.widgetCount());
    }
}
BENCHMARK(LazyRowListFirstScreen)->Unit(benchmark::kMillisecond);

void ListViewFirstScreen(benchmark::State& state) {
    application();
    QStringListModel model(texts());
    for (auto _ : state) {
        QListView view;
        view.setUniformItemSizes(false);
        view.setModel(&model);
        firstFrame(view);
        benchmark::DoNotOptimize(view.verticalScrollBar()->maximum());
    }
}
BENCHMARK(ListViewFirstScreen)->Unit(benchmark::kMillisecond);

void LazyRowListScrollToEnd(benchmark::State& state) {
    application();
    QStringListModel model(texts());
    for (auto _ : state) {
        state.PauseTiming();
        auto list = std::make_unique<LazyRowList>();
        list->setDelegate(labels());
        list->setModel(&model);
        firstFrame(*list);
        state.ResumeTiming();
        toTheEnd(*list);
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(LazyRowListScrollToEnd)->Unit(benchmark::kMillisecond);

void ListViewScrollToEnd(benchmark::State& state) {
    application();
    QStringListModel model(texts());
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<QListView>();
        view->setModel(&model);
        firstFrame(*view);
        state.ResumeTiming();
        toTheEnd(*view);
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(ListViewScrollToEnd)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
