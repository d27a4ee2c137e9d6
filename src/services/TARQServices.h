#pragma once

#include "services/ApprovalCenter.h"
#include "services/InteractionCenter.h"
#include "services/ProviderHub.h"
#include "services/RunManager.h"
#include "services/StoreAgentDirectory.h"
#include "services/StoreMemory.h"
#include "services/TARQPaths.h"
#include "services/WorkflowScheduling.h"
#include "services/WorkflowService.h"

#include "skills/SkillStore.h"

#include "tools/ProcessRunner.h"
#include "tools/ToolExecutor.h"
#include "tools/ToolRegistry.h"

#include "security/AuditLog.h"
#include "security/KeyringSecretResolver.h"
#include "security/KeyringStore.h"
#include "security/PolicyEngine.h"

#include "persistence/TARQStore.h"

#include "platform/CrossProcessSignal.h"

#include "core/BrowserSessions.h"
#include "core/Date.h"
#include "core/Permissions.h"
#include "core/ToolContracts.h"

#include "desktop/DesktopPermissions.h"

#include "browser/BrowserSessionManager.h"

#include "platform/AccessibilityBackend.h"
#include "platform/Pasteboard.h"
#include "platform/SecureInputProbe.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarq::services {

using ToolList = std::vector<std::shared_ptr<const TARQTool>>;

// The tool lists registered at boot, each admitted whole or not at all, in
// this order; the per-skill "skill." tools follow one by one.
struct ToolLists {
    ToolList general;         // files, documents, developer and system tools
    ToolList desktop;         // accessibility, screen, scripts, clipboard, notifications
    ToolList browser;         // the private browser's tools
    ToolList skillManagement; // "skills.propose", "skills.install", "skills.list"
};

// How a container is built. Plain value; change fields after making it.
struct ServiceOptions {
    // Whether a person can answer approvals and questions.
    bool interactive = true;
    // Whether provider keys may come from the development environment too.
    bool allowDevelopmentCredentials = false;
    // The keyring service of provider keys and named secrets.
    std::string keychainService = std::string(security::KeyringStore::defaultService);
    // The desktop's clipboard, reached through the display (null: none here,
    // and the clipboard tools answer unsupported).
    std::shared_ptr<platform::Pasteboard> pasteboard;

    // Seams for tests and local proxies; the defaults are the application's.
    // Where each vendor is reached (none: its public address).
    std::map<ProviderID, providers::ProviderSettings> providerEndpoints;
    // The cross-process change signal of the store (null: the data folder's).
    std::shared_ptr<platform::CrossProcessSignal> changeSignal;
    // Sees the tool lists before they are registered (null: nothing).
    std::function<void(ToolLists&)> adjustToolLists;
};

// The one object that builds, wires and owns every back-end service of a
// process: the windowed application, the background agent and the preview
// each boot one and keep it for the life of the process; screens reach the
// services only through it. Boot is all or nothing: bootstrap() returns a
// ready container with every tool list registered, or throws the first
// failure (data folder, database, audit log, skills folder, a refused tool
// list) with nothing left running. No Qt here.
//
// The accessors are callable from any thread; the services are thread-safe.
// Releasing the container stops nothing by itself beyond what each service's
// destructor does (runs are cancelled and joined); call shutdown() first to
// stop runs in an orderly way.
class TARQServices {
public:
    // Prepares the data folder, builds the services in their fixed order and
    // registers every tool list. Throws the failing step's error unchanged:
    // std::filesystem::filesystem_error (folders), the store's SQLiteError or
    // StoreError, AuditLogError, tools::ToolRegistryError.
    static std::unique_ptr<TARQServices> bootstrap(TARQPaths paths,
                                                   ServiceOptions options = ServiceOptions());

    ~TARQServices();
    TARQServices(const TARQServices&) = delete;
    TARQServices& operator=(const TARQServices&) = delete;

    const TARQPaths& paths() const noexcept { return m_paths; }
    const ServiceOptions& options() const noexcept { return m_options; }
    // When the build began; RunManager::recoverInterrupted takes it.
    Date processStart() const noexcept { return m_processStart; }

    persistence::TARQStore& store() noexcept { return *m_store; }
    security::AuditLog& audit() noexcept { return *m_audit; }
    security::PolicyEngine& policy() noexcept { return *m_policy; }
    const security::KeyringStore& keychain() const noexcept { return m_keychain; }
    ProviderHub& providers() noexcept { return *m_providers; }
    tools::ToolRegistry& registry() noexcept { return *m_registry; }
    tools::ToolExecutor& executor() noexcept { return *m_executor; }
    tools::ProcessRunner& runner() noexcept { return *m_runner; }
    ApprovalCenter& approvals() noexcept { return *m_approvals; }
    InteractionCenter& interaction() noexcept { return *m_interaction; }
    BrowserSessions& browser() noexcept { return *m_browser; }
    skills::SkillStore& skills() noexcept { return *m_skills; }
    RunManager& runs() noexcept { return *m_runs; }
    StoreAgentDirectory& agents() noexcept { return *m_agents; }
    StoreMemory& memory() noexcept { return *m_memory; }
    WorkflowService& workflows() noexcept { return *m_workflows; }
    // Schedules and this process's scheduler; the app and the background
    // agent start it with WorkflowScheduling::ownerName.
    WorkflowScheduling& scheduling() noexcept { return *m_scheduling; }

    // Brings the registry's "skill." tools in line with the skill store:
    // unregisters every one, then registers one per enabled installed skill,
    // skipping one the registry refuses. Serialised, so that the last refresh
    // always reflects the store's latest state. Never throws.
    void refreshSkillTools();

    // The store's note that a damaged database was set aside at start.
    std::optional<std::string> recoveryNote() const;
    // The desktop permissions the tools rely on (may block about 4 s).
    std::map<DesktopPermission, desktop::PermissionStatus> permissionSnapshot() const;

    // Stops every run (the run manager's emergency stop), then the workflow
    // service's scheduler. The services stay usable.
    void shutdown();

    // The lists of each family, as registered at boot. Each family has its
    // own function so that a new one is wired in one place.
    static ToolList generalTools(const TARQPaths& paths, tools::ProcessRunner& runner);
    // The desktop's ports the desktop families act through, owned by the container.
    struct DesktopPorts {
        platform::AccessibilityBackend& accessibility;
        platform::SecureInputProbe& secureInput;
        std::shared_ptr<platform::Pasteboard> pasteboard; // null: unsupported
    };
    static ToolList desktopTools(DesktopPorts ports);
    static ToolList browserTools(std::shared_ptr<browser::BrowserSessionManager> browser);
    static ToolList skillManagementTools(skills::SkillStore& skills);

private:
    TARQServices(TARQPaths paths, ServiceOptions options);
    // Registers every list in order; throws the registry's error.
    void registerTools();

    const Date m_processStart;
    const TARQPaths m_paths;
    const ServiceOptions m_options;
    std::unique_ptr<persistence::TARQStore> m_store;
    std::unique_ptr<security::AuditLog> m_audit;
    std::unique_ptr<security::PolicyEngine> m_policy;
    security::KeyringStore m_keychain;
    std::unique_ptr<ProviderHub> m_providers;
    // Before the registry: the desktop tools it holds act through these.
    std::unique_ptr<platform::AccessibilityBackend> m_accessibility;
    std::unique_ptr<platform::SecureInputProbe> m_secureInput;
    std::unique_ptr<tools::ToolRegistry> m_registry;
    std::unique_ptr<tools::ProcessRunner> m_runner;
    std::unique_ptr<ApprovalCenter> m_approvals;
    std::unique_ptr<InteractionCenter> m_interaction;
    std::unique_ptr<security::KeyringSecretResolver> m_secrets;
    std::unique_ptr<tools::ToolExecutor> m_executor;
    std::shared_ptr<browser::BrowserSessionManager> m_browser;
    std::unique_ptr<skills::SkillStore> m_skills;
    std::unique_ptr<RunManager> m_runs;
    std::unique_ptr<StoreAgentDirectory> m_agents;
    std::unique_ptr<StoreMemory> m_memory;
    std::unique_ptr<WorkflowService> m_workflows;
    std::unique_ptr<ServiceScheduledRuns> m_scheduledRuns;
    std::shared_ptr<WorkflowScheduling> m_scheduling;

    // Shared with the skill store's listener, which does nothing once the
    // container is going.
    struct Liveness {
        std::mutex mutex; // guards owner; held across a refresh
        TARQServices* owner = nullptr;
    };
    std::shared_ptr<Liveness> m_liveness = std::make_shared<Liveness>();
    std::mutex m_refreshMutex; // serialises refreshSkillTools
};

} // namespace tarq::services
