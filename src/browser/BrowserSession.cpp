#include "browser/BrowserSession.h"

#include "browser/DownloadFetcher.h"

#include "core/ToolError.h"
#include "core/Unicode.h"

#include <algorithm>

namespace tarq::browser {
namespace {

constexpr std::size_t kDialogMessageCharacters = 2000;

std::string schemeOf(const std::string& url) {
    const auto parsed = ParsedURL::parse(url);
    return parsed && parsed->scheme ? asciiLowercased(*parsed->scheme) : std::string();
}

// The first `count` UTF-16 code units' worth of characters, as a page measures them.
std::string firstCharacters(const std::string& text, std::size_t count) {
    return unicode::truncatedToGraphemes(text, count);
}

std::chrono::nanoseconds seconds(double value) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::max(value, 0.0)));
}

} // namespace

DownloadFailure::DownloadFailure(Case failure)
    : std::runtime_error("download failed"), m_case(std::move(failure)) {}

BrowserSession::BrowserSession(std::string runID, BrowserConfiguration configuration,
                               BrowserEngine& engine)
    : m_runID(std::move(runID)), m_configuration(std::move(configuration)),
      m_lastActivity(Clock::now()) {
    m_view = engine.makeView(m_configuration, *this);
}

BrowserSession::~BrowserSession() { close(); }

std::optional<std::string> BrowserSession::currentURL() const { return m_view->state().url; }

std::string BrowserSession::title() const { return m_view->state().title; }

bool BrowserSession::isClosed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

std::optional<std::string> BrowserSession::currentHost() const {
    const auto url = currentURL();
    return url ? BrowserURLPolicy::hostOf(*url) : std::nullopt;
}

std::vector<std::string> BrowserSession::allowedHosts() const {
    std::lock_guard lock(m_mutex);
    return m_allowedHosts;
}

void BrowserSession::setAllowedHosts(const std::vector<std::string>& hosts) {
    std::vector<std::string> normalised;
    for (const auto& host : hosts) {
        auto name = asciiLowercased(host);
        if (!name.empty() && std::ranges::find(normalised, name) == normalised.end())
            normalised.push_back(std::move(name));
    }
    std::lock_guard lock(m_mutex);
    m_allowedHosts = std::move(normalised);
}

std::vector<BrowserDialog> BrowserSession::takeDialogs() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_dialogs, {});
}

std::vector<NavigationBlock> BrowserSession::blocks() const {
    std::lock_guard lock(m_mutex);
    return m_blocks;
}

std::int64_t BrowserSession::failedCount() const {
    std::lock_guard lock(m_mutex);
    return m_failedCount;
}

std::int64_t BrowserSession::finishedCount() const {
    std::lock_guard lock(m_mutex);
    return m_finishedCount;
}

void BrowserSession::setOnURLChange(std::function<void(const std::optional<std::string>&)> callback) {
    std::lock_guard lock(m_mutex);
    m_onURLChange = std::move(callback);
}

void BrowserSession::acquire(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    if (!m_lockHeld && m_lockWaiters.empty()) {
        m_lockHeld = true;
        return;
    }
    const auto ticket = m_nextTicket++;
    m_lockWaiters.push_back(ticket);
    const bool granted = m_changed.wait(lock, stop, [&] {
        return !m_lockHeld && m_lockWaiters.front() == ticket;
    });
    if (!granted) {
        m_lockWaiters.erase(std::ranges::find(m_lockWaiters, ticket));
        m_changed.notify_all();
        throw ToolError::canceled();
    }
    m_lockWaiters.pop_front();
    m_lockHeld = true;
}

std::size_t BrowserSession::waitingForAccess() const {
    std::lock_guard lock(m_mutex);
    return m_lockWaiters.size();
}

void BrowserSession::release() {
    std::lock_guard lock(m_mutex);
    m_lockHeld = false;
    m_changed.notify_all();
}

void BrowserSession::notifyLocked() {
    ++m_generation;
    m_changed.notify_all();
}

void BrowserSession::recordBlockLocked(NavigationBlock block) {
    m_blocks.push_back(std::move(block));
    m_lastActivity = Clock::now();
    notifyLocked();
}

void BrowserSession::publishURL() {
    std::function<void(const std::optional<std::string>&)> callback;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        callback = m_onURLChange;
    }
    if (callback)
        callback(m_view->state().url);
}

BrowserSession::Marker BrowserSession::marker() {
    const auto url = currentURL();
    std::lock_guard lock(m_mutex);
    m_lastLoadError.reset();
    return Marker{m_finishedCount, m_failedCount, m_blocks.size(), url, Clock::now()};
}

NavigationOutcome BrowserSession::load(const std::string& url, double timeoutSeconds,
                                       std::stop_token stop) {
    const auto since = marker();
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            throw ToolError::canceled();
        m_lastHTTPStatus.reset();
    }
    m_view->load(url);
    return settle(since, true, timeoutSeconds, stop);
}

bool BrowserSession::loadingLocked() const { return m_provisional || m_view->state().loading; }

NavigationOutcome BrowserSession::settle(const Marker& since, bool requireActivity,
                                         double timeoutSeconds, std::stop_token stop) {
    const auto deadline = since.start + seconds(timeoutSeconds);
    const auto quietPeriod = seconds(m_configuration.settleQuietSeconds);
    std::unique_lock lock(m_mutex);
    m_lastActivity = std::max(m_lastActivity, since.start);
    const auto timedOut = [&] {
        lock.unlock();
        m_view->stopLoading();
        lock.lock();
        auto outcome = outcomeLocked(since, std::nullopt);
        outcome.timedOut = true;
        return outcome;
    };
    while (true) {
        if (m_closed)
            throw ToolError::canceled();
        if (stop.stop_requested()) {
            lock.unlock();
            m_view->stopLoading();
            throw ToolError::canceled();
        }
        if (m_blocks.size() > since.blocks)
            return outcomeLocked(since, m_blocks.back());
        const auto now = Clock::now();
        const bool loading = loadingLocked();
        // A URL change since the marker (a fragment, the history API) is activity too.
        const bool activity = !requireActivity || m_finishedCount > since.finished ||
                              m_failedCount > since.failed || m_view->state().url != since.url;
        std::chrono::nanoseconds wait;
        if (!loading && activity) {
            const auto quiet = now - m_lastActivity;
            if (quiet >= quietPeriod)
                return outcomeLocked(since, std::nullopt);
            wait = std::min<std::chrono::nanoseconds>(deadline - now, quietPeriod - quiet);
        } else {
            if (now >= deadline)
                return timedOut();
            wait = std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(250));
        }
        const auto generation = m_generation;
        m_changed.wait_for(lock, stop, std::max<std::chrono::nanoseconds>(wait, std::chrono::milliseconds(1)),
                           [&] { return m_generation != generation; });
        if (Clock::now() >= deadline && loadingLocked() && !m_closed)
            return timedOut();
    }
}

NavigationOutcome BrowserSession::outcomeLocked(const Marker& since,
                                                std::optional<NavigationBlock> blocked) const {
    const auto state = m_view->state();
    if (m_onURLChange && !m_closed) {
        // Published from here too, so the index follows URL changes nobody reported.
        m_onURLChange(state.url);
    }
    NavigationOutcome outcome;
    outcome.navigated = m_finishedCount > since.finished || state.url != since.url;
    const bool failure = m_failedCount > since.failed && m_finishedCount == since.finished;
    outcome.url = state.url.value_or("");
    outcome.title = state.title;
    if (outcome.navigated || failure) {
        outcome.httpStatus = m_lastHTTPStatus;
        if (failure)
            outcome.error = m_lastLoadError;
    }
    outcome.blocked = std::move(blocked);
    return outcome;
}

JSONValue BrowserSession::evaluate(const std::string& body, const JSONValue& arguments,
                                   std::stop_token stop) {
    if (isClosed() || stop.stop_requested())
        throw ToolError::canceled();
    const auto answer = m_view->evaluate(body, arguments, stop);
    if (!answer)
        return nullptr;
    try {
        return JSONValue::parse(*answer);
    } catch (const JSONParseError& error) {
        throw PageScriptError(error.what());
    }
}

SnapshotImage BrowserSession::snapshotPNG(std::stop_token stop) {
    if (isClosed() || stop.stop_requested())
        throw ToolError::canceled();
    return SnapshotImage{m_view->snapshotPNG(stop), m_configuration.viewportWidth,
                         m_configuration.viewportHeight};
}

DownloadedFile BrowserSession::download(const std::string& url, const std::string& destination,
                                        std::int64_t maxBytes, double timeoutSeconds,
                                        std::stop_token stop) {
    if (isClosed() || stop.stop_requested())
        throw ToolError::canceled();
    auto cookies = m_view->cookies(stop);
    const auto userAgent = m_view->userAgent();
    auto canceled = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> hosts;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            throw ToolError::canceled();
        m_activeDownloads.insert(canceled);
        hosts = m_allowedHosts;
    }
    struct Unregister {
        BrowserSession* session;
        std::shared_ptr<std::atomic<bool>> flag;
        ~Unregister() {
            std::lock_guard lock(session->m_mutex);
            session->m_activeDownloads.erase(flag);
        }
    } unregister{this, canceled};
    DownloadFetcher fetcher(destination, maxBytes, std::move(hosts), std::move(cookies),
                            userAgent.empty() ? std::nullopt : std::optional(userAgent),
                            timeoutSeconds);
    return fetcher.run(url, stop, *canceled);
}

void BrowserSession::close() {
    std::function<void(const std::optional<std::string>&)> callback;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        for (const auto& download : m_activeDownloads)
            download->store(true);
        m_activeDownloads.clear();
        callback = m_onURLChange;
    }
    if (m_view) {
        m_view->stopLoading();
        m_view->close();
    }
    {
        std::lock_guard lock(m_mutex);
        notifyLocked();
    }
    if (callback)
        callback(std::nullopt);
}

bool BrowserSession::decideNavigation(const NavigationRequest& request) {
    if (request.url.empty())
        return false;
    const auto scheme = schemeOf(request.url);
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return false;
    if (!request.mainFrame) {
        // Frames load only from the granted hosts; other schemes they may use load anywhere.
        if (scheme == "http" || scheme == "https")
            return BrowserURLPolicy::check(request.url, m_allowedHosts).has_value();
        return scheme == "about" || scheme == "blob" || scheme == "data";
    }
    if (scheme == "about")
        return true;
    auto checked = BrowserURLPolicy::check(request.url, m_allowedHosts);
    if (!checked) {
        recordBlockLocked(std::move(checked.error()));
        return false;
    }
    m_lastActivity = Clock::now();
    return true;
}

bool BrowserSession::decideResponse(const NavigationResponse& response) {
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return false;
    m_lastHTTPStatus = response.httpStatus;
    const auto scheme = schemeOf(response.url);
    // The hosts again: the engine cannot always tell which frame an action was for.
    if (scheme == "http" || scheme == "https") {
        if (auto checked = BrowserURLPolicy::check(response.url, m_allowedHosts); !checked) {
            recordBlockLocked(std::move(checked.error()));
            return false;
        }
    }
    if (response.canShow && !asciiLowercased(response.contentDisposition).starts_with("attachment"))
        return true;
    recordBlockLocked(NavigationBlock{
        "download_refused", response.url, BrowserURLPolicy::hostOf(response.url).value_or(""),
        "The server answered with a file to download, not a page; downloads only happen through "
        "browser.download."});
    return false;
}

void BrowserSession::provisionalStarted() {
    std::lock_guard lock(m_mutex);
    m_provisional = true;
    m_lastActivity = Clock::now();
    notifyLocked();
}

void BrowserSession::committed() {
    {
        std::lock_guard lock(m_mutex);
        m_lastActivity = Clock::now();
    }
    publishURL();
}

void BrowserSession::finished() {
    {
        std::lock_guard lock(m_mutex);
        m_provisional = false;
        ++m_finishedCount;
        m_lastActivity = Clock::now();
    }
    publishURL();
    std::lock_guard lock(m_mutex);
    notifyLocked();
}

void BrowserSession::failed(bool counted, const std::string& message) {
    std::lock_guard lock(m_mutex);
    m_provisional = false;
    if (counted) {
        ++m_failedCount;
        m_lastLoadError = message;
    }
    m_lastActivity = Clock::now();
    notifyLocked();
}

void BrowserSession::contentProcessEnded() {
    std::lock_guard lock(m_mutex);
    m_provisional = false;
    ++m_failedCount;
    m_lastLoadError = "The web content process ended unexpectedly.";
    notifyLocked();
}

void BrowserSession::urlChanged() {
    {
        std::lock_guard lock(m_mutex);
        m_lastActivity = Clock::now();
    }
    publishURL();
    std::lock_guard lock(m_mutex);
    notifyLocked();
}

void BrowserSession::dialog(const std::string& kind, const std::string& message) {
    std::lock_guard lock(m_mutex);
    if (kind == "fileChooser")
        m_dialogs.push_back({kind, "The page asked to choose a file.", "canceled"});
    else
        m_dialogs.push_back({kind, firstCharacters(message, kDialogMessageCharacters),
                             kind == "alert" ? "dismissed" : "canceled"});
}

void BrowserSession::downloadRefused(const std::string& url) {
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return;
    recordBlockLocked(NavigationBlock{
        "download_refused", url, BrowserURLPolicy::hostOf(url).value_or(""),
        "The page tried to start a download; downloads only happen through browser.download."});
}

} // namespace tarq::browser
