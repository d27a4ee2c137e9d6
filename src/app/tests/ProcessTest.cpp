// The tarq executable as a real process: the background agent without a
// display and with its clipboard on the tests' X display, the windowed
// application's screenshot mode under Xvfb, one instance per data folder.

#include "app/SingleInstance.h"
#include "app/TARQApp.h"
#include "app/tests/QuitFixture.h"
#include "app/tests/TestShellServices.h"
#include "ui/drafts/TypedText.h"

#include "services/Collections.h"
#include "services/StoreScheduleStore.h"
#include "services/TARQServices.h"
#include "services/WorkflowScheduling.h"

#include "scheduler/ScheduleTypes.h"

#include "persistence/TARQStore.h"

#include "security/KeyringStore.h"

#include "core/Coding.h"
#include "core/UUID.h"

#include "tests/support/DesktopSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/Missing.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TempDir.h"

#include <QGuiApplication>
#include <QImage>
#include <QProcess>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace tarq::app {
namespace {

using namespace std::chrono_literals;

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

class TarqProcess {
public:
    TarqProcess(const tarq::test::TempDir& folder, QStringList arguments,
                const std::map<QString, QString>& set = {}, const QStringList& unset = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& name : unset)
            environment.remove(name);
        for (const auto& [name, value] : set)
            environment.insert(name, value);
        // Qt's X11 platform keeps libdbus's buffer to the end of the process.
        const auto suppressions = folder.write("lsan.supp", "leak:libdbus-1.so\n");
        environment.insert("LSAN_OPTIONS", QString::fromStdString("suppressions=" + suppressions.string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((folder / "config").string()));
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(QString::fromStdString(folder.path().string()));
        m_process.start(TARQ_EXECUTABLE, arguments);
    }
    ~TarqProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    QProcess& process() { return m_process; }
    Finished finish(std::chrono::milliseconds timeout = 60s) {
        Finished result;
        if (!m_process.waitForFinished(static_cast<int>(timeout.count())))
            return result;
        result.status = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        result.out = m_process.readAllStandardOutput().toStdString();
        result.err = m_process.readAllStandardError().toStdString();
        return result;
    }

private:
    QProcess m_process;
};

const QStringList kNoDesktop{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

QString text(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}


// Images, PDFs and text recognition open their modules when first used: the
// libraries behind them are not loaded with the application.
TEST(ProcessTest, StartsWithoutTheImagePDFAndRecognitionLibraries) {
    tarq::test::TempDir folder;
    // The dynamic loader lists what it loads for the program, and stops there.
    TarqProcess tarq(folder, {}, {{"LD_TRACE_LOADED_OBJECTS", "1"}});
    const auto loaded = tarq.finish();
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    ASSERT_NE(loaded.out.find("libQt6Widgets"), std::string::npos) << loaded.out;
    for (const char* library : {"libvips", "libpoppler", "libcairo", "libpango", "libtesseract", "liblept"})
        EXPECT_EQ(loaded.out.find(library), std::string::npos) << library << " loads at start";
}
TEST(BackgroundAgentProcessTest, ABlockedDataFolderEndsWithOneLineAndStatusOne) {
    tarq::test::TempDir folder;
    const auto blocked = folder.write("occupied", "not a folder");
    TarqProcess agent(folder, {"--background-agent"}, {{"TARQ_DATA_DIR", text(blocked / "data")}}, kNoDesktop);
    const auto result = agent.finish();
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(result.err.starts_with("TARQ background agent could not start: ")) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// Switched on in the data folder's settings, as the window stores it.
void switchOn(const std::filesystem::path& data) {
    persistence::TARQStore store(data / "tarq.sqlite");
    services::AppSettings settings;
    settings.backgroundAgentEnabled = true;
    store.put(settings, services::Collections::settings, services::AppSettings::documentID);
}

// The agent serves the data folder the window would, read as the window
// reads it: TARQDataDir from the command line, else from the settings file,
// else TARQ_DATA_DIR. Switched off there, it says so with the folder and the
// setting's name, and leaves the display's clipboard alone.
TEST(BackgroundAgentProcessTest, SwitchedOffItNamesTheFolderTheWindowUsesAndTheSetting) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "the tests' X display is needed";
    const struct {
        const char* label;
        bool settingsFile;
        bool commandLine;
        const char* served;
    } cases[] = {
        {"neither", false, false, "data"},
        {"the settings file", true, false, "chosen"},
        {"the command line over the settings file", true, true, "given"},
    };
    for (const auto& each : cases) {
        tarq::test::TempDir folder;
        if (each.settingsFile)
            folder.write("config/tarq/tarq.conf",
                         "[launch]\nTARQDataDir=" + (folder / "chosen").string() + "\n");
        QStringList arguments{"--background-agent"};
        if (each.commandLine)
            arguments << "-TARQDataDir" << text(folder / "given");
        TarqProcess agent(
            folder, arguments,
            {{"TARQ_DATA_DIR", text(folder / "data")}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}},
            {"WAYLAND_DISPLAY"});
        const auto result = agent.finish();
        EXPECT_EQ(result.status, 0) << each.label << result.err;
        for (const char* name : {"data", "chosen", "given"})
            EXPECT_EQ(std::filesystem::exists(folder / name / "tarq.sqlite"),
                      std::string(name) == each.served)
                << each.label << ": " << name;
        EXPECT_NE(result.err.find(fmt::format(
                      "background agent not serving {}: Settings › General › Background agent "
                      "(“Run scheduled workflows when the window is closed”) is off",
                      (folder / each.served).string())),
                  std::string::npos)
            << each.label << result.err;
        EXPECT_EQ(result.err.find("clipboard"), std::string::npos) << each.label << result.err;
    }
}

// A second agent of a served folder names the first one's process, and
// leaves the clipboard, which the first serves, alone.
TEST(BackgroundAgentProcessTest, ASecondAgentNamesTheProcessThatServes) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "the tests' X display is needed";
    tarq::test::TempDir folder;
    const auto data = folder / "data";
    switchOn(data);
    const std::map<QString, QString> environment{{"TARQ_DATA_DIR", text(data)},
                                                 {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    TarqProcess first(folder, {"--background-agent"}, environment, {"WAYLAND_DISPLAY"});
    first.process().setReadChannel(QProcess::StandardError);
    const std::string serving = fmt::format("background agent serving {}, process {}",
                                            data.string(), first.process().processId());
    ASSERT_TRUE(tarq::test::eventually(
        [&] {
            first.process().waitForReadyRead(50);
            return first.process().peek(1 << 16).toStdString().find(serving) != std::string::npos;
        },
        180s))
        << first.process().peek(1 << 16).toStdString();
    EXPECT_NE(first.process().peek(1 << 16).indexOf("clipboard served on display"), -1);

    TarqProcess second(folder, {"--background-agent"}, environment, {"WAYLAND_DISPLAY"});
    const auto result = second.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(fmt::format("background agent not serving {}: another background "
                                          "agent, process {}, serves it; ending",
                                          data.string(), first.process().processId())),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("clipboard"), std::string::npos) << result.err;
    first.process().setReadChannel(QProcess::StandardOutput);
    ::kill(static_cast<pid_t>(first.process().processId()), SIGTERM);
    EXPECT_EQ(first.finish().status, 0);
}

TEST(BackgroundAgentProcessTest, SwitchedOnItRecoversRunsAndServesUntilStopped) {
    tarq::test::TempDir folder;
    const auto database = folder / "data" / "tarq.sqlite";
    switchOn(folder / "data");
    persistence::TARQStore(database).saveRun(
        fixtures::makeRun("r1", "Left running", RunStatus::running));
    TarqProcess agent(folder, {"--background-agent"},
                      {{"TARQ_DATA_DIR", text(folder / "data")}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}},
                      kNoDesktop);
    agent.process().setReadChannel(QProcess::StandardError);
    // What the agent said so far, and how it ended if it did: QProcess reads
    // the pipe only while it is asked to wait.
    const auto said = [&] {
        auto& process = agent.process();
        process.waitForReadyRead(0);
        std::string told = process.peek(1 << 16).toStdString();
        if (process.state() == QProcess::NotRunning)
            told += fmt::format("[ended: {}, status {}, {}]", static_cast<int>(process.exitStatus()),
                                process.exitCode(), process.errorString().toStdString());
        return told;
    };
    persistence::TARQStore reader(database);
    // A sanitizer build of the whole application starts slowly while the other
    // test shards load the machine; both waits end as soon as the agent gets there.
    // Recovery marks the run, then settles it: an agent run without a
    // checkpoint cannot resume, so it ends failed with the reason. The wait is
    // for that end, never for the moment between the two.
    ASSERT_TRUE(tarq::test::eventually(
        [&] {
            agent.process().waitForReadyRead(50);
            const auto status = reader.run("r1")->status;
            return status != RunStatus::running && status != RunStatus::recoveryRequired;
        },
        180s))
        << said();
    const auto recovered = reader.run("r1");
    EXPECT_EQ(recovered->status, RunStatus::failed);
    EXPECT_TRUE(recovered->errorSummary.value_or("").starts_with("Interrupted: "))
        << recovered->errorSummary.value_or("");
    EXPECT_TRUE(tarq::test::eventually([&] {
        agent.process().waitForReadyRead(50);
        return agent.process().state() == QProcess::Running &&
               agent.process().peek(1 << 16).contains("background agent serving");
    }, 180s)) << said();
    agent.process().setReadChannel(QProcess::StandardOutput);
    ::kill(static_cast<pid_t>(agent.process().processId()), SIGTERM);
    const auto result = agent.finish();
    EXPECT_EQ(result.status, 0) << result.err;
}

TEST(WindowedProcessTest, WithoutADisplayItSaysHowToRunTheAgent) {
    tarq::test::TempDir folder;
    TarqProcess app(folder, {"-TARQDataDir", text(folder / "data")}, {}, kNoDesktop);
    const auto result = app.finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("needs a desktop session"), std::string::npos) << result.err;
    // Named so that the line runs as printed, from any folder.
    EXPECT_NE(result.err.find(fmt::format("\n    {} --background-agent\n",
                                          std::filesystem::canonical(TARQ_EXECUTABLE).string())),
              std::string::npos)
        << result.err;
    // A path the shell would split is quoted.
    EXPECT_NE(noDisplayMessage("/opt/my apps/tarq").find("\n    '/opt/my apps/tarq' --background-agent\n"),
              std::string::npos)
        << noDisplayMessage("/opt/my apps/tarq");
    EXPECT_NE(result.err.find("it works only while Settings › General › Background agent "
                              "(“Run scheduled workflows when the window is closed”) is on"),
              std::string::npos)
        << result.err;
}

// Help and version are answered anywhere: without a display, without a home
// and its data folder, and where a display is named that a window would need.
TEST(WindowedProcessTest, HelpAndVersionAnswerWithNeitherADisplayNorADataFolder) {
    const QStringList noPlaces{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME",
                               "XDG_DATA_HOME", "TARQ_DATA_DIR"};
    const struct {
        const char* label;
        QStringList arguments;
        std::map<QString, QString> set;
    } cases[] = {
        {"help, no display", {"--help"}, {}},
        {"short help after a launch default", {"-TARQSection", "runs", "-h"}, {}},
        {"help before the agent's argument", {"--help", "--background-agent"}, {}},
        {"help, an unreachable display", {"--help"}, {{"DISPLAY", ":424242"}}},
        {"version, no display", {"--version"}, {}},
        {"version, an unreachable display", {"--version"}, {{"DISPLAY", ":424242"}}},
    };
    for (const auto& c : cases) {
        tarq::test::TempDir folder;
        const auto home = folder / "home";
        std::filesystem::create_directories(home);
        auto set = c.set;
        set["HOME"] = text(home);
        TarqProcess tarq(folder, c.arguments, set, noPlaces);
        const auto result = tarq.finish();
        EXPECT_EQ(result.status, 0) << c.label << ": " << result.err;
        EXPECT_EQ(result.err, "") << c.label;
        if (c.arguments.contains("--version")) {
            EXPECT_TRUE(result.out.starts_with("TARQ OS Automation 1.")) << c.label << ": " << result.out;
            EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << c.label;
        } else {
            for (const std::string& part :
                 {std::string("Usage: tarq"), std::string("--background-agent"), std::string("-TARQDataDir PATH"),
                  std::string("TARQ_DATA_DIR"), std::string("Background agent"),
                  "Settings file: " + (folder / "config/tarq/tarq.conf").string(),
                  "With these options it is: " + (home / ".local/share/TARQ Automation").string()})
                EXPECT_NE(result.out.find(part), std::string::npos) << c.label << ": " << part << "\n" << result.out;
        }
        EXPECT_TRUE(std::filesystem::is_empty(home)) << c.label << ": nothing is made in the home";
    }
    // An empty HOME as well.
    tarq::test::TempDir folder;
    TarqProcess tarq(folder, {"--version"}, {{"HOME", ""}}, noPlaces);
    const auto result = tarq.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("TARQ OS Automation")) << result.out;
}

// A data folder with the background agent switched on and two workflows it
// runs when the test queues them: "copy-text" copies `copiedText`, and
// "paste-text" keeps what it pastes in <folder>/pasted/pasted.txt.
class ClipboardWorkflows {
public:
    static constexpr const char* copiedText = "Copied by the agent: Gr\u00FC\u00DFe";

    explicit ClipboardWorkflows(const tarq::test::TempDir& folder)
        : m_data(folder / "data"), m_pasted(std::filesystem::canonical(folder.path()) / "pasted") {
        std::filesystem::create_directories(m_pasted);
        auto booted = services::TARQServices::bootstrap(services::TARQPaths{m_data});
        auto settings = booted->runs().settings();
        settings.backgroundAgentEnabled = true;
        booted->runs().save(settings);
        auto& workflows = booted->workflows();
        workflows.save(fmt::format(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {{id: copy-text, name: Copy text}}
spec:
  permissions:
    clipboard: {{write: true}}
  steps:
    - id: copy
      tool: clipboard.write
      with: {{content: "{}"}}
)",
                                   copiedText),
                       workflow::WorkflowFormat::yaml);
        workflows.acceptPermissions(
            "copy-text", {}, workflows.permissionReview("copy-text", {}).digest);
        workflows.save(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: paste-text, name: Paste text}
spec:
  parameters:
    - {name: folder, type: string, required: true}
  permissions:
    clipboard: {read: true}
    filesystem: {write: ["${{ params.folder }}"]}
  steps:
    - id: paste
      tool: clipboard.read
    - id: keep
      needs: [paste]
      tool: filesystem.write
      with: {path: "${{ params.folder }}/pasted.txt", content: "${{ steps.paste.output.text }}"}
)",
                       workflow::WorkflowFormat::yaml);
        const JSONValue::Object pasteParameters{{"folder", m_pasted.string()}};
        workflows.acceptPermissions(
            "paste-text", pasteParameters,
            workflows.permissionReview("paste-text", pasteParameters).digest);
        for (const char* id : {"copy-text", "paste-text"}) {
            scheduler::Schedule schedule;
            schedule.id = id;
            schedule.workflowID = id;
            schedule.name = id;
            schedule.trigger = scheduler::TriggerCases::Manual{};
            // A schedule's runs take the values it holds, not those of an acceptance.
            if (std::string_view(id) == "paste-text")
                schedule.parameters = pasteParameters;
            schedule.createdAt = Date::now();
            booted->scheduling().saveSchedule(schedule);
        }
    }

    const std::filesystem::path& data() const { return m_data; }
    std::string pasted() const {
        std::ifstream in(m_pasted / "pasted.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Queues a run of the workflow through the store, as its schedule firing
    // would, and waits for the agent to settle it.
    std::optional<scheduler::QueueItem> run(const std::string& workflowID) {
        persistence::TARQStore store(m_data / "tarq.sqlite");
        services::StoreScheduleStore schedules(store);
        const auto schedule = schedules.schedule(workflowID);
        const Date now = Date::now();
        const auto item = scheduler::newQueueItem(*schedule, now, now,
                                                  workflowID + "@" + randomUUIDString(), "test");
        schedules.enqueue(item);
        std::optional<scheduler::QueueItem> settled;
        tarq::test::eventually(
            [&] {
                settled = schedules.queueItem(item.id);
                return settled && scheduler::isTerminal(settled->status);
            },
            60s);
        return settled;
    }

private:
    std::filesystem::path m_data;
    std::filesystem::path m_pasted;
};

std::map<QString, QString> agentEnvironment(const ClipboardWorkflows& workflows) {
    return {{"TARQ_DATA_DIR", text(workflows.data())}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
}

void stop(TarqProcess& agent) {
    ::kill(static_cast<pid_t>(agent.process().processId()), SIGTERM);
    const auto result = agent.finish();
    EXPECT_EQ(result.status, 0) << result.err;
}

// A second X client: Tk, reading the clipboard once, or owning it with `text`
// until killed.
std::string readByAnotherClient() {
    QProcess reader;
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start("python3", {"-c", R"(
import sys, tkinter
root = tkinter.Tk()
root.withdraw()
sys.stdout.buffer.write(root.clipboard_get(type='UTF8_STRING').encode())
)"});
    reader.waitForFinished(20'000);
    return reader.readAllStandardOutput().toStdString();
}

void ownByAnotherClient(QProcess& owner, const std::string& text) {
    owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    owner.start("python3", {"-c", R"(
import sys, tkinter
root = tkinter.Tk()
root.withdraw()
root.clipboard_clear()
root.clipboard_append(sys.argv[1])
root.update()
print('ready', flush=True)
root.mainloop()
)",
                            QString::fromStdString(text)});
    ASSERT_TRUE(owner.waitForReadyRead(20'000)) << "python3 with Tk is needed";
    ASSERT_EQ(owner.readLine().trimmed(), "ready");
}

TEST(AgentClipboardProcessTest, WorkflowStepsCopyForAnotherClientAndPasteWhatItCopied) {
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs the tests' X display";
    tarq::test::TempDir folder;
    ClipboardWorkflows workflows(folder);
    TarqProcess agent(folder, {"--background-agent"}, agentEnvironment(workflows),
                      {"WAYLAND_DISPLAY"});

    const auto copied = workflows.run("copy-text");
    ASSERT_TRUE(copied) << "the agent never settled the run";
    ASSERT_EQ(copied->status, scheduler::QueueItem::Status::succeeded)
        << copied->lastError.value_or("");
    // The run has ended; the agent still serves what it copied.
    EXPECT_EQ(readByAnotherClient(), ClipboardWorkflows::copiedText);

    QProcess owner;
    const std::string copiedByAPerson = "Copied by a person: \u00BD \u2713";
    ownByAnotherClient(owner, copiedByAPerson);
    const auto pasted = workflows.run("paste-text");
    owner.kill();
    owner.waitForFinished();
    ASSERT_TRUE(pasted) << "the agent never settled the run";
    ASSERT_EQ(pasted->status, scheduler::QueueItem::Status::succeeded)
        << pasted->lastError.value_or("");
    EXPECT_EQ(workflows.pasted(), copiedByAPerson);
    stop(agent);
}

TEST(AgentClipboardProcessTest, WithoutAReachableDisplayTheClipboardToolsAnswerUnsupported) {
    tarq::test::TempDir folder;
    ClipboardWorkflows workflows(folder);
    auto environment = agentEnvironment(workflows);
    environment["DISPLAY"] = ":65000"; // no such server
    TarqProcess agent(folder, {"--background-agent"}, environment,
                      {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    const auto copied = workflows.run("copy-text");
    ASSERT_TRUE(copied) << "the agent never settled the run";
    EXPECT_EQ(copied->status, scheduler::QueueItem::Status::failed);
    EXPECT_NE(
        copied->lastError.value_or("").find("The clipboard needs the desktop session's display"),
        std::string::npos)
        << copied->lastError.value_or("");
    stop(agent);
}

// The agent serves; another process on the same data folder (the window, here
// the test) saves a file-change schedule. The agent's trigger monitor follows
// the store and runs the workflow for a file made in the watched folder.
TEST(BackgroundAgentProcessTest, WatchesAnEventScheduleAnotherProcessSavesWhileItServes) {
    tarq::test::TempDir folder;
    const auto data = folder / "data";
    const auto watched = std::filesystem::canonical(folder.path()) / "watched";
    const auto out = std::filesystem::canonical(folder.path()) / "out";
    std::filesystem::create_directories(watched);
    std::filesystem::create_directories(out);
    auto window = services::TARQServices::bootstrap(services::TARQPaths{data});
    auto settings = window->runs().settings();
    settings.backgroundAgentEnabled = true;
    window->runs().save(settings);
    auto& workflows = window->workflows();
    workflows.save(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: on-change, name: On change}
spec:
  parameters:
    - {name: folder, type: string, required: true}
  permissions:
    filesystem: {write: ["${{ params.folder }}"]}
  steps:
    - id: note
      tool: filesystem.write
      with: {path: "${{ params.folder }}/seen.txt", content: "seen"}
)",
                   workflow::WorkflowFormat::yaml);
    const JSONValue::Object parameters{{"folder", out.string()}};
    workflows.acceptPermissions("on-change", parameters,
                                workflows.permissionReview("on-change", parameters).digest);

    TarqProcess agent(folder, {"--background-agent"},
                      {{"TARQ_DATA_DIR", text(data)}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}},
                      kNoDesktop);
    persistence::TARQStore reader(data / "tarq.sqlite");
    services::StoreScheduleStore schedules(reader);
    const std::string agentOwner = fmt::format("agent-{}", agent.process().processId());
    ASSERT_TRUE(tarq::test::eventually(
        [&] { return schedules.leaseOwner("tarq.scheduler") == agentOwner; }, 180s))
        << "the agent never took the scheduler";

    scheduler::Schedule schedule;
    schedule.id = "on-change-schedule";
    schedule.workflowID = "on-change";
    schedule.name = "On change";
    schedule.trigger =
        scheduler::TriggerCases::FileChange{watched.string(), false, std::nullopt, 0.2};
    schedule.parameters = parameters;
    schedule.enabled = true;
    schedule.createdAt = Date::now();
    window->scheduling().saveSchedule(schedule);

    // The agent starts watching a moment after the save: a file is made now
    // and again until a firing shows, which never happens when it does not watch.
    std::optional<scheduler::QueueItem> fired;
    int made = 0;
    auto nextFile = std::chrono::steady_clock::now();
    ASSERT_TRUE(tarq::test::eventually(
        [&] {
            if (std::chrono::steady_clock::now() >= nextFile) {
                std::ofstream(watched / fmt::format("new-{}.txt", ++made)) << "new";
                nextFile += 500ms;
            }
            for (const auto& item : schedules.queueItems())
                if (item.scheduleID == schedule.id)
                    fired = item;
            return fired.has_value();
        },
        60s))
        << "no run for the file change";
    EXPECT_TRUE(fired->reason.starts_with("file change: ")) << fired->reason;
    ASSERT_TRUE(tarq::test::eventually(
        [&] {
            fired = schedules.queueItem(fired->id);
            return fired && scheduler::isTerminal(fired->status);
        },
        60s));
    EXPECT_EQ(fired->status, scheduler::QueueItem::Status::succeeded)
        << fired->lastError.value_or("");
    EXPECT_TRUE(std::filesystem::exists(out / "seen.txt"));
    stop(agent);
}

class ScreenshotProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tarq::test::PrivateDisplay::isAvailable())
            TARQ_MISSING("Xvfb or openbox is not installed");
        m_display.emplace();
    }
    QStringList launch(const std::filesystem::path& shot, QStringList more = {}) const {
        return QStringList{"-TARQDataDir", text(folder / "data"), "-TARQShot", text(shot), "-TARQShotDelay", "0.5",
                           "-TARQSkipOnboarding", "true", "-TARQWindowSize", "1100x700"} +
               more;
    }
    std::map<QString, QString> desktop() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}, {"XDG_RUNTIME_DIR", text(folder.path())}};
    }

    tarq::test::TempDir folder;
    std::optional<tarq::test::PrivateDisplay> m_display;
};

TEST_F(ScreenshotProcessTest, WritesThePictureOfTheWindowWithItsFrame) {
    TarqProcess app(folder, launch(folder / "main.png"), desktop(), {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    const auto result = app.finish();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("TARQ_WINDOW_ID ")) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    const QImage picture(text(folder / "main.png"));
    ASSERT_FALSE(picture.isNull());
    EXPECT_GE(picture.width(), 1100);
    EXPECT_GT(picture.height(), 700) << "the title bar is in the picture";
}

// A plain kill (a shutdown without a session manager, a service manager's
// stop) ends the window as a Quit that cannot ask: status 0, soon.
TEST_F(ScreenshotProcessTest, ATermSignalEndsTheWindowWithStatusZero) {
    TarqProcess app(folder, launch(folder / "held.png", {"-TARQShotHold", "120"}), desktop(),
                    {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    ASSERT_TRUE(tarq::test::eventually(
        [&] {
            app.process().waitForReadyRead(50);
            return app.process().peek(256).startsWith("TARQ_WINDOW_ID ");
        },
        60s));
    ASSERT_EQ(::kill(static_cast<pid_t>(app.process().processId()), SIGTERM), 0);
    const auto result = app.finish(30s);
    EXPECT_EQ(result.status, 0) << "it ended by the signal, not by its own end: " << result.err;
    EXPECT_NE(result.err.find("was asked to end (signal 15)"), std::string::npos) << result.err;
}

// What a start keeps of a key typed and not saved, as the window stores it.
struct KeptKeyDraft {
    std::string key;
    std::string noun;
    std::string name;
};
TARQ_CODABLE(KeptKeyDraft, key, noun, name);
struct KeptKeyDrafts {
    std::vector<KeptKeyDraft> drafts;
};
TARQ_CODABLE(KeptKeyDrafts, drafts);

// What a window keeps for the next start, as it stores it: a key by its keyring item.
struct KeptRecordDraft {
    std::optional<std::string> account;
};
TARQ_CODABLE(KeptRecordDraft, account);
struct KeptRecord {
    std::vector<KeptRecordDraft> drafts;
};
TARQ_CODABLE(KeptRecord, drafts);

// A window that holds a key typed before its last end (given back for its
// field), with the keyring of a daemon the test stops once the window shows:
// what the keep of that key meets at the next end.
class SilentKeyringProcessTest : public ScreenshotProcessTest {
protected:
    void SetUp() override {
        ScreenshotProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!tarq::test::PrivateKeyring::isAvailable())
            TARQ_MISSING("dbus-daemon or gnome-keyring-daemon is not installed");
        m_keyring.emplace();
        seedKeptKey();
    }
    void TearDown() override {
        if (m_keyring)
            ::kill(m_keyring->daemonPid(), SIGCONT);
    }

    // A data folder whose earlier start kept a typed key, with the keyring going.
    void seedKeptKey() {
        ::kill(m_keyring->daemonPid(), SIGCONT);
        const auto data = folder / "data";
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        const std::string field = "settings.providers.openai.keyField";
        persistence::TARQStore store(data / "tarq.sqlite");
        store.put(KeptKeyDrafts{{{field, "API key", "the text typed in \u201cOpenAI API key\u201d"}}},
                  "typedText", "secretDrafts");
        security::KeyringStore(kKeyringService).set("sk-typed-before-the-end-0123456789", "draft." + field);
    }

    // Started with the window held open; the keyring stopped once the start
    // has read the kept key back and kept it again as this version keeps it.
    std::unique_ptr<TarqProcess> startThenSilence() {
        auto environment = desktop();
        environment["DBUS_SESSION_BUS_ADDRESS"] = QString::fromStdString(m_keyring->address());
        auto app = std::make_unique<TarqProcess>(
            folder,
            QStringList{"-TARQDataDir", text(folder / "data"), "-TARQShot", text(folder / "held.png"),
                        "-TARQShotDelay", "0.5", "-TARQShotHold", "300", "-TARQSkipOnboarding", "true"},
            environment, QStringList{"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
        const bool shown = tarq::test::eventually(
            [&] {
                app->process().waitForReadyRead(50);
                return app->process().peek(256).startsWith("TARQ_WINDOW_ID ");
            },
            120s);
        EXPECT_TRUE(shown) << app->process().readAllStandardError().toStdString();
        // The record of an earlier version goes once its key stands in an item of its own.
        persistence::TARQStore store(folder / "data" / "tarq.sqlite");
        const bool keptAgain = tarq::test::eventually(
            [&] {
                app->process().waitForReadyRead(50);
                const auto kept = store.get<KeptRecord>("typedText", "kept");
                return kept && kept->drafts.size() == 1 && kept->drafts[0].account &&
                       !store.get<KeptKeyDrafts>("typedText", "secretDrafts");
            },
            120s);
        EXPECT_TRUE(keptAgain) << "the start did not keep the key it read back";
        EXPECT_EQ(::kill(m_keyring->daemonPid(), SIGSTOP), 0);
        app->process().setReadChannel(QProcess::StandardError);
        return app;
    }
    void signal(TarqProcess& app, int number) {
        ASSERT_EQ(::kill(static_cast<pid_t>(app.process().processId()), number), 0);
    }

    // The earlier version's name of the key, "the text typed in “OpenAI API key”", is read in
    // the words the key's field uses now.
    static constexpr const char* kNotKept =
        "TARQ OS Automation could not keep the OpenAI API key you entered as drafts for the next start";
    static constexpr const char* kKeyName = "the OpenAI API key you entered";
    std::optional<tarq::test::PrivateKeyring> m_keyring;
};

// A key the keyring confirmed before it went silent stays kept through an
// end that cannot ask: the end needs no keyring for it, ends on its own at
// once, and the next start says it was kept and gives it back, never that
// it could not be.
TEST_F(SilentKeyringProcessTest, AKeyKeptBeforeTheKeyringWentSilentStaysKeptThroughAnEnd) {
    auto app = startThenSilence();
    ASSERT_NO_FATAL_FAILURE(signal(*app, SIGTERM));
    const auto result = app->finish(120s);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find(kNotKept), std::string::npos) << result.err;
    ASSERT_EQ(::kill(m_keyring->daemonPid(), SIGCONT), 0);
    fixtures::Started next(folder / "data");
    ui::backgroundPool().waitForDone(60000);
    QCoreApplication::processEvents();
    const auto& banner = next.model().banner();
    const std::string note = banner ? banner->text.toStdString() : std::string();
    EXPECT_NE(note.find(std::string("Kept from when TARQ OS Automation last ended: ") + kKeyName), std::string::npos)
        << note;
    EXPECT_EQ(note.find("could not be kept"), std::string::npos) << note;
    EXPECT_EQ(note.find("the text typed in"), std::string::npos) << note;
    EXPECT_EQ(note.find("sk-typed"), std::string::npos) << note;
    bool back = false;
    for (const auto& held : ui::typed::held())
        back = back || held.text == QStringLiteral("sk-typed-before-the-end-0123456789");
    EXPECT_TRUE(back) << "the key did not come back";
}

TEST_F(ScreenshotProcessTest, AHoldWritesNothingAndAMissingFolderFails) {
    TarqProcess held(folder, launch(folder / "held.png", {"-TARQShotHold", "0.5"}), desktop(),
                     {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    const auto holding = held.finish();
    EXPECT_EQ(holding.status, 0) << holding.err;
    EXPECT_TRUE(holding.out.starts_with("TARQ_WINDOW_ID ")) << holding.out;
    EXPECT_FALSE(std::filesystem::exists(folder / "held.png"));

    TarqProcess missing(folder, launch(folder / "no such folder" / "shot.png"), desktop(),
                        {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(missing.finish().status, 2);
}

TEST_F(ScreenshotProcessTest, ASecondStartOnTheSameDataFolderStepsAside) {
    TarqProcess first(folder, launch(folder / "first.png", {"-TARQShotHold", "60"}), desktop(),
                      {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    ASSERT_TRUE(tarq::test::eventually([&] {
        first.process().waitForReadyRead(50);
        return first.process().peek(256).startsWith("TARQ_WINDOW_ID ");
    }, 60s));
    TarqProcess second(folder, launch(folder / "second.png"), desktop(), {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    const auto result = second.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "") << "no window of its own";
    EXPECT_FALSE(std::filesystem::exists(folder / "second.png"));
    EXPECT_EQ(first.process().state(), QProcess::Running);
}

// A second start with another runtime folder (or none set): the first window
// holds the data folder by a lock there, and the socket it recorded beside
// the lock reaches it. Where the socket is gone, the start says that it waits
// for the window that holds the folder, with a picture of what it shows, and
// opens nothing.
TEST_F(ScreenshotProcessTest, ASecondStartWithAnotherRuntimeFolderFindsTheFirstThroughTheDataFolder) {
    const auto runtime = [&](const char* name) {
        std::filesystem::create_directories(folder / name);
        std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
        return text(folder / name);
    };
    auto environment = desktop();
    environment["XDG_RUNTIME_DIR"] = runtime("runtime-a");
    TarqProcess first(folder, launch(folder / "first.png", {"-TARQShotHold", "60"}), environment,
                      {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    ASSERT_TRUE(tarq::test::eventually([&] {
        first.process().waitForReadyRead(50);
        return first.process().peek(256).startsWith("TARQ_WINDOW_ID ");
    }, 60s));
    const auto firstPid = first.process().processId();

    environment["XDG_RUNTIME_DIR"] = runtime("runtime-b");
    TarqProcess raising(folder, launch(folder / "second.png"), environment, {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    const auto raised = raising.finish();
    EXPECT_EQ(raised.status, 0) << raised.err;
    EXPECT_EQ(raised.out, "") << "no window of its own";
    EXPECT_NE(raised.err.find(fmt::format("(process {}); its window was brought forward", firstPid)),
              std::string::npos)
        << raised.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "second.png"));

    // The socket the first window recorded beside its lock, removed.
    std::ifstream record(SingleInstance::holderFile(folder / "data"));
    std::string line, socket;
    for (int index = 0; index < 4 && std::getline(record, line); ++index)
        socket = line;
    ASSERT_TRUE(std::filesystem::remove(socket)) << socket;
    environment.erase("XDG_RUNTIME_DIR");
    TarqProcess refused(folder, launch(folder / "refused.png"), environment, {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    const auto said = refused.finish();
    EXPECT_EQ(said.status, 1) << said.err;
    EXPECT_NE(
        said.err.find(fmt::format(
            "Waiting for the TARQ window that has this data folder open (process {})", firstPid)),
        std::string::npos)
        << said.err;
    const QImage picture(text(folder / "refused.png"));
    EXPECT_FALSE(picture.isNull()) << "the message is shown";
    EXPECT_EQ(first.process().state(), QProcess::Running);
}

} // namespace
} // namespace tarq::app
