// The code highlighter: `reset` over about 1 MB of each language, `reset` of a
// 10,000-line YAML file, and `update` for one character typed (and taken back)
// at the top and in the middle of it; "/*" typed at the top of a 10,000-line
// JavaScript file, which recolours every line, is measured too. For scale, a
// trivial QSyntaxHighlighter (one format per block) rehighlights the same 1 MB
// in an off-screen QTextDocument: the floor of Qt's own per-block machinery.
#include "features/code/engine/SyntaxHighlighter.h"

#include <QGuiApplication>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextDocument>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using tarq::features::code::allCodeLanguages;
using tarq::features::code::CodeLanguage;
using tarq::features::code::Offset;
using tarq::features::code::SyntaxHighlighter;

constexpr std::size_t kMegabyte = 1 << 20;

// A block of typical text per language, repeated to size.
std::string_view sample(CodeLanguage language) {
    switch (language) {
    case CodeLanguage::yaml:
        return R"sample(  - id: fetch-report   # the nightly export
    tool: http.request
    with:
      url: "https://example.test/report?day=${{ params.day }}"
      retries: 3
      ratio: -1.5e3
    run: |
      echo ${{ steps.fetch-report.output.path }}
      wc -l report.csv
    if: ${{ len(params.items) > 2 && true }}
)sample";
    case CodeLanguage::json:
        return R"sample({"id": "fetch-report", "tool": "http.request", "with": {"url": "${{ params.url }}",
  "retries": 3, "ratio": -2.5e3, "flags": [true, false, null], "note": "a \"quoted\" word"}},
)sample";
    case CodeLanguage::python:
        return R"sample(@app.route("/reports")
def summarise(rows, limit=10):
    """Sum every row."""
    total = sum(int(r["value"]) for r in rows if r is not None)  # values
    return f"{total:.2f}", rb'\x00', 0x1F
)sample";
    case CodeLanguage::bash:
        return R"sample(for f in "$HOME"/reports/*.csv; do
    echo "${f##*/}: $(wc -l < "$f")" # count
    cat <<-EOF
	body $f
	EOF
done
)sample";
    case CodeLanguage::applescript:
        return R"sample(on run argv
    tell application "Finder" to set n to count of items of (path to desktop)
    (* a (* nested *) comment *)
    display dialog "Items: " & n -- done
end run
)sample";
    case CodeLanguage::swift:
        return R"sample(@MainActor struct Report: Codable {
    let rows: [Int] /* a /* nested */ comment */
    func total() -> Int { rows.reduce(0, +) }
    var text: String { "total \(total()) of \(rows.count)" }
}
)sample";
    case CodeLanguage::javascript:
        return R"sample(const rows = Application("Numbers").documents[0].sheets[0].rows();
function total(list) { return list.filter(r => /^\d+$/.test(r)).length / 2; }
let label = `total ${total(rows)}`; // shown
console.log(label); // logged
)sample";
    }
    return {};
}

std::u16string repeated(CodeLanguage language, std::size_t minimumUnits,
                        std::size_t minimumLines = 0) {
    const auto block = sample(language);
    const std::u16string units(block.begin(), block.end());
    const auto blockLines = static_cast<std::size_t>(std::ranges::count(block, '\n'));
    std::u16string text;
    std::size_t lines = 0;
    while (text.size() < minimumUnits || lines < minimumLines) {
        text += units;
        lines += blockLines;
    }
    return text;
}

void ensureApplication() {
    static int argc = 1;
    static char name[] = "CodeHighlighterBench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    [[maybe_unused]] static auto* application = new QGuiApplication(argc, argv);
}

CodeLanguage languageAt(const benchmark::State& state) {
    return allCodeLanguages()[static_cast<std::size_t>(state.range(0))];
}

void BM_ResetMegabyte(benchmark::State& state) {
    const auto language = languageAt(state);
    const auto text = repeated(language, kMegabyte);
    SyntaxHighlighter highlighter(language);
    for (auto _ : state) {
        highlighter.reset(text);
        benchmark::DoNotOptimize(highlighter.endStates().data());
    }
    state.SetLabel(std::string(tarq::features::code::languageID(language)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_ResetMegabyte)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_ResetYAML10000Lines(benchmark::State& state) {
    const auto text = repeated(CodeLanguage::yaml, 0, 10000);
    SyntaxHighlighter highlighter(CodeLanguage::yaml);
    for (auto _ : state)
        highlighter.reset(text);
    state.counters["lines"] = static_cast<double>(highlighter.lineCount());
}
BENCHMARK(BM_ResetYAML10000Lines)->Unit(benchmark::kMillisecond);

// Types `typed` at a line and deletes it again: two updates per iteration.
void typeAndTakeBack(benchmark::State& state, CodeLanguage language, std::u16string_view typed,
                     double lineShare) {
    auto text = repeated(language, 0, 10000);
    SyntaxHighlighter highlighter(language);
    highlighter.reset(text);
    const auto line = static_cast<Offset>(highlighter.lineCount() * lineShare);
    const auto at = static_cast<std::size_t>(highlighter.lineStarts()[line]);
    const auto length = static_cast<Offset>(typed.size());
    Offset repainted = 0;
    for (auto _ : state) {
        text.insert(at, typed);
        const auto typedSpan = highlighter.update(text, {Offset(at), length}, length);
        text.erase(at, typed.size());
        const auto erasedSpan = highlighter.update(text, {Offset(at), 0}, -length);
        repainted = typedSpan.last - typedSpan.first + erasedSpan.last - erasedSpan.first + 2;
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["lines_repainted"] = static_cast<double>(repainted);
}

void BM_UpdateYAMLKeystrokeTop(benchmark::State& state) {
    typeAndTakeBack(state, CodeLanguage::yaml, u"x", 0);
}
BENCHMARK(BM_UpdateYAMLKeystrokeTop)->Unit(benchmark::kMicrosecond);

void BM_UpdateYAMLKeystrokeMiddle(benchmark::State& state) {
    typeAndTakeBack(state, CodeLanguage::yaml, u"x", 0.5);
}
BENCHMARK(BM_UpdateYAMLKeystrokeMiddle)->Unit(benchmark::kMicrosecond);

void BM_UpdateJavaScriptCommentOpenedAtTop(benchmark::State& state) {
    typeAndTakeBack(state, CodeLanguage::javascript, u"/*", 0);
}
BENCHMARK(BM_UpdateJavaScriptCommentOpenedAtTop)->Unit(benchmark::kMillisecond);

class OneFormatHighlighter : public QSyntaxHighlighter {
public:
    explicit OneFormatHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
        m_format.setForeground(Qt::darkGreen);
    }

protected:
    void highlightBlock(const QString& text) override { setFormat(0, text.size(), m_format); }

private:
    QTextCharFormat m_format;
};

void BM_QSyntaxHighlighterFloor(benchmark::State& state) {
    ensureApplication();
    const auto language = languageAt(state);
    const auto text = repeated(language, kMegabyte);
    QTextDocument document;
    document.setPlainText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
    OneFormatHighlighter highlighter(&document);
    for (auto _ : state)
        highlighter.rehighlight();
    state.SetLabel(std::string(tarq::features::code::languageID(language)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_QSyntaxHighlighterFloor)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
