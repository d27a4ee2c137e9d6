// The container booted for real in a temporary data folder.
#include "services/tests/ServicesFixture.h"

#include "desktop/DesktopAutomationTools.h"
#include "skills/SkillManifest.h"

#include "core/PathResolver.h"
#include "core/ToolError.h"

#include "tools/SandboxProfile.h"
#include "tools/TARQToolRegistryTools.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Printers.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

namespace tarq::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ServicesFixture;

std::set<std::string> registeredIDs(tools::ToolRegistry& registry) {
    std::set<std::string> ids;
    for (const auto& manifest : registry.manifests())
        ids.insert(manifest.identifier);
    return ids;
}

TEST(ServiceOptionsTest, DefaultsAreInteractiveWithoutDevelopmentCredentials) {
    const ServiceOptions options;
    EXPECT_TRUE(options.interactive);
    EXPECT_FALSE(options.allowDevelopmentCredentials);
    EXPECT_EQ(options.keychainService, "tarqapp.automation");
}

using TARQServicesTest = ServicesFixture;

TEST_F(TARQServicesTest, BootRegistersEveryToolListAndWiresTheServices) {
    auto& services = boot();
    const auto ids = registeredIDs(services.registry());
    for (const auto& id : tools::TARQToolRegistryTools::canonicalIdentifiers())
        EXPECT_TRUE(ids.contains(id)) << id;
    for (const auto* id : {"skills.propose", "skills.install", "skills.list"})
        EXPECT_TRUE(ids.contains(id)) << id;
    const auto family = [&](std::string_view prefix) {
        return std::ranges::count_if(ids, [&](const std::string& id) { return id.starts_with(prefix); });
    };
    EXPECT_EQ(family("browser."), 8);
    EXPECT_EQ(family("accessibility."), 8);
    for (const auto& id : desktop::DesktopAutomationTools::identifiers())
        EXPECT_TRUE(ids.contains(id)) << id;
    EXPECT_EQ(ids.size(), tools::TARQToolRegistryTools::canonicalIdentifiers().size() + 3 + 8 + 22);
    // The executor offers what the registry holds; the workflow service diagnoses against it.
    EXPECT_EQ(services.executor().manifests().size(), ids.size());

    // The data folder: private, with its files where the container names them.
    EXPECT_TRUE(fs::exists(m_paths.database()));
    EXPECT_TRUE(fs::exists(m_paths.auditLog()));
    EXPECT_TRUE(fs::is_directory(m_paths.skills() / "installed"));
    EXPECT_EQ(fs::status(m_paths.root).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(services.recoveryNote());
    EXPECT_LE(services.processStart(), Date::now());

    // Keys go to the keyring service the options name.
    services.providers().setKey("sk-container-0123456789", ProviderID::openai());
    EXPECT_TRUE(services.keychain().exists(security::KeyringStore::providerAccount("openai")));
    EXPECT_EQ(services.keychain().service(), services.options().keychainService);

    services.shutdown(); // nothing running: returns at once
}

// The clipboard tools reach the clipboard the options give; without one (the
// background agent) they answer unsupported.
TEST_F(TARQServicesTest, TheClipboardToolsUseTheGivenPasteboard) {
    const auto read = [](TARQServices& services) {
        return services.registry().tool("clipboard.read")->execute({JSONValue::object(), false, {}},
                                                                   ToolExecutionContext());
    };
    const auto none = tarq::test::thrown<tarq::ToolError>([&] { read(boot()); });
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->as<tarq::ToolError::Unsupported>());
    m_services.reset();

    auto board = std::make_shared<platform::InMemoryPasteboard>();
    board->set(platform::textEntry("copied"));
    ServiceOptions withBoard = options();
    withBoard.pasteboard = board;
    m_services = TARQServices::bootstrap(m_paths, std::move(withBoard));
    EXPECT_EQ(*read(*m_services).output.find("text"), JSONValue("copied"));
}

// Each step that can fail stops the build there: nothing after it is made.
TEST_F(TARQServicesTest, AFailingStepBuildsNothingAfterIt) {
    struct Case {
        const char* label;
        fs::path blocked;    // made a folder, so it cannot be opened as a file
        fs::path notCreated; // what the next step would have made
    };
    const Case cases[] = {
        {"database", "tarq.sqlite", "audit.jsonl"},
        {"audit log", "audit.jsonl", "skills/installed"},
    };
    for (const auto& each : cases) {
        tarq::test::TempDir temp;
        const TARQPaths paths{temp / "data"};
        fs::create_directories(paths.root / each.blocked / "in-the-way");
        EXPECT_ANY_THROW(TARQServices::bootstrap(paths, options())) << each.label;
        EXPECT_FALSE(fs::exists(paths.root / each.notCreated)) << each.label;
    }
}

TEST_F(TARQServicesTest, ADuplicateIdentifierFailsItsListWholeAndStopsTheBoot) {
    auto options = this->options();
    std::string duplicate;
    options.adjustToolLists = [&](ToolLists& lists) {
        duplicate = lists.general.front()->manifest().identifier;
        lists.desktop.push_back(lists.general.front());
        // Would fail too, with another name, were it offered.
        lists.browser.push_back(lists.general.back());
    };
    const auto error = tarq::test::thrown<tools::ToolRegistryError>(
        [&] { TARQServices::bootstrap(m_paths, options); });
    ASSERT_TRUE(error);
    const auto* duplicated = error->as<tools::ToolRegistryError::DuplicateIdentifier>();
    ASSERT_TRUE(duplicated);
    EXPECT_EQ(duplicated->identifier, duplicate);
    EXPECT_EQ(std::string(error->what()), "A tool named " + duplicate + " is already registered");
}

skills::SkillManifest skillNamed(const std::string& id) {
    skills::SkillManifest manifest;
    manifest.id = id;
    manifest.name = "Sample";
    manifest.version = "1.0.0";
    manifest.summary = "A skill of the container tests";
    manifest.runtime = "bash";
    manifest.entry = "main.sh";
    manifest.inputSchema = JSONSchema(JSONValue::object({{"type", "object"},
                                                         {"properties", JSONValue::object()}}));
    manifest.outputSchema = JSONSchema(JSONValue::object({{"type", "object"}}));
    manifest.timeoutSeconds = 60;
    skills::SkillTestCase check;
    check.name = "prints ok";
    check.expectOutput = {{"ok", true}};
    manifest.tests = {check};
    return manifest;
}

TEST_F(TARQServicesTest, SkillToolsFollowTheSkillStore) {
    if (!tools::SandboxProfile::isAvailable())
        GTEST_SKIP() << "bubblewrap cannot confine here";
    auto& services = boot();
    auto& skills = services.skills();
    const std::map<std::string, std::string> sources{{"main.sh", "echo '{\"ok\":true}'\n"}};
    skills.install(skills.propose(skillNamed("skill.alpha"), sources, "user").id);
    skills.install(skills.propose(skillNamed("skill.beta"), sources, "user").id);
    // The change has been applied by the time the store's call returns.
    auto ids = registeredIDs(services.registry());
    EXPECT_TRUE(ids.contains("skill.alpha"));
    EXPECT_TRUE(ids.contains("skill.beta"));

    skills.setEnabled(false, "skill.alpha");
    ids = registeredIDs(services.registry());
    EXPECT_FALSE(ids.contains("skill.alpha"));
    EXPECT_TRUE(ids.contains("skill.beta"));
    for (const auto* id : {"skills.propose", "skills.install", "skills.list"})
        EXPECT_TRUE(ids.contains(id)) << id;

    skills.uninstall("skill.beta");
    EXPECT_FALSE(registeredIDs(services.registry()).contains("skill.beta"));
}

// Reports which places of the skills folder it can read, named from the data
// folder its artifacts folder lies in; it runs as "skill.alpha".
constexpr const char* kSkillsFolderProbe = R"sh(skills="$(dirname "$(dirname "$TARQ_ARTIFACTS_DIR")")/skills"
readable() { if cat "$1" >/dev/null 2>&1; then echo true; else echo false; fi; }
listable() { if ls "$1" >/dev/null 2>&1; then echo true; else echo false; fi; }
printf '{"ok":true,"ownManifest":%s,"otherScript":%s,"ownState":%s,"skillsListed":%s,"installedListed":%s}\n' \
  "$(readable "$skills/installed/skill.alpha/1.0.0/skill.json")" \
  "$(readable "$skills/installed/skill.beta/1.0.0/main.sh")" \
  "$(readable "$skills/installed/skill.alpha/state.json")" \
  "$(listable "$skills")" "$(listable "$skills/installed")"
)sh";

// Boots the container in the data folder the environment names, so that its
// skills folder is the one the sandbox protects; installs two skills through
// the store and calls the first by its tool id. Prints the call's output.
TARQ_CHILD_BODY(callInstalledSkill) {
    const TARQPaths paths{PathResolver::shared().dataFolder()};
    ServiceOptions options;
    options.keychainService = "tarq-test-" + randomUUIDString();
    options.changeSignal = std::make_shared<platform::InMemorySignal>();
    auto services = TARQServices::bootstrap(paths, std::move(options));
    auto& skills = services->skills();
    const std::map<std::string, std::string> sources{{"main.sh", kSkillsFolderProbe}};
    for (const auto* id : {"skill.alpha", "skill.beta"})
        skills.install(skills.propose(skillNamed(id), sources, "user").id);
    ToolExecutionContext context;
    context.workingDirectory = paths.scratch().string();
    context.artifactsDirectory = (paths.artifacts() / "call-1").string();
    const auto tool = services->registry().tool("skill.alpha");
    const auto result = tool->execute(ToolInput{JSONValue::object()}, context);
    std::printf("output: %s\n", result.output.serialized(false).c_str());
    services->shutdown();
    return 0;
}

// A skill runs from where the store installs it, inside the protected skills
// folder, and still reads nothing of that folder but its own package.
TEST_F(TARQServicesTest, AnInstalledSkillRunsAndSeesOnlyItsOwnPackage) {
    if (!tools::SandboxProfile::isAvailable())
        GTEST_SKIP() << "bubblewrap cannot confine here";
    const auto child =
        tarq::test::runChild("callInstalledSkill", {{"TARQ_DATA_DIR", m_paths.root.string()}});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    const auto at = child.output.find("output: ");
    ASSERT_NE(at, std::string::npos) << child.output;
    const auto line = child.output.substr(at + 8, child.output.find('\n', at) - at - 8);
    EXPECT_EQ(JSONValue::parse(line), JSONValue::object({{"ok", true},
                                                         {"ownManifest", true},
                                                         {"otherScript", false},
                                                         {"ownState", false},
                                                         {"skillsListed", false},
                                                         {"installedListed", false}}));
}

TEST_F(TARQServicesTest, ShutdownStopsRunningWorkflowRuns) {
    auto& services = boot();
    services.workflows().save(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: waits, name: Waits for a person}
spec:
  steps:
    - id: gate
      approval: Go on?
)",
                              workflow::WorkflowFormat::yaml);
    const auto runID = services.workflows().startRun(WorkflowRunRequest("waits"));
    ASSERT_TRUE(tarq::test::eventually([&] { return !services.approvals().pending().empty(); },
                                       30s));
    services.shutdown();
    const auto final = services.runs().wait(runID);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->status, RunStatus::canceled) << final->errorSummary.value_or("");
    EXPECT_TRUE(services.approvals().pending().empty());
    EXPECT_FALSE(services.workflows().handle(runID));
}

} // namespace
} // namespace tarq::services
