#pragma once

#include <string>

namespace tarq {

// The private browser sessions of runs, as the run manager closes them. The
// browser module implements it, so the run manager needs no browser of its own.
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

} // namespace tarq
