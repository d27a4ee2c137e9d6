#include "ui/PreviewEnvironment.h"

#include "ui/AppModel.h"
#include "ui/PreviewServices.h"

#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "persistence/TARQStore.h"

#include "core/AgentOutcome.h"
#include "core/PathResolver.h"
#include "core/RunReceipt.h"
#include "core/RunRecord.h"
#include "core/UUID.h"

#include <QEventLoop>

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <filesystem>

namespace tarq::ui::PreviewEnvironment {

namespace {

struct SampleRun {
    const char* title;
    RunStatus status;
    const char* kind;
    double age;
};

// The separator is a middle dot between two spaces.
const std::array<SampleRun, 6> kRuns{{
    {"Sample \u00b7 Organise Downloads", RunStatus::succeeded, "agent", 3600},
    {"Sample \u00b7 Weekly research digest", RunStatus::succeeded, "workflow", 7200},
    {"Sample \u00b7 Folder backup", RunStatus::partiallySucceeded, "workflow", 20000},
    {"Sample \u00b7 CSV cleanup", RunStatus::failed, "workflow", 30000},
    {"Sample \u00b7 Health report", RunStatus::succeeded, "workflow", 90000},
    {"Sample \u00b7 Review repository", RunStatus::budgetExceeded, "agent", 100000},
}};

RunRecord sampleRecord(int i, Date base) {
    const SampleRun& sample = kRuns[static_cast<std::size_t>(i)];
    RunRecord run;
    run.id = fmt::format("sample-{}", i);
    run.kind = sample.kind;
    run.title = sample.title;
    run.trigger = i % 2 == 0 ? "manual" : "schedule";
    run.mode = ExecutionMode::guided;
    run.status = sample.status;
    if (run.kind == "agent")
        run.model = ModelRef{ProviderID::anthropic(), "claude-haiku-5-5"};
    run.queuedAt = Date::now();
    run.startedAt = base.addingSeconds(-sample.age);
    run.endedAt = base.addingSeconds(-sample.age + 42);
    run.usage.turns = i + 4;
    run.usage.toolCalls = 2 * i + 6;
    run.usage.tokens.inputTokens = 21000 + 3000 * i;
    run.usage.tokens.outputTokens = 900 + 120 * i;
    run.usage.costUSD = 0.004 + 0.003 * i;
    run.usage.costIsComplete = true;
    if (sample.status == RunStatus::failed)
        run.errorSummary = "documents.csvRead: file not found";
    return run;
}

RunEvent sampleEvent(const RunRecord& run, int k, RunEvent::Kind kind, std::string text,
                     JSONValue data = {}) {
    RunEvent event;
    event.id = randomUUIDString();
    event.runID = run.id;
    event.timestamp = run.startedAt->addingSeconds(4.0 * k);
    event.kind = kind;
    event.text = std::move(text);
    event.data = std::move(data);
    return event;
}

RunReceipt sampleReceipt(const RunRecord& run, int i, Date base) {
    RunReceipt receipt;
    receipt.runID = run.id;
    receipt.title = run.title;
    receipt.status = run.status;
    receipt.objective = run.title;
    receipt.model = run.model;
    receipt.startedAt = run.startedAt.value_or(base);
    receipt.endedAt = run.endedAt.value_or(base);
    receipt.usage = run.usage;
    const Date now = Date::now();
    receipt.toolCalls.push_back(ToolCallRecord{fmt::format("c{}", i), "filesystem.list",
                                               JSONValue::object({{"path", "~/Downloads"}}),
                                               ToolStatus::succeeded, "14 entries", 12,
                                               ApprovalTier::readOnly, now});
    const bool passed = run.status == RunStatus::succeeded;
    receipt.verifications.push_back(VerificationResult{randomUUIDString(), "report.md exists",
                                                       "file_exists", passed,
                                                       passed ? "found" : "not found", now});
    receipt.modelVersion = 1;
    return receipt;
}

} // namespace

void seedRuns(persistence::TARQStore& store, Date base) {
    using K = RunEvent::Kind;
    for (int i = 0; i < static_cast<int>(kRuns.size()); ++i) {
        const RunRecord run = sampleRecord(i, base);
        store.saveRun(run);
        store.emit(sampleEvent(run, 0, K::statusChanged, "RUNNING"));
        store.emit(sampleEvent(run, 1, K::userMessage, run.title));
        store.emit(sampleEvent(run, 2, K::assistantText, "Listing the folder first."));
        store.emit(sampleEvent(run, 3, K::toolFinished, "filesystem.list \u2014 14 entries",
                               JSONValue::object({{"toolID", "filesystem.list"},
                                                  {"status", "succeeded"},
                                                  {"durationMs", 12},
                                                  {"summary", "14 entries"},
                                                  {"tier", 0}})));
        store.emit(sampleEvent(run, 4, K::verification, "PASS report.md exists"));
        store.emit(sampleEvent(run, 5, K::statusChanged, std::string(enumName(run.status))));
        store.saveReceipt(sampleReceipt(run, i, base));
    }
}

void seed(persistence::TARQStore& store, security::PolicyEngine& policy,
          services::RunManager& runs, services::WorkflowService* workflows) {
    const Date base = Date::now();
    seedRuns(store, base);
    if (workflows) {
        for (const char* slug :
             {"system-health-report", "smart-downloads-organizer", "folder-backup-and-verify"}) {
            try {
                workflows->installBuiltIn(slug);
            } catch (const std::exception&) {
                // A sample that cannot be installed is left out.
            }
        }
    }
    const std::string research = PathResolver::shared().home() + "/Documents/Research";
    const std::array<std::pair<Capability, ApprovalTier>, 2> grants{{
        {Capability::FileRead{research}, ApprovalTier::readOnly},
        {Capability::Network{"api.example.com"}, ApprovalTier::consequential},
    }};
    for (const auto& [capability, tier] : grants) {
        PermissionGrant grant;
        grant.id = randomUUIDString();
        grant.capability = capability;
        grant.scope = GrantScope::Persistent{};
        grant.maxTier = tier;
        grant.createdAt = base;
        grant.source = "user";
        grant.note = "Sample grant";
        policy.add(grant); // a refused grant is left out
    }
    services::AppSettings settings;
    settings.onboardingCompleted = true;
    settings.defaultModel = ModelRef{ProviderID::anthropic(), "claude-haiku-5-5"};
    runs.save(settings);
}

namespace {

std::unique_ptr<AppModel> startedModel(std::shared_ptr<AppServices> services) {
    auto model = std::make_unique<AppModel>(std::move(services));
    QEventLoop started;
    QObject::connect(model.get(), &AppModel::started, &started, &QEventLoop::quit);
    model->start();
    started.exec();
    model->setShowOnboarding(false);
    return model;
}

} // namespace

std::unique_ptr<AppModel> make(bool seedSamples) {
    services::ServiceOptions options;
    options.keychainService = kKeyringService;
    return make(services::TARQServices::bootstrap(
                    services::TARQPaths{std::filesystem::temp_directory_path() / temporaryFolderName()},
                    options),
                seedSamples);
}

std::unique_ptr<AppModel> make(std::shared_ptr<services::TARQServices> services, bool seedSamples) {
    if (seedSamples)
        seed(services->store(), services->policy(), services->runs(), &services->workflows());
    return startedModel(std::make_shared<BackEndServices>(BackEnd::of(std::move(services))));
}

std::unique_ptr<AppModel> make(std::shared_ptr<PreviewServices> services, bool seedSamples) {
    if (seedSamples)
        seed(services->store, services->policy, services->runs, nullptr);
    return startedModel(PreviewServices::share(std::move(services)));
}

std::string temporaryFolderName() {
    std::string hex = randomUUIDString().substr(0, 8);
    for (char& c : hex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return fmt::format("tarq-preview-{}", hex);
}

} // namespace tarq::ui::PreviewEnvironment
