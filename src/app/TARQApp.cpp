#include "app/TARQApp.h"

#include "app/AppBoot.h"
#include "app/AppIcon.h"
#include "app/BackgroundAgent.h"
#include "app/LaunchOptions.h"
#include "app/MainWindow.h"
#include "app/MenuBarExtra.h"
#include "app/QuitGuard.h"
#include "app/SelfShot.h"
#include "app/SingleInstance.h"

#include "platform/HelperFiles.h"

#include "ui/AppModel.h"
#include "ui/AppStyle.h"
#include "ui/PopupAccessibility.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QSessionManager>

#include <fmt/format.h>

#include <cstdlib>

namespace tarq::app {

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Said before anything of the folder is opened, so nothing is lost; in
// screenshot mode the message is the picture.
int sayHeldElsewhere(const LaunchOptions& launch, const std::string& message) {
    fmt::print(stderr, "{}\n", message);
    QMessageBox box(QMessageBox::Information, QStringLiteral("TARQ OS Automation"),
                    QStringLiteral("TARQ is already open on this data folder"), QMessageBox::Close);
    box.setObjectName("instance.heldElsewhere");
    box.setInformativeText(QString::fromStdString(message));
    box.button(QMessageBox::Close)->setAccessibleName(QStringLiteral("Close"));
    if (!launch.string("TARQShot")) {
        box.exec();
        return 1;
    }
    box.show();
    SelfShot::runIfRequested(launch, [](int status) { QCoreApplication::exit(status == 0 ? 1 : status); });
    return QApplication::exec();
}

} // namespace

bool hasDisplay() {
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM");
}

std::string noDisplayMessage(const std::string& program) {
    return fmt::format(
        "TARQ needs a desktop session to open its window: neither DISPLAY nor WAYLAND_DISPLAY is "
        "set.\n"
        "To keep saved automations running without a window, start the background agent:\n"
        "    {} --background-agent\n"
        "(it works only while {} is on).\n",
        program, BackgroundAgent::kSettingName);
}

int tarqMain(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    // Where this executable finds its helpers and modules: for checking a build
    // or an installation, with neither a display nor a data folder.
    if (arguments.size() == 2 && arguments[1] == "--helper-paths") {
        fmt::print("{}", platform::HelperFiles::report());
        return 0;
    }
    if (requestsBackgroundAgent(arguments))
        return BackgroundAgent::run(arguments);
    return runWindowed(argc, argv);
}

int runWindowed(int argc, char** argv) {
    if (!hasDisplay()) {
        fmt::print(stderr, "{}", noDisplayMessage(argc > 0 ? argv[0] : "tarq"));
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setStyle(new ui::AppStyle);
    ui::listPopupsInAccessibilityTree();
    QApplication::setApplicationName("TARQ OS Automation");
    QApplication::setDesktopFileName("tarq");
    const std::vector<std::string> arguments(argv, argv + argc);
    const LaunchOptions launch = LaunchOptions::fromCommandLine(arguments, LaunchOptions::defaultSettingsFile());

    const std::filesystem::path dataFolder = chosenDataFolder(launch);
    auto claim = SingleInstance::claim(dataFolder);
    switch (claim.outcome) {
    case SingleInstance::Claim::Outcome::raisedOther:
        fmt::print(stderr, "TARQ is already open on this data folder (process {}); its window was brought forward.\n",
                   claim.holder.value_or(0));
        return 0;
    case SingleInstance::Claim::Outcome::heldElsewhere:
        return sayHeldElsewhere(launch, SingleInstance::heldElsewhereMessage(dataFolder, claim.holder));
    case SingleInstance::Claim::Outcome::claimed:
    case SingleInstance::Claim::Outcome::unclaimed:
        break;
    }
    const auto instance = std::move(claim.instance);

    AppBoot boot(launch);
    MainWindow window(boot, SidebarMemory::settingsFile());
    QApplication::setWindowIcon(applicationIcon());
    const auto show = [&boot, &window](const ui::NavigationTarget& target) {
        if (boot.model())
            boot.model()->open(target);
        window.bringForward();
    };
    // Every Quit asks first when unsaved edits would be lost.
    QuitGuard guard(boot, &window, [] { QCoreApplication::quit(); });
    MenuBarExtra extra(boot, show, nullptr, [&guard] { guard.requestQuit(); });
    // Without a status area nothing keeps a closed window reachable, so
    // closing it quits; the panel is then in the Automation menu.
    QApplication::setQuitOnLastWindowClosed(!extra.tray());
    const bool closingQuits = !extra.tray();
    window.setQuitHandling([&guard] { guard.requestQuit(); },
                           [&guard, closingQuits] { return !closingQuits || guard.allowClose(); });
    if (!extra.tray())
        window.addStatusPanelItem([&extra] { extra.showPanel(QCursor::pos()); });
    // The end of the desktop session asks too, where the session lets it.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &guard, [&guard](QSessionManager& session) {
        const bool mayAsk = session.allowsInteraction();
        if (!guard.commitSession(mayAsk))
            session.cancel();
        if (mayAsk)
            session.release();
    });
    if (instance)
        QObject::connect(instance.get(), &SingleInstance::raiseRequested, &window, &MainWindow::bringForward);
    QObject::connect(window.bootView(), &BootView::rootShown, &window, [&launch] {
        SelfShot::runIfRequested(launch, [](int status) { QCoreApplication::exit(status); });
    });

    window.show();
    boot.start();
    return application.exec();
}

} // namespace tarq::app
