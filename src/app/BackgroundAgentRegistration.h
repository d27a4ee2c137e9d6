#pragma once

#include "platform/AutostartEntry.h"

#include <functional>
#include <memory>
#include <string>

namespace tarq::app {

// What the settings screens get to show and switch the background agent's
// login item: `status` gives the sentence to show (empty once the
// registration is gone); `setEnabled` registers or unregisters and throws
// the failure's text (nothing once the registration is gone). Both may block
// briefly on the file system.
struct BackgroundAgentControl {
    std::function<std::string()> status;
    std::function<void(bool)> setEnabled;
};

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
