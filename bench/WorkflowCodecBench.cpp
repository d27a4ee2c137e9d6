// Reads a generated workflow of 5,000 steps (about 1 MB of YAML) into a
// document and writes it out again; beside it, yaml-cpp and libyaml's event
// parser read the same text, for scale.
#include "workflow/document/WorkflowCodec.h"
#include "workflow/document/YAMLParser.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>
#include <yaml.h>

#include <stdexcept>
#include <string>

namespace {

using tarq::workflow::WorkflowCodec;
using tarq::workflow::WorkflowFormat;

constexpr int kSteps = 5000;

// One of five step shapes, in the styles people write: block and flow
// mappings, quoted and plain scalars, templates, literal blocks and comments.
std::string step(int i)
{
    switch (i % 5) {
    case 0:
        return fmt::format(R"(    - id: list-{0}
      name: List the reports of batch {0}
      tool: filesystem.list
      with:
        path: ~/Reports/batch-{0}
        recursive: true
        limit: {1}
      retry: {{maxAttempts: 3, backoffSeconds: 2.5}}
      timeoutSeconds: 30
)",
                           i, 100 + i % 400);
    case 1:
        return fmt::format(R"(    - id: check-{0}  # decides what runs next
      needs: [list-{1}]
      if: ${{{{ steps.list-{1}.output.count > {2} }}}}
      then: [summarise-{0}]
      else: ["skip-{0}"]
)",
                           i, i - 1, i % 7);
    case 2:
        return fmt::format(R"(    - id: summarise-{0}
      needs: [check-{1}]
      agent:
        instructions: |
          Summarise every report of batch {0} in plain words.
          Mention figures that changed by more than "ten percent".
        model: anthropic/claude-example
        tools: [filesystem.read, documents.*]
      objective: Write the summary of batch {0}
      inputs:
        entries: ${{{{ steps.list-{2}.output.entries }}}}
        threshold: 0.1
)",
                           i, i - 1, i - 2);
    case 3:
        return fmt::format(R"(    - id: each-{0}
      foreach: ${{{{ steps.list-{1}.output.entries }}}}
      as: entry
      concurrency: 4
      steps:
        - id: read-{0}
          tool: filesystem.read
          with: {{path: "${{{{ entry.path }}}}", maxBytes: 65536}}
        - id: note-{0}
          needs: [read-{0}]
          set:
            last: ${{{{ entry.name }}}}
            'count': {2}
)",
                           i, i - 3, i);
    default:
        return fmt::format(R"(    - id: tell-{0}
      needs: [each-{1}]
      when: "${{{{ vars.notify }}}}"
      notify: 'Batch {0} is done: see the summary.'
      title: Reports
      continueOnError: true
)",
                           i, i - 1);
    }
}

std::string makeDocument()
{
    std::string text = R"(apiVersion: tarqsys/v1
kind: Automation
metadata:
  id: generated
  name: Generated report workflow
  description: A large workflow for measuring the reader.
  tags: [bench, generated]
spec:
  triggers:
    - {type: schedule, cron: "0 6 * * *", timezone: Europe/Berlin}
  permissions:
    filesystem:
      read: [~/Reports]
    notifications: true
  variables:
    notify: true
  steps:
)";
    for (int i = 0; i < kSteps; ++i)
        text += step(i);
    return text;
}

const std::string& document()
{
    static const std::string text = makeDocument();
    return text;
}

void setBytes(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void BM_WorkflowParseAndDecode(benchmark::State& state)
{
    const auto& text = document();
    for (auto _ : state)
        benchmark::DoNotOptimize(WorkflowCodec::parse(text));
    setBytes(state, text.size());
}

void BM_WorkflowReaderOnly(benchmark::State& state)
{
    const auto& text = document();
    for (auto _ : state) {
        tarq::workflow::YAMLParser parser(text);
        benchmark::DoNotOptimize(parser.parseDocument());
    }
    setBytes(state, text.size());
}

void BM_WorkflowEmit(benchmark::State& state, WorkflowFormat format)
{
    const auto parsed = WorkflowCodec::parse(document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = WorkflowCodec::emit(parsed, format);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    setBytes(state, bytes);
}

void BM_YamlCppLoad(benchmark::State& state)
{
    const auto& text = document();
    for (auto _ : state)
        benchmark::DoNotOptimize(YAML::Load(text));
    setBytes(state, text.size());
}

// Every event of the text, as a streaming reader would see it; builds nothing.
void BM_LibyamlEvents(benchmark::State& state)
{
    const auto& text = document();
    for (auto _ : state) {
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        std::size_t events = 0;
        for (bool done = false; !done;) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser, &event))
                throw std::runtime_error(parser.problem ? parser.problem : "libyaml failed");
            done = event.type == YAML_STREAM_END_EVENT;
            yaml_event_delete(&event);
            ++events;
        }
        yaml_parser_delete(&parser);
        benchmark::DoNotOptimize(events);
    }
    setBytes(state, text.size());
}

} // namespace

BENCHMARK(BM_WorkflowParseAndDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkflowReaderOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WorkflowEmit, yaml, WorkflowFormat::yaml)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WorkflowEmit, json, WorkflowFormat::json)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YamlCppLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibyamlEvents)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
