// Evaluations per second of a typical template and of a higher-order
// expression over 10,000 items.
#include "workflow/expression/WorkflowExpression.h"

#include <benchmark/benchmark.h>

namespace {

using tarq::JSONValue;
using tarq::workflow::ExpressionContext;
using tarq::workflow::WorkflowExpression;

ExpressionContext makeContext() {
    auto context = ExpressionContext::withoutEnvironment();
    JSONValue::Array items;
    for (int i = 0; i < 10000; ++i)
        items.push_back(JSONValue::object({{"name", "item-" + std::to_string(i)}, {"size", i}}));
    context.steps["fetch"] = JSONValue::object({{"output", JSONValue::object({{"items", JSONValue(items)}})}});
    context.params["suffix"] = "done";
    context.vars["threshold"] = 5000;
    return context;
}

const ExpressionContext& context() {
    static const ExpressionContext shared = makeContext();
    return shared;
}

void BM_SimpleTemplate(benchmark::State& state) {
    const auto& ctx = context();
    for (auto _ : state)
        benchmark::DoNotOptimize(WorkflowExpression::interpolate(
            "${{ steps.fetch.output.items[0].name }}-${{ params.suffix }}", ctx));
    state.SetItemsProcessed(state.iterations());
}

void BM_HigherOrderOver10kItems(benchmark::State& state) {
    const auto& ctx = context();
    for (auto _ : state)
        benchmark::DoNotOptimize(WorkflowExpression::evaluate(
            "len(filter(steps.fetch.output.items, x => x.size > vars.threshold))", ctx));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SimpleTemplate);
BENCHMARK(BM_HigherOrderOver10kItems)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
