#include "services/TARQServices.h"
#include "browser/BrowserTools.h"
#include "browser/HelperEngine.h"
#include "desktop/AccessibilityTools.h"
#include "desktop/DesktopAutomationTools.h"
#include "platform/AtspiAccessibility.h"

#include "skills/TARQSkillsTools.h"

#include "tools/TARQToolRegistryTools.h"
#include "tools/dev/DeveloperTools.h"
#include "tools/documents/DocumentTools.h"
#include "tools/files/FileTools.h"

#include "core/Log.h"
#include "core/Redactor.h"

#include <algorithm>
#include <exception>
#include <map>

namespace tarq::services {
namespace {

Logger logger() {
    return Logger("services");
}

} // namespace

std::unique_ptr<TARQServices> TARQServices::bootstrap(TARQPaths paths, ServiceOptions options) {
    paths.prepare();
    std::unique_ptr<TARQServices> services(new TARQServices(std::move(paths), std::move(options)));
    services->registerTools(); // a throw releases the container
    return services;
}

// Each service exists before the ones given it; only the store, the audit
// log and the skill store can fail, and what was built before them goes with
// the half-made container.
TARQServices::TARQServices(TARQPaths paths, ServiceOptions options)
    : m_processStart(Date::now()), m_paths(std::move(paths)), m_options(std::move(options)),
      m_keychain(m_options.keychainService, false) {
    // Other processes of the data folder hear of its changes through the folder itself.
    m_store = m_options.changeSignal
                  ? std::make_unique<persistence::TARQStore>(m_paths.database(), m_options.changeSignal)
                  : std::make_unique<persistence::TARQStore>(m_paths.database());
    m_audit = std::make_unique<security::AuditLog>(m_paths.auditLog());
    m_policy = std::make_unique<security::PolicyEngine>(*m_store, m_audit.get());
    m_providers = std::make_unique<ProviderHub>(m_keychain, m_options.allowDevelopmentCredentials,
                                                m_options.providerEndpoints, m_store.get());
    // Joins the accessibility bus only when a tool first asks.
    m_accessibility = std::make_unique<platform::AtspiAccessibility>();
    m_secureInput = std::make_unique<platform::DesktopSecureInputProbe>(*m_accessibility);
    m_registry = std::make_unique<tools::ToolRegistry>();
    m_runner = std::make_unique<tools::ProcessRunner>();
    m_approvals = std::make_unique<ApprovalCenter>(m_options.interactive);
    m_interaction = std::make_unique<InteractionCenter>(m_options.interactive);
    m_secrets = std::make_unique<security::KeyringSecretResolver>(m_keychain);
    m_executor = std::make_unique<tools::ToolExecutor>(
        tools::ToolExecutor::Services{.registry = *m_registry,
                                      .policy = *m_policy,
                                      .approvals = *m_approvals,
                                      .audit = m_audit.get(),
                                      .events = m_store.get(),
                                      .secrets = m_secrets.get(),
                                      .redactor = Redactor::shared()});
    m_browser = std::make_shared<browser::BrowserSessionManager>(
        browser::BrowserConfiguration{}, std::make_shared<browser::HelperEngine>());
    m_skills = std::make_unique<skills::SkillStore>(m_paths.skills(), *m_runner);
    m_runs = std::make_unique<RunManager>(RunManagerServices{*m_store, *m_policy, *m_executor,
                                                             *m_providers, *m_approvals,
                                                             *m_interaction, *m_browser, *m_runner,
                                                             *m_audit, m_paths});
    m_agents = std::make_unique<StoreAgentDirectory>(*m_store);
    m_memory = std::make_unique<StoreMemory>(*m_store);
    m_workflows = std::make_unique<WorkflowService>(
        WorkflowServiceDependencies{*m_store, *m_policy, *m_executor, *m_runs, *m_providers,
                                    *m_approvals, *m_interaction, m_paths, m_audit.get()});
    m_scheduledRuns = std::make_unique<ServiceScheduledRuns>(*m_workflows, *m_runs);
    auto schedulingOptions = WorkflowScheduling::Options::forThisComputer();
    if (m_options.changeSignal)
        schedulingOptions.changeSignal = m_options.changeSignal.get();
    m_scheduling = std::make_shared<WorkflowScheduling>(*m_store, *m_scheduledRuns,
                                                        std::move(schedulingOptions));
    m_workflows->setScheduling(m_scheduling);
}

TARQServices::~TARQServices() {
    // The scheduler launches through the workflow service: it stops first.
    if (m_workflows)
        m_workflows->setScheduling(nullptr);
    m_scheduling.reset();
    // The skill store's listener does nothing from here on; one that is
    // refreshing finishes first.
    std::lock_guard lock(m_liveness->mutex);
    m_liveness->owner = nullptr;
}

// ---- tools

ToolList TARQServices::generalTools(const TARQPaths& paths, tools::ProcessRunner& runner) {
    ToolList list = tools::fileTools();
    std::ranges::move(tools::documentTools(), std::back_inserter(list));
    std::ranges::move(tools::dev::DeveloperTools::all(paths.pythonEnv().string(), runner),
                      std::back_inserter(list));
    // The catalogue's order; a tool the catalogue does not name goes last.
    std::map<std::string, std::size_t> position;
    const auto& canonical = tools::TARQToolRegistryTools::canonicalIdentifiers();
    for (std::size_t index = 0; index < canonical.size(); ++index)
        position.emplace(canonical[index], index);
    std::ranges::stable_sort(list, {}, [&](const std::shared_ptr<const TARQTool>& tool) {
        const auto found = position.find(tool->manifest().identifier);
        return found == position.end() ? canonical.size() : found->second;
    });
    return list;
}

ToolList TARQServices::desktopTools(DesktopPorts ports) {
    desktop::DesktopAutomationPorts desktopPorts;
    desktopPorts.accessibilityTools = desktop::accessibilityTools(desktop::AccessibilityPorts::system(
        ports.accessibility, desktop::AppResolver::system(), ports.secureInput));
    desktopPorts.secureInputActive = [&probe = ports.secureInput] { return probe.isActive(); };
    desktopPorts.notifications = std::make_shared<platform::DBusNotificationCenter>();
    desktopPorts.pasteboard = std::move(ports.pasteboard);
    return desktop::DesktopAutomationTools::all({}, std::move(desktopPorts));
}

ToolList TARQServices::browserTools(std::shared_ptr<browser::BrowserSessionManager> browser) {
    return browser::TARQBrowserAutomationTools::all(std::move(browser));
}

ToolList TARQServices::skillManagementTools(skills::SkillStore& skills) {
    return skills::TARQSkillsTools::all(skills);
}

void TARQServices::registerTools() {
    ToolLists lists{generalTools(m_paths, *m_runner),
                    desktopTools({*m_accessibility, *m_secureInput, m_options.pasteboard}),
                    browserTools(m_browser), skillManagementTools(*m_skills)};
    if (m_options.adjustToolLists)
        m_options.adjustToolLists(lists);
    for (const auto* list : {&lists.general, &lists.desktop, &lists.browser, &lists.skillManagement})
        m_registry->registerAll(*list);

    refreshSkillTools();
    m_liveness->owner = this;
    m_skills->onChange([liveness = m_liveness] {
        std::lock_guard lock(liveness->mutex);
        if (liveness->owner)
            liveness->owner->refreshSkillTools();
    });
}

void TARQServices::refreshSkillTools() {
    // One refresh at a time, each reading the store afresh: the last one to
    // finish reflects the latest change, so a disabled skill never stays.
    std::lock_guard lock(m_refreshMutex);
    // Replaced in one step: a reader in between would otherwise see no skill
    // tools and keep that view until the next change.
    try {
        for (const auto& error : m_registry->replacePrefixed("skill.", m_skills->tools()))
            logger().info("skill tool left out: {}", error.what());
    } catch (const std::exception& error) {
        logger().error("skill tools could not be refreshed: {}", error.what());
    }
}

// ---- the rest

std::optional<std::string> TARQServices::recoveryNote() const {
    return m_store->recoveryNote();
}

std::map<DesktopPermission, desktop::PermissionStatus> TARQServices::permissionSnapshot() const {
    return desktop::DesktopPermissions().snapshot();
}

void TARQServices::shutdown() {
    m_runs->emergencyStop();
    m_workflows->stopScheduler();
}

} // namespace tarq::services
