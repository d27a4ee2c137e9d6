#include "app/BackgroundAgentRegistration.h"

#include "app/BackgroundAgentProcess.h"
#include "app/LaunchOptions.h"

#include "services/RunManager.h"
#include "services/TARQServices.h"

#include <fmt/format.h>

#include <system_error>

namespace tarq::app {

namespace {

// This executable; nothing when the system cannot say.
std::optional<std::filesystem::path> thisProgram() {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return program;
}

} // namespace

std::shared_ptr<BackgroundAgentRegistration>
BackgroundAgentRegistration::make(std::filesystem::path dataFolder) {
    // The folder named, so that the agent the login starts serves this one.
    std::error_code ignored;
    const auto named = std::filesystem::absolute(dataFolder, ignored);
    return make(platform::AutostartEntry(
                    kEntryName, "TARQ background agent", thisProgram(),
                    {std::string(kBackgroundAgentArgument), "-TARQDataDir", named.string()}),
                std::move(dataFolder));
}

std::shared_ptr<BackgroundAgentRegistration>
BackgroundAgentRegistration::make(platform::AutostartEntry entry,
                                  std::optional<std::filesystem::path> dataFolder) {
    return std::shared_ptr<BackgroundAgentRegistration>(
        new BackgroundAgentRegistration(std::move(entry), std::move(dataFolder)));
}

std::string BackgroundAgentRegistration::statusText() const {
    return statusText(m_dataFolder ? BackgroundAgentProcess::whetherServing(*m_dataFolder)
                                   : std::optional<bool>(false));
}

std::string BackgroundAgentRegistration::statusText(std::optional<bool> known) const {
    // A file system that keeps no locks cannot tell a held lock from a refused one.
    static constexpr const char* kCannotTell =
        "this folder's file system cannot say whether the background agent is running.";
    const bool serving = m_dataFolder && known.value_or(false);
    const bool unknown = m_dataFolder && !known;
    switch (m_entry.status()) {
    case platform::AutostartStatus::notRegistered:
        if (unknown)
            return fmt::format("Not registered, and {}", kCannotTell);
        if (serving)
            return "Not registered, but the agent is running: schedules run when the app is closed "
                   "until you "
                   "log out.";
        return "Not registered: schedules run only while the app is open.";
    case platform::AutostartStatus::enabled:
        if (!m_dataFolder)
            return "Registered: schedules run when the app is closed.";
        if (unknown)
            return fmt::format("Registered, but {}", kCannotTell);
        if (serving)
            return "Registered and running: schedules run when the app is closed.";
        return "Registered, not running: schedules run only while the app is open until the agent "
               "starts "
               "at your next login.";
    case platform::AutostartStatus::requiresApproval:
        return "Waiting for approval in the desktop's startup applications settings.";
    case platform::AutostartStatus::notFound:
        return "Unavailable: this program cannot be found to start at login.";
    }
    return "Unknown";
}

void BackgroundAgentRegistration::setEnabled(bool enabled,
                                             const std::function<void(bool)>& storeSetting) {
    using namespace std::chrono_literals;
    const auto status = m_entry.status();
    if (enabled) {
        if (status != platform::AutostartStatus::enabled)
            m_entry.registerEntry();
        if (!m_dataFolder || !m_entry.program())
            return;
        if (storeSetting)
            storeSetting(true);
        try {
            BackgroundAgentProcess::start(*m_entry.program(), m_entry.arguments(), *m_dataFolder,
                                          60s);
        } catch (const platform::AutostartError&) {
            m_entry.unregisterEntry();
            if (storeSetting)
                storeSetting(false);
            throw;
        }
        return;
    }
    if (status == platform::AutostartStatus::enabled ||
        status == platform::AutostartStatus::requiresApproval)
        m_entry.unregisterEntry();
    if (m_dataFolder)
        BackgroundAgentProcess::stop(*m_dataFolder, 10s);
}

BackgroundAgentControl
BackgroundAgentRegistration::control(std::function<void(bool)> storeSetting) {
    std::weak_ptr<BackgroundAgentRegistration> weak = weak_from_this();
    return BackgroundAgentControl{[weak] {
                                      const auto registration = weak.lock();
                                      return registration ? registration->statusText()
                                                          : std::string();
                                  },
                                  [weak, storeSetting = std::move(storeSetting)](bool enabled) {
                                      if (const auto registration = weak.lock())
                                          registration->setEnabled(enabled, storeSetting);
                                  }};
}

std::function<void(bool)> storeAgentSetting(services::TARQServices& services) {
    return [&services](bool enabled) {
        auto settings = services.runs().settings();
        settings.backgroundAgentEnabled = enabled;
        services.runs().save(settings);
    };
}

} // namespace tarq::app
