#pragma once

#include <string>

namespace tarq::services {

// The private browser sessions of runs, as the run manager closes them. The
// browser module implements it; until then no run has a session.
class BrowserSessions {
public:
    virtual ~BrowserSessions() = default;
    // Closes the run's session; false when it had none.
    virtual bool close(const std::string& runID) = 0;
    virtual void closeAll() = 0;
};

// No browser: nothing to close.
class NoBrowserSessions final : public BrowserSessions {
public:
    bool close(const std::string&) override { return false; }
    void closeAll() override {}
};

} // namespace tarq::services
