// On a full disk every save and a run's start say in our words that the disk
// that holds the data folder is full, what was kept and what to do, and a
// Save all at a Quit says that TARQ did not quit. The data folder is on a
// small disk of the test's own (a private mount namespace).
#include "app/QuitGuard.h"
#include "app/tests/QuitFixture.h"
#include "app/tests/StartedApp.h"

#include "features/code/engine/WorkflowSnippets.h"
#include "features/code/source/WorkflowCodeController.h"
#include "features/workflow/studio/PermissionReviewSheet.h"

#include "ui/Banner.h"
#include "ui/tests/Shots.h"

#include "persistence/Database.h"
#include "workflow/document/WorkflowCodec.h"

#include "tests/support/PrivateMounts.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tarq::app {
namespace {

using features::code::CodeStudioModel;
using features::workflow::PermissionReviewSheet;
using features::workflow::RunKind;

constexpr const char* kFull = "The disk that holds TARQ's data folder is full.";
constexpr const char* kSaveAdvice =
    "The disk that holds TARQ's data folder is full. Nothing was written; your edit is still here. Free some "
    "space on that disk, then save again.";

// One start over a data folder on a small disk, with one stored workflow,
// "tidy", whose long description makes every write of it need new blocks.
struct OnSmallDisk {
    tarq::test::TempDir temp;
    tarq::test::SmallDisk disk{temp / "disk", 32 << 20};
    fixtures::Started app{disk.folder() / "data"};

    OnSmallDisk() {
        auto document = workflow::WorkflowCodec::parse(features::code::WorkflowSnippets::starter(),
                                                       workflow::WorkflowFormat::yaml);
        document.metadata.id = "tidy";
        document.metadata.name = "Tidy downloads";
        document.metadata.description = std::string(200'000, 'd');
        app.services().workflows().save(workflow::WorkflowCodec::emit(document, workflow::WorkflowFormat::yaml),
                                        workflow::WorkflowFormat::yaml, "stored");
    }
    // No block left, and an empty write-ahead log, so that the next commit needs new blocks.
    void fill() {
        persistence::Database(app.services().store().url()->string(), 5000).exec("PRAGMA wal_checkpoint(TRUNCATE)");
        disk.fill();
    }
    QString banner() { return app.model().banner() ? app.model().banner()->text : QString(); }
};

QString labelText(QWidget* within, const char* name) {
    auto* found = within->findChild<QWidget*>(name);
    if (!found)
        return {};
    auto* label = found->findChild<QLabel*>("banner.text");
    return label ? label->text() : QString();
}

// Each save keeps the edit and says so; once there is room, it saves.
TEST(FullDiskTest, EverySaveSaysTheDiskIsFullAndKeepsTheEdit) {
    if (!tarq::test::inPrivateMounts())
        return tarq::test::rerunInPrivateMounts();
    const struct {
        const char* label;
        std::function<void(OnSmallDisk&)> edit;
        std::function<void(OnSmallDisk&, std::function<void(bool)>)> save;
        // The words the person reads, once the save has failed.
        std::function<QString(OnSmallDisk&)> told;
        std::function<bool(OnSmallDisk&)> unsaved;
    } cases[] = {
        {"workflow studio",
         [](OnSmallDisk& on) { on.app.editWorkflow("tidy", "edited in the studio"); },
         [](OnSmallDisk& on, auto done) { on.app.studio().save(false, std::move(done)); },
         [](OnSmallDisk& on) { return on.banner(); },
         [](OnSmallDisk& on) { return on.app.studio().isDirty(); }},
        {"code studio",
         [](OnSmallDisk& on) { on.app.editCode("tidy", "# edited as text\n"); },
         [](OnSmallDisk& on, auto done) {
             features::code::saveWorkflowText(on.app.code(), on.app.model(), std::move(done));
         },
         [](OnSmallDisk& on) { return labelText(on.app.window.get(), "code.workflow.notice"); },
         [](OnSmallDisk& on) { return on.app.code().workflow().isDirty(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        OnSmallDisk on;
        ASSERT_NO_FATAL_FAILURE(c.edit(on));
        on.fill();
        std::optional<bool> saved;
        c.save(on, [&](bool ok) { saved = ok; });
        ASSERT_TRUE(fixtures::eventually([&] { return saved.has_value(); }, 60000));
        EXPECT_FALSE(*saved);
        EXPECT_TRUE(fixtures::eventually([&] { return c.told(on).contains(kSaveAdvice); }))
            << c.told(on).toStdString();
        EXPECT_FALSE(c.told(on).contains("SQLite")) << c.told(on).toStdString();
        EXPECT_TRUE(c.unsaved(on)) << "the edit was dropped";
        EXPECT_EQ(on.app.versions("tidy"), 1);

        on.disk.space();
        saved.reset();
        c.save(on, [&](bool ok) { saved = ok; });
        ASSERT_TRUE(fixtures::eventually([&] { return saved.has_value(); }, 60000));
        EXPECT_TRUE(*saved) << "not saved once there was room";
        EXPECT_EQ(on.app.versions("tidy"), 2);
    }
}

// Ctrl+Q › Save all on a full disk: the save fails, TARQ stays open and says
// why it did not quit; the edit is still there.
TEST(FullDiskTest, SaveAllAtAQuitThatFailsSaysTARQDidNotQuit) {
    if (!tarq::test::inPrivateMounts())
        return tarq::test::rerunInPrivateMounts();
    OnSmallDisk on;
    ASSERT_NO_FATAL_FAILURE(on.app.editWorkflow("tidy", "edited before the quit"));
    on.fill();
    bool stopped = false;
    QObject::connect(on.app.guard.get(), &QuitGuard::saveStopped, [&] { stopped = true; });
    on.app.guard->requestQuit();
    ASSERT_NO_FATAL_FAILURE(on.app.answer("confirm.confirm"));
    ASSERT_TRUE(fixtures::eventually([&] { return stopped || on.app.quits > 0; }, 60000));
    EXPECT_EQ(on.app.quits, 0);
    EXPECT_TRUE(on.banner().startsWith("Save all did not finish, so TARQ did not quit. ")) << on.banner().toStdString();
    EXPECT_TRUE(on.banner().contains(kSaveAdvice)) << on.banner().toStdString();
    EXPECT_TRUE(on.app.studio().isDirty());
    EXPECT_EQ(on.app.studio().document()->metadata.description, "edited before the quit");
}

// Accept and run on a full disk: the review sheet itself says the run could
// not start and why, and what of it was stored; nothing is said behind it.
// With no block left the acceptance is not stored either; with blocks but no
// file left (a new folder needs one) it is, and the start fails after it.
TEST(FullDiskTest, ARunThatCannotStartSaysSoOnTheReviewSheet) {
    if (!tarq::test::inPrivateMounts())
        return tarq::test::rerunInPrivateMounts();
    const struct {
        const char* label;
        std::function<void(OnSmallDisk&)> fill;
        const char* stored;
        bool accepted;
    } cases[] = {
        {"no block left", [](OnSmallDisk& on) { on.fill(); }, "", false},
        {"no file left", [](OnSmallDisk& on) { on.disk.fillFiles(); },
         " The permissions were accepted; the run did not start.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        OnSmallDisk on;
        on.app.model().setSelectedWorkflowID("tidy");
        on.app.model().setSection(ui::AppSection::workflows);
        auto& studio = on.app.studio();
        ASSERT_TRUE(fixtures::eventually(
            [&] { return studio.workflowID() == "tidy" && studio.document(); }));
        studio.requestRun(RunKind::run, true);
        PermissionReviewSheet* sheet = nullptr;
        ASSERT_TRUE(fixtures::eventually([&] {
            sheet = qobject_cast<PermissionReviewSheet*>(fixtures::shownDialog());
            return sheet && sheet->review() && !sheet->isReviewing();
        }));
        c.fill(on);
        auto* start = sheet->findChild<QPushButton*>("workflow.review.accept");
        ASSERT_TRUE(start && start->isVisible());
        const auto bannerBefore = on.app.model().banner();
        start->click();
        ASSERT_TRUE(fixtures::eventually(
            [&] { return !labelText(sheet, "workflow.review.startFailure").isEmpty(); }, 60000));
        const QString told = labelText(sheet, "workflow.review.startFailure");
        EXPECT_EQ(told.toStdString(), std::string("The run could not start. ") + kFull + c.stored +
                                          " Free some space on that disk, then run it again.");
        EXPECT_EQ(on.app.services().workflows().acceptance("tidy").has_value(), c.accepted);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_FALSE(sheet->isStarting());
        EXPECT_EQ(on.app.model().banner(), bannerBefore) << "said again behind the sheet";
        if (!c.accepted)
            fixtures::shootLive(*sheet, "review-run-failed");

        // With room again the same press starts the run, and the failure goes.
        on.disk.space();
        start->click();
        ASSERT_TRUE(fixtures::eventually(
            [&] { return !fixtures::shownDialog() || !sheet->isVisible(); }, 60000));
    }
}

} // namespace
} // namespace tarq::app
