// The script console: 100,000 coloured lines in 64 KiB chunks of raw output
// into a ConsoleBuffer of 20,000 lines shown by a following ConsoleView,
// beside a bare QPlainTextEdit (at most 20,000 blocks) appending the same
// text plain. Counters: the longest main-thread chunk ("stallMs"; aim below
// 50 ms) and the blocks held at the end (flat at 20,000). Aim: within 2×.
#include "features/code/console/ConsoleView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace tarq::features::code;

constexpr int kLines = 100'000;
constexpr qsizetype kChunk = 64 * 1024;

QApplication& application() {
    static int argc = 1;
    static char name[] = "ScriptConsoleBench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// Raw output as a build prints it: colours, bold, now and then a progress rewrite.
QStringList chunks(bool coloured) {
    QString output;
    for (int i = 0; i < kLines; ++i) {
        if (!coloured)
            output += QStringLiteral("[%1] compiling module %2.cpp ok\n").arg(i).arg(i % 97);
        else if (i % 10 == 0)
            output += QStringLiteral("\x1b[1;32m[%1]\x1b[0m compiling \x1b[36mmodule %2.cpp\x1b[0m ok\n")
                          .arg(i).arg(i % 97);
        else
            output += QStringLiteral("[%1] 10%\r[%1] compiling module %2.cpp \x1b[33mok\x1b[0m\n")
                          .arg(i).arg(i % 97);
    }
    QStringList pieces;
    for (qsizetype at = 0; at < output.size(); at += kChunk)
        pieces.push_back(output.mid(at, kChunk));
    return pieces;
}

void ScriptConsole(benchmark::State& state) {
    application();
    const QStringList pieces = chunks(true);
    double stall = 0;
    int blocks = 0;
    for (auto _ : state) {
        ConsoleBuffer buffer;
        ConsoleView view(buffer, true);
        view.resize(900, 600);
        view.show();
        QElapsedTimer timer;
        for (const QString& piece : pieces) {
            timer.start();
            buffer.append(piece, ConsoleStream::stdout);
            QApplication::processEvents();
            stall = std::max(stall, timer.nsecsElapsed() / 1e6);
        }
        blocks = view.textView()->document()->blockCount();
    }
    state.counters["stallMs"] = stall;
    state.counters["blocks"] = blocks;
}
BENCHMARK(ScriptConsole)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainTextEdit(benchmark::State& state) {
    application();
    const QStringList pieces = chunks(false);
    double stall = 0;
    int blocks = 0;
    for (auto _ : state) {
        QPlainTextEdit view;
        view.setReadOnly(true);
        view.setMaximumBlockCount(20'000);
        view.resize(900, 600);
        view.show();
        QElapsedTimer timer;
        for (const QString& piece : pieces) {
            timer.start();
            view.appendPlainText(piece);
            QApplication::processEvents();
            stall = std::max(stall, timer.nsecsElapsed() / 1e6);
        }
        blocks = view.document()->blockCount();
    }
    state.counters["stallMs"] = stall;
    state.counters["blocks"] = blocks;
}
BENCHMARK(PlainTextEdit)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
