#include "browser/BrowserSessionManager.h"

namespace tarq::browser {

BrowserSessionManager::BrowserSessionManager(BrowserConfiguration configuration,
                                             std::shared_ptr<BrowserEngine> engine)
    : m_configuration(std::move(configuration)), m_engine(std::move(engine)) {}

BrowserSessionManager::~BrowserSessionManager() { closeAll(); }

std::shared_ptr<BrowserSession> BrowserSessionManager::session(const std::string& runID) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_sessions.find(runID);
    return found == m_sessions.end() ? nullptr : found->second;
}

std::shared_ptr<BrowserSession> BrowserSessionManager::openSession(const std::string& runID) {
    if (auto existing = session(runID))
        return existing;
    auto made = std::make_shared<BrowserSession>(runID, m_configuration, *m_engine);
    made->setOnURLChange([this, runID](const std::optional<std::string>& url) { record(runID, url); });
    std::shared_ptr<BrowserSession> stored;
    {
        std::lock_guard lock(m_mutex);
        const auto [slot, inserted] = m_sessions.try_emplace(runID, made);
        if (inserted)
            return made;
        stored = slot->second;
    }
    // Another caller stored one meanwhile: the first stored survives, and the
    // one made here leaves the index alone as it closes.
    made->setOnURLChange(nullptr);
    made->close();
    return stored;
}

bool BrowserSessionManager::close(const std::string& runID) {
    std::shared_ptr<BrowserSession> taken;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_sessions.find(runID);
        if (found == m_sessions.end())
            return false;
        taken = std::move(found->second);
        m_sessions.erase(found);
    }
    taken->close();
    record(runID, std::nullopt);
    return true;
}

void BrowserSessionManager::closeAll() {
    std::map<std::string, std::shared_ptr<BrowserSession>> taken;
    {
        std::lock_guard lock(m_mutex);
        taken.swap(m_sessions);
    }
    for (auto& [runID, session] : taken) {
        session->close();
        record(runID, std::nullopt);
    }
}

std::vector<std::string> BrowserSessionManager::activeRunIDs() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> ids;
    for (const auto& [runID, session] : m_sessions)
        ids.push_back(runID);
    return ids;
}

std::optional<std::string> BrowserSessionManager::currentURL(const std::string& runID) const {
    std::string url;
    {
        std::lock_guard lock(m_indexMutex);
        const auto found = m_urls.find(runID);
        if (found == m_urls.end())
            return std::nullopt;
        url = found->second;
    }
    if (!ParsedURL::parse(url))
        return std::nullopt;
    return url;
}

std::optional<std::string> BrowserSessionManager::currentHost(const std::string& runID) const {
    const auto url = currentURL(runID);
    return url ? BrowserURLPolicy::hostOf(*url) : std::nullopt;
}

void BrowserSessionManager::record(const std::string& runID, const std::optional<std::string>& url) {
    std::lock_guard lock(m_indexMutex);
    if (url)
        m_urls[runID] = *url;
    else
        m_urls.erase(runID);
}

} // namespace tarq::browser
