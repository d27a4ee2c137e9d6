#include "persistence/RestoreSteps.h"
#include "persistence/tests/StoreFixture.h"

#include "tests/support/Thrown.h"

#include "core/Cancellation.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <stop_token>

namespace tarq::persistence {
namespace {

using test::StoreFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kSecret = "sk-12345";
const std::string kRedacted = "«redacted»";

// Stands in for the shared redactor: knows one secret.
std::string redactSecret(std::string_view text) {
    std::string out(text);
    for (auto at = out.find(kSecret); at != std::string::npos; at = out.find(kSecret, at))
        out.replace(at, kSecret.size(), kRedacted);
    return out;
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BundleScrubTest, RedactsTextButLeavesTemplatesOnOneLineAlone) {
    const struct {
        const char* label;
        std::string text;
        std::string expected;
        std::int64_t counted;
    } cases[] = {
        {"empty", "", "", 0},
        {"clean", "nothing here", "nothing here", 0},
        {"secret", "key " + kSecret + " here", "key " + kRedacted + " here", 1},
        {"two secrets count once", kSecret + " " + kSecret, kRedacted + " " + kRedacted, 1},
        {"templates kept",
         "${{ steps.fetch.output }} {{ " + kSecret + " }} ${ " + kSecret + " } " + kSecret,
         "${{ steps.fetch.output }} {{ " + kSecret + " }} ${ " + kSecret + " } " + kRedacted, 1},
        {"template over a line break", "{{ " + kSecret + "\n}}", "{{ " + kRedacted + "\n}}", 1},
        {"template ending inside a character", "{{ " + kSecret + " }}\u0301",
         "{{ " + kRedacted + " }}\u0301", 1},
        {"marker already in the text",
         "\x01"
         "0\x02 {{ " +
             kSecret + " }}",
         "\x01"
         "0\x02 {{ " +
             kRedacted + " }}",
         1},
    };
    for (const auto& c : cases) {
        std::int64_t count = 0;
        EXPECT_EQ(scrubText(c.text, count, redactSecret), c.expected) << c.label;
        EXPECT_EQ(count, c.counted) << c.label;
    }
}

TEST(BundleScrubTest, ScrubsEveryStringOfAValueButNoKey) {
    const JSONValue value = JSONValue::object({
        {kSecret, JSONValue::array({kSecret, 1, 2.5, true, nullptr})},
        {"nested", JSONValue::object({{"token", "{{ " + kSecret + " }}"}, {"x", kSecret}})},
    });
    std::int64_t count = 0;
    EXPECT_EQ(
        scrubValue(value, count, redactSecret),
        JSONValue::object({
            {kSecret, JSONValue::array({kRedacted, 1, 2.5, true, nullptr})},
            {"nested", JSONValue::object({{"token", "{{ " + kSecret + " }}"}, {"x", kRedacted}})},
        }));
    EXPECT_EQ(count, 2);
}

TEST(BundleScrubTest, SensitiveAndLocalCollections) {
    for (const auto* name : {"apiTokens", "Grants", "user-credentials", "API_KEY", "MyPasswords",
                             "keychain", "secrets", "apikey"})
        EXPECT_TRUE(isSensitiveCollection(name)) << name;
    for (const auto* name : {"settings", "agents", "schedules", "workflow-permissions"})
        EXPECT_FALSE(isSensitiveCollection(name)) << name;
    for (const auto* name :
         {"workflow-permissions", "schedule-queue", "workflow-checkpoints",
          "workflow-checkpoint-changes", "agent-checkpoints"})
        EXPECT_TRUE(isLocalStateCollection(name)) << name;
    EXPECT_FALSE(isLocalStateCollection("schedules"));
}

// An import's counts and left-out collections, without what it changed.
BundleSummary countsOf(BundleSummary summary) {
    summary.changes = {};
    return summary;
}

class BundleTest : public StoreFixture {
protected:
    std::filesystem::path m_file = m_temp / "out" / std::string(StoreBundle::suggestedFileName);

    BundleSummary exportAll(const std::set<std::string>& excluded = {}) {
        return store().exportBundle(m_file, excluded, redactSecret);
    }
    std::filesystem::path writeBundle(const StoreBundle& bundle) {
        return m_temp.write("in.json", encode(bundle).serialized(true));
    }
    StoreBundle bundleWith(std::vector<StoreBundle::Workflow> workflows,
                           std::vector<StoreBundle::Document> documents = {}) {
        return StoreBundle{std::string(StoreBundle::formatIdentifier), 1, m_now,
                           std::move(workflows), std::move(documents)};
    }
    StoreBundle::Workflow entry(const std::string& id, std::vector<std::int64_t> numbers,
                                std::optional<std::int64_t> published = std::nullopt) {
        StoreBundle::Workflow workflow{{id, "Name " + id, numbers.back(), published, m_now, m_now},
                                       {}};
        for (const auto number : numbers)
            workflow.versions.push_back(
                {"ignored", number, "source " + std::to_string(number), "yaml", "", m_now});
        return workflow;
    }
    StoreBundle::Document document(const std::string& collection, const std::string& id,
                                   JSONValue value) {
        return {collection, id, m_now, m_now, std::move(value)};
    }
    std::unique_ptr<TARQStore> otherStore() {
        auto other = std::make_unique<TARQStore>(m_temp / "other.sqlite", nullptr);
        other->setClock([this] { return m_now; });
        return other;
    }
};

TEST_F(BundleTest, ExportsAnEmptyStoreAsAValidEmptyBundle) {
    EXPECT_EQ(exportAll(), BundleSummary{});
    const std::string text = contents(m_file);
    EXPECT_EQ(text, fmt::format("{{\n  \"documents\" : [],\n  \"exportedAt\" : {:.1f},\n"
                                "  \"format\" : \"tarqapp.automation.bundle\",\n"
                                "  \"version\" : 1,\n  \"workflows\" : []\n}}",
                                m_now.referenceSeconds()));
    EXPECT_EQ(std::filesystem::status(m_file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(BundleTest, ExportsSortedScrubbedContentAndLeavesOutWhatMustNotTravel) {
    store().saveWorkflowVersion("wb", "B", "token: " + kSecret, "yaml", "note " + kSecret);
    store().saveWorkflowVersion("wa", "A", "run: ${{ steps.fetch.output }}", "yaml", "");
    store().saveWorkflowVersion("wa", "A", "run: {{ name }}", "json", "second");
    store().put(JSONValue::object({{"key", kSecret}}), "settings", "z");
    store().put(JSONValue::object({{"n", 1}}), "settings", "a");
    store().put(JSONValue("x"), "agents", "1");
    store().put(JSONValue("t"), "apiTokens", "1");
    store().put(JSONValue("p"), "workflow-permissions", "wa");
    store().put(JSONValue("c"), "workflow-checkpoints", "run");
    store().put(JSONValue("r"), "recordings", "1");

    const auto summary = exportAll({"recordings", "never-used"});
    EXPECT_EQ(summary, (BundleSummary{2,
                                      3,
                                      3,
                                      {"apiTokens", "recordings", "workflow-checkpoints",
                                       "workflow-permissions"},
                                      3}));
    const auto bundle = decode<StoreBundle>(JSONValue::parse(contents(m_file)));
    ASSERT_EQ(bundle.workflows.size(), 2u);
    EXPECT_EQ(bundle.workflows[0].row.id, "wa");
    ASSERT_EQ(bundle.workflows[0].versions.size(), 2u);
    EXPECT_EQ(bundle.workflows[0].versions[0].source, "run: ${{ steps.fetch.output }}");
    EXPECT_EQ(bundle.workflows[0].versions[1].source, "run: {{ name }}");
    EXPECT_EQ(bundle.workflows[1].versions[0].source, "token: " + kRedacted);
    EXPECT_EQ(bundle.workflows[1].versions[0].note, "note " + kRedacted);
    std::vector<std::string> keys;
    for (const auto& document : bundle.documents)
        keys.push_back(document.collection + "/" + document.id);
    EXPECT_THAT(keys, ElementsAre("agents/1", "settings/a", "settings/z"));
    EXPECT_EQ(bundle.documents[2].value, JSONValue::object({{"key", kRedacted}}));
}

TEST_F(BundleTest, ADocumentThatIsNotJSONFailsTheExportUnlessLeftOut) {
    exportAll();
    const std::string before = contents(m_file);
    inspect().run("INSERT INTO documents VALUES ('notes', 'n1', 0, 0, '{broken')");
    auto error = tarq::test::thrown<StoreError>([&] { exportAll(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, StoreError::encoding("document notes/n1 is not valid JSON"));
    EXPECT_EQ(contents(m_file), before);
    advance(1);
    EXPECT_EQ(exportAll({"notes"}).excludedCollections, std::vector<std::string>{"notes"});
    EXPECT_NE(contents(m_file), before); // replaced
}

TEST_F(BundleTest, AnExportImportsIntoAnEmptyStoreWhole) {
    store().saveWorkflowVersion("w1", "First", "a", "yaml", "one");
    store().saveWorkflowVersion("w1", "First", "b", "json", "");
    store().publish("w1", 1);
    advance(3);
    store().saveWorkflowVersion("w2", "Second", "c", "yaml", "");
    store().put(JSONValue::object({{"theme", "dark"}}), "settings", "app");
    exportAll();

    auto other = otherStore();
    auto notices = other->changes();
    advance(100);
    const auto summary = other->importBundle(m_file, true);
    EXPECT_EQ(countsOf(summary), (BundleSummary{2, 3, 1, {}, 0}));
    // Each arrives as it was, dated when it arrived here, its own date and
    // note kept in a note that says it was imported.
    auto rows = store().workflows();
    for (auto& row : rows)
        row.createdAt = row.updatedAt = m_now;
    std::ranges::sort(rows, {}, &WorkflowRow::id);
    auto arrived = other->workflows();
    std::ranges::sort(arrived, {}, &WorkflowRow::id);
    EXPECT_EQ(arrived, rows);
    for (const char* id : {"w1", "w2"}) {
        auto versions = store().workflowVersions(id);
        for (auto& version : versions) {
            const std::string made = version.createdAt.iso8601();
            version.note = "Imported · made " + made.substr(0, 10) + " " + made.substr(11, 5) + " UTC" +
                           (version.note.empty() ? "" : " · " + version.note);
            version.createdAt = m_now;
        }
        EXPECT_EQ(other->workflowVersions(id), versions) << id;
    }
    EXPECT_TRUE(other->workflowVersion("w1", 1)->note.starts_with("Imported · made "));
    EXPECT_EQ(other->get<JSONValue>("settings", "app"), JSONValue::object({{"theme", "dark"}}));

    std::vector<StoreChange> published;
    while (auto change = notices.tryNext())
        published.push_back(*change);
    EXPECT_THAT(published, ElementsAre(StoreChange::workflow("w1"), StoreChange::workflow("w2"),
                                       StoreChange::collection("settings")));
}

TEST_F(BundleTest, RefusesMalformedForeignOrNewerFilesAndWritesNothing) {
    auto bad = entry("w2", {1});
    bad.versions[0].format = "YAML";
    auto nameless = entry("", {1});
    auto empty = entry("w3", {1});
    empty.versions.clear();
    StoreBundle foreign = bundleWith({});
    foreign.format = "com.example.backup";
    StoreBundle newer = bundleWith({});
    newer.version = 2;

    const struct {
        const char* label;
        std::string text;
        std::string message;
    } cases[] = {
        {"not JSON", "{\"format\": ", ""},
        {"not an object", "[1, 2]", ""},
        {"missing keys", R"({"format": "tarqapp.automation.bundle", "version": 1})",
         "key \"exportedAt\": required member is missing"},
        {"foreign", encode(foreign).serialized(), "unexpected format com.example.backup"},
        {"foreign shape", R"({"format": "other", "items": []})", "unexpected format other"},
        {"newer", encode(newer).serialized(),
         "bundle version 2 is newer than this app supports (1)"},
        {"upper-case format", encode(bundleWith({entry("w1", {1}), bad})).serialized(),
         "workflow w2 has no usable version"},
        {"empty id", encode(bundleWith({nameless})).serialized(),
         "workflow  has no usable version"},
        {"no versions", encode(bundleWith({empty})).serialized(),
         "workflow w3 has no usable version"},
    };
    for (const auto& c : cases) {
        const auto file = m_temp.write("in.json", c.text);
        auto error = tarq::test::thrown<StoreError>([&] { store().importBundle(file, true); });
        ASSERT_TRUE(error) << c.label;
        EXPECT_TRUE(std::holds_alternative<StoreError::InvalidBundle>(error->errorCase()))
            << c.label;
        EXPECT_THAT(error->what(), HasSubstr("The file is not a valid TARQ export: " + c.message))
            << c.label;
    }
    auto unreadable =
        tarq::test::thrown<StoreError>([&] { store().importBundle(m_temp / "absent.json", true); });
    ASSERT_TRUE(unreadable);
    EXPECT_THAT(unreadable->what(), HasSubstr("absent.json"));
    EXPECT_TRUE(store().workflows().empty());
    EXPECT_TRUE(changes().empty());

    StoreBundle older = bundleWith({entry("w1", {1})});
    older.version = 0;
    EXPECT_EQ(store().importBundle(writeBundle(older), true).workflows, 1);
}

TEST_F(BundleTest, ARepeatedVersionNumberRollsTheWholeImportBack) {
    auto twice = entry("w2", {1, 1});
    const auto file = writeBundle(
        bundleWith({entry("w1", {1}), twice}, {document("settings", "a", JSONValue(1))}));
    EXPECT_THROW(store().importBundle(file, true), SQLiteError);
    EXPECT_TRUE(store().workflows().empty());
    EXPECT_EQ(store().count("settings"), 0);
    EXPECT_TRUE(changes().empty());
}

TEST_F(BundleTest, ANewWorkflowKeepsItsNumbersAndAPublishedVersionItHolds) {
    const auto file = writeBundle(bundleWith({entry("w1", {4, 2}, 2), entry("w2", {1, 3}, 9)}));
    EXPECT_EQ(countsOf(store().importBundle(file, true)), (BundleSummary{2, 4, 0, {}, 0}));
    const auto w1 = *store().workflow("w1");
    EXPECT_EQ(w1.currentVersion, 4);
    EXPECT_EQ(w1.publishedVersion, 2);
    EXPECT_EQ(store().workflow("w2")->publishedVersion, std::nullopt);
    EXPECT_EQ(store().workflowVersion("w1", 2)->workflowID, "w1");
    EXPECT_EQ(store().workflowSource("w1"), "source 4");
}

TEST_F(BundleTest, AnExistingWorkflowGetsAtMostOneVersionAndAFreshPermissionReview) {
    store().saveWorkflowVersion("w1", "Old", "mine", "yaml", "");
    store().saveWorkflowVersion("w2", "Same", "source 1", "yaml", "");
    store().put(JSONValue("accepted"), "workflow-permissions", "w1");
    store().put(JSONValue("accepted"), "workflow-permissions", "w2");
    // Left behind by a deleted workflow of the same id as a new one.
    store().put(JSONValue("accepted"), "workflow-permissions", "w3");
    changes();

    const auto file =
        writeBundle(bundleWith({entry("w1", {1, 2, 3}), entry("w2", {1}), entry("w3", {1})}));
    EXPECT_EQ(countsOf(store().importBundle(file, true)), (BundleSummary{3, 2, 0, {}, 0}));
    EXPECT_EQ(store().workflowSource("w1"), "source 3");
    EXPECT_EQ(store().workflowVersion("w1")->version, 2);
    const std::string made = m_now.iso8601();
    EXPECT_EQ(store().workflowVersion("w1")->note,
              "Imported · made " + made.substr(0, 10) + " " + made.substr(11, 5) + " UTC");
    EXPECT_EQ(store().workflowVersion("w1")->createdAt, m_now);
    EXPECT_EQ(store().workflow("w2")->currentVersion, 1);
    EXPECT_EQ(store().workflow("w2")->name, "Name w2");
    // Only the workflows whose content changed or arrived lost their acceptance.
    EXPECT_EQ(store().get<JSONValue>("workflow-permissions", "w1"), std::nullopt);
    EXPECT_EQ(store().get<JSONValue>("workflow-permissions", "w2"), JSONValue("accepted"));
    EXPECT_EQ(store().get<JSONValue>("workflow-permissions", "w3"), std::nullopt);
    EXPECT_THAT(changes(), ElementsAre(StoreChange::workflow("w1"), StoreChange::workflow("w2"),
                                       StoreChange::workflow("w3"),
                                       StoreChange::collection("workflow-permissions")));

    EXPECT_EQ(store().importBundle(file, true).workflowVersions, 0); // nothing new the second time
    EXPECT_EQ(store().workflowVersions("w1").size(), 2u);
}

TEST_F(BundleTest, DocumentsArriveByTheOverwriteRuleAndNeverAsLocalOrSecretState) {
    store().put(JSONValue("mine"), "settings", "app");
    const double created = m_now.referenceSeconds();
    advance(50);
    const auto file = writeBundle(bundleWith(
        {},
        {
            document("settings", "app", JSONValue("theirs")),
            document("settings", "new", JSONValue("added")),
            document("", "x", JSONValue(1)),
            document("settings", "", JSONValue(1)),
            document("userTokens", "t", JSONValue("secret")),
            document("workflow-permissions", "w1", JSONValue("accepted")),
            document("schedule-queue", "q", JSONValue("due")),
            document("workflow-checkpoints", "run", JSONValue("state")),
            document("schedules", "s1",
                     JSONValue::object({{"enabled", true}, {"nextFireAt", 1.0}, {"name", "s"}})),
        }));
    const std::vector<std::string> leftOut{"schedule-queue", "userTokens", "workflow-checkpoints",
                                           "workflow-permissions"};

    EXPECT_EQ(countsOf(store().importBundle(file, false)), (BundleSummary{0, 0, 2, leftOut, 0}));
    EXPECT_EQ(store().get<JSONValue>("settings", "app"), JSONValue("mine"));
    EXPECT_EQ(store().get<JSONValue>("settings", "new"), JSONValue("added"));
    EXPECT_EQ(store().get<JSONValue>("schedules", "s1"),
              JSONValue::object({{"enabled", false}, {"name", "s"}}))
        << "a schedule new here arrives switched off";
    EXPECT_THAT(store().collections(), ElementsAre("schedules", "settings"));

    EXPECT_EQ(store().importBundle(file, true).documents, 3);
    EXPECT_EQ(store().get<JSONValue>("settings", "app"), JSONValue("theirs"));
    const auto [createdAt, updatedAt] = *inspect().queryFirst(
        "SELECT created_at, updated_at FROM documents WHERE id = 'app'", {}, [](const Row& row) {
            return std::pair{row.real(0), row.real(1)};
        });
    EXPECT_EQ(createdAt, created);
    EXPECT_EQ(updatedAt, m_now.referenceSeconds());
}

TEST_F(BundleTest, AScheduleKeepsThisComputersSwitchThroughEveryImport) {
    const auto schedule = [](const char* cron, bool enabled, double fired) {
        return JSONValue::object({{"name", "Every minute"},
                                  {"trigger", JSONValue::object({{"cron", cron}})},
                                  {"enabled", enabled},
                                  {"lastFiredAt", fired},
                                  {"nextFireAt", fired + 60}});
    };
    store().put(schedule("* * * * *", true, 100), "schedules", "on");
    store().put(schedule("* * * * *", false, 100), "schedules", "off");
    exportAll();
    // Meanwhile here: one switched, both fired again.
    store().put(schedule("* * * * *", false, 200), "schedules", "on");
    store().put(schedule("* * * * *", true, 200), "schedules", "off");
    const auto mine = [&] {
        return std::pair{store().get<JSONValue>("schedules", "on"),
                         store().get<JSONValue>("schedules", "off")};
    };
    const auto before = mine();

    for (int round = 0; round < 2; ++round) {
        const auto summary = store().importBundle(m_file, true);
        EXPECT_EQ(mine(), before) << "round " << round;
        EXPECT_EQ(summary.changes.schedulesSwitchedOff, 0);
        EXPECT_TRUE(summary.changes.replacedDocuments.empty()) << "round " << round;
    }

    // A new trigger keeps the switch, and is timed afresh by the scheduler.
    const auto file = writeBundle(bundleWith(
        {}, {document("schedules", "on", schedule("0 9 * * *", true, 5)),
             document("schedules", "new-on", schedule("0 9 * * *", true, 5)),
             document("schedules", "new-off", schedule("0 9 * * *", false, 5))}));
    const auto summary = store().importBundle(file, true);
    EXPECT_EQ(store().get<JSONValue>("schedules", "on"),
              JSONValue::object({{"name", "Every minute"},
                                 {"trigger", JSONValue::object({{"cron", "0 9 * * *"}})},
                                 {"enabled", false},
                                 {"lastFiredAt", 200}}));
    EXPECT_EQ(store().get<JSONValue>("schedules", "new-on")->find("enabled")->boolValue(), false);
    EXPECT_EQ(summary.changes.schedulesSwitchedOff, 1) << "only the one that was on";
}

TEST_F(BundleTest, APreviewTellsWhatAnImportWouldChangeAndWritesNothing) {
    store().saveWorkflowVersion("renamed", "Old name", "source 1", "yaml", "");
    store().saveWorkflowVersion("rewritten", "Mine", "my text", "yaml", "");
    store().saveWorkflowVersion("rewritten", "Mine", "my newer text", "yaml", "");
    store().saveWorkflowVersion("same", "Name same", "source 1", "yaml", "");
    store().put(JSONValue::object({{"appearance", "light"}}), "settings", "app");
    store().put(JSONValue::object({{"buffers", "mine"}}), "code-studio", "workbench");
    store().put(JSONValue("kept"), "agents", "a1");
    const auto file = writeBundle(bundleWith(
        {entry("renamed", {1}), entry("rewritten", {1}), entry("same", {1}), entry("fresh", {1})},
        {document("settings", "app", JSONValue::object({{"appearance", "system"}})),
         document("code-studio", "workbench", JSONValue::object({{"buffers", "theirs"}})),
         document("agents", "a1", JSONValue("kept")),
         document("memory", "m1", JSONValue("new")),
         document("workflow-permissions", "x", JSONValue("accepted"))}));
    changes();

    const auto preview = store().previewBundle(file, true);
    EXPECT_EQ(preview.changedWorkflows,
              (std::vector<WorkflowChange>{{"renamed", "Name renamed", "Old name", false},
                                           {"rewritten", "Name rewritten", "Mine", true}}));
    EXPECT_EQ(preview.newWorkflows, std::vector<std::string>{"fresh"});
    EXPECT_EQ(preview.unchangedWorkflows, std::vector<std::string>{"Name same"})
        << "matched by id, its name and current text as in the file";
    EXPECT_EQ(preview.replacedDocuments,
              (std::vector<DocumentKey>{{"code-studio", "workbench"}, {"settings", "app"}}));
    EXPECT_EQ(preview.addedDocuments, (std::vector<DocumentKey>{{"memory", "m1"}}));
    EXPECT_FALSE(preview.changesNothing());
    EXPECT_EQ(store().workflow("fresh"), std::nullopt) << "nothing written";
    EXPECT_EQ(store().get<JSONValue>("settings", "app"), JSONValue::object({{"appearance", "light"}}));
    EXPECT_TRUE(changes().empty());
    EXPECT_EQ(store().previewBundle(file, false).replacedDocuments, std::vector<DocumentKey>{})
        << "without overwriting nothing stored is replaced";

    const auto summary = store().importBundle(file, true);
    EXPECT_EQ(summary.changes, preview) << "the import does what the preview said";
    EXPECT_EQ(store().workflow("renamed")->name, "Name renamed");
    const auto second = store().previewBundle(file, true);
    EXPECT_TRUE(second.changesNothing()) << "the second time";
    EXPECT_EQ(second.unchangedWorkflows,
              (std::vector<std::string>{"Name renamed", "Name rewritten", "Name same", "Name fresh"}));
    EXPECT_TRUE(store().importBundle(file, true).changes.changesNothing());
}

// A confirmed plan is written only over the stored state it was made
// against: what a person or another process stored meanwhile that the import
// would replace makes it give the plan made now, having written nothing; a
// schedule's firing record is this computer's and moves nothing.
TEST_F(BundleTest, AConfirmedImportIsWrittenOnlyOverWhatItWasPlannedAgainst) {
    const auto schedule = [](bool enabled, double fired, const char* name) {
        return JSONValue::object({{"name", name}, {"enabled", enabled}, {"lastFiredAt", fired}});
    };
    store().saveWorkflowVersion("w1", "Mine", "mine", "yaml", "");
    store().put(JSONValue("mine"), "settings", "app");
    store().put(schedule(true, 1, "Mine"), "schedules", "s1");
    const auto file = writeBundle(bundleWith(
        {entry("w1", {1}), entry("w2", {1})},
        {document("settings", "app", JSONValue("theirs")), document("schedules", "s1", schedule(false, 9, "Theirs"))}));
    struct Case {
        const char* label;
        std::function<void()> meanwhile;
        bool moves;
    };
    const Case cases[] = {
        {"nothing", [] {}, false},
        {"a schedule fired", [&] { store().put(schedule(true, 2, "Mine"), "schedules", "s1"); }, false},
        {"a setting saved", [&] { store().put(JSONValue("mine, later"), "settings", "app"); }, true},
        {"a schedule renamed", [&] { store().put(schedule(true, 1, "Mine, later"), "schedules", "s1"); }, true},
        {"a version saved", [&] { store().saveWorkflowVersion("w1", "Mine", "mine, later", "yaml", ""); }, true},
        {"a workflow renamed", [&] { store().saveWorkflowVersion("w1", "Mine 2", "mine, later", "yaml", ""); }, true},
        {"a workflow made", [&] { store().saveWorkflowVersion("w2", "Also mine", "also", "yaml", ""); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto prepared = store().prepareImport(file, true);
        c.meanwhile();
        const auto workflowsBefore = store().workflows();
        const auto settingsBefore = store().get<JSONValue>("settings", "app");
        std::vector<ImportProgress> told;
        auto imported = store().importPrepared(prepared, [&](const ImportProgress& now) { told.push_back(now); });
        EXPECT_EQ(imported.has_value(), !c.moves);
        if (imported) {
            EXPECT_EQ(told.size(), 4U);
            EXPECT_EQ(told.back(), (ImportProgress{ImportProgress::Stage::writing, 4, 4}));
            EXPECT_EQ(store().get<JSONValue>("settings", "app"), JSONValue("theirs"));
            // Put back as it was for the next case.
            store().deleteWorkflow("w2");
            store().put(JSONValue("mine"), "settings", "app");
            store().put(schedule(true, 1, "Mine"), "schedules", "s1");
            continue;
        }
        EXPECT_TRUE(told.empty()) << "nothing was written";
        EXPECT_EQ(store().workflows(), workflowsBefore);
        EXPECT_EQ(store().get<JSONValue>("settings", "app"), settingsBefore);
        EXPECT_EQ(imported.error().basis, store().prepareImport(file, true).basis) << "the plan made now";
        EXPECT_EQ(imported.error().bundle, prepared.bundle) << "of the same file as read";
        ASSERT_TRUE(store().importPrepared(imported.error()).has_value()) << "confirmed again, it is written";
        if (store().workflow("w2"))
            store().deleteWorkflow("w2");
        store().saveWorkflowVersion("w1", "Mine", "mine", "yaml", "");
        store().put(JSONValue("mine"), "settings", "app");
        store().put(schedule(true, 1, "Mine"), "schedules", "s1");
    }
}

// A stop between two entries rolls back those written before it.
TEST_F(BundleTest, AStoppedImportChangesNothing) {
    store().put(JSONValue("mine"), "settings", "app");
    const auto file = writeBundle(bundleWith({entry("w1", {1, 2}), entry("w2", {1})},
                                             {document("settings", "app", JSONValue("theirs"))}));
    std::stop_source stop;
    EXPECT_THROW(store().importPrepared(store().prepareImport(file, true),
                                        [&](const ImportProgress& now) {
                                            if (now.done == 2)
                                                stop.request_stop();
                                        },
                                        stop.get_token()),
                 CancellationError);
    EXPECT_TRUE(store().workflows().empty());
    EXPECT_EQ(store().get<JSONValue>("settings", "app"), JSONValue("mine"));
    EXPECT_EQ(inspect().scalarInt("SELECT COUNT(*) FROM workflow_versions", {}), 0);
}

TEST_F(BundleTest, ADatabaseBackupIsNamedAsSuchAndNotRead) {
    store().backup(m_temp / "backup.sqlite");
    auto error = tarq::test::thrown<StoreError>(
        [&] { store().previewBundle(m_temp / "backup.sqlite", true); });
    ASSERT_TRUE(error);
    // The steps of the damaged-store message: the agent and the logs too.
    EXPECT_THAT(error->what(),
                HasSubstr("it is a database backup, which Import\u2026 does not read. " +
                          restoreSteps(m_temp / "backup.sqlite", "tarq.sqlite") +
                          " To bring workflows and settings over instead, choose a file made with "
                          "Export\u2026."));
    EXPECT_THAT(error->what(), HasSubstr("turn off Background agent"));
    EXPECT_THAT(error->what(), HasSubstr("delete tarq.sqlite-wal and tarq.sqlite-shm"));
    EXPECT_THROW(store().importBundle(m_temp / "backup.sqlite", true), StoreError);
}

} // namespace
} // namespace tarq::persistence
