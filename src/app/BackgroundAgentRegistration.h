#pragma once

#include "ui/manage/BackgroundAgentControl.h"

#include "platform/AutostartEntry.h"

#include <functional>
#include <memory>
#include <string>

namespace tarq::app {

// The kit's switch of the background agent, which this registration serves.
using BackgroundAgentControl = ui::BackgroundAgentControl;

// The application's one contact with the login item that starts the
// background agent: the XDG autostart entry "tarqapp.automation.agent",
// which starts this executable with "--background-agent". Registration only
// decides whether the desktop starts the agent; the `backgroundAgentEnabled`
// setting decides whether it does any work. Callable from any thread.
class BackgroundAgentRegistration : public std::enable_shared_from_this<BackgroundAgentRegistration> {
public:
    static constexpr const char* kEntryName = "tarqapp.automation.agent";

    static std::shared_ptr<BackgroundAgentRegistration> make();
    static std::shared_ptr<BackgroundAgentRegistration> make(platform::AutostartEntry entry);

    // The sentence for the current state; never fails.
    std::string statusText() const;
    // true: registers unless enabled; false: unregisters when enabled or
    // switched off, else nothing. Throws platform::AutostartError.
    void setEnabled(bool enabled);
    // Holds this object weakly.
    BackgroundAgentControl control();

    const platform::AutostartEntry& entry() const { return m_entry; }

private:
    explicit BackgroundAgentRegistration(platform::AutostartEntry entry) : m_entry(std::move(entry)) {}
    platform::AutostartEntry m_entry;
};

} // namespace tarq::app
