// The line diff on two 100,000-line texts: with 100 scattered changed lines,
// with 1,500 (past the edit-distance cap, so the middle is shown as removed
// then added) and with a block of 1,000 lines appended. Beside it GNU diff and
// diff --minimal compare the same texts as files, for scale (their time
// includes starting the process and reading the files). Each reports the
// changed lines it found.
#include "features/code/engine/LineDiff.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using tarq::features::code::LineDiff;

constexpr int kLines = 100000;

enum class Change { scattered100, scattered1500, appended };

struct Texts {
    std::string oldText;
    std::string newText;
};

Texts makeTexts(Change change) {
    std::vector<std::string> lines;
    lines.reserve(kLines + 1000);
    for (int i = 0; i < kLines; ++i)
        lines.push_back(fmt::format("    value_{} = compute({}, \"{}\")", i, i * 7919 % 100003, i % 97));
    Texts texts;
    for (const auto& line : lines)
        texts.oldText += line + "\n";
    switch (change) {
    case Change::scattered100:
    case Change::scattered1500: {
        const int changes = change == Change::scattered100 ? 100 : 1500;
        for (int k = 0; k < changes; ++k)
            lines[static_cast<std::size_t>(k) * kLines / changes + 17] = fmt::format("    changed {}", k);
        break;
    }
    case Change::appended:
        for (int k = 0; k < 1000; ++k)
            lines.push_back(fmt::format("    appended_{} = {}", k, k * 31));
        break;
    }
    for (const auto& line : lines)
        texts.newText += line + "\n";
    return texts;
}

const Texts& texts(Change change) {
    static const Texts cached[] = {makeTexts(Change::scattered100),
                                   makeTexts(Change::scattered1500), makeTexts(Change::appended)};
    return cached[static_cast<int>(change)];
}

std::u16string widened(const std::string& text) { return {text.begin(), text.end()}; }

const char* label(Change change) {
    switch (change) {
    case Change::scattered100:
        return "100 scattered changes";
    case Change::scattered1500:
        return "1,500 scattered changes";
    case Change::appended:
        return "1,000 lines appended";
    }
    return "";
}

void BM_LineDiff(benchmark::State& state) {
    const auto change = static_cast<Change>(state.range(0));
    const auto oldText = widened(texts(change).oldText);
    const auto newText = widened(texts(change).newText);
    int changed = 0;
    for (auto _ : state) {
        const LineDiff diff(oldText, newText);
        changed = diff.added + diff.removed;
        benchmark::DoNotOptimize(diff.lines.data());
    }
    state.SetLabel(label(change));
    state.counters["changed_lines"] = changed;
}
BENCHMARK(BM_LineDiff)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// GNU diff over the same texts written to files; counts its "<" and ">" lines.
void runDiff(benchmark::State& state, const char* options) {
    const auto change = static_cast<Change>(state.range(0));
    const auto folder = std::filesystem::temp_directory_path() /
                        fmt::format("tarq-linediff-bench-{}", ::getpid());
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "old") << texts(change).oldText;
    std::ofstream(folder / "new") << texts(change).newText;
    const auto command = fmt::format("diff {} '{}' '{}'", options, (folder / "old").string(),
                                     (folder / "new").string());
    int changed = 0;
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("diff did not start");
            break;
        }
        changed = 0;
        char buffer[4096];
        bool lineStart = true;
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            if (lineStart && (buffer[0] == '<' || buffer[0] == '>'))
                ++changed;
            lineStart = std::string_view(buffer).ends_with('\n');
        }
        ::pclose(pipe);
    }
    std::filesystem::remove_all(folder);
    state.SetLabel(label(change));
    state.counters["changed_lines"] = changed;
}

void BM_GNUDiff(benchmark::State& state) { runDiff(state, ""); }
BENCHMARK(BM_GNUDiff)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GNUDiffMinimal(benchmark::State& state) { runDiff(state, "--minimal"); }
BENCHMARK(BM_GNUDiffMinimal)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
