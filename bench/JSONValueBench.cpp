// Parses and serialises a few MB of run events and tool outputs with JSONValue
// and with nlohmann::json side by side, and counts the heap each tree holds.
#include "core/JSONValue.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <malloc.h>

#include <string>

namespace {

std::string makeDocument() {
    std::string text = "[";
    for (int i = 0; i < 12000; ++i) {
        if (i > 0)
            text += ',';
        text += fmt::format(
            R"({{"id":"{:08X}-1B4C-4F00-9A1E-3C2B1D0E{:04X}","runID":"run-{}","seq":{},"kind":"toolCallFinished",)"
            R"("at":{}.{:03},"data":{{"tool":"filesystem.read","status":"success","durationMs":{},)"
            R"("output":{{"path":"/home/user/projects/report-{}/notes.md","bytes":{},"truncated":false,)"
            R"("content":"# Weekly notes\nLine with \"quotes\" and a tab\there, ünïcödé text, and a path /usr/share/doc.\n",)"
            R"("lines":[{},{},{},{}],"ratio":{}}},"tags":["files","read","agent"],"cost":{{"input":{},"output":{},"usd":0.000{}}}}}}})",
            i * 7919, i, i / 40, i, 757000000 + i, i % 1000, 3 + i % 250, i % 17, 1024 + i * 3, i, i + 1, i + 2,
            i + 3, 0.125 * (i % 9), 1200 + i, 300 + i % 77, 100 + i % 899);
    }
    text += ']';
    return text;
}

const std::string& document() {
    static const std::string text = makeDocument();
    return text;
}

void BM_JSONValueParse(benchmark::State& state) {
    const auto& text = document();
    for (auto _ : state)
        benchmark::DoNotOptimize(tarq::JSONValue::parse(text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
    const auto& text = document();
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

void BM_JSONValueSerialise(benchmark::State& state) {
    const auto value = tarq::JSONValue::parse(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = value.serialized();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void BM_NlohmannSerialise(benchmark::State& state) {
    const auto value = nlohmann::json::parse(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = value.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// Heap bytes in use while the parsed tree of the document is held: the
// reader's own buffers are allocated by a first parse and not counted.
template <class Parse> double heldBytes(Parse parse) {
    { auto warm = parse(document()); }
    const auto before = mallinfo2().uordblks;
    auto tree = parse(document());
    const auto after = mallinfo2().uordblks;
    benchmark::DoNotOptimize(tree);
    return double(after - before);
}

void BM_JSONValueHeld(benchmark::State& state) {
    for (auto _ : state)
        state.counters["heldMB"] = heldBytes([](const std::string& text) { return tarq::JSONValue::parse(text); }) / 1e6;
}

void BM_NlohmannHeld(benchmark::State& state) {
    for (auto _ : state)
        state.counters["heldMB"] = heldBytes([](const std::string& text) { return nlohmann::json::parse(text); }) / 1e6;
}

BENCHMARK(BM_JSONValueHeld)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannHeld)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSONValueParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSONValueSerialise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannSerialise)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
