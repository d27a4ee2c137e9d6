#include "app/BackgroundAgentRegistration.h"

#include "app/BackgroundAgentProcess.h"
#include "app/RootView.h"
#include "app/ShellServices.h"
#include "app/tests/StartedApp.h"

#include "features/settings/GeneralPane.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/PlaceRequests.h"

#include "services/RunManager.h"
#include "services/TARQServices.h"
#include "services/WorkflowScheduling.h"
#include "services/WorkflowService.h"

#include "persistence/TARQStore.h"

#include "scheduler/ScheduleTypes.h"

#include "platform/ProcessIdentity.h"
#include "platform/ProcessTable.h"

#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tarq::app {
namespace {

using namespace std::chrono_literals;

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LoginItemTest : public ::testing::Test {
protected:
    test::TempDir folder;
    // A program of our own in a folder whose name needs quoting.
    std::filesystem::path program = [this] {
        const auto path = folder.write("my apps/tarq$1", "#!/bin/sh\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }();
    std::shared_ptr<BackgroundAgentRegistration> registration = BackgroundAgentRegistration::make(
        platform::AutostartEntry(BackgroundAgentRegistration::kEntryName, "TARQ background agent", program,
                                 {"--background-agent"}, folder / "autostart"));
    std::filesystem::path file() const { return folder / "autostart" / "tarqapp.automation.agent.desktop"; }
};

TEST_F(LoginItemTest, RegisteringWritesAnAutostartEntryForTheAgent) {
    EXPECT_EQ(registration->statusText(), "Not registered: schedules run only while the app is open.");
    registration->setEnabled(true);
    const std::string entry = contents(file());
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=\"" + (folder / "my apps/tarq\\\\$1").string() + "\" \"--background-agent\"\n"),
              std::string::npos)
        << entry;
    EXPECT_EQ(registration->statusText(), "Registered: schedules run when the app is closed.");

    // Registered already: a second call leaves the entry as it is.
    std::ofstream(file(), std::ios::app) << "X-Mark=kept\n";
    registration->setEnabled(true);
    EXPECT_NE(contents(file()).find("X-Mark=kept"), std::string::npos);

    registration->setEnabled(false);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(registration->statusText(), "Not registered: schedules run only while the app is open.");
    registration->setEnabled(false); // never registered: nothing, no error
}

TEST_F(LoginItemTest, AnEntrySwitchedOffInTheDesktopWaitsForApproval) {
    registration->setEnabled(true);
    std::ofstream(file(), std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(registration->statusText(), "Waiting for approval in the desktop's startup applications settings.");
    registration->setEnabled(true);
    EXPECT_EQ(registration->statusText(), "Registered: schedules run when the app is closed.") << "on again";

    std::ofstream(file(), std::ios::app) << "X-GNOME-Autostart-enabled=false\n";
    registration->setEnabled(false);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(LoginItemTest, AnEntryOfAnotherProgramIsNotOurs) {
    std::filesystem::create_directories(folder / "autostart");
    std::ofstream(file()) << "[Desktop Entry]\nType=Application\nExec=/old/build/tarq --background-agent\n";
    EXPECT_EQ(registration->statusText(), "Not registered: schedules run only while the app is open.");
    registration->setEnabled(true);
    EXPECT_EQ(registration->statusText(), "Registered: schedules run when the app is closed.");
}

TEST_F(LoginItemTest, WithoutAKnownProgramItIsUnavailable) {
    auto unknown = BackgroundAgentRegistration::make(platform::AutostartEntry(
        BackgroundAgentRegistration::kEntryName, "TARQ background agent", std::nullopt, {}, folder / "autostart"));
    EXPECT_EQ(unknown->statusText(), "Unavailable: this program cannot be found to start at login.");
    EXPECT_NO_THROW(unknown->setEnabled(false));
    EXPECT_THROW(unknown->setEnabled(true), platform::AutostartError);
}

TEST_F(LoginItemTest, AControlOutlivingItsRegistrationDoesNothing) {
    BackgroundAgentControl control = registration->control();
    EXPECT_EQ(control.status(), "Not registered: schedules run only while the app is open.");
    control.setEnabled(true);
    EXPECT_TRUE(std::filesystem::exists(file()));
    registration.reset();
    EXPECT_EQ(control.status(), "");
    EXPECT_NO_THROW(control.setEnabled(false));
    EXPECT_TRUE(std::filesystem::exists(file()));
}

// A lock the file system refuses (here one on a byte no file has) is neither
// held nor free: the status says the folder cannot tell, not "running".
TEST_F(LoginItemTest, AFolderWhoseFileSystemRefusesLocksCannotSayWhetherTheAgentRuns) {
    const auto data = folder / "data";
    std::filesystem::create_directories(data);
    auto served = BackgroundAgentRegistration::make(registration->entry(), data);
    const auto lock = BackgroundAgentProcess::lockFile(data);
    platform::FileLock refused(lock, -1);
    const auto unknown = BackgroundAgentProcess::whetherHeld(refused);
    EXPECT_FALSE(unknown.has_value());
    EXPECT_TRUE(refused.error()) << "the refusal is the file system's";
    EXPECT_EQ(served->statusText(unknown),
              "Not registered, and this folder's file system cannot say whether "
              "the background agent is running.");
    served->entry().registerEntry();
    EXPECT_EQ(served->statusText(unknown), "Registered, but this folder's file system cannot say "
                                           "whether the background agent is running.");

    // Where locks are kept, the probe still tells free from held.
    EXPECT_EQ(served->statusText(),
              "Registered, not running: schedules run only while the app is open until "
              "the agent starts at your next login.");
    const auto claimed = BackgroundAgentProcess::claim(data);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(BackgroundAgentProcess::whetherServing(data), std::optional<bool>(true));
    EXPECT_EQ(served->statusText(),
              "Registered and running: schedules run when the app is closed.");
}

// The agent the login starts serves the window's data folder, named whole.
TEST(LoginItemDefaultTest, StartsThisExecutableAsTheAgentOfTheDataFolder) {
    const auto registration = BackgroundAgentRegistration::make(std::filesystem::path("data"));
    EXPECT_EQ(registration->entry().file().filename(), "tarqapp.automation.agent.desktop");
    EXPECT_NE(registration->entry().execLine().find(
                  "\"--background-agent\" \"-TARQDataDir\" \"" +
                  (std::filesystem::current_path() / "data").string() + "\""),
              std::string::npos)
        << registration->entry().execLine();
}

// A file of /proc/<pid>, its NULs as they are.
std::string procFile(pid_t pid, const char* name) {
    return contents(std::filesystem::path("/proc") / std::to_string(pid) / name);
}

// Every process of ours started as the agent of `data`, whatever state its start is in.
std::vector<pid_t> agentsOf(const std::filesystem::path& data) {
    std::vector<pid_t> found;
    const std::string variable = "TARQ_DATA_DIR=" + data.string() + '\0';
    for (const auto& process : platform::listProcesses())
        if (procFile(process.pid, "cmdline").find(std::string("--background-agent\0")) !=
                std::string::npos &&
            ('\0' + procFile(process.pid, "environ")).find('\0' + variable) != std::string::npos)
            found.push_back(process.pid);
    return found;
}

// The window of one start over the data folder, with the shell's switch of
// the background agent as the boot hands it, on Settings › General.
struct AgentWindow {
    explicit AgentWindow(const std::shared_ptr<BackgroundAgentRegistration>& registration,
                         const std::filesystem::path& data) {
        shell = bootServices(services::TARQPaths{data}, BootOptions{.interactive = true});
        model = shell->makeModel();
        QSignalSpy started(model.get(), &ui::AppModel::started);
        model->start();
        EXPECT_TRUE(started.count() > 0 || started.wait(30000));
        root = std::make_unique<RootView>(
            *model, shell.get(), registration->control(storeAgentSetting(*shell->container())),
            SidebarMemory{});
        root->resize(1280, 800);
        root->show();
        ui::PlaceRequests::openSettings(*model, {"general"});
        EXPECT_TRUE(tarq::test::eventually([&] { return pane() && toggle() && status(); }, 30s));
    }
    ~AgentWindow() {
        root.reset();
        ui::backgroundPool().waitForDone();
        model.reset();
        shell.reset();
    }
    features::settings::GeneralPane* pane() const {
        return root->screen()->findChild<features::settings::GeneralPane*>();
    }
    QAbstractButton* toggle() const {
        return root->screen()->findChild<QAbstractButton*>("settings.backgroundAgent");
    }
    QLabel* status() const {
        return root->screen()->findChild<QLabel*>("settings.backgroundAgent.status");
    }
    // The agent's card in view, light and dark, at 1280 × 800 and at the smallest window.
    void shoot(const std::string& stem) {
        for (const QSize size : {QSize(1280, 800), QSize(980, 620)}) {
            root->resize(size);
            fixtures::settle();
            for (QWidget* at = status()->parentWidget(); at; at = at->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(at))
                    area->ensureWidgetVisible(status(), 0, 24);
            fixtures::settle();
            fixtures::shootLive(*root, fmt::format("{}-{}x{}", stem, size.width(), size.height()));
        }
    }
    // Clicks the switch and waits until the pane is done with it.
    void click() {
        toggle()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !pane()->isAgentBusy(); }, 240000));
        EXPECT_EQ(pane()->agentError(), std::nullopt) << pane()->agentError()->toStdString();
    }

    std::unique_ptr<ShellServices> shell;
    std::unique_ptr<ui::AppModel> model;
    std::unique_ptr<RootView> root;
};

// The switch acts as a service manager does for a registered agent: the
// agent starts at once, in a session of its own, so a schedule fires once the
// window has closed; switching off stops it. Nothing of the person's own
// autostart folder is touched.
TEST(BackgroundAgentSwitchTest,
     SwitchedOnTheAgentRunsSchedulesWithTheWindowClosedUntilSwitchedOff) {
    tarq::test::TempDir folder;
    const auto data = std::filesystem::weakly_canonical(folder / "data");
    // However the test ends, no agent of its data folder outlives it.
    struct Reaper {
        std::filesystem::path data;
        ~Reaper() {
            for (const pid_t agent : agentsOf(data))
                ::kill(agent, SIGKILL);
        }
    } reaper{data};
    const auto registration = BackgroundAgentRegistration::make(
        platform::AutostartEntry(BackgroundAgentRegistration::kEntryName, "TARQ background agent",
                                 std::filesystem::path(TARQ_EXECUTABLE), {"--background-agent"},
                                 folder / "autostart"),
        data);
    const auto entry = folder / "autostart" / "tarqapp.automation.agent.desktop";

    pid_t agent = 0;
    {
        AgentWindow window(registration, data);
        auto& container = *window.shell->container();
        container.workflows().save(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: tick, name: Tick}
spec:
  steps:
    - {id: first, set: {x: 1}}
    - {id: second, needs: [first], set: {y: 2}}
)",
                                   workflow::WorkflowFormat::yaml);
        scheduler::Schedule schedule;
        schedule.id = "every-two-seconds";
        schedule.workflowID = "tick";
        schedule.name = "Tick";
        schedule.trigger = scheduler::TriggerCases::Interval{2};
        schedule.enabled = true;
        schedule.createdAt = Date::now();
        container.scheduling().saveSchedule(schedule);

        EXPECT_EQ(window.status()->text().toStdString(),
                  "Not registered: schedules run only while the app is open.");
        window.click();
        EXPECT_TRUE(window.toggle()->isChecked());
        EXPECT_TRUE(std::filesystem::exists(entry));
        ASSERT_TRUE(BackgroundAgentProcess::isServing(data));
        EXPECT_EQ(window.status()->text().toStdString(),
                  "Registered and running: schedules run when the app is closed.");
        const auto serving = BackgroundAgentProcess::servingProcess(data);
        ASSERT_TRUE(serving);
        agent = *serving;
        EXPECT_EQ(agentsOf(data), std::vector<pid_t>{agent});
        EXPECT_NE(procFile(agent, "cmdline")
                      .find(std::string(TARQ_EXECUTABLE) + '\0' + "--background-agent"),
                  std::string::npos);
        EXPECT_NE(::getsid(agent), ::getsid(0)) << "a session of its own";
        EXPECT_NE(platform::lookUpProcess(agent)->parent, ::getpid()) << "adopted, not our child";
        window.shoot("settings-general-agent-running");
    }

    // The window has closed: the agent runs the schedule on its own. A run
    // that started while the window was open proves nothing of that.
    const Date closed = Date::now();
    persistence::TARQStore store(data / "tarq.sqlite");
    const auto ticked = [&] {
        for (const auto& run : store.runs(50, 0, RunStatus::succeeded))
            if (run.workflowID == std::optional<std::string>("tick") && run.startedAt &&
                *run.startedAt > closed)
                return true;
        return false;
    };
    EXPECT_TRUE(tarq::test::eventually(ticked, 240s))
        << contents(BackgroundAgentProcess::logFile(data));
    EXPECT_FALSE(platform::processHasEnded(agent));

    {
        AgentWindow window(registration, data);
        EXPECT_TRUE(window.toggle()->isChecked());
        window.click();
        EXPECT_FALSE(window.toggle()->isChecked());
        EXPECT_EQ(window.status()->text().toStdString(),
                  "Not registered: schedules run only while the app is open.");
    }
    EXPECT_TRUE(platform::processHasEnded(agent));
    EXPECT_FALSE(BackgroundAgentProcess::isServing(data));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(agentsOf(data).empty());
}

} // namespace
} // namespace tarq::app
