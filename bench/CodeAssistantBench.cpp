// A streamed answer of 2,000 tokens from a loopback vendor in the dialect of
// chat completions, read two ways: by the provider alone on one thread, and
// by the code assistant into its panel, with the main thread's own CPU time
// reported against the wall time as "main_busy" (aim: under 0.1, and the wall
// time within 1.2 times the provider's alone).

#include "BootedServices.h"
#include "WidgetBench.h"

#include "features/code/studio/AssistantPanel.h"
#include "features/code/studio/CodeStudioModel.h"

#include "providers/ProviderFactory.h"

#include "services/ProviderHub.h"

#include "core/JSONValue.h"

#include "tests/support/LoopbackHTTPServer.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarq;

constexpr int kTokens = 2000;

double threadCPUSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::string chunk(const JSONValue& delta, const char* finish) {
    JSONValue choice = JSONValue::object({{"index", 0}, {"delta", delta}});
    choice.set("finish_reason", finish ? JSONValue(finish) : JSONValue());
    return fmt::format("data: {}\n\n",
                       JSONValue::object({{"choices", JSONValue::array({choice})}}).serialized());
}

// One event per token with a short pause every 50, as a vendor sends them.
test::ScriptedResponse answer() {
    std::vector<test::ScriptedResponse::Part> parts;
    for (int token = 0; token < kTokens; ++token) {
        const std::string piece = token % 12 == 11 ? "\n" : fmt::format("word{} ", token % 97);
        parts.push_back({token % 50 == 0 ? std::chrono::milliseconds(1) : std::chrono::milliseconds(0),
                         chunk(JSONValue::object({{"content", piece}}), nullptr)});
    }
    parts.push_back({{}, chunk(JSONValue::object(), "stop")});
    parts.push_back({{}, fmt::format("data: {}\n\n",
                                     JSONValue::object({{"choices", JSONValue::array()},
                                                        {"usage", JSONValue::object({{"prompt_tokens", 900},
                                                                                     {"completion_tokens",
                                                                                      kTokens}})}})
                                         .serialized())});
    parts.push_back({{}, "data: [DONE]\n\n"});
    test::ScriptedResponse response;
    response.headers = {{"Content-Type", "text/event-stream"}};
    response.framing = test::ScriptedResponse::Framing::chunked;
    response.parts = std::move(parts);
    return response;
}

struct Vendor {
    test::LoopbackHTTPServer server;
    Vendor() {
        server.setHandler([](const test::RecordedRequest&) { return answer(); });
    }
    std::unique_ptr<LLMProvider> provider() const {
        return providers::ProviderFactory::make(ProviderID::openai(), "sk-bench-0123456789",
                                                {server.url("/v1"), std::nullopt});
    }
};

LLMRequest request() {
    features::code::AssistantInput input;
    input.subject = features::code::WorkbenchLanguage::python;
    input.buffer = "print('hello')\n";
    return features::code::AssistantModel::request(features::code::AssistantAction::explain, {},
                                                   input, "gpt-6.1-terra");
}

void BM_ProviderAlone(benchmark::State& state) {
    Vendor vendor;
    const auto provider = vendor.provider();
    const LLMRequest sent = request();
    for (auto _ : state) {
        auto stream = provider->stream(sent, {});
        std::size_t deltas = 0;
        while (auto event = stream->next())
            deltas += event->is<LLMStreamEvent::TextDelta>() ? 1 : 0;
        benchmark::DoNotOptimize(deltas);
    }
    state.SetItemsProcessed(state.iterations() * kTokens);
}
BENCHMARK(BM_ProviderAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AssistantPanel(benchmark::State& state) {
    bench::widgetApplication("CodeAssistantBench");
    Vendor vendor;
    bench::BootedServices booted("code-assistant");
    booted.services->providers().registerProvider(vendor.provider());
    auto app = ui::PreviewEnvironment::make(booted.services, false);
    services::AppSettings settings;
    settings.defaultModel = ModelRef{ProviderID::openai(), "gpt-6.1-terra"};
    settings.dailySpendLimitUSD = 1e9;
    app->setSettings(settings);
    features::code::CodeStudioModel studio;
    studio.setTab(features::code::CodeStudioModel::Tab::scripts);
    features::code::AssistantPanel panel(studio, *app, *booted.services);
    panel.resize(300, 760);
    panel.show();
    bench::settle();
    double busy = 0;
    double wall = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const double cpu = threadCPUSeconds();
        panel.ask(features::code::AssistantAction::explain);
        // Sleeps until something is posted: the timed overload of processEvents
        // drops WaitForMoreEvents and would spin, counting its own polling as busy.
        while (studio.assistant().isRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        bench::settle();
        busy += threadCPUSeconds() - cpu;
        wall += double(timer.nsecsElapsed()) / 1e9;
    }
    state.counters["main_busy"] = wall > 0 ? busy / wall : 0;
    state.SetItemsProcessed(state.iterations() * kTokens);
}
BENCHMARK(BM_AssistantPanel)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
