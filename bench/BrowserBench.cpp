// browser.open followed by browser.read of a fixture page through the tool
// executor, against its floor: curl fetching the same page plus the engine's
// bare load of it (the helper's view loading until it reports the page
// finished). Settling waits a quiet period of 0.2 s after the last navigation
// activity by design; the aim is open + read, less that period, under 1.5
// times the floor. Draws on the display set, else on a private Xvfb.
#include "AllowAllPolicy.h"
#include "SessionBenchMain.h"

#include "browser/BrowserTools.h"
#include "browser/HelperEngine.h"

#include "tools/ToolExecutor.h"
#include "tools/ToolRegistry.h"

#include "tests/support/DesktopSession.h"
#include "tests/support/LoopbackHTTPServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

namespace {

using namespace tarq;
using namespace tarq::browser;
using tarq::test::LoopbackHTTPServer;
using tarq::test::RecordedRequest;
using tarq::test::ScriptedResponse;

std::string fixturePage() {
    std::string body = "<h1>Catalogue</h1><form action=\"/search\"><input name=\"q\"><button>Go</button></form><ul>";
    for (int i = 0; i < 100; ++i)
        body += "<li><a href=\"/item/" + std::to_string(i) + "\">Item " + std::to_string(i) + "</a> costs " +
                std::to_string(10 + i) + " euros</li>";
    body += "</ul><table><tr><th>Name</th><th>Price</th></tr>";
    for (int i = 0; i < 20; ++i)
        body += "<tr><td>Row " + std::to_string(i) + "</td><td>" + std::to_string(i * 3) + "</td></tr>";
    return "<!doctype html><html><head><title>Fixture</title></head><body>" + body + "</table></body></html>";
}

struct Server {
    LoopbackHTTPServer server;
    Server() {
        server.serveRoutes({{"/page", [](const RecordedRequest&) { return ScriptedResponse::html(fixturePage()); }}});
    }
};

// Why the helper has no display to draw on (empty when it has one): the one
// set, else a private Xvfb kept for the whole run.
const std::string& displayProblem() {
    static const std::string problem = []() -> std::string {
        const char* display = std::getenv("DISPLAY");
        if (display && *display)
            return {};
        if (!tarq::test::PrivateDisplay::isAvailable())
            return "no display is set and Xvfb is not installed";
        try {
            static tarq::test::PrivateDisplay privateDisplay(tarq::test::PrivateDisplay::WindowManager::none);
            return {};
        } catch (const std::exception& error) {
            return error.what();
        }
    }();
    return problem;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void curlFetch(benchmark::State& state) {
    Server fixture;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, fixture.server.url("/page").c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    for (auto _ : state)
        if (curl_easy_perform(curl) != CURLE_OK)
            state.SkipWithError("curl failed");
    curl_easy_cleanup(curl);
}
BENCHMARK(curlFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

// Allows every navigation and counts finished loads.
class FinishCounter final : public EngineEvents {
public:
    bool decideNavigation(const NavigationRequest&) override { return true; }
    bool decideResponse(const NavigationResponse&) override { return true; }
    void provisionalStarted() override {}
    void committed() override {}
    void finished() override {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    void failed(bool, const std::string&) override {}
    void contentProcessEnded() override {}
    void urlChanged() override {}
    void dialog(const std::string&, const std::string&) override {}
    void downloadRefused(const std::string&) override {}

    void waitFor(int wanted) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return count >= wanted; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

void engineBareLoad(benchmark::State& state) {
    if (!displayProblem().empty()) {
        state.SkipWithError(displayProblem().c_str());
        return;
    }
    Server fixture;
    HelperEngine engine;
    FinishCounter events;
    auto view = engine.makeView(BrowserConfiguration{}, events);
    const auto url = fixture.server.url("/page");
    int loads = 0;
    for (auto _ : state) {
        view->load(url + "?" + std::to_string(loads));
        events.waitFor(++loads);
    }
    view->close();
}
BENCHMARK(engineBareLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void openAndReadThroughExecutor(benchmark::State& state) {
    if (!displayProblem().empty()) {
        state.SkipWithError(displayProblem().c_str());
        return;
    }
    Server fixture;
    BrowserConfiguration configuration;
    configuration.settleQuietSeconds = static_cast<double>(state.range(0)) / 1000;
    auto manager = std::make_shared<BrowserSessionManager>(configuration, std::make_shared<HelperEngine>());
    tools::ToolRegistry registry;
    for (const auto& tool : TARQBrowserAutomationTools::all(manager))
        registry.registerTool(tool);
    bench::AllowAll policy;
    tools::ToolExecutor executor({.registry = registry, .policy = policy, .approvals = policy});
    InvocationContext context;
    context.runID = "bench";
    context.workingDirectory = "/tmp";
    context.artifactsDirectory = "/tmp/tarq-browser-bench";
    const ToolCall open{"open", "browser.open", JSONValue::object({{"url", fixture.server.url("/page")}}), false, std::nullopt};
    const ToolCall read{"read", "browser.read", JSONValue::object(), false, std::nullopt};
    // The session's start (the helper process) is not part of a page's cost.
    executor.invoke(open, context, {});
    int loads = 0;
    for (auto _ : state) {
        // A new address each time, as in the engine's bare load.
        auto next = open;
        next.arguments.set("url", fixture.server.url("/page?" + std::to_string(++loads)));
        const auto opened = executor.invoke(next, context, {});
        const auto page = executor.invoke(read, context, {});
        if (opened.status != ToolStatus::succeeded || page.status != ToolStatus::succeeded)
            state.SkipWithError("open or read failed");
    }
    manager->closeAll();
}
// The quiet period in milliseconds: 200 as configured, and 0 to see the rest alone.
BENCHMARK(openAndReadThroughExecutor)->Arg(200)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The read alone, on the page already open: where open + read spends its time.
void readThroughExecutor(benchmark::State& state) {
    if (!displayProblem().empty()) {
        state.SkipWithError(displayProblem().c_str());
        return;
    }
    Server fixture;
    auto manager = std::make_shared<BrowserSessionManager>(BrowserConfiguration{}, std::make_shared<HelperEngine>());
    tools::ToolRegistry registry;
    for (const auto& tool : TARQBrowserAutomationTools::all(manager))
        registry.registerTool(tool);
    bench::AllowAll policy;
    tools::ToolExecutor executor({.registry = registry, .policy = policy, .approvals = policy});
    InvocationContext context;
    context.runID = "bench";
    context.workingDirectory = "/tmp";
    context.artifactsDirectory = "/tmp/tarq-browser-bench";
    executor.invoke({"open", "browser.open", JSONValue::object({{"url", fixture.server.url("/page")}}), false, std::nullopt},
                    context, {});
    const ToolCall read{"read", "browser.read", JSONValue::object(), false, std::nullopt};
    for (auto _ : state)
        if (executor.invoke(read, context, {}).status != ToolStatus::succeeded)
            state.SkipWithError("read failed");
    manager->closeAll();
}
BENCHMARK(readThroughExecutor)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return tarq::bench::runSessionBenchmarks(argc, argv); }
