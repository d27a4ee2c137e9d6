#include "desktop/AppLifecycleTools.h"
#include "desktop/SystemTools.h"

#include "desktop/tests/FixtureWindow.h"

#include "platform/DesktopLauncher.h"
#include "platform/X11Desktop.h"

#include "core/ToolError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace tarq::desktop {
namespace {

using namespace std::chrono_literals;

std::string entryText(const std::string& name, const std::string& wmClass, const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
           "\nStartupWMClass=" + wmClass + "\n";
}

class SystemToolsSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tarq::test::PrivateDisplay::isAvailable())
            GTEST_SKIP() << "Xvfb or openbox is not installed";
        m_display = std::make_unique<tarq::test::PrivateDisplay>(windowManager());
        // A hard link beside this binary: the entry's program must not be the
        // path the fixture windows' processes run, or they would all count
        // as instances of it.
        const auto binary = std::filesystem::read_symlink("/proc/self/exe");
        m_link = binary.string() + ".launched-" + std::to_string(::getpid());
        std::filesystem::remove(m_link);
        std::filesystem::create_hard_link(binary, m_link);
        const std::string self = m_link;
        m_launchable = {"launched", "LaunchedFixture", "Launched Window", 0x0000ff, true, true};
        m_folder.write("applications/" + m_launchedID + ".desktop",
                       entryText("Launched", "LaunchedFixture",
                                 "\"" + self + "\" " + test::FixtureWindow::commandLine(m_launchable)));
        m_folder.write("applications/org.example.Plain.desktop",
                       entryText("Plain", "PlainFixture", "/bin/false"));
        m_folder.write("applications/org.example.Stubborn.desktop",
                       entryText("Stubborn", "StubbornFixture", "/bin/false"));
        m_folder.write("elsewhere/" + m_launchedID + ".desktop",
                       "[Desktop Entry]\nType=Application\nName=Stray\nExec=/bin/true\n");
        m_resolver = std::make_unique<AppResolver>(
            std::vector<std::string>{(m_folder / "applications").string()}, x11WindowOwners);
        m_context.workingDirectory = m_folder.path().string();
        m_context.timeoutSeconds = 60;
    }
    void TearDown() override {
        // The launched application is detached from us: end it by its pid.
        if (m_launched > 0 && platform::processIsAlive(m_launched))
            ::kill(m_launched, SIGKILL);
        if (!m_link.empty())
            std::filesystem::remove(m_link);
    }
    virtual tarq::test::PrivateDisplay::WindowManager windowManager() const {
        return tarq::test::PrivateDisplay::WindowManager::openbox;
    }
    ToolResult run(const TARQTool& tool, JSONValue arguments, bool dryRun = false) {
        return tool.execute({std::move(arguments), dryRun, {}}, m_context);
    }
    static std::string thrownBy(const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "nothing thrown";
    }

    // Launched applications are found among all the user's processes by the
    // name of their launcher file, which another test process could share.
    const std::string m_launchedID = tarq::test::ownApplicationID("org.example.Launched");
    tarq::test::TempDir m_folder;
    std::unique_ptr<tarq::test::PrivateDisplay> m_display;
    std::unique_ptr<AppResolver> m_resolver;
    test::FixtureWindowSpec m_launchable;
    std::string m_link;
    pid_t m_launched = 0;
    ToolExecutionContext m_context;
};

TEST_F(SystemToolsSessionTest, ListsAppsFrontmostAndWindows) {
    test::FixtureWindow plain({"plain", "PlainFixture", "Plain Window", 0x00ff00});
    test::FixtureWindow stubborn({"stubborn", "StubbornFixture", "Stubborn Window", 0xff0000, false});
    SystemWindowsTool windows(*m_resolver);
    const auto listedWith = [&](const char* id) {
        return !run(windows, JSONValue::object({{"bundleID", id}})).output.find("windows")->asArray()->empty();
    };
    ASSERT_TRUE(tarq::test::eventually(
        [&] { return listedWith("org.example.Plain") && listedWith("org.example.Stubborn"); }, 20s));

    auto result = run(windows, JSONValue::object({{"bundleID", "ORG.EXAMPLE.PLAIN"}}));
    const auto& listed = *result.output.find("windows")->asArray();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(*listed[0].find("bundleID"), JSONValue("org.example.Plain"));
    EXPECT_EQ(*listed[0].find("title"), JSONValue("Plain Window"));
    EXPECT_EQ(*listed[0].find("pid"), JSONValue(static_cast<std::int64_t>(plain.pid())));
    EXPECT_EQ(*listed[0].find("layer"), JSONValue(0));
    EXPECT_EQ(*listed[0].find("display"), JSONValue(0));
    EXPECT_EQ(*result.output.find("titlesAvailable"), JSONValue(true));
    EXPECT_EQ(*result.output.findAtPath("displays.0.bounds"),
              JSONValue::object({{"x", 0.0}, {"y", 0.0}, {"width", 1280.0}, {"height", 800.0}}));
    result = run(windows, JSONValue::object({{"maxWindows", 1}}));
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.output.find("windows")->asArray()->size(), 1u);
    EXPECT_THROW(windows.requirements({JSONValue::object({{"bundleID", "bad id"}}), false, {}}, m_context),
                 ToolError);

    SystemAppsTool apps(*m_resolver);
    result = run(apps, JSONValue::object());
    std::vector<std::string> names;
    for (const auto& app : *result.output.find("applications")->asArray())
        names.push_back(*app.find("name")->asString());
    EXPECT_EQ(names, (std::vector<std::string>{"Plain", "Stubborn"}));
    EXPECT_EQ(result.summary, "2 running applications");

    SystemFrontmostTool frontmost(*m_resolver);
    result = run(frontmost, JSONValue::object());
    ASSERT_TRUE(result.output.find("application")->isObject()) << result.summary;
    const std::string title = *result.output.find("windowTitle")->asString();
    EXPECT_TRUE(title == "Plain Window" || title == "Stubborn Window") << title;
    EXPECT_EQ(*result.output.findAtPath("application.active"), JSONValue(true));
    EXPECT_EQ(*result.output.find("titleSource"), JSONValue("windowList"));
    EXPECT_TRUE(result.untrusted);
}

TEST_F(SystemToolsSessionTest, LaunchesByIdAndRefusesAStrayEntry) {
    SystemLaunchAppTool launch(*m_resolver);
    EXPECT_EQ(thrownBy([&] {
                  run(launch, JSONValue::object({{"path", "elsewhere/" + m_launchedID + ".desktop"}}));
              }),
              (m_folder / "elsewhere" / (m_launchedID + ".desktop")).string() +
                  " is not the installed entry of " + m_launchedID + "; only installed "
                  "applications are launched");
    EXPECT_EQ(thrownBy([&] { run(launch, JSONValue::object({{"path", "applications"}})); }),
              (m_folder / "applications").string() +
                  " is not an application entry with an application identifier");
    EXPECT_EQ(thrownBy([&] { run(launch, JSONValue::object()); }), "bundleID or path is required");
    EXPECT_EQ(thrownBy([&] { run(launch, JSONValue::object({{"bundleID", "org.none"}})); }),
              "No installed application has the bundle identifier org.none");

    std::string lowerCase = m_launchedID;
    std::ranges::transform(lowerCase, lowerCase.begin(),
                           [](unsigned char c) { return std::tolower(c); });
    auto dry = run(launch, JSONValue::object({{"bundleID", lowerCase}}), true);
    EXPECT_EQ(dry.summary, "Would launch Launched");
    EXPECT_EQ(*dry.output.find("finishedLaunching"), JSONValue(false));

    auto result = run(launch, JSONValue::object({{"path", "applications/" + m_launchedID + ".desktop"}}));
    ASSERT_EQ(result.status, ToolStatus::succeeded) << result.summary;
    EXPECT_EQ(*result.output.find("finishedLaunching"), JSONValue(true)) << result.summary;
    EXPECT_EQ(result.summary, "Launched Launched");
    const auto pid = static_cast<pid_t>(*result.output.find("pid")->intValue());
    m_launched = pid;
    EXPECT_TRUE(platform::processIsAlive(pid));

    // Launching it again with another window in front brings it forward: it
    // is in front once the call returns.
    test::FixtureWindow plain({"plain", "PlainFixture", "Plain Window", 0x00ff00});
    const auto desktop = platform::X11Desktop::open();
    ASSERT_TRUE(desktop);
    const auto activeOwner = [&]() -> std::optional<pid_t> {
        const auto active = desktop->activeWindow();
        for (const auto& window : desktop->windows())
            if (active && window.id == *active)
                return window.pid;
        return std::nullopt;
    };
    ASSERT_TRUE(tarq::test::eventually(
        [&] {
            for (const auto& window : desktop->windows())
                if (window.pid == plain.pid() && window.viewable && activeOwner() != plain.pid())
                    desktop->activate(window.id);
            return activeOwner() == plain.pid();
        },
        20s))
        << "the other window in front";
    result = run(launch, JSONValue::object({{"bundleID", m_launchedID}, {"activate", true}}));
    EXPECT_EQ(*result.output.find("alreadyRunning"), JSONValue(true));
    EXPECT_EQ(result.summary, "Launched was already running");
    EXPECT_EQ(activeOwner(), pid) << "not brought to the front";

    SystemQuitAppTool quit(*m_resolver);
    result = run(quit, JSONValue::object({{"bundleID", m_launchedID}}));
    EXPECT_EQ(*result.output.find("terminated"), JSONValue(true)) << result.summary;
    EXPECT_EQ(*result.output.find("requestDelivered"), JSONValue(true));
    EXPECT_EQ(result.summary, "Launched quit");
    EXPECT_FALSE(platform::processIsAlive(pid));
}

// A display without a window manager lists every top-level window, the
// toolkit's hidden ones among them, and names no active window.
class SystemToolsBareDisplayTest : public SystemToolsSessionTest {
protected:
    tarq::test::PrivateDisplay::WindowManager windowManager() const override {
        return tarq::test::PrivateDisplay::WindowManager::none;
    }
};

// Launching a running application with another window in front gives its
// shown window the focus, not its hidden one, before the call returns.
TEST_F(SystemToolsBareDisplayTest, LaunchingARunningApplicationFocusesItsShownWindow) {
    SystemLaunchAppTool launch(*m_resolver);
    auto result = run(launch, JSONValue::object({{"bundleID", m_launchedID}}));
    ASSERT_EQ(result.status, ToolStatus::succeeded) << result.summary;
    m_launched = static_cast<pid_t>(*result.output.find("pid")->intValue());
    test::FixtureWindow plain({"plain", "PlainFixture", "Plain Window", 0x00ff00});
    const auto desktop = platform::X11Desktop::open();
    ASSERT_TRUE(desktop);
    ASSERT_FALSE(desktop->windowManagerRuns());
    ASSERT_TRUE(tarq::test::eventually(
        [&] {
            for (const auto& window : desktop->windows())
                if (window.pid == plain.pid() && window.viewable)
                    desktop->activate(window.id);
            return desktop->focusedWindowOwner() == plain.pid();
        },
        20s))
        << "the other window has the focus";
    result = run(launch, JSONValue::object({{"bundleID", m_launchedID}, {"activate", true}}));
    EXPECT_EQ(*result.output.find("alreadyRunning"), JSONValue(true));
    EXPECT_EQ(result.summary, "Launched was already running");
    EXPECT_EQ(desktop->focusedWindowOwner(), m_launched) << "not given the focus";
}

TEST_F(SystemToolsSessionTest, QuitIsAnsweredOrDeclinedNeverForced) {
    test::FixtureWindow stubborn({"stubborn", "StubbornFixture", "Stubborn Window", 0xff0000, false});
    SystemQuitAppTool quit(*m_resolver);
    ASSERT_TRUE(tarq::test::eventually([&] { return !m_resolver->running("org.example.Stubborn").empty(); }, 20s));
    ASSERT_TRUE(tarq::test::eventually(
        [&] { return !run(SystemWindowsTool(*m_resolver), JSONValue::object({{"bundleID", "org.example.Stubborn"}}))
                          .output.find("windows")->asArray()->empty(); },
        20s));

    auto result = run(quit, JSONValue::object({{"bundleID", "org.example.Stubborn"}, {"timeoutSeconds", 0.5}}));
    EXPECT_EQ(*result.output.find("refused"), JSONValue(true));
    EXPECT_EQ(*result.output.find("remainingPIDs"),
              JSONValue::array({static_cast<std::int64_t>(stubborn.pid())}));
    EXPECT_EQ(result.summary, "Stubborn did not quit within 0 s (not forced)");
    EXPECT_TRUE(platform::processIsAlive(stubborn.pid()));

    result = run(quit, JSONValue::object({{"bundleID", "org.example.Plain"}}));
    EXPECT_EQ(result.summary, "Plain was not running");
    EXPECT_EQ(result.output.find("requestDelivered"), nullptr);
    EXPECT_EQ(thrownBy([&] { quit.requirements({JSONValue::object({{"bundleID", "TarqApp.Automation"}}), false, {}}, m_context); }),
              "TARQ OS Automation does not quit itself through a tool.");
    EXPECT_EQ(run(quit, JSONValue::object({{"bundleID", "org.example.Stubborn"}}), true).summary,
              "Would ask Stubborn to quit");
}

} // namespace
} // namespace tarq::desktop
