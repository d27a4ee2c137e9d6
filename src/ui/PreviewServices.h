#pragma once

#include "ui/BackEndServices.h"

#include "services/ApprovalCenter.h"
#include "services/InteractionCenter.h"
#include "services/ProviderHub.h"
#include "services/RunManager.h"
#include "services/TARQPaths.h"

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

#include <memory>

namespace tarq::ui {

// The back end of one data folder as the application state and the screens
// use it, built in the services container's order: store, audit log, policy
// engine, provider hub, an empty tool registry, process runner, both
// (interactive) centres, tool executor and run manager, without a browser.
// For previews and for tests that drive screens against real services. The
// data folder is prepared first. Throws what the folder, the store or the
// audit log throw. The store posts its changes through `signal`, the data
// folder's when none is given. Members are public: callers register tools,
// seed the store, grant, and answer as the person would.
class PreviewServices {
public:
    PreviewServices(services::TARQPaths paths, security::KeyringStore keys,
                    std::shared_ptr<platform::CrossProcessSignal> signal = nullptr);
    PreviewServices(const PreviewServices&) = delete;
    PreviewServices& operator=(const PreviewServices&) = delete;

    // The members as BackEndServices reaches them; `owner` keeps them alive.
    BackEnd backEnd(std::shared_ptr<void> owner = nullptr);
    // The application's services over these, keeping them alive.
    static std::shared_ptr<BackEndServices> share(std::shared_ptr<PreviewServices> services);

    const services::TARQPaths paths;
    const std::shared_ptr<platform::CrossProcessSignal> signal;
    persistence::TARQStore store;
    security::AuditLog audit;
    security::PolicyEngine policy;
    security::KeyringStore keychain;
    services::ProviderHub providers;
    tools::ToolRegistry registry;
    tools::ProcessRunner runner;
    services::ApprovalCenter approvals{true};
    services::InteractionCenter interaction{true};
    security::KeyringSecretResolver secrets;
    tools::ToolExecutor executor;
    tarq::NoBrowserSessions browser;
    services::RunManager runs; // last: its runs end before the rest goes
};

} // namespace tarq::ui
