// The workflow service of a booted container: saved versions, permission
// review and acceptance, runs on the real engine to their receipts, recovery,
// and drafting against a loopback vendor.
#include "services/tests/ServicesFixture.h"

#include "services/Collections.h"
#include "scheduler/ScheduleTypes.h"
#include "services/WorkflowScheduling.h"
#include "services/StoreWorkflowCheckpoints.h"

#include "persistence/Database.h"
#include "persistence/TARQStore.h"
#include "platform/InMemorySignal.h"

#include "core/Cancellation.h"
#include "core/SHA256.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/RegisteredSecret.h"
#include "tests/support/Thrown.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarq::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarq::test::finishChunk;
using tarq::test::ScriptedResponse;
using tarq::test::streamOf;
using tarq::test::textChunk;
using tarq::test::toolChunk;
using tarq::test::usageChunk;
using tarq::test::usageOf;
using workflow::WorkflowFormat;

const ModelRef kModel{ProviderID::openai(), "gpt-6.2-sol"};

// A workflow that writes a note into `folder` and reads it back; `folder`
// comes in as a parameter, so the declared permission follows it.
std::string notesWorkflow(const std::string& description = "Writes a note.",
                          const std::string& permissions = "write: [\"${{ params.folder }}\"]") {
    return fmt::format(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {{id: notes, name: Notes, description: {}}}
spec:
  parameters:
    - {{name: folder, type: string, required: true}}
  permissions:
    filesystem: {{read: ["${{{{ params.folder }}}}"], {}}}
  steps:
    - id: write
      tool: filesystem.write
      with: {{path: "${{{{ params.folder }}}}/note.txt", content: hello, overwrite: true}}
    - id: read
      needs: [write]
      tool: filesystem.read
      with: {{path: "${{{{ params.folder }}}}/note.txt"}}
)",
                       description, permissions);
}

std::string readFile(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

template <class Run> std::string refusalText(Run&& run) {
    try {
        std::forward<Run>(run)();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Accepts what a review shows now, as a user confirming the review would.
void acceptReviewed(WorkflowService& service, const std::string& workflowID,
                    const JSONValue::Object& parameters) {
    service.acceptPermissions(workflowID, parameters,
                              service.permissionReview(workflowID, parameters).digest);
}

RunEvent appendEvent(persistence::TARQStore& store, const std::string& runID, RunEvent::Kind kind,
                     JSONValue data, std::string text = "") {
    RunEvent event;
    event.id = randomUUIDString();
    event.runID = runID;
    event.kind = kind;
    event.timestamp = Date::now();
    event.text = std::move(text);
    event.data = std::move(data);
    return store.append(event);
}

class WorkflowServiceTest : public test::ServicesFixture {
protected:
    void SetUp() override {
        ServicesFixture::SetUp();
        if (IsSkipped())
            return;
        m_folder = fs::canonical(m_temp.path()) / "notes";
        fs::create_directories(m_folder);
        m_parameters = {{"folder", m_folder.string()}};
    }

    // Boots with the vendors pointed at the loopback server and a default model.
    TARQServices& bootWithVendor() {
        return ServicesFixture::bootWithVendor(m_vendor.url("/v1"), kModel);
    }

    std::vector<PermissionGrant> activeGrants(const std::string& workflowID) {
        std::vector<PermissionGrant> active;
        for (const auto& grant : m_services->policy().grantsForWorkflow(workflowID)) {
            if (grant.isActive(Date::now()))
                active.push_back(grant);
        }
        return active;
    }

    fs::path m_folder;
    JSONValue::Object m_parameters;
    tarq::test::LoopbackHTTPServer m_vendor;
};

TEST_F(WorkflowServiceTest, SavesNumberedVersionsAndResetsTheAcceptanceOnlyForNewPermissions) {
    auto& service = boot().workflows();
    const auto first = service.save(notesWorkflow(), WorkflowFormat::yaml, "first");
    EXPECT_EQ(first.id, "notes");
    EXPECT_EQ(first.version, 1);
    EXPECT_FALSE(first.permissionsReset);
    // The same text again is the same version.
    EXPECT_EQ(service.save(notesWorkflow(), WorkflowFormat::yaml).version, 1);
    EXPECT_EQ(service.versions("notes").size(), 1U);

    acceptReviewed(service, "notes", m_parameters);
    EXPECT_TRUE(service.permissionReview("notes", m_parameters).accepted);
    EXPECT_EQ(activeGrants("notes").size(), 2U);

    // A change elsewhere keeps the acceptance.
    const auto second = service.save(notesWorkflow("Writes a note twice."), WorkflowFormat::yaml);
    EXPECT_EQ(second.version, 2);
    EXPECT_FALSE(second.permissionsReset);
    EXPECT_TRUE(service.permissionReview("notes", m_parameters).accepted);

    // A new permissions block revokes it, grants and record.
    const auto third = service.save(notesWorkflow("Writes a note twice.", "write: []"),
                                    WorkflowFormat::yaml);
    EXPECT_EQ(third.version, 3);
    EXPECT_TRUE(third.permissionsReset);
    EXPECT_FALSE(service.acceptance("notes"));
    EXPECT_TRUE(activeGrants("notes").empty());
    EXPECT_EQ(service.source("notes", 1), notesWorkflow());
    EXPECT_EQ(service.versions("notes").front().version, 3);
    EXPECT_EQ(service.list().size(), 1U);
}

TEST_F(WorkflowServiceTest, RefusesATextWithErrorsNamingTheFirstOne) {
    auto& service = boot().workflows();
    const std::string text = R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: broken, name: Broken}
spec:
  steps:
    - id: first
      tool: no.such.tool
)";
    const auto diagnosis = service.diagnose(text, WorkflowFormat::yaml);
    const auto error = std::ranges::find(diagnosis.diagnostics,
                                         workflow::WorkflowDiagnostic::Severity::error,
                                         &workflow::WorkflowDiagnostic::severity);
    ASSERT_NE(error, diagnosis.diagnostics.end());
    EXPECT_EQ(refusalText([&] { service.save(text, WorkflowFormat::yaml); }),
              fmt::format("The workflow has errors and was not saved: line {}: {}", error->line,
                          error->message));
    EXPECT_EQ(refusalText([&] { service.save("- just a list", WorkflowFormat::yaml); })
                  .starts_with("The workflow has errors and was not saved"),
              true);
    EXPECT_TRUE(service.list().empty());
    EXPECT_EQ(refusalText([&] { service.source("broken"); }), "Workflow broken was not found.");
    EXPECT_EQ(refusalText([&] { service.document("broken", 4); }),
              "Workflow broken was not found.");
    EXPECT_EQ(refusalText([&] { service.installBuiltIn("no-such-example"); }),
              "Template no-such-example was not found.");
}

// An agent step names a profile by name or by id, as the engine's lookup
// finds either; anything else is an unknown profile.
// An import names each workflow it brought that would not run, and keeps
// the data it replaces in a database backup it names.
TEST_F(WorkflowServiceTest, AnImportNamesWhatDoesNotPassAndKeepsWhatItReplaces) {
    auto& services = boot();
    auto& store = services.store();
    store.put(JSONValue::object({{"appearance", "light"}}), "settings", "app");
    const auto entry = [](const std::string& id, const std::string& source) {
        const Date now = Date::now();
        return persistence::StoreBundle::Workflow{
            {id, "Name " + id, 1, std::nullopt, now, now}, {{id, 1, source, "yaml", "", now}}};
    };
    const std::string cycle = R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: cycle, name: Cycle}
spec:
  steps:
    - {id: a, needs: [b], tool: system.info}
    - {id: b, needs: [a], tool: system.info}
)";
    const std::string unknownTool = R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: unknown, name: Unknown}
spec:
  steps:
    - {id: first, tool: no.such.tool}
)";
    const persistence::StoreBundle bundle{
        std::string(persistence::StoreBundle::formatIdentifier), 1, Date::now(),
        {entry("notes", notesWorkflow()), entry("broken", "metadata: {id: broken\n  - ["),
         entry("unknown", unknownTool), entry("cycle", cycle)},
        {{"settings", "app", Date::now(), Date::now(), JSONValue::object({{"appearance", "system"}})}}};
    const auto file = m_temp.path() / "bundle.json";
    std::ofstream(file) << tarq::encode(bundle).serialized(true);

    // Older copies made before imports give way to the newest ten; a
    // person's own backups in the folder stay and take no place, whatever
    // they are called.
    fs::create_directories(m_paths.root / "backups");
    for (const char* name : {"before-import-2020-01-01-000001.sqlite", "before-import-2020-01-01-000002.sqlite",
                             "before-import-2020-01-01-000002-2.sqlite", "before-import-2020-01-01-000002-10.sqlite"})
        std::ofstream(m_paths.root / "backups" / name) << "old";
    for (int day = 10; day < 17; ++day)
        std::ofstream(m_paths.root / "backups" / fmt::format("before-import-2020-01-{}-000000.sqlite", day)) << "old";
    const std::vector<std::string> mine{"tarq-backup-2020-01-01.sqlite", "before-import-mine.sqlite",
                                        "before-import-2020-01-01.sqlite", "before-import-9999-99-99-999999-x.sqlite",
                                        "before-import-2020-01-01-000003-02.sqlite"};
    for (const auto& name : mine)
        std::ofstream(m_paths.root / "backups" / name) << "mine";

    const auto summary = services.workflows().importBundle(file);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(m_paths.root / "backups"))
        left.push_back(entry.path().filename().string());
    std::ranges::sort(left);
    EXPECT_EQ(left.size(), 10U + mine.size()) << "ten copies of imports and every one of mine";
    for (const auto& name : mine)
        EXPECT_NE(std::ranges::find(left, name), left.end()) << name;
    EXPECT_EQ(std::ranges::find(left, "before-import-2020-01-01-000002.sqlite"), left.end()) << "the oldest two went";
    EXPECT_EQ(std::ranges::find(left, "before-import-2020-01-01-000001.sqlite"), left.end());
    EXPECT_NE(std::ranges::find(left, "before-import-2020-01-01-000002-10.sqlite"), left.end());
    ASSERT_EQ(summary.invalidWorkflows.size(), 3U);
    EXPECT_EQ(summary.invalidWorkflows[0].name, "Name broken");
    EXPECT_TRUE(summary.invalidWorkflows[0].problem.starts_with("line ")) << summary.invalidWorkflows[0].problem;
    EXPECT_EQ(summary.invalidWorkflows[1].name, "Name unknown");
    EXPECT_TRUE(summary.invalidWorkflows[1].problem.starts_with("line 6: ")) << summary.invalidWorkflows[1].problem;
    EXPECT_EQ(summary.invalidWorkflows[2].name, "Name cycle");
    EXPECT_EQ(summary.uncheckedWorkflows, 0);
    ASSERT_TRUE(summary.backupFile.has_value());
    const fs::path backup = *summary.backupFile;
    EXPECT_EQ(backup.parent_path(), m_paths.root / "backups");
    EXPECT_TRUE(backup.filename().string().starts_with("before-import-"));
    {
        persistence::TARQStore before(backup, nullptr);
        EXPECT_EQ(before.get<JSONValue>("settings", "app"), JSONValue::object({{"appearance", "light"}}))
            << "the backup holds what was replaced";
    }
    EXPECT_EQ(store.get<JSONValue>("settings", "app"), JSONValue::object({{"appearance", "system"}}));

    const auto again = services.workflows().importBundle(file);
    EXPECT_EQ(again.backupFile, std::nullopt) << "nothing replaced, nothing to keep";
    EXPECT_TRUE(again.invalidWorkflows.empty()) << "unchanged workflows were told the first time";
}

// A file of `count` workflows w0, w1 … (their text `wording`) and the
// settings {"appearance": appearance}.
fs::path importFile(const fs::path& folder, int count, const std::string& wording,
                    const std::string& appearance) {
    persistence::StoreBundle bundle{std::string(persistence::StoreBundle::formatIdentifier), 1, Date::now(), {}, {}};
    for (int index = 0; index < count; ++index) {
        const std::string id = fmt::format("w{}", index);
        bundle.workflows.push_back(
            {{id, "Name " + id, 1, std::nullopt, Date::now(), Date::now()},
             {{id, 1,
               fmt::format("apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {{id: {}, name: {}, description: {}}}\n"
                           "spec:\n  steps:\n    - {{id: a, tool: system.info}}\n",
                           id, "Name " + id, wording),
               "yaml", "", Date::now()}}});
    }
    bundle.documents.push_back(
        {"settings", "app", Date::now(), Date::now(), JSONValue::object({{"appearance", appearance}})});
    const auto file = folder / fmt::format("bundle-{}-{}.json", wording, appearance);
    std::ofstream(file) << tarq::encode(bundle).serialized(true);
    return file;
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// The scheduler's part after an import fails, as a busy store makes it.
struct FailingScheduling final : WorkflowScheduleHooks {
    void syncSchedules(const std::string&, const workflow::WorkflowDocument&) override {}
    void storeDidChange() override { throw persistence::StoreError::invalidArgument("database is locked"); }
    void stop() override {}
};

// What the person confirmed is what is written: a setting stored while the
// question was open makes the import ask again, writing nothing; a stop
// before the commit changes nothing and leaves no backup; once committed,
// a failure after it does not turn the import into an error.
TEST_F(WorkflowServiceTest, AnImportCarriesOutTheConfirmedPlanOrWritesNothing) {
    auto& services = boot();
    auto& store = services.store();
    auto& workflows = services.workflows();
    store.put(JSONValue::object({{"appearance", "light"}}), "settings", "app");
    const auto backups = m_paths.root / "backups";

    const auto file = importFile(m_temp.path(), 3, "first", "system");
    const auto asked = workflows.prepareImport(file);
    ASSERT_EQ(asked.preview.replacedDocuments.size(), 1U);
    // Changed while the question was open.
    store.put(JSONValue::object({{"appearance", "dark"}}), "settings", "app");
    auto moved = workflows.importPrepared(asked);
    ASSERT_FALSE(moved.has_value()) << "a plan made against what is no longer stored was carried out";
    EXPECT_EQ(store.get<JSONValue>("settings", "app"), JSONValue::object({{"appearance", "dark"}}));
    EXPECT_TRUE(workflows.list().empty());
    EXPECT_TRUE(filesIn(backups).empty()) << "the backup of an import not made is gone";
    EXPECT_EQ(moved.error().preview, asked.preview) << "the same changes, over a different setting";

    // A stop during the writing undoes every entry written before it.
    std::stop_source stop;
    std::vector<persistence::ImportProgress> told;
    EXPECT_THROW(workflows.importPrepared(moved.error(),
                                          [&](const persistence::ImportProgress& progress) {
                                              told.push_back(progress);
                                              if (progress.stage == persistence::ImportProgress::Stage::writing &&
                                                  progress.done == 2)
                                                  stop.request_stop();
                                          },
                                          stop.get_token()),
                 CancellationError);
    ASSERT_GE(told.size(), 3U);
    EXPECT_EQ(told.front().stage, persistence::ImportProgress::Stage::copying);
    EXPECT_EQ(told.back(), (persistence::ImportProgress{persistence::ImportProgress::Stage::writing, 2, 4}));
    EXPECT_TRUE(workflows.list().empty());
    EXPECT_EQ(store.get<JSONValue>("settings", "app"), JSONValue::object({{"appearance", "dark"}}));
    EXPECT_TRUE(filesIn(backups).empty());

    // Committed, then the scheduler fails: the summary still arrives.
    workflows.setScheduling(std::make_shared<FailingScheduling>());
    told.clear();
    const auto imported =
        workflows.importPrepared(moved.error(), [&](const auto& progress) { told.push_back(progress); });
    ASSERT_TRUE(imported.has_value());
    EXPECT_EQ(imported->workflows, 3);
    ASSERT_TRUE(imported->backupFile.has_value());
    EXPECT_EQ(filesIn(backups), std::vector<std::string>{fs::path(*imported->backupFile).filename().string()});
    EXPECT_EQ(told.back(), (persistence::ImportProgress{persistence::ImportProgress::Stage::checking, 3, 3}));
    EXPECT_EQ(store.get<JSONValue>("settings", "app"), JSONValue::object({{"appearance", "system"}}));
    workflows.setScheduling(nullptr);
}

TEST_F(WorkflowServiceTest, AnAgentStepMayNameAProfileByNameOrById) {
    auto& service = boot().workflows();
    const auto unknownAgents = [&](const std::string& agent) {
        const auto diagnosis = service.diagnose(fmt::format(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {{id: ask, name: Ask}}
spec:
  steps:
    - {{id: ask, agent: {}, objective: Summarise.}}
)",
                                                            agent),
                                                WorkflowFormat::yaml);
        std::vector<std::string> messages;
        for (const auto& diagnostic : diagnosis.diagnostics)
            if (diagnostic.code == "unknown-agent")
                messages.push_back(diagnostic.message);
        return messages;
    };
    EXPECT_EQ(unknownAgents("research-analyst"), std::vector<std::string>{});
    EXPECT_EQ(unknownAgents("builtin.research-analyst"), std::vector<std::string>{});
    EXPECT_EQ(unknownAgents("analyst"),
              std::vector<std::string>{"unknown agent profile 'analyst'"});
}

TEST_F(WorkflowServiceTest, TheDigestFollowsTheCapabilitiesNotTheirOrder) {
    EXPECT_EQ(WorkflowService::digest({}), SHA256::hex(""));
    const std::vector<Capability> some{Capability::FileRead{"/a"}, Capability::Network{"b.org"},
                                       Capability::Notify{}};
    auto reversed = some;
    std::ranges::reverse(reversed);
    EXPECT_EQ(WorkflowService::digest(some), WorkflowService::digest(reversed));
    EXPECT_NE(WorkflowService::digest(some), WorkflowService::digest({some[0], some[1]}));
    EXPECT_EQ(WorkflowService::digest(some).size(), 64U);
}

TEST_F(WorkflowServiceTest, ACreateNeverWritesOverAWorkflowAnotherProcessMadeMeanwhile) {
    auto& service = boot().workflows();
    ASSERT_TRUE(service.list().empty()); // what the screen saw before creating
    {
        persistence::TARQStore other(m_paths.database(),
                                     std::make_shared<platform::InMemorySignal>());
        other.saveWorkflowVersion("notes", "Theirs", "theirs: true\n", "yaml", "made elsewhere");
    }
    try {
        service.saveNew(notesWorkflow(), WorkflowFormat::yaml, "mine");
        FAIL() << "an existing workflow was written over";
    } catch (const RunError& error) {
        EXPECT_EQ(error.errorCase(), RunError::Case::alreadyExists);
        EXPECT_STREQ(error.what(), "A workflow with the id “notes” already exists.");
    }
    EXPECT_EQ(service.source("notes"), "theirs: true\n");
    EXPECT_EQ(service.versions("notes").size(), 1U);

    std::string fresh = notesWorkflow();
    fresh.replace(fresh.find("id: notes"), 9, "id: fresh");
    const auto created = service.saveNew(fresh, WorkflowFormat::yaml, "new");
    EXPECT_EQ(created.id, "fresh");
    EXPECT_EQ(created.version, 1);
    EXPECT_EQ(service.versions("fresh").front().note, "new");
    EXPECT_THROW(service.saveNew(fresh, WorkflowFormat::yaml), RunError);
    EXPECT_EQ(service.versions("fresh").size(), 1U);
    // A text with errors is refused as by save, before the id is looked at.
    EXPECT_TRUE(refusalText([&] {
                    service.saveNew("- just a list", WorkflowFormat::yaml);
                }).starts_with("The workflow has errors and was not saved"));
}

TEST_F(WorkflowServiceTest, AnAcceptanceHoldsOnlyForTheCapabilitiesTheUserReviewed) {
    auto& service = boot().workflows();
    service.save(notesWorkflow(), WorkflowFormat::yaml);
    const auto review = service.permissionReview("notes", m_parameters);
    EXPECT_EQ(review.version, 1);
    EXPECT_EQ(review.digest, WorkflowService::digest(WorkflowService::capabilities(
                                 service.document("notes"), m_parameters)));

    // Saved elsewhere between the review and the click: wider permissions.
    const std::string wider =
        fmt::format(R"(write: ["${{{{ params.folder }}}}", "{}"])", (m_temp / "wider").string());
    service.save(notesWorkflow("Writes a note.", wider), WorkflowFormat::yaml);
    EXPECT_EQ(refusalText([&] { service.acceptPermissions("notes", m_parameters, review.digest); }),
              "The declared permissions changed. Review them again.");
    EXPECT_FALSE(service.acceptance("notes"));
    EXPECT_TRUE(activeGrants("notes").empty());

    const auto again = service.permissionReview("notes", m_parameters);
    EXPECT_EQ(again.version, 2);
    EXPECT_NE(again.digest, review.digest);
    service.acceptPermissions("notes", m_parameters, again.digest);
    EXPECT_TRUE(service.permissionReview("notes", m_parameters).accepted);
    // Other parameters are other capabilities than the ones reviewed.
    EXPECT_EQ(
        refusalText([&] {
            service.acceptPermissions("notes", {{"folder", (m_temp / "x").string()}}, again.digest);
        }),
        WorkflowService::permissionsChangedText);
    EXPECT_EQ(service.acceptance("notes")->parameters, m_parameters);
}

TEST_F(WorkflowServiceTest, ARequiredParameterWithANullDefaultHasNoDefault) {
    auto& services = boot();
    auto& service = services.workflows();
    std::string text = notesWorkflow();
    const std::string declared = "{name: folder, type: string, required: true}";
    text.replace(text.find(declared), declared.size(),
                 "{name: folder, type: string, required: true, default: null}");
    service.save(text, WorkflowFormat::yaml);
    WorkflowRunRequest request("notes");
    request.mode = ExecutionMode::autonomous;
    EXPECT_EQ(refusalText([&] { service.startRun(request); }),
              "Parameters are not valid: missing required parameter 'folder'");
    EXPECT_EQ(refusalText([&] { service.permissionReview("notes", {}); }),
              "Parameters are not valid: missing required parameter 'folder'");
    EXPECT_TRUE(services.store().runs(10, 0).empty());

    // Not required: the parameter is null, as without a default.
    const std::string optional = "{name: folder, type: string, required: true, default: null}";
    text.replace(text.find(optional), optional.size(),
                 "{name: folder, type: string, required: false, default: null}");
    const auto document = workflow::WorkflowCodec::parse(text, WorkflowFormat::yaml);
    EXPECT_EQ(WorkflowService::resolvedParameters(document, {}),
              (JSONValue::Object{{"folder", JSONValue()}}));
}

TEST_F(WorkflowServiceTest, ReviewsAcceptsAndRevokesPermissions) {
    auto& service = boot().workflows();
    service.save(notesWorkflow(), WorkflowFormat::yaml);
    service.revokeAcceptance("notes"); // nothing to revoke: fine

    auto review = service.permissionReview("notes", m_parameters);
    EXPECT_FALSE(review.accepted);
    ASSERT_EQ(review.proposed.size(), 2U);
    EXPECT_NE(review.proposed[0].id, service.permissionReview("notes", m_parameters).proposed[0].id);

    acceptReviewed(service, "notes", m_parameters);
    const auto firstGrants = activeGrants("notes");
    acceptReviewed(service, "notes", m_parameters);
    const auto secondGrants = activeGrants("notes");
    ASSERT_EQ(secondGrants.size(), 2U);
    for (const auto& grant : firstGrants)
        EXPECT_TRUE(std::ranges::none_of(secondGrants,
                                         [&](const auto& other) { return other.id == grant.id; }));
    const auto accepted = service.acceptance("notes");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->parameters, m_parameters);

    // Another folder is another capability; the acceptance stays but does not match.
    const JSONValue::Object elsewhere{{"folder", (m_temp / "elsewhere").string()}};
    EXPECT_FALSE(service.permissionReview("notes", elsewhere).accepted);
    EXPECT_TRUE(service.permissionReview("notes", m_parameters).accepted);

    EXPECT_EQ(refusalText([&] {
                  service.permissionReview("notes", {{"folder", "/x"}, {"colour", "red"}});
              }),
              "Parameters are not valid: unknown parameter 'colour'");

    service.revokeAcceptance("notes");
    EXPECT_FALSE(service.permissionReview("notes", m_parameters).accepted);
    EXPECT_TRUE(activeGrants("notes").empty());
}

TEST_F(WorkflowServiceTest, DeletingRemovesTheAcceptanceAndTheSchedules) {
    auto& services = boot();
    auto& service = services.workflows();
    service.save(notesWorkflow(), WorkflowFormat::yaml);
    acceptReviewed(service, "notes", m_parameters);
    scheduler::Schedule schedule;
    schedule.id = "notes#0";
    schedule.workflowID = "notes";
    schedule.createdAt = Date::now();
    services.store().put(schedule, Collections::schedules, schedule.id);
    schedule.id = "other#0";
    schedule.workflowID = "other";
    services.store().put(schedule, Collections::schedules, schedule.id);

    service.deleteWorkflow("notes");
    EXPECT_TRUE(service.list().empty());
    EXPECT_FALSE(service.acceptance("notes"));
    EXPECT_TRUE(activeGrants("notes").empty());
    EXPECT_FALSE(services.store().get<scheduler::Schedule>(Collections::schedules, "notes#0"));
    EXPECT_TRUE(services.store().get<scheduler::Schedule>(Collections::schedules, "other#0"));

    // A delete that fails after withdrawing and removing says so, not that nothing was written.
    service.save(notesWorkflow(), WorkflowFormat::yaml);
    acceptReviewed(service, "notes", m_parameters);
    schedule.id = "notes#1";
    schedule.workflowID = "notes";
    services.store().put(schedule, Collections::schedules, schedule.id);
    persistence::Database(services.store().url()->string(), 5000)
        .exec("CREATE TRIGGER kept BEFORE DELETE ON workflows BEGIN SELECT RAISE(ABORT, 'the disk "
              "failed'); END");
    EXPECT_EQ(refusalText([&] { service.deleteWorkflow("notes"); }),
              "The workflow's permissions were withdrawn and its schedule was removed; the "
              "workflow itself was not "
              "deleted (SQLite error 1811: the disk failed).");
    EXPECT_EQ(service.list().size(), 1U);
    EXPECT_FALSE(service.acceptance("notes"));
    EXPECT_FALSE(services.store().get<scheduler::Schedule>(Collections::schedules, "notes#1"));
    // Nothing withdrawn or removed first: the error as it came.
    const auto again = refusalText([&] { service.deleteWorkflow("notes"); });
    EXPECT_NE(again.find("the disk failed"), std::string::npos) << again;
    EXPECT_EQ(again.find("withdrawn"), std::string::npos) << again;
}

TEST_F(WorkflowServiceTest, RunsToolStepsToTheirReceiptOnceThePermissionsAreAccepted) {
    auto& services = boot();
    auto& service = services.workflows();
    service.save(notesWorkflow(), WorkflowFormat::yaml);
    WorkflowRunRequest request("notes");
    request.parameters = m_parameters;
    request.mode = ExecutionMode::autonomous;

    // Not accepted, or accepted for another folder: refused, nothing stored.
    EXPECT_EQ(refusalText([&] { service.startRun(request); }),
              WorkflowService::permissionsNotAcceptedText);
    acceptReviewed(service, "notes", {{"folder", (m_temp / "elsewhere").string()}});
    EXPECT_EQ(refusalText([&] { service.startRun(request); }),
              WorkflowService::permissionsNotAcceptedText);
    EXPECT_TRUE(services.store().runs(10, 0).empty());

    acceptReviewed(service, "notes", m_parameters);
    const auto runID = service.startRun(request);
    const auto final = services.runs().wait(runID);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->status, RunStatus::succeeded) << final->errorSummary.value_or("");
    EXPECT_EQ(final->workflowID, "notes");
    EXPECT_EQ(final->workflowVersion, 1);
    EXPECT_EQ(final->kind, "workflow");
    EXPECT_EQ(final->title, "Notes");
    EXPECT_EQ(readFile(m_folder / "note.txt"), "hello");
    EXPECT_TRUE(fs::is_directory(m_paths.root / "workspace" / "notes"));
    EXPECT_TRUE(fs::is_directory(m_paths.root / "artifacts" / runID));
    EXPECT_FALSE(service.handle(runID));
    EXPECT_FALSE(StoreWorkflowCheckpoints(services.store()).latest(runID));

    const auto receipt = services.store().receipt(runID);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->objective, "Writes a note.");
    EXPECT_EQ(receipt->status, RunStatus::succeeded);
    ASSERT_EQ(receipt->toolCalls.size(), 2U);
    EXPECT_EQ(receipt->toolCalls[0].toolID, "filesystem.write");
    EXPECT_EQ(receipt->toolCalls[1].toolID, "filesystem.read");
    EXPECT_EQ(receipt->permissionsUsed,
              (std::vector<std::string>{"filesystem.read (Tier 0 · Read-only)",
                                        "filesystem.write (Tier 1 · Reversible write)"}));
    EXPECT_FALSE(receipt->model);
    EXPECT_EQ(receipt->agentSummary, "");

    // A dry run changes nothing and says so.
    request.dryRun = true;
    const auto dry = services.runs().wait(service.startRun(request));
    ASSERT_TRUE(dry);
    EXPECT_EQ(dry->title, "Notes (dry run)");
    const auto dryReceipt = services.store().receipt(dry->id);
    ASSERT_TRUE(dryReceipt);
    ASSERT_FALSE(dryReceipt->limitations.empty());
    EXPECT_EQ(dryReceipt->limitations[0],
              "Dry run: nothing was changed. Steps listed below were simulated or not executed.");
}

// A run started by someone who can answer needs no acceptance: every call no
// grant covers asks through the approval centre, and an answer lets it through.
TEST_F(WorkflowServiceTest, ARunThatCanAskStartsWithoutAnAcceptanceAndItsCallsAsk) {
    auto& services = boot();
    auto& service = services.workflows();
    service.save(notesWorkflow(), WorkflowFormat::yaml);
    WorkflowRunRequest request("notes");
    request.parameters = m_parameters;
    request.canAsk = true;
    const auto runID = service.startRun(request);

    // Each call asks in turn; the first is the write.
    std::vector<std::string> asked;
    const auto ended = [&] {
        const auto record = services.store().run(runID);
        return record && isTerminal(record->status);
    };
    while (tarq::test::eventually([&] { return ended() || !services.approvals().pending().empty(); }) &&
           !ended()) {
        const auto waiting = services.approvals().pending().front();
        EXPECT_EQ(waiting.access.runID, runID);
        asked.push_back(waiting.access.toolID);
        services.approvals().resolve(waiting.id, ApprovalResponse::ApproveOnce{});
    }
    const auto final = services.runs().wait(runID);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->status, RunStatus::succeeded) << final->errorSummary.value_or("");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "filesystem.write");
    EXPECT_EQ(readFile(m_folder / "note.txt"), "hello");
    EXPECT_FALSE(service.acceptance("notes")) << "nothing was accepted";
    EXPECT_TRUE(activeGrants("notes").empty());
}

// A run nobody can answer keeps needing a matching acceptance, whatever the
// request says: a scheduled one, and any run of the background agent.
TEST_F(WorkflowServiceTest, ARunThatCannotAskStillNeedsTheAcceptance) {
    auto& services = boot();
    services.workflows().save(notesWorkflow(), WorkflowFormat::yaml);
    tarq::test::TempDir agentFolder;
    auto agentOptions = options();
    agentOptions.interactive = false;
    auto agent = TARQServices::bootstrap(TARQPaths{agentFolder / "data"}, agentOptions);
    agent->workflows().save(notesWorkflow(), WorkflowFormat::yaml);
    struct Case {
        const char* label;
        TARQServices& container;
        bool canAsk;
        ExecutionMode mode;
    };
    for (const auto& row : std::vector<Case>{
             {"not said to ask", services, false, ExecutionMode::guided},
             {"scheduled", services, true, ExecutionMode::scheduled},
             {"in the background agent", *agent, true, ExecutionMode::guided},
         }) {
        WorkflowRunRequest request("notes");
        request.parameters = m_parameters;
        request.canAsk = row.canAsk;
        request.mode = row.mode;
        for (int firing = 0; firing < 2; ++firing)
            EXPECT_EQ(refusalText([&] { row.container.workflows().startRun(request); }),
                      WorkflowService::permissionsNotAcceptedText)
                << row.label;
        const auto runs = row.container.store().runs(10, 0);
        if (row.mode != ExecutionMode::scheduled) {
            EXPECT_TRUE(runs.empty()) << row.label;
            continue;
        }
        // Nobody was there to ask: one ended record, whatever the firings, says
        // it waits for the person, for the Runs list and the notifications.
        ASSERT_EQ(runs.size(), 1U) << row.label;
        EXPECT_EQ(runs[0].status, RunStatus::blockedPermission);
        EXPECT_EQ(runs[0].mode, ExecutionMode::scheduled);
        EXPECT_TRUE(runs[0].endedAt);
        EXPECT_EQ(runs[0].errorSummary,
                  "This scheduled run waits for you: the permissions for its schedule's values "
                  "(folder: " + m_folder.string() + ") have not been accepted, or a grant of "
                  "them was revoked. Review them on the schedule's card in Scheduler.");
    }
}

// A step's status is published when it changes, the run's with every state.
// The scheduler's launches go through the same acceptance check as any start.
TEST_F(WorkflowServiceTest, ScheduledLaunchesRunScheduledWithTheAcceptedParameters) {
    auto& services = boot();
    auto& service = services.workflows();
    service.save(notesWorkflow(), WorkflowFormat::yaml);
    ServiceScheduledRuns launcher(service, services.runs());
    ScheduledRunRequest request{"notes", {m_parameters.begin(), m_parameters.end()}, "cron"};

    EXPECT_EQ(refusalText([&] { launcher.startRun(request); }),
              WorkflowService::permissionsNotAcceptedText);
    acceptReviewed(service, "notes", m_parameters);
    const auto final = launcher.wait(launcher.startRun(request));
    ASSERT_TRUE(final);
    EXPECT_EQ(final->status, RunStatus::succeeded) << final->errorSummary.value_or("");
    EXPECT_EQ(final->mode, ExecutionMode::scheduled);
    EXPECT_EQ(final->trigger, "cron");
    EXPECT_EQ(readFile(m_folder / "note.txt"), "hello");
}

// Two schedules of one workflow with other folders: each one's acceptance
// stands on its own, a review says what it would replace, a grant revoked in
// Permissions breaks only the acceptance that stored it, and a record of an
// earlier build (one acceptance, no grant ids) keeps working beside new ones.
TEST_F(WorkflowServiceTest, EachSchedulesAcceptedValuesStandOnTheirOwn) {
    auto& services = boot();
    auto& service = services.workflows();
    service.save(notesWorkflow(), WorkflowFormat::yaml);
    ServiceScheduledRuns launcher(service, services.runs());
    const auto folderA = m_folder / "PA";
    const auto folderB = m_folder / "PB";
    fs::create_directories(folderA);
    fs::create_directories(folderB);
    const JSONValue::Object valuesA{{"folder", folderA.string()}};
    const JSONValue::Object valuesB{{"folder", folderB.string()}};
    const auto launch = [&](const JSONValue::Object& values) -> std::string {
        try {
            const auto final =
                launcher.wait(launcher.startRun({"notes", {values.begin(), values.end()}, "cron"}));
            return final ? std::string(enumName(final->status)) : "no record";
        } catch (const RunError& error) {
            return error.what();
        }
    };
    const auto grantsOf = [&](const fs::path& folder) {
        std::vector<std::string> ids;
        for (const auto& grant : activeGrants("notes"))
            if (grant.capability.displayString().find(folder.string()) != std::string::npos)
                ids.push_back(grant.id);
        return ids;
    };

    acceptReviewed(service, "notes", valuesA);
    const auto reviewB = service.permissionReview("notes", valuesB);
    EXPECT_FALSE(reviewB.accepted);
    EXPECT_EQ(reviewB.replaces, std::nullopt) << "accepting ~/PB replaces nothing";
    ASSERT_EQ(reviewB.alsoAccepted.size(), 1U);
    EXPECT_EQ(reviewB.alsoAccepted[0].parameters, valuesA);
    acceptReviewed(service, "notes", valuesB);
    EXPECT_TRUE(service.permissionReview("notes", valuesA).accepted);
    EXPECT_TRUE(service.permissionReview("notes", valuesB).accepted);
    EXPECT_EQ(grantsOf(folderA).size(), 2U);
    EXPECT_EQ(grantsOf(folderB).size(), 2U);
    EXPECT_EQ(launch(valuesA), "SUCCEEDED");
    EXPECT_EQ(launch(valuesB), "SUCCEEDED");

    // A grant of ~/PA revoked in Permissions: only ~/PA's acceptance falls,
    // its runs are refused at once and said to wait for the person.
    services.policy().revoke(grantsOf(folderA).front());
    const auto reviewA = service.permissionReview("notes", valuesA);
    EXPECT_FALSE(reviewA.accepted);
    ASSERT_TRUE(reviewA.replaces);
    EXPECT_EQ(reviewA.replaces->parameters, valuesA);
    ASSERT_TRUE(reviewA.brokenBy && reviewA.brokenBy->capability);
    EXPECT_NE(reviewA.brokenBy->capability->displayString().find(folderA.string()),
              std::string::npos);
    EXPECT_EQ(launch(valuesA), WorkflowService::permissionsNotAcceptedText);
    EXPECT_EQ(services.store().runs(1, 0)[0].status, RunStatus::blockedPermission);
    EXPECT_EQ(launch(valuesB), "SUCCEEDED");

    // Accepting ~/PA again replaces its own acceptance, nothing of ~/PB's.
    const auto keptB = grantsOf(folderB);
    acceptReviewed(service, "notes", valuesA);
    EXPECT_EQ(grantsOf(folderB), keptB);
    EXPECT_EQ(grantsOf(folderA).size(), 2U) << "the broken acceptance's other grant went";
    EXPECT_EQ(launch(valuesA), "SUCCEEDED");

    // As an earlier build stored it: one acceptance, three keys.
    service.revokeAcceptance("notes");
    acceptReviewed(service, "notes", valuesA);
    auto legacy = *service.acceptance("notes");
    services.store().put(JSONValue::object({{"digest", legacy.digest},
                                            {"acceptedAt", legacy.acceptedAt.referenceSeconds()},
                                            {"parameters", legacy.parameters}}),
                         AcceptedPermissions::collection, "notes");
    EXPECT_TRUE(service.permissionReview("notes", valuesA).accepted);
    EXPECT_EQ(launch(valuesA), "SUCCEEDED");
    acceptReviewed(service, "notes", valuesB);
    EXPECT_EQ(launch(valuesA), "SUCCEEDED") << "the earlier acceptance stands beside the new one";
    const auto newB = grantsOf(folderB);
    acceptReviewed(service, "notes", valuesA); // replaces the earlier build's: its grants only
    EXPECT_EQ(grantsOf(folderB), newB);
    EXPECT_EQ(grantsOf(folderA).size(), 2U);
    EXPECT_EQ(launch(valuesA), "SUCCEEDED");
    EXPECT_EQ(launch(valuesB), "SUCCEEDED");
    EXPECT_EQ(readFile(folderA / "note.txt"), "hello");
    EXPECT_EQ(readFile(folderB / "note.txt"), "hello");
}

TEST_F(WorkflowServiceTest, PublishesStepStatusesOnlyWhenTheyChange) {
    auto& services = boot();
    services.workflows().save(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: two, name: Two}
spec:
  steps:
    - {id: one, set: {a: 1}}
    - {id: other, needs: [one], set: {b: 2}}
)",
                              WorkflowFormat::yaml);
    WorkflowRunRequest request("two");
    request.startPaused = true;
    const auto runID = services.workflows().startRun(request);
    auto updates = services.runs().live().subscribe(runID);
    const auto run = services.workflows().handle(runID);
    ASSERT_TRUE(run);
    run->resume();

    std::map<std::string, std::vector<std::string>> steps;
    int statuses = 0;
    std::optional<RunStatus> finished;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!finished) {
        const auto update = updates.nextUntil(deadline);
        ASSERT_TRUE(update) << "no end in time";
        if (const auto* step = std::get_if<LiveUpdateCases::StepStatus>(&*update))
            steps[step->stepID].push_back(step->status);
        statuses += std::holds_alternative<LiveUpdateCases::Status>(*update);
        if (const auto* end = std::get_if<LiveUpdateCases::Finished>(&*update))
            finished = end->status;
    }
    EXPECT_EQ(finished, RunStatus::succeeded);
    EXPECT_GT(statuses, 0);
    for (const auto& [key, sequence] : steps) {
        EXPECT_EQ(sequence.back(), "succeeded") << key;
        for (std::size_t index = 1; index < sequence.size(); ++index)
            EXPECT_NE(sequence[index], sequence[index - 1]) << key << " repeated";
    }
    EXPECT_TRUE(steps.contains("one") && steps.contains("other"));
}

// The folders of a run are named after the stored id, never the text's.
TEST_F(WorkflowServiceTest, AStoredIdThatCannotNameAFolderIsNotRun) {
    auto& services = boot();
    services.store().saveWorkflowVersion("../outside", "Outside", R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: inside, name: Inside}
spec:
  steps:
    - {id: one, notify: Hello}
)",
                                         "yaml", "");
    EXPECT_EQ(refusalText([&] { services.workflows().startRun(WorkflowRunRequest("../outside")); }),
              "The workflow id “../outside” cannot name a folder; save the workflow under a plain "
              "id.");
    EXPECT_FALSE(fs::exists(m_paths.root / "outside"));
    EXPECT_FALSE(fs::exists(m_paths.root / "workspace" / "inside"));
    EXPECT_TRUE(services.store().runs(10, 0).empty());
}

// A run started while the data folder is moved away (a schedule firing) is
// refused before it makes its folders, so no new data folder appears at the
// path the person is asked to move the folder back to.
TEST_F(WorkflowServiceTest, ARunStartedWhileTheDataFolderIsAwayMakesNoFolderInItsPlace) {
    auto& services = boot();
    services.workflows().save(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: hello, name: Hello}
spec:
  steps:
    - {id: one, notify: Hello}
)",
                              WorkflowFormat::yaml);
    const fs::path away = m_temp / "moved away";
    fs::rename(m_paths.root, away);

    const auto refused = tarq::test::thrown<persistence::MovedAwayError>(
        [&] { services.workflows().startRun(WorkflowRunRequest("hello")); });
    EXPECT_TRUE(refused) << "the run was not refused as moved away";
    EXPECT_FALSE(fs::exists(m_paths.root)) << "a new data folder was made where the old one was";

    fs::rename(away, m_paths.root);
    EXPECT_TRUE(services.store().runs(10, 0).empty());
}

TEST(WorkflowRunRequestTest, ReadsTheObjectFormWithDefaults) {
    const auto plain = WorkflowRunRequest::fromJSON(JSONValue::object({{"workflowID", "notes"}}));
    EXPECT_EQ(plain, WorkflowRunRequest("notes"));
    EXPECT_EQ(plain.mode, ExecutionMode::guided);
    EXPECT_EQ(plain.trigger, "manual");
    const auto full = WorkflowRunRequest::fromJSON(JSONValue::object(
        {{"workflowID", "notes"},
         {"version", 2},
         {"parameters", JSONValue::object({{"folder", "/tmp"}})},
         {"mode", "autonomous"},
         {"dryRun", true},
         {"trigger", "schedule"},
         {"breakpoints", JSONValue::array({"write"})},
         {"startPaused", true},
         {"canAsk", true}}));
    EXPECT_EQ(full.version, 2);
    EXPECT_EQ(full.parameters.at("folder"), JSONValue("/tmp"));
    EXPECT_EQ(full.mode, ExecutionMode::autonomous);
    EXPECT_TRUE(full.dryRun && full.startPaused && full.canAsk);
    EXPECT_FALSE(plain.canAsk) << "a request that does not say so cannot ask";
    EXPECT_EQ(full.trigger, "schedule");
    EXPECT_EQ(full.breakpoints, std::set<std::string>{"write"});
    EXPECT_ANY_THROW(WorkflowRunRequest::fromJSON(JSONValue::object({{"version", 1}})));
}

TEST_F(WorkflowServiceTest, AnExecutingRunIsNotResumedASecondTime) {
    auto& services = boot();
    auto& service = services.workflows();
    service.save(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: waits, name: Waits}
spec:
  steps:
    - {id: gate, approval: Go on?}
)",
                 WorkflowFormat::yaml);
    const auto runID = service.startRun(WorkflowRunRequest("waits"));
    ASSERT_TRUE(tarq::test::eventually([&] { return !services.approvals().pending().empty(); }));
    // Its record says running while it waits; only the live updates know more.
    EXPECT_EQ(services.store().run(runID)->status, RunStatus::running);
    ASSERT_TRUE(tarq::test::eventually(
        [&] { return StoreWorkflowCheckpoints(services.store()).latest(runID).has_value(); }));
    EXPECT_EQ(refusalText([&] { service.resumeRun(runID, {}); }),
              "This run is still executing and cannot be resumed.");
    ASSERT_TRUE(service.handle(runID));

    const auto request = services.approvals().pending().front();
    EXPECT_EQ(request.id, request.access.callID);
    EXPECT_EQ(request.access.toolID, "workflow.approval");
    EXPECT_EQ(request.reason, "Manual gate in the workflow (step gate)");
    EXPECT_EQ(request.access.argumentsPreview, JSONValue::object({{"step", "gate"}}));
    services.approvals().resolve(request.id, ApprovalResponse::ApproveOnce{});
    const auto final = services.runs().wait(runID);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->status, RunStatus::succeeded);
    EXPECT_EQ(refusalText([&] { service.resumeRun(runID, {}); }),
              "A checkpoint for this run was not found.");
}

// A record left RUNNING whose checkpoint is gone: the timeline decides.
TEST_F(WorkflowServiceTest, SettlesARunWithoutCheckpointFromItsTimeline) {
    auto& services = boot();
    auto& store = services.store();
    const auto leftRunning = [&](const std::string& id, std::optional<std::string> lastStatus) {
        RunRecord record;
        record.id = id;
        record.kind = "workflow";
        record.title = id;
        record.workflowID = "notes";
        record.status = RunStatus::running;
        record.queuedAt = Date::now();
        store.saveRun(record);
        appendEvent(store, id, RunEvent::Kind::statusChanged,
                    JSONValue::object({{"from", "QUEUED"}, {"to", "RUNNING"}}));
        if (lastStatus)
            appendEvent(store, id, RunEvent::Kind::statusChanged,
                        JSONValue::object({{"from", "RUNNING"}, {"to", *lastStatus}}));
    };
    leftRunning("finished", "SUCCEEDED");
    leftRunning("cut-short", std::nullopt);
    auto& service = services.workflows();
    for (const auto* id : {"finished", "cut-short"})
        EXPECT_EQ(refusalText([&] { service.resumeRun(id, {}); }),
                  "A checkpoint for this run was not found.")
            << id;
    const auto finished = store.run("finished");
    EXPECT_EQ(finished->status, RunStatus::succeeded);
    EXPECT_TRUE(finished->endedAt);
    const auto cut = store.run("cut-short");
    EXPECT_EQ(cut->status, RunStatus::failed);
    EXPECT_TRUE(cut->endedAt);
    EXPECT_TRUE(cut->errorSummary->starts_with("Interrupted")) << *cut->errorSummary;
    EXPECT_FALSE(service.settleWithoutCheckpoint("finished")); // nothing left to settle
}

TEST_F(WorkflowServiceTest, BuildsTheReceiptFromTheOutcomeAndTheToolEvents) {
    auto& services = boot();
    const auto tool = [&](JSONValue data) {
        return appendEvent(services.store(), "receipt-run", RunEvent::Kind::toolFinished,
                           std::move(data), "event text");
    };
    const auto bare = tool(JSONValue::object({}));
    tool(JSONValue::object({{"callID", "c2"}, {"toolID", "files.read"}, {"status", "succeeded"},
                            {"tier", 7}, {"durationMs", 12}}));
    tool(JSONValue::object({{"callID", "c3"}, {"toolID", "files.read"}, {"status", "succeeded"}}));
    tool(JSONValue::object({{"callID", "c4"}, {"toolID", "files.write"}, {"status", "denied"},
                            {"tier", 1}}));
    tool(JSONValue::object({{"toolID", "files.write"}, {"status", "succeeded"}, {"tier", 1}}));
    tool(JSONValue::object({{"toolID", "files.move"}, {"status", "no such status"}}));

    workflow::WorkflowOutcome outcome;
    outcome.runID = "receipt-run";
    outcome.status = RunStatus::partiallySucceeded;
    outcome.dryRun = true;
    outcome.simulations = {"would write a", "would write b"};
    workflow::StepResult skipped;
    skipped.stepID = "quiet";
    skipped.status = workflow::StepStatus::skipped;
    workflow::StepResult noted = skipped;
    noted.stepID = "noted";
    noted.note = "condition was false";
    outcome.steps = {skipped, noted};
    outcome.errors = {"step 'x' failed"};
    workflow::WorkflowDiagnostic warning;
    warning.severity = workflow::WorkflowDiagnostic::Severity::warning;
    warning.message = "a warning";
    workflow::WorkflowDiagnostic error;
    error.message = "an error";
    outcome.diagnostics = {warning, error};

    const auto receipt = services.workflows().buildReceipt(outcome, "Title", "Objective");
    EXPECT_EQ(receipt.runID, "receipt-run");
    EXPECT_EQ(receipt.title, "Title");
    EXPECT_EQ(receipt.objective, "Objective");
    EXPECT_EQ(receipt.status, RunStatus::partiallySucceeded);
    ASSERT_EQ(receipt.toolCalls.size(), 6U);
    EXPECT_EQ(receipt.toolCalls[0].id, bare.id);
    EXPECT_EQ(receipt.toolCalls[0].toolID, "?");
    EXPECT_EQ(receipt.toolCalls[0].status, ToolStatus::failed);
    EXPECT_EQ(receipt.toolCalls[0].summary, "event text");
    EXPECT_EQ(receipt.toolCalls[0].arguments, JSONValue(nullptr));
    EXPECT_FALSE(receipt.toolCalls[1].tier);
    EXPECT_EQ(receipt.toolCalls[1].durationMs, 12);
    EXPECT_EQ(receipt.toolCalls[5].status, ToolStatus::failed);
    EXPECT_EQ(receipt.permissionsUsed,
              (std::vector<std::string>{"files.read (Tier 0 · Read-only)",
                                        "files.write (Tier 1 · Reversible write)"}));
    EXPECT_EQ(receipt.limitations,
              (std::vector<std::string>{
                  "Dry run: nothing was changed. Steps listed below were simulated or not executed.",
                  "would write a", "would write b", "Step quiet was skipped",
                  "Step noted was skipped: condition was false"}));
    EXPECT_EQ(receipt.errors, (std::vector<std::string>{"step 'x' failed", "an error"}));
    EXPECT_FALSE(receipt.model);
    EXPECT_EQ(receipt.modelVersion, 1);
}

// One agent step.
constexpr const char* kGreetWorkflow = R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: greet, name: Greet}
spec:
  steps:
    - id: hello
      agent: general
      objective: Say hello.
)";

TEST_F(WorkflowServiceTest, RunsAnAgentStepAgainstTheVendor) {
    auto& services = bootWithVendor();
    auto& service = services.workflows();
    service.save(kGreetWorkflow, WorkflowFormat::yaml);
    m_vendor.enqueue(streamOf({
        toolChunk(0, "call_1", "task__complete",
                  JSONValue::object({{"summary", "Said hello."}}).serialized()),
        finishChunk("tool_calls"),
        usageChunk(usageOf(900, 20)),
    }));
    m_vendor.setHandler([](const tarq::test::RecordedRequest&) {
        return streamOf({textChunk("PASS"), finishChunk("stop"), usageChunk(usageOf(10, 1))});
    });
    WorkflowRunRequest request("greet");
    request.mode = ExecutionMode::autonomous;
    const auto final = services.runs().wait(service.startRun(request));
    ASSERT_TRUE(final);
    EXPECT_EQ(final->status, RunStatus::succeeded) << final->errorSummary.value_or("");
    EXPECT_GE(final->usage.tokens.inputTokens, 900);
    ASSERT_GE(m_vendor.requests().size(), 1U);
    EXPECT_NE(m_vendor.requests()[0].body.find("gpt-6.2-sol"), std::string::npos);

    // No spending left: a real run with an agent step is refused, a dry run is not.
    AppSettings settings = services.runs().settings();
    settings.dailySpendLimitUSD = 0;
    services.runs().save(settings);
    EXPECT_EQ(refusalText([&] { service.startRun(request); }),
              "Today's spending limit of $0.00 is reached. Raise it in Settings › Providers or "
              "wait until tomorrow.");
    request.dryRun = true;
    EXPECT_TRUE(services.runs().wait(service.startRun(request)));
}

// What one run has reserved of the day's limit is not spent by another: an
// agent run holding all that is left refuses a workflow with an agent step
// and a drafting, and the workflow's agent step holds it in turn.
TEST_F(WorkflowServiceTest, AgentStepsAndAgentRunsCountEachOthersReservations) {
    auto& services = bootWithVendor();
    auto& service = services.workflows();
    service.save(kGreetWorkflow, WorkflowFormat::yaml);
    AppSettings settings = services.runs().settings();
    settings.dailySpendLimitUSD = Budget::standard().maxCostUSD; // one run's cap takes it all
    services.runs().save(settings);

    // Every model call waits at the vendor until it is let through; answers
    // carry no usage, so what is left comes back whole.
    std::atomic<bool> open = false;
    struct Opener {
        std::atomic<bool>& open;
        ~Opener() { open = true; }
    } opener{open};
    m_vendor.setHandler([&](const tarq::test::RecordedRequest& request) {
        EXPECT_TRUE(tarq::test::eventually([&] { return open.load(); }));
        if (request.body.find("You audit an automation run") != std::string::npos)
            return streamOf({textChunk("PASS"), finishChunk("stop")});
        return streamOf({toolChunk(0, "call_1", "task__complete",
                                   JSONValue::object({{"summary", "Said hello."}}).serialized()),
                         finishChunk("tool_calls")});
    });
    const std::string limitText = "Today's spending limit of $1.00 is reached. Raise it in "
                                  "Settings › Providers or wait until tomorrow.";
    WorkflowRunRequest request("greet");
    request.mode = ExecutionMode::autonomous;
    auto agentRun = AgentRunRequest::make("Say hello.", m_folder.string());
    agentRun.mode = ExecutionMode::autonomous;

    const auto holder = services.runs().startAgentRun(agentRun);
    ASSERT_TRUE(m_vendor.waitForRequests(1, 30s));
    EXPECT_EQ(refusalText([&] { service.startRun(request); }), limitText);
    EXPECT_EQ(refusalText([&] { service.generate("more"); }), limitText);
    EXPECT_EQ(m_vendor.requests().size(), 1U);
    open = true;
    const auto held = services.runs().wait(holder);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->status, RunStatus::succeeded) << held->errorSummary.value_or("");

    open = false;
    const auto before = m_vendor.requests().size();
    const auto workflowRun = service.startRun(request);
    ASSERT_TRUE(m_vendor.waitForRequests(before + 1, 30s));
    EXPECT_EQ(refusalText([&] { services.runs().startAgentRun(agentRun); }), limitText);
    open = true;
    const auto final = services.runs().wait(workflowRun);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->status, RunStatus::succeeded) << final->errorSummary.value_or("");
    EXPECT_TRUE(services.runs().wait(services.runs().startAgentRun(agentRun)));
}

TEST(WorkflowDraftingTest, StripFenceKeepsOnlyTheDocument) {
    const struct {
        const char* label;
        std::string answer;
        std::string cleaned;
    } cases[] = {
        {"fenced with a language", "```yaml\na: 1\nb: 2\n```\n", "a: 1\nb: 2\n"},
        {"no fence", "  a: 1\n\n", "a: 1\n"},
        {"empty", "", "\n"},
        {"never closed", "```yaml\na: 1\n", "a: 1\n"},
        {"text after the fence", "```\na: 1\n```\nDone.", "a: 1\n"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(WorkflowService::stripFence(each.answer), each.cleaned) << each.label;
}

TEST(WorkflowDraftingTest, TheCatalogueListsArgumentsAndLeavesOutSkillManagement) {
    ToolManifest write;
    write.identifier = "files.write";
    write.summary = std::string(150, 's');
    write.inputSchema = JSONSchema(JSONValue::object(
        {{"properties", JSONValue::object({{"path", JSONValue::object()},
                                           {"mode", JSONValue::object()}})},
         {"required", JSONValue::array({"path", 3})}}));
    write.outputSchema = JSONSchema(
        JSONValue::object({{"properties", JSONValue::object({{"bytes", JSONValue::object()}})}}));
    ToolManifest bare;
    bare.identifier = "skill.mine";
    bare.summary = "Mine";
    ToolManifest managing;
    managing.identifier = "skills.list";
    EXPECT_EQ(WorkflowService::toolCatalogue({write, bare, managing}),
              "- files.write(mode, path*) → {bytes} — " + std::string(140, 's') +
                  "\n- skill.mine() → {} — Mine");
    // 1,511 characters: every byte that does not continue a UTF-8 sequence.
    EXPECT_EQ(std::ranges::count_if(WorkflowService::draftingInstructions(),
                                    [](unsigned char byte) { return (byte & 0xC0) != 0x80; }),
              1511);
    EXPECT_TRUE(WorkflowService::draftingInstructions().ends_with("Tools (* = required argument):\n"));
}

// The booked run's title is cut from the objective after redaction: a secret
// cut in two is no longer recognised, so its first part would be stored.
TEST_F(WorkflowServiceTest, ADraftsTitleKeepsNoPartOfASecretItCutThrough) {
    auto& services = bootWithVendor();
    const tarq::test::RegisteredSecret secret("plum-ledger-3391-harbor");
    m_vendor.enqueue(streamOf({textChunk("apiVersion: tarqsys/v1\nkind: Automation\nmetadata: "
                                         "{id: drafted, name: Drafted}\nspec:\n  steps:\n    - "
                                         "id: one\n      notify: Hello\n"),
                               finishChunk("stop"), usageChunk(usageOf(100, 10))}));
    services.workflows().generate(std::string(49, 'a') + " " + secret.value() + " please");
    const auto runs = services.store().runs(10, 0);
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].title, "Draft workflow: " + std::string(49, 'a') + " «redacted»");
}

TEST_F(WorkflowServiceTest, DraftsWithOneRepairRoundAndBooksEveryCall) {
    auto& services = bootWithVendor();
    auto& service = services.workflows();
    const std::string broken = "```yaml\napiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: "
                               "drafted, name: Drafted}\nspec:\n  steps:\n    - id: one\n      "
                               "tool: no.such.tool\n```";
    const std::string fixed = "apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: drafted, "
                              "name: Drafted}\nspec:\n  steps:\n    - id: one\n      notify: "
                              "Hello\n";
    m_vendor.enqueue(streamOf({textChunk(broken), finishChunk("stop"), usageChunk(usageOf(100, 10))}));
    m_vendor.enqueue(streamOf({textChunk(fixed), finishChunk("stop"), usageChunk(usageOf(200, 20))}));

    const std::string objective(70, 'o');
    const auto draft = service.generate(objective);
    EXPECT_EQ(draft.source, fixed);
    EXPECT_TRUE(std::ranges::none_of(draft.diagnostics, [](const auto& diagnostic) {
        return diagnostic.severity == workflow::WorkflowDiagnostic::Severity::error;
    }));
    EXPECT_EQ(draft.usage.inputTokens, 300);
    EXPECT_EQ(draft.usage.outputTokens, 30);
    const auto requests = m_vendor.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_NE(requests[1].body.find("The validator reported these errors. Return the corrected "
                                    "YAML only.\\nline "),
              std::string::npos)
        << requests[1].body;
    EXPECT_NE(requests[0].body.find("filesystem.write("), std::string::npos);
    EXPECT_EQ(requests[0].body.find("skills.propose"), std::string::npos);

    const auto runs = services.store().runs(10, 0);
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].title, "Draft workflow: " + std::string(60, 'o'));
    EXPECT_EQ(runs[0].kind, "agent");
    EXPECT_EQ(runs[0].status, RunStatus::succeeded);
    EXPECT_EQ(runs[0].mode, ExecutionMode::review);
    EXPECT_EQ(runs[0].usage.tokens.inputTokens, 300);
    EXPECT_EQ(runs[0].usage.turns, 1);

    // A failing repair call is booked all the same.
    m_vendor.enqueue(streamOf({textChunk(broken), finishChunk("stop"), usageChunk(usageOf(50, 5))}));
    m_vendor.enqueue(ScriptedResponse::text(500, "down"));
    EXPECT_ANY_THROW(service.generate("again"));
    const auto booked = services.store().runs(10, 0);
    ASSERT_EQ(booked.size(), 2U);
    EXPECT_EQ(booked[0].status, RunStatus::failed);
    EXPECT_EQ(booked[0].usage.tokens.inputTokens, 50);

    // No spending left: refused before any call.
    AppSettings settings = services.runs().settings();
    settings.dailySpendLimitUSD = 0;
    services.runs().save(settings);
    const auto before = m_vendor.requests().size();
    EXPECT_EQ(refusalText([&] { service.generate("more"); }),
              "Today's spending limit of $0.00 is reached. Raise it in Settings › Providers or "
              "wait until tomorrow.");
    services.runs().save(AppSettings());
    EXPECT_EQ(refusalText([&] { service.generate("more"); }),
              "No model is selected. Add a provider key and choose a default model in Settings › "
              "Providers.");
    EXPECT_EQ(m_vendor.requests().size(), before);
}

} // namespace
} // namespace tarq::services
