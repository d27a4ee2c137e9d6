// The run console, each measure beside its floor in the same run:
// - 100,000 mixed lines into a 20,000-line buffer with a query set, beside a
//   bare std::deque<std::string> trimmed to 20,000 with the same ASCII search
//   (aim: within 2x);
// - a full search over 20,000 lines beside memmem over lower-cased copies
//   (aim: within 1.5x), and the same search with a query that is not ASCII
//   (reported, no floor);
// - 100,000 lines in batches of 1,000 (0.1 s of a busy tool) into the shown
//   console following the end, beside a QPlainTextEdit holding 20,000 blocks
//   (aim: no slower, under 4 ms of main-thread time per batch; the counter
//   "ms/batch" reports it).
#include "features/runs/console/ConsoleBuffer.h"
#include "features/runs/console/ConsoleModel.h"
#include "features/runs/console/ConsoleView.h"

#include <QApplication>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using namespace tarq;
using namespace tarq::features::runs;

constexpr int kLines = 100'000;
constexpr int kCapacity = 20'000;
constexpr int kBatch = 1'000;

QApplication& application() {
    static int argc = 1;
    static char name[] = "ConsoleBench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// Output as a build prints it, with now and then an error and a tool line.
std::vector<ConsoleEntry> mixedLines(int count) {
    const Date start = Date::fromUnixSeconds(1'700'000'000);
    std::vector<ConsoleEntry> lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double seconds = i * 0.001;
        if (i % 97 == 0)
            lines.push_back({"error: cannot open src/module" + std::to_string(i) + ".cpp", Level::stderr,
                             start.addingSeconds(seconds)});
        else if (i % 53 == 0)
            lines.push_back({"\u25B6 shell.run {\"command\":\"make -j8 target" + std::to_string(i) + "\"}",
                             Level::tool, start.addingSeconds(seconds)});
        else
            lines.push_back({"[" + std::to_string(i % 400) + "/400] Building CXX object src/CMakeFiles/"
                                 "Module.dir/file" + std::to_string(i) + ".cpp.o",
                             Level::stdout, start.addingSeconds(seconds)});
    }
    return lines;
}

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

void BufferAppendWithQuery(benchmark::State& state) {
    const auto lines = mixedLines(kLines);
    for (auto _ : state) {
        ConsoleBuffer buffer(kCapacity);
        for (std::size_t at = 0; at < lines.size(); at += kBatch)
            buffer.append(std::span(lines).subspan(at, std::min<std::size_t>(kBatch, lines.size() - at)));
        benchmark::DoNotOptimize(buffer.search("error", LevelSet::all()));
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BufferAppendWithQuery)->Unit(benchmark::kMillisecond);

void DequeAppendWithQuery(benchmark::State& state) {
    const auto lines = mixedLines(kLines);
    for (auto _ : state) {
        std::deque<std::string> buffer;
        for (const auto& line : lines) {
            buffer.push_back(line.text);
            if (buffer.size() > std::size_t(kCapacity))
                buffer.pop_front();
        }
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            if (lowered(buffer[i]).find("error") != std::string::npos)
                found.push_back(i);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(DequeAppendWithQuery)->Unit(benchmark::kMillisecond);

ConsoleBuffer fullBuffer() {
    ConsoleBuffer buffer(kCapacity);
    const auto lines = mixedLines(kCapacity);
    buffer.append(lines);
    return buffer;
}

void BufferSearchASCII(benchmark::State& state) {
    const auto buffer = fullBuffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(buffer.search("Module.DIR/FILE1", LevelSet::all()));
}
BENCHMARK(BufferSearchASCII)->Unit(benchmark::kMicrosecond);

void MemmemSearchLowered(benchmark::State& state) {
    const auto buffer = fullBuffer();
    std::vector<std::string> copies;
    for (const auto& line : buffer.lines())
        copies.push_back(lowered(line.text));
    const std::string needle = lowered("Module.DIR/FILE1");
    for (auto _ : state) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < copies.size(); ++i) {
            if (::memmem(copies[i].data(), copies[i].size(), needle.data(), needle.size()))
                found.push_back(i);
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(MemmemSearchLowered)->Unit(benchmark::kMicrosecond);

void BufferSearchNotASCII(benchmark::State& state) {
    const auto buffer = fullBuffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(buffer.search("modulé.dir/fïle1", LevelSet::all()));
}
BENCHMARK(BufferSearchNotASCII)->Unit(benchmark::kMicrosecond);

// The shown console, following the end, fed batch by batch on the main thread.
void ConsoleViewBatches(benchmark::State& state) {
    application();
    const auto lines = mixedLines(kLines);
    ConsoleServices services;
    services.run = [](const std::string& runID) -> std::optional<RunRecord> {
        RunRecord run;
        run.id = runID;
        run.status = RunStatus::succeeded;
        return run;
    };
    services.events = [](const std::string&, std::int64_t, std::int64_t) { return std::vector<RunEvent>{}; };
    std::int64_t batches = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ConsoleView view("bench", services);
        bool started = false;
        QObject::connect(&view.console(), &ConsoleModel::started, [&started] { started = true; });
        view.console().setTicking(false);
        view.resize(900, 600);
        view.show();
        while (!started)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::processEvents();
        state.ResumeTiming();
        for (std::size_t at = 0; at < lines.size(); at += kBatch) {
            view.console().ingest({lines.begin() + long(at), lines.begin() + long(at + kBatch)});
            view.console().flush();
            view.repaint();
            QApplication::processEvents();
            ++batches;
        }
    }
    state.counters["ms/batch"] = benchmark::Counter(double(batches) / 1000.0,
                                                    benchmark::Counter::kIsRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(ConsoleViewBatches)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainTextEditBatches(benchmark::State& state) {
    application();
    const auto lines = mixedLines(kLines);
    std::int64_t batches = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QPlainTextEdit edit;
        edit.setReadOnly(true);
        edit.setMaximumBlockCount(kCapacity);
        edit.resize(900, 600);
        edit.show();
        QApplication::processEvents();
        state.ResumeTiming();
        for (std::size_t at = 0; at < lines.size(); at += kBatch) {
            QString text;
            for (std::size_t i = at; i < at + kBatch; ++i) {
                if (i > at)
                    text += '\n';
                text += QString::fromStdString(lines[i].text);
            }
            edit.appendPlainText(text);
            edit.repaint();
            QApplication::processEvents();
            ++batches;
        }
    }
    state.counters["ms/batch"] = benchmark::Counter(double(batches) / 1000.0,
                                                    benchmark::Counter::kIsRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(PlainTextEditBatches)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
