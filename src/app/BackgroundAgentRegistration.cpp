#include "app/BackgroundAgentRegistration.h"

#include "app/LaunchOptions.h"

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

std::shared_ptr<BackgroundAgentRegistration> BackgroundAgentRegistration::make() {
    return make(platform::AutostartEntry(kEntryName, "TARQ background agent", thisProgram(),
                                         {std::string(kBackgroundAgentArgument)}));
}

std::shared_ptr<BackgroundAgentRegistration>
BackgroundAgentRegistration::make(platform::AutostartEntry entry) {
    return std::shared_ptr<BackgroundAgentRegistration>(new BackgroundAgentRegistration(std::move(entry)));
}

std::string BackgroundAgentRegistration::statusText() const {
    switch (m_entry.status()) {
    case platform::AutostartStatus::notRegistered:
        return "Not registered: schedules run only while the app is open.";
    case platform::AutostartStatus::enabled:
        return "Registered: schedules run when the app is closed.";
    case platform::AutostartStatus::requiresApproval:
        return "Waiting for approval in the desktop's startup applications settings.";
    case platform::AutostartStatus::notFound:
        return "Unavailable: this program cannot be found to start at login.";
    }
    return "Unknown";
}

void BackgroundAgentRegistration::setEnabled(bool enabled) {
    const auto status = m_entry.status();
    if (enabled) {
        if (status != platform::AutostartStatus::enabled)
            m_entry.registerEntry();
        return;
    }
    if (status == platform::AutostartStatus::enabled ||
        status == platform::AutostartStatus::requiresApproval)
        m_entry.unregisterEntry();
}

BackgroundAgentControl BackgroundAgentRegistration::control() {
    std::weak_ptr<BackgroundAgentRegistration> weak = weak_from_this();
    return BackgroundAgentControl{
        [weak] {
            const auto registration = weak.lock();
            return registration ? registration->statusText() : std::string();
        },
        [weak](bool enabled) {
            if (const auto registration = weak.lock())
                registration->setEnabled(enabled);
        }};
}

} // namespace tarq::app
