// A data folder renamed or moved while the window is open, and a start on a
// path where a used folder no longer is: said in plain words, with where it
// went where that is known.
#include "app/AppBoot.h"
#include "app/DataFolderWatch.h"
#include "app/MainWindow.h"
#include "app/UsedDataFolders.h"
#include "app/tests/StartedApp.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/ThemedLabel.h"

#include "persistence/StorePlace.h"

#include "platform/Notifications.h"

#include "tests/support/PastedCommand.h"
#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace tarq::app {
namespace {

namespace fs = std::filesystem;
using fixtures::eventually;

QString quoted(const fs::path& path) {
    return QStringLiteral("“%1”").arg(QString::fromStdString(path.string()));
}

struct OpenWindow {
    OpenWindow(const fs::path& data, const fs::path& record, std::optional<QString> missingNote = {})
        : boot(LaunchOptions(LaunchValues{{"TARQDataDir", data.string()}, {"TARQSkipOnboarding", true}}),
               bootServices, std::make_shared<platform::InMemoryNotificationCenter>()),
          window(boot, SidebarMemory{}) {
        boot.keepFolderRecord(UsedDataFolders(record), std::move(missingNote));
        window.resize(kMinimumWindowSize.first, kMinimumWindowSize.second);
        window.show();
        boot.start();
    }
    ~OpenWindow() {
        window.close();
        ui::backgroundPool().waitForDone();
    }
    QString banner() const {
        const auto& shown = boot.model()->banner();
        return shown ? shown->text : QString();
    }
    AppBoot boot;
    MainWindow window;
};

TEST(DataFolderTest, AFolderMovedWhileOpenIsToldWithWhereItWentUntilItIsBack) {
    tarq::test::TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    const fs::path data = root / "TARQ Automation";
    const fs::path moved = root / "Bob's Moved Away";
    const fs::path record = root / "state" / "data-folders.json";
    OpenWindow open(data, record);
    ASSERT_TRUE(eventually([&] { return open.boot.state() == AppBoot::State::ready; }));
    EXPECT_TRUE(eventually([&] { return UsedDataFolders(record).find(data) == UsedDataFolders::Entry{}; }))
        << "the folder in use is recorded";

    // Settings › Storage & backup names the folder, and nothing else while it is in place.
    open.boot.model()->setSection(ui::AppSection::settings);
    auto* storageTab = fixtures::child<QAbstractButton>(&open.window, "settings.tab.storage");
    ASSERT_NE(storageTab, nullptr);
    QTest::mouseClick(storageTab, Qt::LeftButton);
    auto* movedLine = fixtures::child<ui::ThemedLabel>(&open.window, "settings.storage.folderMoved");
    ASSERT_NE(movedLine, nullptr);
    EXPECT_FALSE(movedLine->isVisible());

    fs::rename(data, moved);
    ASSERT_TRUE(eventually([&] { return open.boot.model()->dataFolderMoved().has_value(); }))
        << "the move went unnoticed";
    const QString said = *open.boot.model()->dataFolderMoved();
    EXPECT_EQ(said, QString::fromStdString(persistence::movedAwayText(
                        {persistence::MovedAway::What::dataFolder, data, moved})));
    EXPECT_TRUE(said.contains("it was " + quoted(data) + " and is now " + quoted(moved))) << said.toStdString();
    EXPECT_EQ(tarq::test::pastedDataFolder(said.toStdString()), moved.string()) << said.toStdString();
    EXPECT_EQ(open.banner(), said);
    EXPECT_TRUE(movedLine->isVisible());
    EXPECT_EQ(movedLine->text(), said);
    EXPECT_TRUE(eventually([&] {
        const auto entry = UsedDataFolders(record).find(data);
        return entry && entry->moved && entry->movedTo == moved;
    })) << "the next start is not told where it went";

    // Ctrl+Q asks first, naming it; Cancel keeps the window.
    for (const bool quit : {false, true}) {
        QString asked;
        QTimer::singleShot(0, [&] {
            auto* question = fixtures::shownDialog("quit.folderMoved");
            ASSERT_NE(question, nullptr);
            asked = fixtures::child<QLabel>(question, "confirm.message")->text();
            fixtures::child<QPushButton>(question, quit ? "confirm.confirm" : "confirm.cancel")->click();
        });
        EXPECT_EQ(confirmQuitWithFolderMoved(open.boot.model(), &open.window), quit);
        EXPECT_TRUE(asked.startsWith(said)) << asked.toStdString();
        EXPECT_TRUE(asked.endsWith("the next start on the same path finds no data folder there and makes a "
                                   "new, empty one."))
            << asked.toStdString();
    }

    // The banner has slid in meanwhile.
    fixtures::shootLive(open.window, "data-folder-moved");

    fs::rename(moved, data);
    ASSERT_TRUE(eventually([&] { return !open.boot.model()->dataFolderMoved(); }));
    EXPECT_TRUE(confirmQuitWithFolderMoved(open.boot.model(), &open.window)) << "nothing to ask";
    EXPECT_EQ(open.banner(), quoted(data) + " is back where TARQ opened it: TARQ saves into it again.");
    EXPECT_FALSE(movedLine->isVisible());
    EXPECT_TRUE(eventually([&] { return UsedDataFolders(record).find(data) == UsedDataFolders::Entry{}; }));
}

TEST(DataFolderTest, AStartWhereAUsedFolderIsGoneSaysANewOneIsMadeAndWhereTheOldOneWent) {
    tarq::test::TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    const fs::path record = root / "state" / "data-folders.json";
    const fs::path gone = root / "TARQ Automation";
    const fs::path there = root / "There";
    fs::create_directories(there);
    UsedDataFolders used(record);
    used.markUsed(gone);
    used.markUsed(there);
    EXPECT_FALSE(missingFolderNote(used, there)) << "a folder that exists";
    EXPECT_FALSE(missingFolderNote(used, root / "Never Used")) << "a first start";
    const auto unknown = missingFolderNote(used, gone);
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->startsWith("The data folder " + quoted(gone) +
                                    " does not exist, so TARQ is making a new, empty one there"))
        << unknown->toStdString();
    EXPECT_TRUE(unknown->contains("it has been moved or deleted since")) << unknown->toStdString();
    EXPECT_TRUE(missingFolderNote(used, root / "TARQ Automation/")) << "one folder, written two ways";

    const fs::path movedTo = root / "Bob's Elsewhere";
    used.markMoved(gone, movedTo);
    const auto note = missingFolderNote(used, gone);
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->contains("The folder used before was moved to " + quoted(movedTo) +
                               " while TARQ was open"))
        << note->toStdString();
    EXPECT_EQ(tarq::test::pastedDataFolder(note->toStdString()), movedTo.string()) << note->toStdString();
    used.markMoved(gone, std::nullopt);
    EXPECT_TRUE(missingFolderNote(used, gone)->contains("where it is now could not be told"));
    used.markMoved(gone, movedTo);

    // The window that starts there says it, then keeps the new folder as used.
    OpenWindow open(gone, record, note);
    ASSERT_TRUE(eventually([&] { return open.boot.state() == AppBoot::State::ready; }));
    EXPECT_EQ(open.banner(), *note);
    EXPECT_TRUE(eventually([&] { return UsedDataFolders(record).find(gone) == UsedDataFolders::Entry{}; }));
    EXPECT_FALSE(missingFolderNote(UsedDataFolders(record), gone));
}

} // namespace
} // namespace tarq::app
