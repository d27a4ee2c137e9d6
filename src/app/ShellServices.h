#pragma once

#include "services/AppSettings.h"
#include "services/Subscription.h"
#include "services/TARQPaths.h"

#include "persistence/ChangeHub.h"
#include "persistence/WorkflowRow.h"

#include "core/AccessRequest.h"
#include "core/Date.h"
#include "core/RunRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarq::ui {
class AppModel;
}
namespace tarq::services {
class TARQServices;
}
namespace tarq::platform {
class Pasteboard;
}

namespace tarq::app {

// How a process boots the services.
struct BootOptions {
    bool interactive = true; // false: approvals and questions are answered at once, unanswered
    bool allowDevelopmentCredentials = false;
    std::string keychainService; // the keyring service of provider keys
    // The desktop's clipboard; none in a background agent without a display,
    // whose clipboard tools answer unsupported.
    std::shared_ptr<platform::Pasteboard> pasteboard;
};

// What the application shell uses of the booted services container, whichever
// process it is. Callable from any thread unless noted; calls may block, so
// screens make them on workers.
class ShellServices {
public:
    virtual ~ShellServices() = default;

    // The shared application state over these services; main thread only.
    // The model must be destroyed before the services.
    virtual std::unique_ptr<ui::AppModel> makeModel() = 0;
    // When the container was built.
    virtual Date processStart() const = 0;
    // The stored settings, or the defaults; never throws.
    virtual services::AppSettings settings() = 0;
    // Marks the runs left unfinished by ended processes as needing recovery;
    // the marked runs; never throws (empty on a storage failure).
    virtual std::vector<RunRecord> recoverInterrupted(Date startedAt) = 0;
    // Starts the workflow scheduler under `owner` and returns.
    virtual void startScheduler(const std::string& owner) = 0;

    // The waiting approval requests, whole lists, first at once.
    virtual services::Subscription<std::vector<ApprovalRequest>> approvalUpdates() = 0;
    virtual void resolveApproval(const std::string& id, const ApprovalResponse& response) = 0;
    // This process's store changes.
    virtual persistence::ChangeStream storeChanges() = 0;
    // Nothing when absent; throws on a storage error.
    virtual std::optional<RunRecord> run(const std::string& id) = 0;
    // The saved workflows; empty when they cannot be read.
    virtual std::vector<persistence::WorkflowRow> workflows() = 0;
    // The most recently queued runs, newest first. Throws on a storage error.
    virtual std::vector<RunRecord> recentRuns(std::int64_t limit) = 0;
    // The container itself, for screens built from it; none for a test's services.
    virtual services::TARQServices* container() { return nullptr; }
};

// Builds the services of one process over the data folder. Throws with the
// user-facing text in what() when they cannot be built.
std::unique_ptr<ShellServices> bootServices(const services::TARQPaths& paths,
                                            const BootOptions& options);
// The same over a container already booted (with options BootOptions does
// not carry, such as provider endpoints).
std::unique_ptr<ShellServices> shellServicesOver(std::shared_ptr<services::TARQServices> container);

// The default keyring service of provider keys, and the one of UI tests.
inline constexpr const char* kKeyringService = "tarqapp.automation";
inline constexpr const char* kUITestKeyringService = "tarqapp.automation.uitests";

} // namespace tarq::app
