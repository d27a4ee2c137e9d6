#include "ui/manage/ManageText.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageConfiguration.h"

#include "ui/Icons.h"

#include "tests/support/RegisteredSecret.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <set>

namespace tarq::ui {
namespace {

TEST(ManageTextTest, DescribesEveryErrorThroughTheRedactor) {
    const test::RegisteredSecret secret("quill-otter-7731-harbour");
    EXPECT_EQ(
        ManageText::describe(std::runtime_error("Login failed for quill-otter-7731-harbour.")),
        "Login failed for «redacted».");
    EXPECT_EQ(ManageText::describe("saving failed: token sk-ant-abcdefghijklmnopqrstuvwxyz0123")
                  .contains("abcdefghijklmnop"),
              false);
    EXPECT_EQ(ManageText::describe(std::make_exception_ptr(
                  std::invalid_argument("Bad value quill-otter-7731-harbour"))),
              "Bad value «redacted»");
    EXPECT_EQ(ManageText::describe(std::make_exception_ptr(42)), "An unexpected error occurred.");
}

TEST(ManageTextTest, ShowsTheSameWordsForEveryCase) {
    EXPECT_EQ(ManageText::sideEffectLabel(SideEffect::external), "Sends outside this computer");
    EXPECT_EQ(ManageText::sideEffectLabel(SideEffect::destructive), "Destructive");
    EXPECT_EQ(ManageText::modeTitle(ExecutionMode::review), "Review");
    EXPECT_EQ(ManageText::modeExplanation(ExecutionMode::quick),
              "One short task. TARQ asks before anything that is not already allowed.");
    EXPECT_EQ(ManageText::permissionTitle(DesktopPermission::screenRecording), "Screen recording");
    for (const auto permission :
         {DesktopPermission::accessibility, DesktopPermission::screenRecording, DesktopPermission::appleEvents,
          DesktopPermission::fullDiskAccess, DesktopPermission::notifications}) {
        const QString purpose = ManageText::permissionPurpose(permission);
        EXPECT_FALSE(purpose.contains("macOS") || purpose.contains("Mac ") ||
                     purpose.contains("Safari"))
            << purpose.toStdString();
    }
    using desktop::PermissionStatus;
    EXPECT_EQ(ManageText::permissionStatus(PermissionStatus::unknown),
              (ManageText::Look{"Cannot be checked here", "minus.circle.fill", Theme::neutral()}));
    EXPECT_EQ(ManageText::permissionStatus(PermissionStatus::denied).color, Theme::danger());

    using Kind = AuditEntry::Kind;
    std::set<QString> labels;
    for (int kind = 0; kind <= static_cast<int>(Kind::policyViolation); ++kind) {
        const auto look = ManageText::auditKind(static_cast<Kind>(kind));
        labels.insert(look.label);
        EXPECT_TRUE(Icons::isMapped(look.symbol)) << look.symbol;
    }
    EXPECT_EQ(labels.size(), 14u) << "every kind has a label of its own";
    const auto installed = ManageText::auditKind(Kind::skillInstalled);
    const auto removed = ManageText::auditKind(Kind::skillRemoved);
    EXPECT_EQ(installed.symbol, removed.symbol);
    EXPECT_NE(installed.label, removed.label);
    EXPECT_NE(installed.color, removed.color);
    const auto denied = ManageText::auditKind(Kind::toolDenied);
    const auto refused = ManageText::auditKind(Kind::approvalDenied);
    EXPECT_EQ(refused.label, "Refused");
    EXPECT_NE(denied.symbol, refused.symbol);
    EXPECT_NE(denied.color, refused.color);
    for (const auto status : {PermissionStatus::granted, PermissionStatus::denied,
                              PermissionStatus::notDetermined, PermissionStatus::unknown})
        EXPECT_TRUE(Icons::isMapped(ManageText::permissionStatus(status).symbol));
}

// A decimal-comma locale for the scope, in Qt and in the C library.
struct DecimalCommaLocale {
    DecimalCommaLocale() {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
            if (std::setlocale(LC_NUMERIC, name))
                break;
        }
    }
    ~DecimalCommaLocale() {
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_NUMERIC, "C");
    }
};

TEST(ManageTextTest, PricesAlwaysUseADecimalPoint) {
    const DecimalCommaLocale comma;
    ModelInfo model;
    model.inputPricePerMTok = 3;
    model.outputPricePerMTok = 15;
    EXPECT_EQ(ManageText::price(model), "$3.00 / $15.00 per M");
    model.inputPricePerMTok = 0.25;
    model.outputPricePerMTok = 1234.5;
    EXPECT_EQ(ManageText::price(model), "$0.25 / $1234.50 per M");
    model.outputPricePerMTok.reset();
    EXPECT_EQ(ManageText::price(model), "price unknown");
    model.outputPricePerMTok = 1;
    model.inputPricePerMTok.reset();
    EXPECT_EQ(ManageText::price(model), "price unknown");
}

TEST(ManageTextTest, TheReleasePageIsEmptyUntilConfigured) {
    EXPECT_EQ(ManageConfiguration::releasesURL(), "");
    ManageConfiguration::setReleasesURL("https://example.org/releases");
    EXPECT_EQ(ManageConfiguration::releasesURL(), "https://example.org/releases");
    ManageConfiguration::setReleasesURL({});
}

TEST(FilePanelsTest, ScriptedPanelsAnswerInOrderAndACancelGivesNothing) {
    ScriptedFilePanels panels;
    panels.answer(std::filesystem::path("/home/ada/work"));
    panels.answer(std::monostate{});
    panels.answer(
        platform::DesktopEntry{"org.gnome.Calculator", "/usr/share/applications/x.desktop"});
    EXPECT_EQ(panels.chooseFolder("Choose the default workspace", std::nullopt),
              std::filesystem::path("/home/ada/work"));
    EXPECT_EQ(panels.chooseFile("Import a bundle", {"Bundles (*.tarqbundle)"}), std::nullopt);
    EXPECT_EQ(panels.chooseApplication()->id, "org.gnome.Calculator");
    EXPECT_EQ(panels.chooseFolder("Again", std::filesystem::path("/tmp")), std::nullopt)
        << "no answer left: a cancel";
    ASSERT_EQ(panels.questions().size(), 4u);
    EXPECT_EQ(panels.questions()[1].nameFilters, QStringList{"Bundles (*.tarqbundle)"});
    EXPECT_EQ(panels.questions()[3].startingAt, std::filesystem::path("/tmp"));
}

std::string entry(const std::string& name, const std::string& extra = {}) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n" + extra;
}

TEST(FilePanelsTest, ApplicationsAreTheMenuEntriesOnceEachByName) {
    const test::TempDir temp;
    const tarq::test::ScopedVariable home("HOME", temp.path().string());
    const tarq::test::ScopedVariable data("XDG_DATA_HOME", (temp / "user").string());
    const tarq::test::ScopedVariable dirs("XDG_DATA_DIRS", (temp / "system").string());
    temp.write("user/applications/org.example.Editor.desktop", entry("Editor"));
    temp.write("system/applications/org.example.Editor.desktop", entry("Old Editor"));
    temp.write("system/applications/calc.desktop", entry("Calculator"));
    temp.write("system/applications/kde/konsole.desktop", entry("Konsole"));
    temp.write("system/applications/handler.desktop", entry("Handler", "NoDisplay=true\n"));
    temp.write("user/applications/gone.desktop", entry("Gone", "Hidden=true\n"));
    temp.write("system/applications/gone.desktop", entry("Gone"));
    temp.write("system/applications/link.desktop",
               "[Desktop Entry]\nType=Link\nName=Link\nURL=x\n");

    const std::set<std::string> ours{
        "org.example.Editor", "calc", "kde-konsole", "handler", "gone", "link"};
    std::vector<std::string> listed;
    for (const auto& application : FilePanels::applications()) {
        if (ours.contains(application.id))
            listed.push_back(application.id + "=" + application.name);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"calc=Calculator", "org.example.Editor=Editor",
                                                "kde-konsole=Konsole"}));
}

// Answers the next modal file dialog with `act` once it is up.
void whenTheDialogOpens(const std::function<void(QFileDialog&)>& act) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start(10);
}

TEST(FilePanelsTest, DialogPanelsAreQtsOwnAndACancelChoosesNothing) {
    const test::TempDir temp;
    DialogFilePanels panels;
    QString shownDirectory;
    bool native = true;
    whenTheDialogOpens([&](QFileDialog& dialog) {
        shownDirectory = dialog.directory().absolutePath();
        native = !dialog.testOption(QFileDialog::DontUseNativeDialog);
        dialog.reject();
    });
    EXPECT_EQ(panels.chooseFolder("Choose the default workspace", temp.path()), std::nullopt);
    EXPECT_EQ(shownDirectory.toStdString(), temp.path().string());
    EXPECT_FALSE(native);

    temp.write("bundle.tarqbundle", "{}");
    whenTheDialogOpens([&](QFileDialog& dialog) {
        dialog.setDirectory(QString::fromStdString(temp.path().string()));
        dialog.selectFile(QString::fromStdString((temp / "bundle.tarqbundle").string()));
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    EXPECT_EQ(panels.chooseFile("Import a bundle", {"Bundles (*.tarqbundle)"}),
              temp / "bundle.tarqbundle");
}

// A window started from a service or a script works in "/": no dialog
// proposes it. One opens at home until a dialog chooses somewhere, then there.
TEST(FilePanelsTest, DialogsOpenAtTheLastFolderUsedElseHomeNeverTheWorkingFolder) {
    const test::TempDir temp;
    std::filesystem::create_directories(temp / "home");
    std::filesystem::create_directories(temp / "work");
    std::filesystem::create_directories(temp / "backups");
    const tarq::test::ScopedVariable home("HOME", (temp / "home").string());
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(temp / "work");
    DialogFilePanels panels;
    QString shownDirectory;
    const auto cancel = [&](QFileDialog& dialog) {
        shownDirectory = dialog.directory().absolutePath();
        dialog.reject();
    };
    whenTheDialogOpens(cancel);
    EXPECT_EQ(panels.chooseSaveFile("Choose where to write the database backup",
                                    "tarq-backup.sqlite", {}),
              std::nullopt);
    EXPECT_EQ(shownDirectory.toStdString(), (temp / "home").string()) << "save";
    whenTheDialogOpens(cancel);
    EXPECT_EQ(panels.chooseFile("Choose a TARQ export file", {}), std::nullopt);
    EXPECT_EQ(shownDirectory.toStdString(), (temp / "home").string()) << "open";

    // A name typed alone goes to the folder shown, which the next dialogs open at.
    whenTheDialogOpens([&](QFileDialog& dialog) {
        dialog.setDirectory(QString::fromStdString((temp / "backups").string()));
        dialog.selectFile("tarq-backup.sqlite");
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    EXPECT_EQ(panels.chooseSaveFile("Choose where to write the database backup",
                                    "tarq-backup.sqlite", {}),
              temp / "backups" / "tarq-backup.sqlite");
    for (const bool folder : {false, true}) {
        whenTheDialogOpens(cancel);
        if (folder)
            panels.chooseFolder("Choose the default workspace", std::nullopt);
        else
            panels.chooseFile("Choose a TARQ export file", {});
        EXPECT_EQ(shownDirectory.toStdString(), (temp / "backups").string()) << folder;
    }
    std::filesystem::current_path(before);
}

} // namespace
} // namespace tarq::ui
