// What a start that meets a damaged database or a data folder it cannot
// write says, in our words, and what it lets the person do about it.
#include "app/AppBoot.h"
#include "app/BootView.h"
#include "app/MainWindow.h"
#include "app/tests/StartedApp.h"

#include "ui/AppModel.h"
#include "ui/Background.h"

#include "services/StoreRecovery.h"

#include "persistence/Database.h"
#include "persistence/tests/DamagedFile.h"

#include "platform/Notifications.h"

#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace tarq::app {
namespace {

using fixtures::eventually;

QString textOf(QWidget* within, const char* name) {
    auto* label = within ? within->findChild<QLabel*>(name) : nullptr;
    return label ? label->text() : QString();
}

QDialog* shownNamed(const char* name) { return fixtures::shownDialog(name); }

// A damaged tarq.sqlite is set aside and a new one started; the message says
// so with both names and the newest backup (or where else to turn), before
// the first-run wizard, which opens once it is read.
TEST(StartProblemsTest, ADamagedDatabaseIsToldBeforeTheWizard) {
    const struct {
        const char* label;
        bool backup;
        bool elsewhere; // and a newer one that Settings wrote outside the data folder
    } cases[] = {{"with backups", true, false},
                 {"without a backup", false, false},
                 {"backed up elsewhere", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tarq::test::TempDir temp;
        const auto data = temp / "data";
        std::filesystem::create_directories(data / "backups");
        tarq::test::writeDamagedDatabase(data / "tarq.sqlite");
        if (c.backup) {
            // The newer of two copies is named; a file that is no database is not a backup.
            for (const char* name : {"before-import-20260101-090000.sqlite", "before-import-20260102-090000.sqlite"})
                persistence::Database((data / "backups" / name).string(), 1000).exec("CREATE TABLE t(x)");
            std::filesystem::last_write_time(data / "backups" / "before-import-20260101-090000.sqlite",
                                             std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
            temp.write("data/backups/notes.sqlite", "not a database");
        }
        const auto home = temp / "home" / "tarq-backup-2026-01-03.sqlite";
        if (c.elsewhere) {
            std::filesystem::create_directories(home.parent_path());
            persistence::Database(home.string(), 1000).exec("CREATE TABLE t(x)");
            services::recordDatabaseBackup(services::TARQPaths{data}, home);
        }
        AppBoot boot(LaunchOptions(LaunchValues{{"TARQDataDir", data.string()}}), bootServices,
                     std::make_shared<platform::InMemoryNotificationCenter>());
        MainWindow window(boot, SidebarMemory{});
        window.resize(1100, 760);
        window.show();
        boot.start();
        ASSERT_TRUE(eventually([&] { return boot.state() == AppBoot::State::ready; }));
        QDialog* sheet = nullptr;
        ASSERT_TRUE(eventually([&] { return (sheet = shownNamed("recovery.sheet")) != nullptr; }));
        EXPECT_EQ(shownNamed("onboarding"), nullptr) << "the wizard covers the message";
        EXPECT_FALSE(boot.model()->showOnboarding());
        EXPECT_FALSE(boot.model()->banner()) << "said twice";

        const auto setAside = boot.services()->container()->store().quarantinedFile();
        ASSERT_TRUE(setAside);
        EXPECT_EQ(textOf(sheet, "recovery.title"), "The database was damaged");
        EXPECT_EQ(textOf(sheet, "recovery.body").toStdString(),
                  "TARQ's database tarq.sqlite was damaged, so TARQ set it aside as " +
                      setAside->filename().string() +
                      " in the data folder and started a new, empty database. Nothing was deleted: the damaged "
                      "file is kept as it was.");
        const QString backup = textOf(sheet, "recovery.backup");
        if (c.backup) {
            const std::string named =
                c.elsewhere ? home.string()
                            : std::string("backups/before-import-20260102-090000.sqlite");
            EXPECT_TRUE(backup.startsWith(
                QString::fromStdString("The newest database backup is " + named + ", saved ")))
                << backup.toStdString();
            EXPECT_TRUE(backup.endsWith(QString::fromStdString(
                "To go back to it, turn off Background agent in Settings › General if it is on (it "
                "keeps the "
                "database open after the window quits) and quit TARQ; then, in the data folder, "
                "delete "
                "tarq.sqlite-wal and tarq.sqlite-shm if they are there (they belong to the "
                "database in use, and "
                "would be applied to the backup), and put a copy of " +
                named + " in place of tarq.sqlite. Reveal data folder shows the data folder.")))
                << backup.toStdString();
        } else {
            EXPECT_EQ(backup, "There is no database backup in the data folder, nor any that TARQ "
                              "wrote elsewhere. "
                              "Workflows and settings come back from an export with Import… in "
                              "Settings › Storage "
                              "& backup.");
        }
        // SQLite's own words stay behind the disclosure.
        auto* details = sheet->findChild<QLabel*>("recovery.details");
        ASSERT_TRUE(details);
        EXPECT_FALSE(details->isVisible());
        EXPECT_FALSE(textOf(sheet, "recovery.body").contains("integrity"));
        sheet->findChild<QPushButton*>("recovery.detailsToggle")->click();
        EXPECT_TRUE(details->isVisible());
        EXPECT_TRUE(details->text().contains("integrity check failed")) << details->text().toStdString();
        if (c.backup)
            fixtures::shootLive(*sheet, "damaged-store");

        sheet->findChild<QPushButton*>("recovery.continue")->click();
        EXPECT_TRUE(eventually([&] { return shownNamed("onboarding") != nullptr; })) << "the wizard never came";
        EXPECT_EQ(shownNamed("recovery.sheet"), nullptr);
        EXPECT_FALSE(boot.model()->storeRecovery());
        window.close();
        ui::backgroundPool().waitForDone();
    }
}

// A damaged database met on a full disk is set aside before the new one
// cannot be made: the start says so, and once there is room the message
// comes, at every start until it is read, and then no more.
TEST(StartProblemsTest, ADamagedDatabaseSetAsideOnAFullDiskIsToldUntilRead) {
    if (!tarq::test::inPrivateMounts())
        return tarq::test::rerunInPrivateMounts();
    tarq::test::TempDir temp;
    tarq::test::SmallDisk disk(temp / "disk", 16 << 20);
    const auto data = disk.folder() / "data";
    services::TARQPaths{data}.prepare();
    tarq::test::writeDamagedDatabase(data / "tarq.sqlite");
    disk.fill();
    const LaunchOptions launch(
        LaunchValues{{"TARQDataDir", data.string()}, {"TARQSkipOnboarding", true}});
    std::optional<std::filesystem::path> setAside;
    {
        AppBoot boot(launch, bootServices,
                     std::make_shared<platform::InMemoryNotificationCenter>());
        BootView view(boot, SidebarMemory{});
        boot.start();
        ASSERT_TRUE(eventually([&] { return boot.state() != AppBoot::State::starting; }, 60000));
        ASSERT_EQ(boot.state(), AppBoot::State::failed);
        for (const auto& entry : std::filesystem::directory_iterator(data))
            if (entry.path().filename().string().starts_with("tarq.sqlite.corrupt-") &&
                !entry.path().filename().string().ends_with("-wal") &&
                !entry.path().filename().string().ends_with("-shm"))
                setAside = entry.path();
        ASSERT_TRUE(setAside);
        EXPECT_EQ(textOf(view.findChild<QWidget*>("boot.state"), "empty.message").toStdString(),
                  "The disk that holds TARQ's data folder is full. The damaged database "
                  "tarq.sqlite was set aside as " +
                      setAside->filename().string() +
                      "; no new database could be made. Free some space on that disk, then choose "
                      "Try again.");
        disk.space();
        view.findChild<QPushButton*>("boot.retry")->click();
        ASSERT_TRUE(eventually([&] { return boot.state() == AppBoot::State::ready; }, 60000))
            << boot.failure().toStdString();
        ASSERT_TRUE(eventually([&] { return boot.model()->storeRecovery().has_value(); }));
        EXPECT_EQ(boot.model()->storeRecovery()->setAside, *setAside);
    }
    ui::backgroundPool().waitForDone();
    // Told again at the next start, since it was not read; read there, never again.
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "not yet read" : "read");
        AppBoot boot(launch, bootServices,
                     std::make_shared<platform::InMemoryNotificationCenter>());
        MainWindow window(boot, SidebarMemory{});
        window.show();
        boot.start();
        ASSERT_TRUE(eventually([&] { return boot.state() == AppBoot::State::ready; }, 60000));
        if (told) {
            QDialog* sheet = nullptr;
            ASSERT_TRUE(
                eventually([&] { return (sheet = shownNamed("recovery.sheet")) != nullptr; }));
            EXPECT_TRUE(textOf(sheet, "recovery.body")
                            .contains(QString::fromStdString(setAside->filename().string())));
            // The database in place was made before this start: not said to be new and empty.
            EXPECT_EQ(textOf(sheet, "recovery.details"), "It was set aside at an earlier start.");
            EXPECT_FALSE(textOf(sheet, "recovery.body").contains("new, empty"));
            sheet->findChild<QPushButton*>("recovery.continue")->click();
        } else {
            EXPECT_FALSE(boot.model()->storeRecovery());
            EXPECT_EQ(shownNamed("recovery.sheet"), nullptr);
        }
        window.close();
        ui::backgroundPool().waitForDone();
    }
}

// A data folder on a read-only disk: TARQ says that the folder cannot be
// written, with Quit, Reveal data folder and Try again; once the disk is
// writable, Try again starts it.
TEST(StartProblemsTest, AReadOnlyDataFolderIsSaidSoAndTryAgainStartsOnceItIsWritable) {
    if (!tarq::test::inPrivateMounts())
        return tarq::test::rerunInPrivateMounts();
    tarq::test::TempDir temp;
    tarq::test::SmallDisk disk(temp / "disk", 16 << 20);
    const auto data = disk.folder() / "data";
    services::TARQPaths{data}.prepare();
    disk.setReadOnly(true);

    AppBoot boot(LaunchOptions(LaunchValues{{"TARQDataDir", data.string()}, {"TARQSkipOnboarding", true}}),
                 bootServices, std::make_shared<platform::InMemoryNotificationCenter>());
    BootView view(boot, SidebarMemory{});
    view.resize(1000, 640);
    view.show();
    QSignalSpy quit(&view, &BootView::quitRequested);
    // Each boot, the first and every Try again, claims the folder first.
    int claims = 0;
    std::optional<AppBoot::Failure> refusal;
    boot.setBeforeBoot([&] {
        ++claims;
        return refusal;
    });
    boot.start();
    ASSERT_TRUE(eventually([&] { return boot.state() != AppBoot::State::starting; }));
    ASSERT_EQ(boot.state(), AppBoot::State::failed);
    auto* screen = view.findChild<QWidget*>("boot.failed");
    ASSERT_TRUE(screen);
    EXPECT_EQ(textOf(screen->findChild<QWidget*>("boot.state"), "empty.message"),
              "TARQ's data folder cannot be written: its disk is read-only. Nothing was changed. Make that disk "
              "writable, then choose Try again.");
    auto* details = screen->findChild<QLabel*>("boot.details");
    ASSERT_TRUE(details);
    EXPECT_FALSE(details->isVisible());
    EXPECT_TRUE(details->text().contains("Read-only file system")) << details->text().toStdString();
    // The folder it is about, the one chosen rather than the default.
    EXPECT_EQ(screen->findChild<QLabel*>("boot.folder")->text(),
              QString::fromStdString("Data folder: " + data.string()));
    EXPECT_EQ(screen->findChild<QPushButton*>("boot.reveal")->accessibleName(),
              QString::fromStdString("Reveal data folder " + data.string()));
    for (const char* name : {"boot.quit", "boot.reveal", "boot.retry", "boot.detailsToggle"}) {
        auto* button = screen->findChild<QPushButton*>(name);
        ASSERT_TRUE(button) << name;
        EXPECT_TRUE(button->isVisible() && button->isEnabled()) << name;
        EXPECT_FALSE(button->accessibleName().isEmpty() && button->text().isEmpty()) << name;
    }
    ui::test::renderBoth("boot-read-only", {1000, 640}, [&]() -> QWidget* {
        auto* shown = new BootView(boot, {});
        shown->setFixedSize(1000, 640);
        return shown;
    });
    screen->findChild<QPushButton*>("boot.quit")->click();
    EXPECT_EQ(quit.count(), 1);

    // Still read-only: Try again says it again.
    screen->findChild<QPushButton*>("boot.retry")->click();
    ASSERT_TRUE(eventually([&] {
        return boot.state() == AppBoot::State::failed && view.currentWidget() &&
               view.currentWidget()->objectName() == "boot.failed" && view.currentWidget() != screen;
    }));
    disk.setReadOnly(false);
    // Another window holds the folder now: said so, and nothing boots.
    refusal = AppBoot::Failure{"held by another window", {}, true};
    view.currentWidget()->findChild<QPushButton*>("boot.retry")->click();
    ASSERT_TRUE(eventually([&] { return boot.state() == AppBoot::State::failed && claims == 3; }));
    EXPECT_EQ(boot.failure(), "held by another window");
    refusal.reset();
    view.currentWidget()->findChild<QPushButton*>("boot.retry")->click();
    ASSERT_TRUE(eventually([&] { return boot.state() == AppBoot::State::ready; }, 60000))
        << boot.failure().toStdString();
    EXPECT_NE(view.rootView(), nullptr);
    EXPECT_EQ(claims, 4);
}

} // namespace
} // namespace tarq::app
