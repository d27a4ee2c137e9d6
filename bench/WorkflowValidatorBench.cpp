// Validation of large generated workflows: every step waits for several
// earlier ones and reads results near and far through expressions, every
// tenth routes its errors to one handler, and tool steps are checked against
// their schemas and the permissions. Time should
// grow linearly with the number of steps; validating is measured against
// reading the same text with the YAML reader.

#include "workflow/document/DocumentDecoder.h"
#include "workflow/document/WorkflowCodec.h"
#include "workflow/expression/WorkflowExpression.h"
#include "workflow/validation/WorkflowValidator.h"
#include "workflow/document/YAMLParser.h"

#include "core/ToolManifest.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tarq;
using namespace tarq::workflow;

std::string generatedText(int steps) {
    std::string text = R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: generated, name: Generated}
spec:
  parameters: [{name: root, type: path, default: /data}, {name: name, type: string}]
  variables: {count: 0}
  permissions:
    filesystem: {read: ["${{ params.root }}"], write: [/data/out]}
    notifications: true
  budget: {maxDurationSeconds: 86400}
  steps:
)";
    for (int i = 0; i < steps; ++i) {
        fmt::format_to(std::back_inserter(text), "    - id: s{}\n", i);
        if (i > 0) {
            text += "      needs: [";
            for (const int back : {1, 2, 5, 11}) {
                if (i - back >= 0)
                    fmt::format_to(std::back_inserter(text), "{}s{}", back == 1 ? "" : ", ",
                                   i - back);
            }
            text += "]\n";
            fmt::format_to(std::back_inserter(text),
                           "      when: \"${{{{ steps.s{}.output.ok && vars.count < 10 }}}}\"\n",
                           i - 1);
        }
        if (i % 10 == 9)
            text += "      onError: recover\n";
        switch (i % 3) {
        case 0:
            fmt::format_to(std::back_inserter(text),
                           "      tool: filesystem.read\n      with: {{path: \"${{{{ params.root "
                           "}}}}/in/{}.txt\", encoding: utf8}}\n",
                           i);
            break;
        case 1:
            fmt::format_to(
                std::back_inserter(text),
                "      tool: filesystem.write\n      with: {{path: /data/out/{}.txt, "
                "content: \"${{{{ steps.s0.output }}}} ${{{{ upper(params.name) }}}}\"}}\n",
                i);
            break;
        default:
            fmt::format_to(std::back_inserter(text),
                           "      notify: \"${{{{ steps.s{}.output.summary }}}} for ${{{{ "
                           "params.name }}}}\"\n",
                           i > 3 ? i - 3 : 0);
            break;
        }
    }
    text += "    - {id: recover, notify: \"${{ error.message }} in ${{ params.name }}\"}\n";
    return text;
}

WorkflowDocument decoded(const std::string& text) {
    YAMLParser parser(text);
    DocumentDecoder decoder;
    auto document = decoder.decode(parser.parseDocument());
    if (!document)
        std::abort();
    return *document;
}

ToolManifest manifest(std::string identifier, JSONSchema input, bool idempotent) {
    ToolManifest tool;
    tool.identifier = std::move(identifier);
    tool.inputSchema = std::move(input);
    tool.idempotent = idempotent;
    return tool;
}

std::vector<ToolManifest> catalogue() {
    const auto text = JSONSchema::string();
    const auto encoding = JSONSchema::string({}, {{"utf8", "latin1"}});
    return {
        manifest("filesystem.read",
                 JSONSchema::object({{"path", text}, {"encoding", encoding}}, {"path"}, false),
                 true),
        manifest(
            "filesystem.write",
            JSONSchema::object({{"path", text}, {"content", text}}, {"path", "content"}, false),
            false),
        manifest("notifications.post", JSONSchema::object({{"message", text}}, {}, true), false),
    };
}

void validateGeneratedWorkflow(benchmark::State& state) {
    const auto steps = static_cast<int>(state.range(0));
    const auto document = decoded(generatedText(steps));
    const auto tools = catalogue();
    std::size_t findings = 0;
    for (auto _ : state) {
        auto diagnostics = WorkflowValidator::validate(document, tools, {}, {});
        findings = diagnostics.size();
        benchmark::DoNotOptimize(diagnostics);
    }
    state.counters["diagnostics"] = static_cast<double>(findings);
    state.SetComplexityN(steps);
    state.SetItemsProcessed(state.iterations() * steps);
}
BENCHMARK(validateGeneratedWorkflow)
    ->Arg(1'000)
    ->Arg(5'000)
    ->Arg(20'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void structuralErrorsOfGeneratedWorkflow(benchmark::State& state) {
    const auto document = decoded(generatedText(static_cast<int>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(WorkflowValidator::structuralErrors(document));
}
BENCHMARK(structuralErrorsOfGeneratedWorkflow)->Arg(5'000)->Unit(benchmark::kMillisecond);

// The share of validation that belongs to the expression language: parsing
// every text field of the document once, as the reference checks must.
void parseExpressionsOfGeneratedWorkflow(benchmark::State& state) {
    const auto document = decoded(generatedText(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        std::size_t trees = 0;
        document.forEachList([&](const WorkflowScope&, const std::vector<WorkflowStep>& steps) {
            for (const auto& step : steps) {
                for (const auto& text : step.texts())
                    trees += WorkflowExpression::parsed(text.text,
                                                        text.role == WorkflowTextRole::expression)
                                 .size();
            }
        });
        benchmark::DoNotOptimize(trees);
    }
}
BENCHMARK(parseExpressionsOfGeneratedWorkflow)->Arg(5'000)->Unit(benchmark::kMillisecond);

// The yardsticks: reading the same text into its syntax tree (at every size
// validation is measured at), and into the document that validation takes.
void parseGeneratedDocument(benchmark::State& state) {
    const auto text = generatedText(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(WorkflowCodec::parse(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(parseGeneratedDocument)->Arg(5'000)->Unit(benchmark::kMillisecond);

void parseGeneratedYAML(benchmark::State& state) {
    const auto text = generatedText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        YAMLParser parser(text);
        benchmark::DoNotOptimize(parser.parseDocument());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(parseGeneratedYAML)
    ->Arg(1'000)
    ->Arg(5'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
