// One keystroke's completion in a 5,000-line workflow: the caret analysis, the
// catalogue scrape and the candidates, at the end of the text and in its
// middle, beside a single split of the same text at line feeds for scale. Then
// the tool id search over 100,000 blank lines and one tool line, beside a split
// of that text, to show it stays linear.
#include "features/code/engine/CompletionAnalyzer.h"
#include "features/code/engine/CompletionEngine.h"
#include "features/code/engine/ToolDocs.h"
#include "features/code/engine/TextEncoding.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

namespace {

using namespace tarq::features::code;

std::u16string workflowText(int lines) {
    std::string text = "apiVersion: tarqsys/v1\nkind: Automation\nmetadata:\n  id: bench\nspec:\n"
                       "  parameters:\n    - name: folder\n      type: path\n  steps:\n";
    int written = 9;
    for (int step = 0; written < lines; ++step) {
        text += fmt::format("    - id: step{}\n      tool: fs.read\n      needs: [step{}]\n"
                            "      with:\n        path: ${{{{ params.folder }}}}/f{}.txt\n",
                            step, step > 0 ? step - 1 : 0, step);
        written += 5;
    }
    return toUTF16(text);
}

std::shared_ptr<const std::vector<tarq::ToolManifest>> benchTools() {
    std::vector<tarq::ToolManifest> tools;
    for (int i = 0; i < 60; ++i) {
        tarq::ToolManifest tool;
        tool.identifier = fmt::format("family{}.action{}", i / 6, i);
        tool.summary = "A tool";
        tools.push_back(tool);
    }
    return std::make_shared<const std::vector<tarq::ToolManifest>>(std::move(tools));
}

void keystroke(benchmark::State& state, bool atEnd) {
    std::u16string text = workflowText(5000);
    const auto tools = benchTools();
    const auto typed = u"    - id: extra\n      tool: fam";
    const std::size_t at = atEnd ? text.size() : text.find(u"    - id: step500\n");
    text.insert(at, std::u16string(typed) + (atEnd ? u"" : u"\n"));
    const auto caret = static_cast<Offset>(at + std::char_traits<char16_t>::length(typed));
    for (auto _ : state) {
        const auto request = CompletionAnalyzer::analyze(text, caret, tarq::workflow::WorkflowFormat::yaml);
        const auto catalog = CompletionCatalog::scrape(text, tools);
        const auto items = CompletionEngine::candidates(request.context, catalog);
        benchmark::DoNotOptimize(items);
    }
}

void BM_CompletionAtTheEnd(benchmark::State& state) { keystroke(state, true); }
void BM_CompletionInTheMiddle(benchmark::State& state) { keystroke(state, false); }

void splitAtLineFeeds(benchmark::State& state, const std::u16string& text) {
    for (auto _ : state) {
        std::vector<std::u16string_view> lines;
        std::size_t start = 0;
        for (auto end = text.find(u'\n'); end != std::u16string::npos; end = text.find(u'\n', start)) {
            lines.push_back(std::u16string_view(text).substr(start, end - start));
            start = end + 1;
        }
        lines.push_back(std::u16string_view(text).substr(start));
        benchmark::DoNotOptimize(lines);
    }
}

void BM_SplitWorkflow(benchmark::State& state) { splitAtLineFeeds(state, workflowText(5000)); }

std::u16string blankLines() {
    std::u16string text(100'000, u'\n');
    text += u"  - tool: fs.read\n";
    return text;
}

void BM_ToolRangesOverBlankLines(benchmark::State& state) {
    const auto text = blankLines();
    for (auto _ : state)
        benchmark::DoNotOptimize(ToolDocs::ranges(text));
}

void BM_SplitBlankLines(benchmark::State& state) { splitAtLineFeeds(state, blankLines()); }

} // namespace

BENCHMARK(BM_SplitWorkflow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompletionAtTheEnd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompletionInTheMiddle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitBlankLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolRangesOverBlankLines)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
