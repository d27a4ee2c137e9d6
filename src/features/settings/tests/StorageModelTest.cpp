#include "features/settings/StorageModel.h"

#include "features/settings/tests/SettingsFixture.h"

#include "ui/tests/HeldPool.h"

#include "core/PathResolver.h"
#include "core/UUID.h"

#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace tarq::features::settings {
namespace {

using test::eventually;
using test::runEnded;

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 0777;
}

AuditEntry entry(int index) {
    AuditEntry made;
    made.id = "entry-" + std::to_string(index);
    made.timestamp = Date::now();
    made.kind = AuditEntry::Kind::toolExecuted;
    made.toolID = "fs.read";
    made.detail = "Read a file " + std::to_string(index);
    made.data = JSONValue::object();
    return made;
}

struct StorageModelTest : test::SettingsFixture {
    void SetUp() override {
        SettingsFixture::SetUp();
        if (IsSkipped())
            return;
        storage = std::make_unique<StorageModel>(*container);
    }
    void await(const std::function<void(StorageModel::Done)>& operation) {
        bool finished = false;
        operation([&finished] { finished = true; });
        ASSERT_TRUE(eventually([&] { return finished; })) << "the operation never finished";
    }
    std::filesystem::path auditFile() const { return container->paths().root / "audit.jsonl"; }

    tarq::test::TempDir outside;
    std::unique_ptr<StorageModel> storage;
};

TEST_F(StorageModelTest, ANewModelKnowsNothingUntilItReloads) {
    EXPECT_EQ(storage->databaseBytes(), std::nullopt);
    EXPECT_EQ(storage->artifactsBytes(), std::nullopt);
    EXPECT_EQ(storage->auditCount(), std::nullopt);
    EXPECT_TRUE(storage->auditEntries().empty());
    await([&](auto done) { storage->reload(done); });
    EXPECT_GT(storage->databaseBytes().value_or(0), 0);
    EXPECT_EQ(storage->artifactsBytes(), 0);
    EXPECT_EQ(storage->auditCount(), 0);
}

TEST_F(StorageModelTest, ReadsTheNewestAuditEntriesAndChecksTheChain) {
    for (int index = 0; index < 250; ++index)
        container->audit().append(entry(index));
    await([&](auto done) { storage->reloadAudit(done); });
    EXPECT_EQ(storage->auditCount(), 250);
    ASSERT_EQ(storage->auditEntries().size(), 200u);
    EXPECT_EQ(storage->auditEntries().front().id, "entry-249");
    EXPECT_EQ(storage->auditEntries().back().id, "entry-50");

    await([&](auto done) { storage->verifyAudit(done); });
    ASSERT_TRUE(storage->verification().has_value());
    EXPECT_TRUE(storage->verification()->isValid);
    EXPECT_FALSE(storage->isVerifying());

    // An edited second line breaks the chain there.
    std::string text = readAll(auditFile());
    const auto secondLine = text.find('\n') + 1;
    const auto edited = text.find("Read a file 1", secondLine);
    ASSERT_NE(edited, std::string::npos);
    text.replace(edited, 13, "Read a file X");
    writeAll(auditFile(), text);
    await([&](auto done) { storage->verifyAudit(done); });
    EXPECT_FALSE(storage->verification()->isValid);
    EXPECT_EQ(storage->verification()->firstBrokenLine, 2);
    EXPECT_EQ(storage->verification()->reason, "the line's content does not match its hash (it was edited)");
}

TEST_F(StorageModelTest, BackupAndAuditCopyReplaceOutsideFilesAndRefuseTheDataFolder) {
    container->audit().append(entry(1));
    const auto root = container->paths().root;
    std::filesystem::create_symlink(root, outside / "link-to-data");
    struct Case {
        const char* label;
        bool audit;
        std::filesystem::path destination;
        bool refused;
    };
    const std::vector<Case> cases{
        {"backup to a new file", false, outside / "copies" / "tarq-backup.sqlite", false},
        {"backup over an existing file", false, outside / "old.sqlite", false},
        {"backup over the live database", false, root / "tarq.sqlite", true},
        {"backup over its write-ahead log", false, root / "tarq.sqlite-wal", true},
        {"backup into the data folder through a link", false, outside / "link-to-data" / "x.sqlite", true},
        {"backup over the audit log", false, root / "audit.jsonl", true},
        {"audit copy to a new file", true, outside / "tarq-audit.jsonl", false},
        {"audit copy over an existing file", true, outside / "old.sqlite", false},
        {"audit copy over the live audit log", true, root / "audit.jsonl", true},
    };
    std::filesystem::create_directories(outside / "copies");
    const std::string liveAudit = readAll(auditFile());
    for (const auto& testCase : cases) {
        writeAll(outside / "old.sqlite", "previous content");
        const bool existed = std::filesystem::exists(testCase.destination);
        const std::string before = existed ? readAll(testCase.destination) : std::string();
        await([&](auto done) {
            if (testCase.audit)
                storage->exportAudit(testCase.destination, done);
            else
                storage->backup(testCase.destination, done);
        });
        ASSERT_TRUE(storage->message().has_value()) << testCase.label;
        EXPECT_EQ(storage->message()->kind, testCase.refused ? ui::BannerKind::error : ui::BannerKind::success)
            << testCase.label << ": " << storage->message()->text.toStdString();
        EXPECT_EQ(storage->working(), std::nullopt) << testCase.label;
        if (testCase.refused) {
            EXPECT_EQ(std::filesystem::exists(testCase.destination), existed) << testCase.label;
            if (existed) {
                EXPECT_EQ(readAll(testCase.destination), before) << testCase.label;
            }
            continue;
        }
        EXPECT_EQ(modeOf(testCase.destination), 0600u) << testCase.label;
        const std::string copy = readAll(testCase.destination);
        if (testCase.audit)
            EXPECT_EQ(copy, liveAudit) << testCase.label;
        else
            EXPECT_TRUE(copy.starts_with(std::string("SQLite format 3\0", 16))) << testCase.label;
        EXPECT_TRUE(storage->message()->text.startsWith(testCase.audit ? "Audit log written to "
                                                                       : "Backup written to "));
    }
    EXPECT_EQ(readAll(auditFile()), liveAudit) << "the live audit log is never touched";
    for (const auto& item : std::filesystem::directory_iterator(outside.path()))
        EXPECT_FALSE(item.path().filename().string().ends_with(".partial")) << item.path();

    // A folder that is not there is named, and never made.
    const auto shown = [](const std::filesystem::path& path) {
        return QString::fromStdString(PathResolver::shared().display(path.string()));
    };
    const auto nowhere = outside / "no" / "such" / "tarq-backup.sqlite";
    await([&](auto done) { storage->backup(nowhere, done); });
    ASSERT_TRUE(storage->message().has_value());
    EXPECT_EQ(storage->message()->kind, ui::BannerKind::error);
    EXPECT_EQ(storage->message()->text, QString("Could not save the backup to %1: the folder %2 does not exist.")
                                            .arg(shown(nowhere), shown(nowhere.parent_path())));
    EXPECT_FALSE(std::filesystem::exists(outside / "no"));
}

TEST_F(StorageModelTest, JobsOutliveTheirPaneWithoutTouchingIt) {
    // Choosing another Settings tab deletes the pane and its model while its
    // jobs wait for a thread; they still run, their results go nowhere.
    container->audit().append(entry(1));
    bool delivered = false;
    {
        ui::test::HeldPool held(ui::backgroundPool());
        storage->backup(outside / "late.sqlite", [&] { delivered = true; });
        storage->exportAudit(outside / "late-audit.jsonl", [&] { delivered = true; });
        storage.reset();
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(std::filesystem::exists(outside / "late.sqlite"));
    EXPECT_TRUE(std::filesystem::exists(outside / "late-audit.jsonl"));
}

TEST_F(StorageModelTest, PruningEveryFinishedRunLeavesRunningOnes) {
    auto& store = container->store();
    store.saveRun(runEnded("old-done", RunStatus::succeeded, 40));
    store.saveRun(runEnded("new-failed", RunStatus::failed, 0.01));
    store.saveRun(runEnded("live", RunStatus::running, 40));
    await([&](auto done) { storage->pruneRuns(30, done); });
    EXPECT_EQ(storage->message()->text, "1 run deleted from the history.");
    EXPECT_TRUE(store.run("new-failed").has_value());
    await([&](auto done) { storage->pruneRuns(0, done); });
    EXPECT_EQ(storage->message()->text, "1 run deleted from the history.");
    EXPECT_FALSE(store.run("new-failed").has_value());
    EXPECT_TRUE(store.run("live").has_value());
    EXPECT_TRUE(storage->auditCount().has_value()) << "a prune reloads";
    EXPECT_EQ(storage->working(), std::nullopt);
}

TEST_F(StorageModelTest, ExportsSummariseAndAFailedImportTakesTheLastSummaryAway) {
    const auto file = outside / "tarq-workflows-and-settings.json";
    await([&](auto done) { storage->exportBundle(file, done); });
    ASSERT_TRUE(storage->lastSummary().has_value()) << storage->message().value_or(StorageModel::Message{}).text.toStdString();
    EXPECT_TRUE(storage->lastSummary()->title.startsWith("Export written to "));
    EXPECT_EQ(storage->message(), std::nullopt);
    EXPECT_EQ(modeOf(file), 0600u);
    const auto exported = storage->lastSummary();

    writeAll(outside / "not-a-bundle.json", "{\"hello\": 1}");
    await([&](auto done) { storage->importBundle(outside / "not-a-bundle.json", done); });
    EXPECT_EQ(storage->lastSummary(), std::nullopt)
        << "the export's box would read as the import's outcome under its error";
    ASSERT_TRUE(storage->message().has_value());
    EXPECT_EQ(storage->message()->kind, ui::BannerKind::error);
    EXPECT_TRUE(storage->message()->text.startsWith("The file is not a valid TARQ export: "))
        << storage->message()->text.toStdString();
}

TEST_F(StorageModelTest, AnAuditCopyToAMissingFolderIsWordedAsEverySave) {
    container->audit().append(entry(1));
    const auto nowhere = outside / "no" / "such" / "tarq-audit.jsonl";
    await([&](auto done) { storage->exportAudit(nowhere, done); });
    ASSERT_TRUE(storage->message().has_value());
    const auto shown = [](const std::filesystem::path& path) {
        return QString::fromStdString(PathResolver::shared().display(path.string()));
    };
    EXPECT_EQ(storage->message()->text, QString("Could not save the audit log to %1: the folder %2 does not exist.")
                                            .arg(shown(nowhere), shown(nowhere.parent_path())));
}

// Export… refuses a missing folder as every save of a placed file does, and
// never makes it.
TEST_F(StorageModelTest, AnExportToAMissingFolderIsRefusedAndMakesNoFolder) {
    const auto nowhere = outside / "no" / "such" / "tarq-workflows-and-settings.json";
    await([&](auto done) { storage->exportBundle(nowhere, done); });
    ASSERT_TRUE(storage->message().has_value());
    EXPECT_EQ(storage->message()->kind, ui::BannerKind::error);
    const auto shown = [](const std::filesystem::path& path) {
        return QString::fromStdString(PathResolver::shared().display(path.string()));
    };
    EXPECT_EQ(storage->message()->text, QString("Could not save the export to %1: the folder %2 does not exist.")
                                            .arg(shown(nowhere), shown(nowhere.parent_path())));
    EXPECT_EQ(storage->lastSummary(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(outside / "no"));
}

// The export, the backup and the audit copy into a folder on a full disk, then
// on a read-only one: each says so, that nothing was written and what to do.
TEST_F(StorageModelTest, SavesOfAFileOnAFullOrReadOnlyDiskSayWhyInOurWords) {
    if (!tarq::test::inPrivateMounts())
        return tarq::test::rerunInPrivateMounts();
    container->audit().append(entry(1));
    tarq::test::SmallDisk disk(outside / "disk", 8 << 20);
    const struct {
        const char* what;
        const char* file;
        std::function<void(StorageModel&, const std::filesystem::path&, StorageModel::Done)> save;
    } jobs[] = {
        {"the export", "workflows.json", [](auto& model, const auto& to, auto done) { model.exportBundle(to, done); }},
        {"the backup", "tarq.sqlite", [](auto& model, const auto& to, auto done) { model.backup(to, done); }},
        {"the audit log", "audit.jsonl", [](auto& model, const auto& to, auto done) { model.exportAudit(to, done); }},
    };
    const auto shown = [](const std::filesystem::path& path) {
        return QString::fromStdString(PathResolver::shared().display(path.string()));
    };
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.what);
        const auto to = disk.folder() / job.file;
        disk.fill();
        await([&](auto done) { job.save(*storage, to, done); });
        disk.space();
        ASSERT_TRUE(storage->message().has_value());
        EXPECT_EQ(storage->message()->text.toStdString(),
                  QString("Could not save %1 to %2: the disk that holds the folder %3 is full. Nothing was written. "
                          "Free some space on that disk, then save again.")
                      .arg(job.what, shown(to), QString::fromStdString(disk.folder().string()))
                      .toStdString());
        EXPECT_FALSE(std::filesystem::exists(to));

        disk.setReadOnly(true);
        await([&](auto done) { job.save(*storage, to, done); });
        disk.setReadOnly(false);
        ASSERT_TRUE(storage->message().has_value());
        EXPECT_EQ(storage->message()->text.toStdString(),
                  QString("Could not save %1 to %2: the folder %3 is on a read-only disk, so nothing can be written "
                          "there: choose another folder.")
                      .arg(job.what, shown(to), shown(disk.folder()))
                      .toStdString());
    }
}

// The question before an import, from what the store's preview of a bundle
// says: the collections in the person's words, the workflows counted.
TEST(StorageModelStaticTest, TheImportQuestionNamesWhatIsReplaced) {
    using persistence::DocumentKey;
    persistence::BundlePreview preview;
    preview.changedWorkflows = {{"w1", "Tidy", std::nullopt, true}, {"w2", "Sort", "Old sort", true}};
    preview.replacedDocuments = {{"code-studio", "workbench"}, {"schedules", "a"}, {"schedules", "b"},
                                 {"schedules", "c"}, {"settings", "app"}};
    EXPECT_EQ(StorageModel::importQuestion(preview),
              "This replaces your settings, 3 schedules and the Code Studio's scripts with the file's, and gives "
              "\u201CTidy\u201D and \u201COld sort\u201D the file's text as a new version (your versions stay in "
              "History). Names change to the file's: \u201COld sort\u201D becomes \u201CSort\u201D. A backup of your database is written to the data folder first, so what is replaced can be "
              "had back.")
        << "each named as it is called here";

    persistence::BundlePreview arriving;
    arriving.newWorkflows = {"n1"};
    arriving.changedWorkflows = {{"w3", "New name", "Old name", false}};
    arriving.addedDocuments = {{"agents", "a"}, {"memory", "m"}, {"memory", "n"}, {"recordings", "r"}};
    arriving.schedulesSwitchedOff = 2;
    EXPECT_EQ(StorageModel::importQuestion(arriving),
              "This renames \u201COld name\u201D and adds 1 workflow, 1 agent, 2 memory records and 1 other record. "
              "The 2 new schedules arrive switched off.");

    // A few by name, then a count; those open with unsaved edits or running
    // are said to be.
    persistence::BundlePreview many;
    for (const char* id : {"a", "b", "c", "d", "e"})
        many.changedWorkflows.push_back({id, std::string("Flow ") + id, std::nullopt, true});
    EXPECT_EQ(StorageModel::importQuestion(many, {"b"}, {"a", "c", "z"}),
              "This gives \u201CFlow a\u201D, \u201CFlow b\u201D, \u201CFlow c\u201D and 2 others the file's "
              "text as a new version (your versions stay in History). \u201CFlow b\u201D is open with unsaved "
              "edits: they stay on screen, and saving them puts them on top of the imported version. \u201CFlow "
              "a\u201D and \u201CFlow c\u201D are running now: each run goes on with the text it started with.");
    many.changedWorkflows.resize(4);
    EXPECT_TRUE(StorageModel::importQuestion(many).contains("\u201CFlow c\u201D and 1 other the file's"));
    // Many given another name are counted past the first few.
    persistence::BundlePreview renamed;
    for (const char* id : {"a", "b", "c", "d"})
        renamed.changedWorkflows.push_back({id, std::string("New ") + id, std::string("Old ") + id, true});
    EXPECT_TRUE(StorageModel::importQuestion(renamed).endsWith(
        "Names change to the file's: \u201COld a\u201D becomes \u201CNew a\u201D, \u201COld b\u201D becomes "
        "\u201CNew b\u201D, \u201COld c\u201D becomes \u201CNew c\u201D and 1 other is renamed too."))
        << StorageModel::importQuestion(renamed).toStdString();
    EXPECT_EQ(StorageModel::importQuestion({}),
              "Everything in this file is already here: importing it changes nothing.");
}

TEST(StorageModelStaticTest, AnImportSummaryNamesWhatItChanged) {
    persistence::BundleSummary summary{3, 1, 2, {}, 0};
    summary.changes.changedWorkflows = {{"w1", "Tidy", std::nullopt, true},
                                        {"w2", "Sort", "Old sort", true},
                                        {"w3", "Filed", "Files", false}};
    summary.changes.unchangedWorkflows = {"Kept"};
    summary.changes.schedulesSwitchedOff = 2;
    summary.changes.replacedDocuments = {{"code-studio", "workbench"}, {"settings", "app"}};
    summary.invalidWorkflows = {{"Loop (old)", "line 4: a cycle"}, {"Broken", ""}};
    summary.uncheckedWorkflows = 2;
    summary.backupFile = "/data/backups/before-import-1.sqlite";
    const auto lines = StorageModel::summaryLines(summary, true);
    EXPECT_EQ(lines, (std::vector<QString>{
                         "3 workflows, 1 version, 2 other records.",
                         "\u201CTidy\u201D matched a stored workflow and has the file's text as a new version; its "
                         "earlier versions are in History.",
                         "\u201COld sort\u201D matched a stored workflow and is now \u201CSort\u201D, with the file's "
                         "text as a new version; its earlier versions are in History.",
                         "\u201CFiles\u201D matched a stored workflow with the same text and is now called "
                         "\u201CFiled\u201D; nothing else in it changed.",
                         "\u201CKept\u201D matched a stored workflow with the same name and text; nothing in it "
                         "changed.",
                         "Replaced by the file's: your settings and the Code Studio's scripts.",
                         "\u201CLoop (old)\u201D does not pass its checks (line 4: a cycle) and will not run as it "
                         "is; open it in the studio to mend it.",
                         "\u201CBroken\u201D does not pass its checks and will not run as it is; open it in the "
                         "studio to mend it.",
                         "2 imported workflows could not be checked; open them in the studio to see whether they "
                         "run.",
                         "2 schedules new to this computer arrived switched off; switch them on in the Scheduler.",
                         "Your data as it was before the import, the text typed in the Code Studio's scripts "
                         "included, is kept in the database backup /data/backups/before-import-1.sqlite. To go back "
                         "to it, turn off Background agent in Settings › General if it is on (it keeps the database "
                         "open after the window quits) and quit TARQ; then, in the data folder, delete "
                         "tarq.sqlite-wal and tarq.sqlite-shm if they are there (they belong to the database in use, "
                         "and would be applied to the backup), and put a copy of "
                         "/data/backups/before-import-1.sqlite in place of tarq.sqlite.",
                         "No collection was left out.", "No value needed redaction.",
                         "Grants, API keys and run history are never part of an export."}));
    persistence::BundleSummary unchanged{2, 0, 2, {}, 0};
    unchanged.changes.unchangedWorkflows = {"Tidy", "Sort"};
    const auto again = StorageModel::summaryLines(unchanged, true);
    EXPECT_EQ(std::vector<QString>(again.begin(), again.begin() + 3),
              (std::vector<QString>{
                  "Nothing changed: everything in the file was already here.",
                  "\u201CTidy\u201D matched a stored workflow with the same name and text; nothing in it changed.",
                  "\u201CSort\u201D matched a stored workflow with the same name and text; nothing in it changed."}));
    EXPECT_EQ(StorageModel::summaryLines(unchanged).front(), "2 workflows, 0 versions, 2 other records.")
        << "an export counts";
}

TEST(StorageModelStaticTest, SummaryLinesAndFolderSizes) {
    persistence::BundleSummary plain{3, 5, 7, {}, 0};
    EXPECT_EQ(StorageModel::summaryLines(plain),
              (std::vector<QString>{"3 workflows, 5 versions, 7 other records.",
                                    "No collection was left out.", "No value needed redaction.",
                                    "Grants, API keys and run history are never part of an export."}));
    persistence::BundleSummary marked{0, 0, 1, {"secrets", "grants"}, 2};
    const auto lines = StorageModel::summaryLines(marked);
    EXPECT_EQ(lines[1], "Left out because they can hold sensitive material: \u201Cgrants\u201D and "
                        "\u201Csecrets\u201D.");
    EXPECT_EQ(lines[2], "2 values looked like a secret and were replaced by a placeholder.");
    // What belongs to this computer is named as the person knows it.
    persistence::BundleSummary local{1, 1, 0,
                                     {"schedule-queue", "workflow-checkpoint-changes", "workflow-checkpoints"}, 0};
    EXPECT_EQ(StorageModel::summaryLines(local)[1],
              "Left out because they belong to this computer: the schedules' waiting runs and the runs' resume "
              "points.");

    tarq::test::TempDir folder;
    EXPECT_EQ(StorageModel::folderSize(folder / "missing"), 0);
    std::filesystem::create_directories(folder / "a" / "b");
    writeAll(folder / "a" / "empty", "");
    EXPECT_EQ(StorageModel::folderSize(folder.path()), 0);
    writeAll(folder / "a" / "b" / "ten", "0123456789");
    writeAll(folder / "three", "abc");
    tarq::test::TempDir elsewhere;
    writeAll(elsewhere / "big", std::string(1000, 'x'));
    std::filesystem::create_symlink(elsewhere / "big", folder / "link-to-file");
    std::filesystem::create_directory_symlink(elsewhere.path(), folder / "link-to-folder");
    EXPECT_EQ(StorageModel::folderSize(folder.path()), 13) << "links are not followed";
}

} // namespace
} // namespace tarq::features::settings
