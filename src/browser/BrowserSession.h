#pragma once

#include "browser/BrowserEngine.h"
#include "browser/BrowserTypes.h"

#include "core/JSONValue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::browser {

// One run's private browser: a never-shown view with a memory-only store, the
// hosts the run may visit, what its navigations did, and the first-in,
// first-out lock that keeps the run's tool calls off each other. The view's
// events arrive on the engine's thread; tool calls wait on their own threads
// with their stop tokens. Thread-safe.
class BrowserSession final : public EngineEvents {
public:
    using Clock = std::chrono::steady_clock;

    struct Marker {
        std::int64_t finished = 0;
        std::int64_t failed = 0;
        std::size_t blocks = 0;
        std::optional<std::string> url;
        Clock::time_point start;
    };

    // Makes the view; the engine's errors (ToolError::unsupported without a
    // display) are thrown.
    BrowserSession(std::string runID, BrowserConfiguration configuration, BrowserEngine& engine);
    ~BrowserSession() override;
    BrowserSession(const BrowserSession&) = delete;
    BrowserSession& operator=(const BrowserSession&) = delete;

    const std::string& runID() const noexcept { return m_runID; }
    const BrowserConfiguration& configuration() const noexcept { return m_configuration; }
    std::optional<std::string> currentURL() const;
    std::string title() const;
    bool isClosed() const;
    std::optional<std::string> currentHost() const;
    std::vector<std::string> allowedHosts() const;
    // Lowercased, empty entries dropped, first occurrence kept.
    void setAllowedHosts(const std::vector<std::string>& hosts);
    std::vector<BrowserDialog> takeDialogs();
    std::vector<NavigationBlock> blocks() const;
    std::int64_t failedCount() const;
    std::int64_t finishedCount() const;
    // Called with the page's URL, or none once closed; on the engine's thread
    // or the closing one. Set once, before the session is shared.
    void setOnURLChange(std::function<void(const std::optional<std::string>&)> callback);

    // Runs `body` holding the session's lock, granted in arrival order. A
    // caller whose stop fires while it waits leaves the queue and gets
    // ToolError::canceled without running `body`.
    template <class Body>
    auto withExclusiveAccess(std::stop_token stop, Body&& body) -> decltype(body()) {
        acquire(stop);
        struct Release {
            BrowserSession* session;
            ~Release() { session->release(); }
        } release{this};
        return body();
    }

    // How many callers wait for the lock now.
    std::size_t waitingForAccess() const;

    Marker marker();
    // Loads `url` and waits until it settled, was blocked, failed or timed out.
    NavigationOutcome load(const std::string& url, double timeoutSeconds, std::stop_token stop);
    // Waits for quiet: nothing loading and settleQuietSeconds since the last
    // activity. ToolError::canceled when closed or stopped.
    NavigationOutcome settle(const Marker& since, bool requireActivity, double timeoutSeconds,
                             std::stop_token stop);

    // The program's JSON answer (null for no or a non-text answer).
    // PageScriptError when it fails; ToolError::canceled when closed or stopped.
    JSONValue evaluate(const std::string& body, const JSONValue& arguments, std::stop_token stop);
    SnapshotImage snapshotPNG(std::stop_token stop);
    // Fetches `url` to `destination` with the view's cookies and user agent,
    // every redirect held to the allowed hosts. DownloadFailure, or
    // ToolError::canceled when the session is closed or the call stopped first.
    DownloadedFile download(const std::string& url, const std::string& destination,
                            std::int64_t maxBytes, double timeoutSeconds, std::stop_token stop);

    // Idempotent. Waiters wake and fail with ToolError::canceled; downloads end canceled.
    void close();

    // EngineEvents
    bool decideNavigation(const NavigationRequest& request) override;
    bool decideResponse(const NavigationResponse& response) override;
    void provisionalStarted() override;
    void committed() override;
    void finished() override;
    void failed(bool counted, const std::string& message) override;
    void contentProcessEnded() override;
    void urlChanged() override;
    void dialog(const std::string& kind, const std::string& message) override;
    void downloadRefused(const std::string& url) override;

private:
    void acquire(std::stop_token stop);
    void release();
    void notifyLocked();
    void recordBlockLocked(NavigationBlock block);
    void publishURL();
    NavigationOutcome outcomeLocked(const Marker& since, std::optional<NavigationBlock> blocked) const;
    bool loadingLocked() const;

    const std::string m_runID;
    const BrowserConfiguration m_configuration;
    std::unique_ptr<EngineView> m_view;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::uint64_t m_generation = 0; // bumped by every event that wakes waiters
    std::vector<std::string> m_allowedHosts;
    std::vector<BrowserDialog> m_dialogs;
    std::vector<NavigationBlock> m_blocks;
    std::int64_t m_finishedCount = 0;
    std::int64_t m_failedCount = 0;
    bool m_provisional = false;
    Clock::time_point m_lastActivity;
    std::optional<int> m_lastHTTPStatus;
    std::optional<std::string> m_lastLoadError;
    bool m_closed = false;
    bool m_lockHeld = false;
    std::deque<std::uint64_t> m_lockWaiters;
    std::uint64_t m_nextTicket = 0;
    std::set<std::shared_ptr<std::atomic<bool>>> m_activeDownloads;
    std::function<void(const std::optional<std::string>&)> m_onURLChange;
};

} // namespace tarq::browser
