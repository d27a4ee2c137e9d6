#pragma once

// What the benchmarks of screens share: one application for the process (on
// the offscreen platform unless a display is set, in the application's own
// style), letting the event loop lay out and paint, and a search typed key by
// key.

#include "ui/AppStyle.h"

#include <QApplication>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace tarq::bench {

inline QApplication& widgetApplication(const char* name) {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* app = [] {
        auto* made = new QApplication(argc, argv);
        QApplication::setStyle(new ui::AppStyle);
        return made;
    }();
    return *app;
}

// Delivers what is posted (layouts, updates) and paints what it asked for.
inline void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Each iteration hands `search` every prefix of `typed` in turn, settling
// after each, then clears it untimed; counts one item per key.
template <class Search>
void typeKeyByKey(benchmark::State& state, const QString& typed, Search&& search) {
    settle();
    for (auto _ : state) {
        for (qsizetype length = 1; length <= typed.size(); ++length) {
            search(typed.left(length));
            settle();
        }
        state.PauseTiming();
        search(QString());
        settle();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * typed.size());
}

// The floor a plain item view gives a search: a QListView over a
// QSortFilterProxyModel of `source` with a case-insensitive fixed-string
// filter, shown at `size`.
struct ProxyList {
    QSortFilterProxyModel proxy;
    QListView view;
    ProxyList(QAbstractItemModel& source, QSize size) {
        proxy.setSourceModel(&source);
        proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
        view.setModel(&proxy);
        view.resize(size);
        view.show();
    }
    void search(const QString& text) { proxy.setFilterFixedString(text); }
};

} // namespace tarq::bench
