#include "ui/PreviewServices.h"

#include <utility>

namespace tarq::ui {

namespace {

const services::TARQPaths& prepared(const services::TARQPaths& paths) {
    paths.prepare();
    return paths;
}

} // namespace

PreviewServices::PreviewServices(services::TARQPaths paths, security::KeyringStore keys,
                                 std::shared_ptr<platform::CrossProcessSignal> signal)
    : paths(prepared(paths)),
      signal(signal ? std::move(signal) : persistence::TARQStore::folderSignal(this->paths.database())),
      store(this->paths.database(), this->signal),
      audit(this->paths.auditLog()), policy(store, &audit), keychain(keys),
      providers(std::move(keys)), secrets(this->keychain),
      executor({.registry = registry,
                .policy = policy,
                .approvals = approvals,
                .audit = &audit,
                .events = &store,
                .secrets = &secrets}),
      runs({store, policy, executor, providers, approvals, interaction, browser, runner, audit,
            this->paths}) {}

BackEnd PreviewServices::backEnd(std::shared_ptr<void> owner) {
    return BackEnd{.store = store,
                   .runs = runs,
                   .approvals = approvals,
                   .interaction = interaction,
                   .providers = providers,
                   .paths = paths,
                   .startWorkflowRun = nullptr,
                   .owner = std::move(owner)};
}

std::shared_ptr<BackEndServices> PreviewServices::share(std::shared_ptr<PreviewServices> services) {
    PreviewServices& held = *services;
    return std::make_shared<BackEndServices>(held.backEnd(std::move(services)));
}

} // namespace tarq::ui
