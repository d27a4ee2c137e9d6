#include "app/TARQApp.h"

#include "app/AppBoot.h"
#include "app/AppIcon.h"
#include "app/BackgroundAgent.h"
#include "app/DisplayLoss.h"
#include "app/CommandLineHelp.h"
#include "app/LaunchOptions.h"
#include "app/MainWindow.h"
#include "app/MenuBarExtra.h"
#include "app/QuitGuard.h"
#include "app/SelfShot.h"
#include "app/SingleInstance.h"
#include "app/UsedDataFolders.h"
#include "ui/drafts/UnsavedWork.h"

#include "platform/HelperFiles.h"
#include "platform/StartedProgram.h"
#include "platform/StopSignals.h"

#include "core/ShellQuote.h"

#include "ui/AccessibilityCallLog.h"
#include "ui/AppModel.h"
#include "ui/AppStyle.h"
#include "ui/PopupAccessibility.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>

namespace tarq::app {

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// How long a start waits for the holding window's answer before it says
// that it waits; a window that runs answers well within it.
constexpr std::chrono::milliseconds kAnswerAtOnce{1000};

enum class Waited { answered, closed, released };

// Said before anything of the folder is opened, so nothing is lost; in
// screenshot mode the message is the picture. With `wait`, the message stays
// until the holding window answers or lets the folder go.
Waited sayHeld(const LaunchOptions& launch, const QString& title, const std::string& message,
               HolderWait* wait = nullptr) {
    fmt::print(stderr, "{}\n", message);
    QMessageBox box(QMessageBox::Information, QStringLiteral("TARQ OS Automation"), title,
                    QMessageBox::Close);
    box.setObjectName("instance.heldElsewhere");
    box.setInformativeText(QString::fromStdString(message));
    box.button(QMessageBox::Close)->setAccessibleName(QStringLiteral("Close"));
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop,
                     [&loop] { loop.exit(int(Waited::closed)); });
    if (wait) {
        QObject::connect(wait, &HolderWait::answered, &loop,
                         [&loop] { loop.exit(int(Waited::answered)); });
        QObject::connect(wait, &HolderWait::released, &loop,
                         [&loop] { loop.exit(int(Waited::released)); });
    }
    box.show();
    if (launch.string("TARQShot")) {
        SelfShot::runIfRequested(
            launch, [](int status) { QCoreApplication::exit(status == 0 ? 1 : status); });
        return QApplication::exec() == 0 ? Waited::answered : Waited::closed;
    }
    return static_cast<Waited>(loop.exec());
}

// The folder for this window, waiting for the one that holds it to come
// forward: nothing when this start is to end with `exitCode`.
std::optional<SingleInstance::Claim>
claimFolder(const LaunchOptions& launch, const std::filesystem::path& dataFolder, int& exitCode) {
    auto claim = SingleInstance::claim(dataFolder, platform::privateRuntimeFolder(), kAnswerAtOnce);
    while (true) {
        switch (claim.outcome) {
        case SingleInstance::Claim::Outcome::raisedOther:
            fmt::print(stderr,
                       "TARQ is already open on this data folder (process {}); its window was "
                       "brought forward.\n",
                       claim.holder.value_or(0));
            exitCode = 0;
            return std::nullopt;
        case SingleInstance::Claim::Outcome::noLocks:
            sayHeld(launch, QStringLiteral("TARQ cannot open this data folder"),
                    SingleInstance::noLocksMessage(dataFolder, claim.lockError));
            exitCode = 1;
            return std::nullopt;
        case SingleInstance::Claim::Outcome::heldElsewhere: {
            HolderWait wait(dataFolder);
            const Waited waited =
                sayHeld(launch, QStringLiteral("TARQ is already open on this data folder"),
                        SingleInstance::waitingMessage(dataFolder, claim.holder), &wait);
            if (waited != Waited::released) {
                exitCode = waited == Waited::answered ? 0 : 1;
                return std::nullopt;
            }
            claim =
                SingleInstance::claim(dataFolder, platform::privateRuntimeFolder(), kAnswerAtOnce);
            continue;
        }
        case SingleInstance::Claim::Outcome::claimed:
        case SingleInstance::Claim::Outcome::unclaimed:
            return claim;
        }
    }
}

// Said when a first request to end comes while a Quit ends the application.
constexpr const char* kEndedWhileQuitting =
    "TARQ OS Automation was asked to end while it quit, and ended at once.\n";

// Said when a further request to end cuts the end short.
std::string endedAtOnceWords(const QStringList& notKept) {
    if (notKept.isEmpty())
        return "TARQ OS Automation was asked again to end, and ended at once.\n";
    return fmt::format("TARQ OS Automation was asked again to end, and ended at once: {} had not "
                       "been kept as drafts.\n",
                       ui::spokenList(notKept).toStdString());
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
        shellWord(program), BackgroundAgent::kSettingName);
}

int tarqMain(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    // Answered anywhere: before anything needs a display or a data folder.
    switch (informationRequest(arguments)) {
    case InformationRequest::help:
        fmt::print("{}", usageText(arguments));
        return 0;
    case InformationRequest::version:
        fmt::print("{}", versionText());
        return 0;
    case InformationRequest::none:
        break;
    }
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
        fmt::print(stderr, "{}", noDisplayMessage(platform::startedProgram()));
        return 1;
    }
    QApplication application(argc, argv);
    endAtOnceWhenTheDisplayGoes();
    QApplication::setStyle(new ui::AppStyle);
    ui::listPopupsInAccessibilityTree();
    ui::logSlowAccessibilityCalls();
    QApplication::setApplicationName("TARQ OS Automation");
    QApplication::setDesktopFileName("tarq");
    const std::vector<std::string> arguments(argv, argv + argc);
    const LaunchOptions launch = LaunchOptions::fromCommandLine(arguments, LaunchOptions::defaultSettingsFile());

    const std::filesystem::path dataFolder = chosenDataFolder(launch);
    // Read before anything makes the folder: a path that held a used one is
    // not shown as a first start.
    const UsedDataFolders usedFolders = UsedDataFolders::inStateFolder();
    const auto missingNote = missingFolderNote(usedFolders, dataFolder);
    if (missingNote)
        fmt::print(stderr, "{}\n", missingNote->toStdString());
    int exitCode = 0;
    auto claim = claimFolder(launch, dataFolder, exitCode);
    if (!claim)
        return exitCode;
    std::unique_ptr<SingleInstance> instance = std::move(claim->instance);

    AppBoot boot(launch);
    boot.keepFolderRecord(usedFolders, missingNote);
    MainWindow window(boot, SidebarMemory::settingsFile());
    const auto listen = [&instance, &window] {
        if (instance)
            QObject::connect(instance.get(), &SingleInstance::raiseRequested, &window,
                             &MainWindow::bringForward);
    };
    // A start that could not make the folder's lock (a read-only disk) claims
    // it before each later boot, so that Try again never opens a second
    // window on one folder.
    boot.setBeforeBoot([&instance, &listen, dataFolder]() -> std::optional<AppBoot::Failure> {
        const bool had = instance != nullptr;
        std::string refusal;
        const auto outcome = SingleInstance::claimBeforeBoot(instance, dataFolder, refusal);
        if (!had && instance)
            listen();
        // Another window took the folder meanwhile and has come forward: this one goes.
        if (outcome == SingleInstance::Claim::Outcome::raisedOther)
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        if (refusal.empty())
            return std::nullopt;
        return AppBoot::Failure{QString::fromStdString(refusal), {}, true};
    });
    const auto show = [&boot, &window](const ui::NavigationTarget& target) {
        if (boot.model())
            boot.model()->open(target);
        window.bringForward();
    };
    // Every Quit asks first when unsaved edits would be lost.
    QuitGuard guard(boot, &window, [] { QCoreApplication::quit(); });
    // A signal asking the process to end is a Quit that cannot ask. A second
    // one while that end is within its bound (a logout's SIGHUP after its
    // SIGTERM) asks for the same end; one past the bound, or a third, ends
    // the process at once, saying what was not kept.
    if (const auto pipe = platform::stopSignalPipe()) {
        platform::sameEndWithin(guard.sessionSaveWait());
        auto* notifier = new QSocketNotifier(*pipe, QSocketNotifier::Read, &guard);
        QObject::connect(notifier, &QSocketNotifier::activated, &guard, [&guard, pipe = *pipe] {
            while (const auto signal = platform::readStopSignal(pipe)) {
                if (guard.isQuitting())
                    platform::endNow(*signal, kEndedWhileQuitting);
                // Before it is said: the end may be cut short as soon as it is.
                platform::endAtOnceOnStopSignal(endedAtOnceWords(guard.unsavedNames()));
                fmt::print(stderr,
                           "TARQ OS Automation was asked to end (signal {}): keeping what is "
                           "unsaved as drafts for the next start.\n",
                           *signal);
                // A display lost meanwhile (a logout that ends the X server too) does not cut it short.
                finishEndWhenTheDisplayGoes([&guard] { return guard.finishEndWithoutDisplay(); });
                const QStringList notKept = guard.endWithoutAsking();
                if (!notKept.isEmpty()) {
                    // It gave up waiting: a repeat now is one that will not wait.
                    platform::endRanPastItsBound();
                    fmt::print(stderr,
                               "TARQ OS Automation could not keep {} as drafts for the next start: "
                               "the data folder or the keyring did not answer in time.\n",
                               ui::spokenList(notKept).toStdString());
                }
                platform::endAtOnceOnStopSignal(endedAtOnceWords(notKept));
            }
        });
    }
    const auto requestQuit = [&guard] { guard.requestQuit(); };
    MenuBarExtra extra(boot, show, nullptr, requestQuit);
    // Without a status area nothing keeps a closed window reachable, so
    // closing it quits; the panel is then in the Automation menu.
    QApplication::setQuitOnLastWindowClosed(!extra.tray());
    const bool closingQuits = !extra.tray();
    window.setQuitHandling(requestQuit,
                           [&guard, closingQuits] { return !closingQuits || guard.allowClose(); });
    if (!extra.tray())
        window.addStatusPanelItem([&extra] { extra.showPanel(QCursor::pos()); });
    // The end of the desktop session asks too, where the session lets it.
    guard.followSessionEnd(application);
    listen();
    QObject::connect(window.bootView(), &BootView::rootShown, &window, [&launch] {
        SelfShot::runIfRequested(launch, [](int status) { QCoreApplication::exit(status); });
    });

    window.show();
    boot.start();
    // Drawing the icon's sizes takes a few milliseconds: done once the
    // window is on its way, while the services boot on a worker, rather than
    // before the first paint.
    QTimer::singleShot(0, &window, [] { QApplication::setWindowIcon(applicationIcon()); });
    const int status = application.exec();
    finishEndWhenTheDisplayGoes({});
    // No loop reads the signals' pipe any more while the end finishes its writes;
    // a signal's end set its own words.
    if (!platform::stopSignalsEndAtOnce())
        platform::endAtOnceOnStopSignal(kEndedWhileQuitting);
    return status;
}

} // namespace tarq::app
