#pragma once

#include "browser/BrowserEngine.h"
#include "browser/BrowserSession.h"

#include "core/BrowserSessions.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarq::browser {

// The one owner of the process's browser sessions, at most one per run, and
// the run manager's way to close them. Next to the sessions it keeps an index
// of each run's page URL under a lock of its own, so a run's page can be read
// from any thread without waiting for anything else. Thread-safe; no session
// is created or closed while the manager's lock is held.
class BrowserSessionManager final : public tarq::BrowserSessions {
public:
    explicit BrowserSessionManager(BrowserConfiguration configuration,
                                   std::shared_ptr<BrowserEngine> engine);
    ~BrowserSessionManager() override;

    const BrowserConfiguration& configuration() const noexcept { return m_configuration; }
    // Never creates one.
    std::shared_ptr<BrowserSession> session(const std::string& runID) const;
    // The run's session, made when it has none; the engine's errors are thrown.
    std::shared_ptr<BrowserSession> openSession(const std::string& runID);
    bool close(const std::string& runID) override;
    void closeAll() override;
    std::vector<std::string> activeRunIDs() const;
    std::optional<std::string> currentURL(const std::string& runID) const;
    std::optional<std::string> currentHost(const std::string& runID) const;

private:
    void record(const std::string& runID, const std::optional<std::string>& url);

    const BrowserConfiguration m_configuration;
    const std::shared_ptr<BrowserEngine> m_engine;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<BrowserSession>> m_sessions;
    // The URL index: its own lock, held for one map read or write.
    mutable std::mutex m_indexMutex;
    std::map<std::string, std::string> m_urls;
};

} // namespace tarq::browser
