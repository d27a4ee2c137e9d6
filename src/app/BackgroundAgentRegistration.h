#pragma once

#include "ui/manage/BackgroundAgentControl.h"

#include "platform/AutostartEntry.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarq::services {
class TARQServices;
}

namespace tarq::app {

// The kit's switch of the background agent, which this registration serves.
using BackgroundAgentControl = ui::BackgroundAgentControl;

// The application's one contact with the login item that starts the
// background agent: the XDG autostart entry "tarqapp.automation.agent",
// which starts this executable with "--background-agent" and the data folder
// as the launch default TARQDataDir. Registration only
// decides whether the desktop starts the agent; the `backgroundAgentEnabled`
// setting decides whether it does any work. Made with the data folder the
// agent serves, it acts as a service manager does for a registered agent:
// registering also starts the agent at once unless one serves the folder, so
// closing the window leaves schedules running, and switching off stops it;
// its status then says whether an agent serves. Callable from any thread;
// setEnabled waits for the agent, so screens call it on a worker.
class BackgroundAgentRegistration : public std::enable_shared_from_this<BackgroundAgentRegistration> {
public:
    static constexpr const char* kEntryName = "tarqapp.automation.agent";

    // This executable in the desktop's autostart folder, serving `dataFolder`.
    static std::shared_ptr<BackgroundAgentRegistration> make(std::filesystem::path dataFolder);
    // The login item alone without a data folder: nothing is started or stopped.
    static std::shared_ptr<BackgroundAgentRegistration>
    make(platform::AutostartEntry entry,
         std::optional<std::filesystem::path> dataFolder = std::nullopt);

    // The sentence for the current state; never fails.
    std::string statusText() const;
    // The same with `serving` told of the data folder (nothing: its file
    // system cannot say); without a data folder, `serving` is not read.
    std::string statusText(std::optional<bool> serving) const;
    // true: registers unless enabled; with a data folder, then stores the
    // setting through `storeSetting(true)` (so the agent finds itself on) and
    // starts the agent unless one serves, waiting until it does; when it
    // cannot start, the entry is removed and `storeSetting(false)` undoes the
    // setting before the failure is thrown. false: unregisters when enabled
    // or waiting for approval, else nothing; with a data folder, then stops
    // the agent serving it. Throws platform::AutostartError.
    void setEnabled(bool enabled, const std::function<void(bool)>& storeSetting = {});
    // Holds this object weakly; `storeSetting` is handed to setEnabled.
    BackgroundAgentControl control(std::function<void(bool)> storeSetting = {});

    const platform::AutostartEntry& entry() const { return m_entry; }
    const std::optional<std::filesystem::path>& dataFolder() const { return m_dataFolder; }

private:
    BackgroundAgentRegistration(platform::AutostartEntry entry,
                                std::optional<std::filesystem::path> dataFolder)
        : m_entry(std::move(entry)), m_dataFolder(std::move(dataFolder)) {}
    platform::AutostartEntry m_entry;
    std::optional<std::filesystem::path> m_dataFolder;
};

// A `storeSetting` for BackgroundAgentRegistration::setEnabled: writes
// `backgroundAgentEnabled` through the container's run manager, keeping the
// rest of the stored settings. `services` must outlive the function.
std::function<void(bool)> storeAgentSetting(services::TARQServices& services);

} // namespace tarq::app
