#pragma once

#include "browser/BrowserEngine.h"

#include "core/ToolError.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tarq::browser::test {

// A view that does what a test tells it: loads call `onLoad` (which drives
// the session's events by hand), programs answer through `onEvaluate`.
class FakeView final : public EngineView {
public:
    explicit FakeView(EngineEvents& events) : events(events) {}

    void load(const std::string& url) override {
        {
            std::lock_guard lock(mutex);
            loads.push_back(url);
        }
        if (onLoad)
            onLoad(url);
    }
    void stopLoading() override {
        std::lock_guard lock(mutex);
        ++stops;
        viewState.loading = false;
    }
    EngineViewState state() const override {
        std::lock_guard lock(mutex);
        return viewState;
    }
    std::optional<std::string> evaluate(const std::string& body, const JSONValue& arguments,
                                        std::stop_token) override {
        return onEvaluate ? onEvaluate(body, arguments) : std::nullopt;
    }
    std::string snapshotPNG(std::stop_token) override { return "PNG"; }
    std::vector<std::string> cookies(std::stop_token) override { return cookieLines; }
    std::string userAgent() const override { return "FakeAgent/1.0"; }
    void close() override {
        std::lock_guard lock(mutex);
        if (!closed && closedViews)
            ++*closedViews;
        closed = true;
    }

    void setURL(std::optional<std::string> url, std::string title = "", bool loading = false) {
        std::lock_guard lock(mutex);
        viewState = {std::move(url), std::move(title), loading};
    }

    EngineEvents& events;
    mutable std::mutex mutex;
    EngineViewState viewState;
    std::vector<std::string> loads;
    int stops = 0;
    bool closed = false;
    std::atomic<int>* closedViews = nullptr; // the engine's count
    std::vector<std::string> cookieLines;
    std::function<void(const std::string&)> onLoad;
    std::function<std::optional<std::string>(const std::string&, const JSONValue&)> onEvaluate;
};

class FakeEngine final : public BrowserEngine {
public:
    std::unique_ptr<EngineView> makeView(const BrowserConfiguration&, EngineEvents& events) override {
        if (unsupported)
            throw ToolError::unsupported(kNoDisplayMessage);
        auto view = std::make_unique<FakeView>(events);
        view->closedViews = &closedViews;
        std::lock_guard lock(mutex);
        views.push_back(view.get());
        if (configure)
            configure(*view);
        return view;
    }
    FakeView& last() {
        std::lock_guard lock(mutex);
        return *views.back();
    }

    std::mutex mutex;
    // Views as made; those of closed sessions may be gone.
    std::vector<FakeView*> views;
    std::atomic<int> closedViews{0};
    std::function<void(FakeView&)> configure;
    bool unsupported = false;
};

// A load that commits and finishes at once with the given status.
inline std::function<void(const std::string&)> finishingLoad(FakeView& view, int status = 200,
                                                             std::string title = "Page") {
    return [&view, status, title](const std::string& url) {
        if (!view.events.decideNavigation({url, true}))
            return;
        view.events.provisionalStarted();
        if (!view.events.decideResponse({url, status, "", true}))
            return;
        view.setURL(url, title);
        view.events.committed();
        view.events.finished();
    };
}

} // namespace tarq::browser::test
