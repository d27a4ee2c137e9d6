#include "desktop/ScreenCaptureTool.h"

#include "desktop/ImageIOHelper.h"
#include "desktop/tests/FixtureWindow.h"

#include "core/ToolError.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace tarq::desktop {
namespace {

using namespace std::chrono_literals;

std::string thrownBy(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "nothing thrown";
}

TEST(ScreenCaptureToolTest, PlansAndRefusesBeforeApproval) {
    tarq::test::TempDir folder;
    const AppResolver resolver({}, [] { return std::vector<WindowOwner>{}; });
    ScreenCaptureTool tool({"Org.Example.VAULT", " spaced "}, {}, resolver);
    EXPECT_TRUE(tool.sensitiveBundleIDs().contains("org.example.vault"));
    EXPECT_TRUE(tool.sensitiveBundleIDs().contains(" spaced "));
    EXPECT_TRUE(tool.sensitiveBundleIDs().contains("1password"));
    EXPECT_EQ(ScreenCaptureTool().sensitiveBundleIDs(), ScreenCaptureTool::defaultSensitiveBundleIDs());

    ToolExecutionContext context;
    context.workingDirectory = folder.path().string();
    context.artifactsDirectory = (folder / "artifacts").string();
    context.callID = "call-1";
    const auto requirements = [&](JSONValue arguments) {
        return tool.requirements({std::move(arguments), false, {}}, context);
    };
    const auto plan = tool.plan({JSONValue::object({{"scope", "display"}}), false, {}}, context);
    EXPECT_EQ(plan.path, (folder / "artifacts/screenshot-call-1.png").string());
    EXPECT_TRUE(plan.overwrite);
    EXPECT_EQ(requirements(JSONValue::object({{"scope", "region"},
                                              {"path", "a.PNG"},
                                              {"region", JSONValue::object({{"x", 0}, {"y", 0.5},
                                                                            {"width", 300.7}, {"height", 20000}})}}))
                  .summary,
              "Capture a 300\u00D720000 point region of the screen to " + (folder / "a.PNG").string());

    const std::vector<std::pair<JSONValue, std::string>> refusals = {
        {JSONValue::object({{"scope", "window"}, {"bundleID", "ORG.EXAMPLE.VAULT"}}),
         "Windows of ORG.EXAMPLE.VAULT are never captured: it holds passwords or credentials."},
        {JSONValue::object({{"scope", "window"}, {"bundleID", "com.1password.1Password"}}),
         "Windows of com.1password.1Password are never captured: it holds passwords or credentials."},
        {JSONValue::object({{"scope", "Display"}}), "scope must be display, window or region"},
        {JSONValue::object({{"scope", "display"}, {"path", "x.jpg"}}), "path must end in .png"},
        {JSONValue::object({{"scope", "window"}}), "bundleID is required for scope window"},
        {JSONValue::object({{"scope", "region"}, {"region", JSONValue::object({{"x", 1}})}}),
         "region {x, y, width, height} is required for scope region"},
        {JSONValue::object({{"scope", "region"},
                            {"region", JSONValue::object({{"x", 0}, {"y", 0}, {"width", 0.5}, {"height", 5}})}}),
         "region width and height must be between 1 and 20000 points"},
    };
    for (const auto& [arguments, message] : refusals)
        EXPECT_EQ(thrownBy([&] { requirements(arguments); }), message) << arguments.serialized();
}

TEST(ScreenCaptureToolTest, PasswordManagersAreKnownByTheirWindowClassAlone) {
    const AppResolver resolver({}, [] { return std::vector<WindowOwner>{}; });
    const ScreenCaptureTool tool({}, {}, resolver);
    struct Row {
        const char* instance;
        const char* className;
        bool hidden;
    };
    for (const auto& row : std::vector<Row>{{"keepassxc", "KeePassXC", true},
                                            {"KeePass2", "KeePass2", true},
                                            {"keepass", "KeePass", true},
                                            {"bitwarden", "Bitwarden", true},
                                            {"1password", "1Password", true},
                                            {"Enpass", "Enpass", true},
                                            {"seahorse", "Seahorse", true},
                                            {"seahorse", "org.gnome.seahorse.Application", true},
                                            {"kwalletmanager5", "kwalletmanager5", true},
                                            {"gnome-passwordsafe", "Gnome-passwordsafe", true},
                                            {"secrets", "org.gnome.World.Secrets", true},
                                            {"gcr-prompter", "Gcr-prompter", true},
                                            {"pinentry-gtk-2", "Pinentry-gtk-2", true},
                                            {"gedit", "Gedit", false},
                                            {"keepassxc-notes", "Notes", false}}) {
        platform::X11Window window;
        window.instanceName = row.instance;
        window.className = row.className;
        EXPECT_EQ(tool.sensitiveWindows({window}, {}).size(), row.hidden ? 1u : 0u)
            << row.className;
    }
}

class ScreenCaptureSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tarq::test::PrivateDisplay::isAvailable())
            GTEST_SKIP() << "Xvfb or openbox is not installed";
        m_display = std::make_unique<tarq::test::PrivateDisplay>();
        m_folder.write("applications/org.example.Vault.desktop",
                       "[Desktop Entry]\nType=Application\nName=Vault\nExec=/bin/false\n"
                       "StartupWMClass=VaultFixture\n");
        m_folder.write("applications/org.example.Plain.desktop",
                       "[Desktop Entry]\nType=Application\nName=Plain\nExec=/bin/false\n"
                       "StartupWMClass=PlainFixture\n");
        m_resolver = std::make_unique<AppResolver>(
            std::vector<std::string>{(m_folder / "applications").string()}, x11WindowOwners);
        m_plain = std::make_unique<test::FixtureWindow>(
            test::FixtureWindowSpec{"plain", "PlainFixture", "Plain Window", 0x00ff00});
        m_vault = std::make_unique<test::FixtureWindow>(
            test::FixtureWindowSpec{"vault", "VaultFixture", "Vault Window", 0xff0000});
        ASSERT_TRUE(tarq::test::eventually([&] { return windows().size() >= 2; }, 20s));
        m_context.workingDirectory = m_folder.path().string();
        m_context.artifactsDirectory = (m_folder / "artifacts").string();
        m_context.callID = "call";
    }

    std::vector<platform::X11Window> windows() {
        std::vector<platform::X11Window> found;
        if (auto desktop = platform::X11Desktop::open()) {
            for (const auto& window : desktop->windows())
                if (window.className == "PlainFixture" || window.className == "VaultFixture")
                    found.push_back(window);
        }
        return found;
    }
    static std::optional<platform::X11Window> findWindow(const std::string& className) {
        if (auto desktop = platform::X11Desktop::open())
            for (const auto& window : desktop->windows())
                if (window.className == className)
                    return window;
        return std::nullopt;
    }
    platform::X11Window window(const std::string& className) {
        return findWindow(className).value_or(platform::X11Window{});
    }
    static const std::uint8_t* centre(const platform::RGBAImage& image, const platform::X11Frame& frame,
                                      double dx = 0, double dy = 0) {
        return image.at(static_cast<std::int32_t>(frame.x + frame.width / 2 - dx),
                        static_cast<std::int32_t>(frame.y + frame.height / 2 - dy));
    }
    ToolResult capture(const ScreenCaptureTool& tool, JSONValue arguments) {
        return tool.execute({std::move(arguments), false, {}}, m_context);
    }

    tarq::test::TempDir m_folder;
    std::unique_ptr<tarq::test::PrivateDisplay> m_display;
    std::unique_ptr<AppResolver> m_resolver;
    std::unique_ptr<test::FixtureWindow> m_plain, m_vault;
    ToolExecutionContext m_context;
};

TEST_F(ScreenCaptureSessionTest, BlacksOutNeverCaptureWindowsInEveryScope) {
    ScreenCaptureTool tool({"org.example.vault"}, {}, *m_resolver);
    const auto plain = window("PlainFixture"), vault = window("VaultFixture");

    auto result = capture(tool, JSONValue::object({{"scope", "display"}}));
    ASSERT_EQ(result.status, ToolStatus::succeeded) << result.summary;
    EXPECT_EQ(*result.output.find("excludedApplications"), JSONValue::array({"org.example.Vault"}));
    const auto image = ImageIOHelper::load(*result.output.find("path")->asString());
    EXPECT_EQ(image.width, 1280);
    EXPECT_EQ(std::vector<std::uint8_t>(centre(image, vault.frame), centre(image, vault.frame) + 4),
              (std::vector<std::uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(centre(image, plain.frame)[1], 255) << "the other window stays visible";
    ASSERT_EQ(result.artifacts.size(), 1u);
    EXPECT_EQ(result.artifacts[0].bytes,
              static_cast<std::int64_t>(std::filesystem::file_size(result.artifacts[0].path)));
    EXPECT_EQ(result.artifacts[0].sha256->size(), 64u);

    // A region over the vault window is black too; one hanging off the screen is clipped.
    result = capture(tool, JSONValue::object(
                               {{"scope", "region"},
                                {"path", "region.png"},
                                {"region", JSONValue::object({{"x", vault.frame.x}, {"y", vault.frame.y},
                                                              {"width", vault.frame.width},
                                                              {"height", vault.frame.height}})}}));
    const auto region = ImageIOHelper::load((m_folder / "region.png").string());
    EXPECT_EQ(region.at(region.width / 2, region.height / 2)[0], 0);
    result = capture(tool, JSONValue::object({{"scope", "region"}, {"path", "edge.png"},
                                              {"region", JSONValue::object({{"x", 1100}, {"y", 700},
                                                                            {"width", 300}, {"height", 50}})}}));
    EXPECT_EQ(*result.output.find("region"),
              JSONValue::object({{"x", 1100.0}, {"y", 700.0}, {"width", 180.0}, {"height", 50.0}}));
    EXPECT_EQ(*result.output.find("pixelWidth"), JSONValue(180));

    // The plain application's own window.
    result = capture(tool, JSONValue::object({{"scope", "window"}, {"bundleID", "org.example.plain"},
                                              {"path", "window.png"}}));
    ASSERT_EQ(result.status, ToolStatus::succeeded) << result.summary;
    EXPECT_EQ(*result.output.find("windowTitle"), JSONValue("Plain Window"));
    EXPECT_EQ(*result.output.find("pixelWidth"), JSONValue(static_cast<std::int64_t>(plain.frame.width)));
    const auto shot = ImageIOHelper::load((m_folder / "window.png").string());
    EXPECT_EQ(shot.at(shot.width / 2, shot.height / 2)[1], 255);

    EXPECT_EQ(thrownBy([&] {
                  capture(tool, JSONValue::object({{"scope", "display"}, {"displayIndex", 1}}));
              }),
              "There is no display 1 (1 display connected)");
    EXPECT_EQ(thrownBy([&] {
                  capture(tool, JSONValue::object({{"scope", "display"}, {"path", "window.png"}}));
              }),
              (m_folder / "window.png").string() + " already exists (pass overwrite: true to replace it)");
    result = capture(tool, JSONValue::object({{"scope", "window"}, {"bundleID", "org.example.none"}}));
    EXPECT_EQ(result.failure->code, "app_not_running");
}

TEST_F(ScreenCaptureSessionTest, BlacksOutAPasswordManagerWithoutADesktopEntry) {
    test::FixtureWindow keepass({"keepassxc", "KeePassXC", "Passwords.kdbx - KeePassXC", 0x0000ff});
    ASSERT_TRUE(tarq::test::eventually([&] { return findWindow("KeePassXC").has_value(); }, 20s));
    const ScreenCaptureTool tool({}, {}, *m_resolver);
    const auto result = capture(tool, JSONValue::object({{"scope", "display"}}));
    ASSERT_EQ(result.status, ToolStatus::succeeded) << result.summary;
    EXPECT_EQ(*result.output.find("excludedApplications"), JSONValue::array({"KeePassXC"}));
    const auto image = ImageIOHelper::load(*result.output.find("path")->asString());
    const auto frame = window("KeePassXC").frame;
    EXPECT_EQ(std::vector<std::uint8_t>(centre(image, frame), centre(image, frame) + 4),
              (std::vector<std::uint8_t>{0, 0, 0, 255}));
}

TEST_F(ScreenCaptureSessionTest, WritesNothingWhileSecureInputIsActive) {
    std::atomic<int> checks{0};
    std::atomic<int> activeFrom{0};
    ScreenCapturePorts ports;
    ports.secureInputActive = [&] { return ++checks >= activeFrom.load(); };
    ScreenCaptureTool tool({}, ports, *m_resolver);
    activeFrom = 1;
    EXPECT_EQ(thrownBy([&] { capture(tool, JSONValue::object({{"scope", "display"}, {"path", "a.png"}})); }),
              "Secure keyboard input is active: a password field has focus. Nothing is captured "
              "until it is dismissed.");
    checks = 0;
    activeFrom = 2; // turns on between the two checks
    EXPECT_EQ(thrownBy([&] { capture(tool, JSONValue::object({{"scope", "display"}, {"path", "a.png"}})); }),
              "Secure keyboard input became active during the capture; the image was discarded.");
    EXPECT_FALSE(std::filesystem::exists(m_folder / "a.png"));
}

TEST_F(ScreenCaptureSessionTest, RefusesWithoutTheWindowList) {
    ScreenCapturePorts ports;
    ports.openDesktop = [] { return platform::X11Desktop::open(":999"); };
    ScreenCaptureTool tool({}, ports, *m_resolver);
    EXPECT_NE(thrownBy([&] { capture(tool, JSONValue::object({{"scope", "display"}, {"path", "b.png"}})); }),
              "nothing thrown");
    EXPECT_FALSE(std::filesystem::exists(m_folder / "b.png"));
}

} // namespace
} // namespace tarq::desktop
