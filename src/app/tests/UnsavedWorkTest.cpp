// What counts as unsaved work at a quit or the end of the session: a draft
// whose write failed keeps nothing, an untouched new workflow is no work, and
// the question names what is.
#include "ui/drafts/DraftStore.h"
#include "app/QuitGuard.h"
#include "ui/drafts/UnsavedWork.h"
#include "app/tests/QuitFixture.h"
#include "app/tests/StartedApp.h"

#include "features/code/engine/WorkflowSnippets.h"

#include "ui/tests/Shots.h"

#include "persistence/Database.h"
#include "workflow/document/WorkflowCodec.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tarq::app {
namespace {

using ui::UnsavedWork;
using ui::unsavedSummary;
using ui::DraftStore;
using features::code::CodeStudioModel;
using features::workflow::WorkflowStudioModel;

// One start with one stored workflow, "tidy".
struct App : fixtures::Started {
    App() {
        auto document = workflow::WorkflowCodec::parse(features::code::WorkflowSnippets::starter(),
                                                       workflow::WorkflowFormat::yaml);
        document.metadata.id = "tidy";
        document.metadata.name = "Tidy downloads";
        services().workflows().save(workflow::WorkflowCodec::emit(document, workflow::WorkflowFormat::yaml),
                                    workflow::WorkflowFormat::yaml, "stored");
    }

    QString banner() { return model().banner() ? model().banner()->text : QString(); }
    // Every write of the collection's documents fails, as on a full disk.
    void refuseWrites(const std::string& collection) {
        persistence::Database database(services().store().url()->string(), 1000);
        for (const char* event : {"INSERT", "UPDATE", "DELETE"})
            database.exec(fmt::format("CREATE TRIGGER refuse_{0} BEFORE {0} ON documents WHEN {1}.collection = "
                                      "'{2}' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                                      event, std::string_view(event) == "DELETE" ? "OLD" : "NEW", collection));
    }
    // The window once its banner has slid in.
    void shootBanner(const std::string& stem) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return fixtures::bannerIsIn(*window); }, 60000));
        fixtures::shootLive(*window, stem);
    }
    void allowWrites() {
        persistence::Database database(services().store().url()->string(), 1000);
        for (const char* event : {"INSERT", "UPDATE", "DELETE"})
            database.exec(fmt::format("DROP TRIGGER refuse_{}", event));
    }
};

// A logout that allows no question keeps the edit as a draft, and another
// application cancels it. When the draft's write failed nothing is kept: the
// banner says so, the next close asks, and a later keep that is written
// lets it close.
TEST(UnsavedWorkTest, ADraftThatCouldNotBeWrittenIsNotKept) {
    const struct {
        const char* collection;
        void (*edit)(App&);
    } cases[] = {
        {WorkflowStudioModel::kStoredDraftsCollection, [](App& app) { app.editWorkflow("tidy", "kept nowhere"); }},
        {features::code::WorkflowCodeModel::kStoredDraftCollection,
         [](App& app) { app.editCode("tidy", "# kept nowhere\n"); }},
        {features::code::ScriptWorkbenchModel::kCollection,
         [](App& app) { app.editScript("echo kept nowhere"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.collection);
        App app;
        ASSERT_NO_FATAL_FAILURE(c.edit(app));
        ASSERT_FALSE(UnsavedWork(app.model(), app.services()).count().empty());
        app.refuseWrites(c.collection);
        EXPECT_TRUE(app.guard->commitSession(false)) << "the session may end: nothing more can be done";
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.banner().contains("could not be kept as drafts"); }, 30000))
            << app.banner().toStdString();
        // The store's reason stands as a sentence of its own between the two.
        EXPECT_EQ(app.banner(), "Your unsaved changes could not be kept as drafts for the next start. SQLite error "
                                "1811: database or disk is full. They are still open here: save them, or TARQ OS "
                                "Automation asks about them when it quits.");
        if (&c == &cases[0]) {
            ASSERT_NO_FATAL_FAILURE(app.shootBanner("draft-not-written"));
        }
        EXPECT_FALSE(app.guard->mayClose()) << "counted as kept, though no draft holds the edit";
        EXPECT_FALSE(app.window->close()) << "closed without asking";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return app.guard->question() && app.guard->question()->isVisible(); }, 60000));
        app.guard->question()->findChild<QPushButton*>("confirm.cancel")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.guard->question(); }, 60000));

        app.allowWrites();
        EXPECT_TRUE(app.guard->commitSession(false));
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->mayClose(); }, 30000)) << "written this time";
        EXPECT_EQ(app.quits, 0);
    }
}

// While the drafts written as the person types cannot be written (a full
// disk), the banner says once that what is typed is not kept; the first write
// that works takes the words back.
TEST(UnsavedWorkTest, TypingWhoseDraftsCannotBeWrittenIsSaidUntilAWriteWorks) {
    App app;
    app.refuseWrites("typedText");
    app.model().setSection(ui::AppSection::chat);
    QWidget* composer = fixtures::shown(app, "chat.composer");
    ASSERT_TRUE(composer);
    ASSERT_NO_FATAL_FAILURE(fixtures::typeAtEnd(composer, "kept nowhere"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.banner().contains("not being kept as drafts"); }, 60000))
        << app.banner().toStdString();
    EXPECT_TRUE(app.banner().contains("database or disk is full")) << app.banner().toStdString();
    ASSERT_NO_FATAL_FAILURE(app.shootBanner("typing-not-kept"));

    app.allowWrites();
    ASSERT_NO_FATAL_FAILURE(fixtures::typeAtEnd(composer, ", now kept"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.model().banner(); }, 60000)) << app.banner().toStdString();
    const auto kept = DraftStore(app.services().store(), app.services().keychain()).read();
    ASSERT_EQ(kept.drafts.size(), 1u);
    EXPECT_EQ(kept.drafts[0].text, "kept nowhere, now kept");
}

// Save all at a Quit keeps what a second edit leaves as a draft; when that
// write fails the application does not end.
TEST(UnsavedWorkTest, SaveAllWhoseDraftCannotBeWrittenDoesNotQuit) {
    App app;
    ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "saved"));
    ASSERT_NO_FATAL_FAILURE(app.editCode("tidy", "# left as a draft\n"));
    app.refuseWrites(features::code::WorkflowCodeModel::kStoredDraftCollection);
    bool stopped = false;
    QObject::connect(app.guard.get(), &QuitGuard::saveStopped, [&] { stopped = true; });
    app.guard->requestQuit();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app.guard->question() && app.guard->question()->isVisible(); }, 60000));
    app.guard->question()->findChild<QPushButton*>("confirm.confirm")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped || app.quits > 0; }, 60000));
    EXPECT_EQ(app.quits, 0) << "quit with the code studio's text in no draft";
    EXPECT_TRUE(app.banner().contains("could not be kept as drafts")) << app.banner().toStdString();
    EXPECT_EQ(app.services().workflows().document("tidy").metadata.description, "saved");
}

// A new workflow nobody touched, in either studio, is nothing to ask about;
// once there is work, the question names each piece of it.
TEST(UnsavedWorkTest, AnUntouchedNewWorkflowIsNoWorkAndTheQuestionNamesWhatIs) {
    const QString starter = QString::fromStdString(features::code::WorkflowSnippets::starter());
    {
        App app;
        UnsavedWork work(app.model(), app.services());
        app.model().setSection(ui::AppSection::code);
        app.code().workflow().startNew(starter);
        bool blank = false;
        app.studio().createBlank([&] { blank = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return blank && app.studio().document(); }, 30000));
        EXPECT_TRUE(work.count().empty()) << unsavedSummary(work.count()).toStdString();
        EXPECT_TRUE(work.names().isEmpty()) << work.names().join(", ").toStdString();
        app.guard->requestQuit();
        EXPECT_EQ(app.quits, 1) << "asked about nothing";
    }
    App app;
    UnsavedWork work(app.model(), app.services());
    app.model().setSection(ui::AppSection::code);
    app.code().workflow().startNew(starter);
    app.code().workflow().setText(starter + "# typed\n");
    app.code().scripts().setLanguage(features::code::WorkbenchLanguage::bash);
    app.code().scripts().setText("echo typed");
    ASSERT_NO_FATAL_FAILURE(app.editWorkflow("tidy", "typed"));
    EXPECT_EQ(unsavedSummary(work.count()).toStdString(), "2 workflows and 1 script have unsaved changes");
    app.guard->requestQuit();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app.guard->question() && app.guard->question()->isVisible(); }, 60000));
    const QString message = app.guard->question()->findChild<QLabel*>("confirm.message")->text();
    EXPECT_TRUE(message.startsWith("Unsaved: “Tidy downloads”, “Untitled workflow” and the Bash script.\n\n"))
        << message.toStdString();
    app.guard->question()->findChild<QPushButton*>("confirm.cancel")->click();
    EXPECT_EQ(app.quits, 0);
}

TEST(UnsavedWorkTest, DrawsTheQuestionNamingTheEdits) {
    ui::test::renderBoth("quit-question-named", {520, 240}, [] {
        auto* dialog = new ui::ConfirmDialog(quitQuestion("2 workflows and 1 script have unsaved changes", {},
                                                          {"“Tidy downloads”", "“Untitled workflow”",
                                                           "the Bash script"}));
        dialog->setFixedSize(520, 240);
        return dialog;
    });
}

} // namespace
} // namespace tarq::app
