// A script buffer not stored yet is kept as it is typed, so that an end no
// hook sees (kill -9, a lost display) loses at most the last moment: the next
// start gives it back to its buffer, unsaved, until the buffer's save or
// Discard ends it.
#include "ui/drafts/DraftStore.h"
#include "app/QuitGuard.h"
#include "app/tests/QuitFixture.h"

#include "features/code/engine/WorkbenchLanguage.h"

#include "ui/Background.h"

#include "services/TARQServices.h"

#include "tests/support/TempDir.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tarq::app {
namespace {

using ui::DraftStore;
using ui::KeptDraft;
using features::code::WorkbenchLanguage;
using fixtures::Started;

std::optional<KeptDraft> keptScript(Started& app) {
    for (auto& draft : DraftStore(app.services().store(), app.services().keychain()).read().drafts)
        if (draft.key == "script:bash")
            return draft;
    return std::nullopt;
}

bool saysKept(Started& app) {
    const auto& banner = app.model().banner();
    return banner && banner->text.contains("Kept from") && banner->text.contains("the Bash script");
}

// The data folder as a kill -9 leaves it: its files as they are on disk now.
void copyAsKilled(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
        const auto target = to / std::filesystem::relative(entry.path(), from);
        if (entry.is_directory())
            std::filesystem::create_directories(target);
        else if (entry.is_regular_file())
            std::filesystem::copy_file(entry.path(), target);
    }
}

void openBash(Started& app) {
    QSignalSpy restored(&app.code().scripts(), &features::code::ScriptWorkbenchModel::restored);
    app.model().setSection(ui::AppSection::code);
    app.code().scripts().setLanguage(WorkbenchLanguage::bash);
    app.code().setTab(features::code::CodeStudioModel::Tab::scripts);
    ASSERT_TRUE(restored.count() > 0 || restored.wait(30000));
}

bool unsaved(Started& app) {
    const auto languages = app.code().scripts().unsavedLanguages();
    return std::ranges::find(languages, WorkbenchLanguage::bash) != languages.end();
}

TEST(ScriptDraftsTest, ABufferIsKeptAsTypedAndComesBackUntilItsSaveOrDiscard) {
    const QString typed = QStringLiteral("echo typed and not stored");
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "then stored" : "then discarded");
        tarq::test::TempDir folder;
        const auto killed = folder / "killed";
        {
            Started app(folder / "data");
            ASSERT_NO_FATAL_FAILURE(app.editScript(typed));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const auto draft = keptScript(app);
                    return draft && draft->text == typed.toStdString();
                },
                60000))
                << "not kept while typing";
            EXPECT_NE(app.storedScript(), std::optional(typed.toStdString())) << "stored, not kept";
            ui::backgroundPool().waitForDone(30000);
            copyAsKilled(folder / "data", killed);
            // This window's own end stores the workbench; the copy never saw it.
        }
        {
            Started app(killed);
            ASSERT_TRUE(QTest::qWaitFor([&] { return saysKept(app); }, 60000))
                << "the start does not name the buffer it kept";
            ASSERT_NO_FATAL_FAILURE(openBash(app));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return app.code().scripts().text(WorkbenchLanguage::bash) == typed; }, 30000))
                << app.code().scripts().text(WorkbenchLanguage::bash).toStdString();
            EXPECT_TRUE(unsaved(app)) << "given back as stored, not as unsaved";
            if (save) {
                // Leaving the tab stores the workbench, as Run does.
                app.model().setSection(ui::AppSection::dashboard);
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return app.storedScript() == std::optional(typed.toStdString()) && !unsaved(app); },
                    30000));
                app.guard->requestQuit();
                ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 60000))
                    << "it asked about a buffer already stored: "
                    << (app.guard->question()
                            ? app.guard->question()->findChild<QLabel*>("confirm.message")->text().toStdString()
                            : std::string());
            } else {
                app.guard->requestQuit();
                ASSERT_NO_FATAL_FAILURE(app.answer("confirm.alternative"));
                ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 60000));
            }
            EXPECT_EQ(keptScript(app), std::nullopt) << "still kept once ended";
        }
        Started app(killed);
        ASSERT_NO_FATAL_FAILURE(openBash(app));
        ui::backgroundPool().waitForDone(30000);
        QCoreApplication::processEvents();
        EXPECT_EQ(app.code().scripts().text(WorkbenchLanguage::bash) == typed, save)
            << "a discarded buffer came back, or a stored one did not";
        EXPECT_FALSE(unsaved(app)) << "an ended draft came back";
        EXPECT_FALSE(saysKept(app));
    }
}

} // namespace
} // namespace tarq::app
