#include "desktop/AccessibilityTools.h"
#include "desktop/DesktopTexts.h"
#include "desktop/tests/DesktopFixture.h"
#include "desktop/tests/FixtureWindow.h"
#include "desktop/tests/ToolHarness.h"
#include "platform/X11Desktop.h"
#include "platform/XTestKeyboard.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <vector>

// Last: Xlib defines macros that clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

namespace tarq::desktop {
namespace {

using namespace std::chrono_literals;

const std::string appID = tarq::test::ownApplicationID("org.example.TypingFixture");

// The keyboard map of the display, to see that typing leaves it as it was.
std::vector<KeySym> keyboardMap() {
    Display* display = XOpenDisplay(nullptr);
    int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode),
                                          maxKeycode - minKeycode + 1, &perKeycode);
    std::vector<KeySym> map(symbols, symbols + (maxKeycode - minKeycode + 1) * perKeycode);
    XFree(symbols);
    XCloseDisplay(display);
    return map;
}

// The Qt fixture as the application under test, with the tools over the
// session's real ports (AT-SPI, XTest, the window manager).
class AccessibilityToolsFixtureTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = test::DesktopFixtureSession::get();
        if (!session)
            GTEST_SKIP() << "Xvfb, openbox or at-spi2-core is not installed";
        fixture = std::make_unique<test::FixtureApp>(appID, "Typing Fixture");
        resolver = std::make_unique<AppResolver>(std::vector<std::string>{fixture->applications()});
        probe = std::make_unique<platform::DesktopSecureInputProbe>(session->backend);
        tools = std::make_unique<test::ToolHarness>(
            AccessibilityPorts::system(session->backend, *resolver, *probe));
        ASSERT_TRUE(tarq::test::eventually([&] { return !pathOf("AXButton", "OK").empty(); }));
    }

    // The path of the first element with the role and title, or empty.
    std::string pathOf(const std::string& role, const std::string& title) {
        const ToolResult found = tools->call(
            "accessibility.find",
            JSONValue::object({{"bundleID", appID}, {"role", role}, {"title", title}, {"maxResults", 1}}));
        const JSONValue* matches = found.output.find("matches");
        if (!matches || !matches->asArray() || matches->asArray()->empty())
            return {};
        return *(*matches->asArray())[0].find("path")->asString();
    }

    JSONValue at(const std::string& path, JSONValue::Object more = {}) {
        more["bundleID"] = appID;
        more["element"] = path;
        return JSONValue(std::move(more));
    }

    bool valueBecomes(const std::string& path, const std::string& expected) {
        const ToolResult waited = tools->call(
            "accessibility.waitFor",
            at(path, {{"condition", "valueEquals"}, {"expected", expected}, {"timeoutSeconds", 10},
                      {"pollIntervalMs", 50}}));
        if (waited.status != ToolStatus::succeeded) {
            const ToolResult now = tools->call("accessibility.tree", at(path, {{"maxDepth", 0}}));
            ADD_FAILURE() << "the value stayed " << now.output.serialized();
        }
        return waited.status == ToolStatus::succeeded;
    }

    test::DesktopFixtureSession* session = nullptr;
    std::unique_ptr<test::FixtureApp> fixture;
    std::unique_ptr<AppResolver> resolver;
    std::unique_ptr<platform::DesktopSecureInputProbe> probe;
    std::unique_ptr<test::ToolHarness> tools;
};

TEST_F(AccessibilityToolsFixtureTest, PressClicksOnceAndSetValueIsReadBack) {
    const ToolResult pressed = tools->call("accessibility.press", at(pathOf("AXButton", "OK"),
                                                                     {{"expectedTitle", "OK"}}));
    ASSERT_EQ(pressed.status, ToolStatus::succeeded) << pressed.summary;
    EXPECT_EQ(pressed.output.find("delivery")->stringValue(), "confirmed");
    const ToolResult clicked = tools->call(
        "accessibility.waitFor",
        JSONValue::object({{"bundleID", appID}, {"title", "Clicks: 1"}, {"timeoutSeconds", 20}}));
    EXPECT_EQ(clicked.status, ToolStatus::succeeded) << clicked.summary;
    EXPECT_EQ(pathOf("AXStaticText", "Clicks: 2"), "");

    const std::string name = pathOf("AXTextField", "Name");
    const ToolResult set = tools->call("accessibility.setValue", at(name, {{"value", "world"}}));
    ASSERT_EQ(set.status, ToolStatus::succeeded) << set.summary;
    EXPECT_EQ(set.output.find("verified")->boolValue(), true) << set.output.serialized();
    EXPECT_EQ(set.summary, "Set and verified the value of text field in Typing Fixture");

    const ToolResult unchecked =
        tools->call("accessibility.setValue", at(pathOf("AXCheckBox", "Wrap"), {{"value", false}}));
    EXPECT_EQ(unchecked.status, ToolStatus::succeeded) << unchecked.summary;
    EXPECT_TRUE(valueBecomes(pathOf("AXCheckBox", "Wrap"), "false"));
}

TEST_F(AccessibilityToolsFixtureTest, FocusThenTypeAppendsAndLeavesTheKeymapAlone) {
    const std::vector<KeySym> keymap = keyboardMap();
    const std::string name = pathOf("AXTextField", "Name");
    const ToolResult focused = tools->call("accessibility.focus", at(name));
    ASSERT_EQ(focused.status, ToolStatus::succeeded) << focused.summary;
    EXPECT_EQ(focused.output.find("focused")->boolValue(), true) << focused.summary;

    const ToolResult typed = tools->call("accessibility.typeText", at(name, {{"text", "abc"}}));
    ASSERT_EQ(typed.status, ToolStatus::succeeded) << typed.summary;
    EXPECT_EQ(typed.output.find("typedCharacters")->intValue(), 3);
    EXPECT_TRUE(valueBecomes(name, "helloabc"));

    const ToolResult accented = tools->call("accessibility.typeText", at(name, {{"text", "é€"}}));
    ASSERT_EQ(accented.status, ToolStatus::succeeded) << accented.summary;
    EXPECT_TRUE(valueBecomes(name, "helloabcé€"));
    EXPECT_EQ(keyboardMap(), keymap);
}

// The keyboard keeps the map it read until the server says it changed: a key
// another client takes away between two chunks is not pressed for its old
// character.
TEST_F(AccessibilityToolsFixtureTest, TheKeyboardReadsTheMapAgainAfterAnotherClientChangesIt) {
    const std::string name = pathOf("AXTextField", "Name");
    ASSERT_EQ(tools->call("accessibility.focus", at(name)).status, ToolStatus::succeeded);
    const auto keyboard = platform::XTestKeyboard::open();
    ASSERT_TRUE(keyboard);
    const auto typeAndWait = [&](const std::string& expected) {
        keyboard->typeText("q", [&](bool) { EXPECT_TRUE(valueBecomes(name, expected)); });
    };
    typeAndWait("helloq");

    Display* other = XOpenDisplay(nullptr);
    const KeyCode keycode = XKeysymToKeycode(other, XK_q);
    int perKeycode = 0;
    KeySym* old = XGetKeyboardMapping(other, keycode, 1, &perKeycode);
    std::vector<KeySym> none(std::size_t(perKeycode), NoSymbol);
    XChangeKeyboardMapping(other, keycode, perKeycode, none.data(), 1);
    XSync(other, False);
    typeAndWait("helloqq");
    XChangeKeyboardMapping(other, keycode, perKeycode, old, 1);
    XSync(other, False);
    XFree(old);
    XCloseDisplay(other);
}

TEST_F(AccessibilityToolsFixtureTest, TypingIntoAFieldWithoutFocusStopsAtOnce) {
    const std::string name = pathOf("AXTextField", "Name");
    ASSERT_EQ(tools->call("accessibility.focus", at(name)).status, ToolStatus::succeeded);
    const std::string notes = pathOf("AXTextArea", "Notes");
    const ToolResult typed = tools->call("accessibility.typeText", at(notes, {{"text", "abc"}}));
    EXPECT_EQ(typed.status, ToolStatus::failed) << typed.summary;
    EXPECT_EQ(typed.failure->code, "focus_changed");
    EXPECT_EQ(typed.output, JSONValue::object({{"typedCharacters", 0}}));
    EXPECT_TRUE(valueBecomes(name, "hello"));
}

// typeText refuses an application that is not in front and says so; the
// recovery it names, accessibility.focus, brings that application's window to
// the front (through the window manager, or by itself where none runs), so the
// keys then reach it and not the window that was in front.
TEST_F(AccessibilityToolsFixtureTest, FocusBringsAWindowBehindToTheFrontAndTypesIntoIt) {
    // The accessibility bus spans both displays: a window active on the other
    // one would count as in front here.
    fixture.reset();
    for (const auto manager : {tarq::test::PrivateDisplay::WindowManager::openbox,
                               tarq::test::PrivateDisplay::WindowManager::none}) {
        const char* label = manager == tarq::test::PrivateDisplay::WindowManager::none
                                ? "without a window manager"
                                : "with openbox";
        std::optional<tarq::test::PrivateDisplay> bare;
        if (manager == tarq::test::PrivateDisplay::WindowManager::none)
            bare.emplace(manager); // DISPLAY names it while it lives
        const std::string targetID = tarq::test::ownApplicationID("org.example.NotepadH");
        const std::string frontID = tarq::test::ownApplicationID("org.example.InFront");
        // Both run the fixture program: their entries name another, so each
        // is known by its environment alone.
        test::FixtureApp target(targetID, "Notepad H", "/bin/true");
        test::FixtureApp front(frontID, "In Front", "/bin/true");
        const AppResolver both({target.applications(), front.applications()});
        platform::DesktopSecureInputProbe secure(session->backend);
        const AccessibilityPorts ports = AccessibilityPorts::system(session->backend, both, secure);
        test::ToolHarness harness(ports);
        const AX ax(session->backend, both, ports.activeWindowPID);
        const auto nameOf = [&](const std::string& id) {
            const ToolResult found = harness.call(
                "accessibility.find", JSONValue::object({{"bundleID", id}, {"role", "AXTextField"},
                                                         {"title", "Name"}, {"maxResults", 1}}));
            const JSONValue* matches = found.output.find("matches");
            return matches && matches->asArray() && !matches->asArray()->empty()
                       ? *(*matches->asArray())[0].find("path")->asString()
                       : std::string();
        };
        std::string targetName, frontName;
        ASSERT_TRUE(tarq::test::eventually([&] {
            targetName = nameOf(targetID);
            frontName = nameOf(frontID);
            return !targetName.empty() && !frontName.empty();
        })) << label;
        const pid_t frontPID = ax.app(frontID).pid;
        ASSERT_TRUE(tarq::test::eventually([&] {
            if (ax.frontmostPID() != frontPID)
                ports.activateWindow(frontPID, std::nullopt);
            return ax.frontmostPID() == frontPID;
        })) << label << ": the other window is in front";

        const auto typeInto = [&](const std::string& id, const std::string& path) {
            return harness.call("accessibility.typeText", JSONValue::object({{"bundleID", id},
                                                                              {"element", path},
                                                                              {"text", "abc"}}));
        };
        const ToolResult refused = typeInto(targetID, targetName);
        ASSERT_TRUE(refused.failure) << label << ": " << refused.summary;
        EXPECT_EQ(refused.failure->code, "focus_changed") << label;
        EXPECT_EQ(refused.failure->message, "Notepad H is not in front, so nothing was typed.") << label;

        const ToolResult focused = harness.call(
            "accessibility.focus", JSONValue::object({{"bundleID", targetID}, {"element", targetName}}));
        ASSERT_EQ(focused.status, ToolStatus::succeeded) << label << ": " << focused.summary;
        EXPECT_EQ(focused.output.find("frontmost")->boolValue(), true) << label;
        const ToolResult typed = typeInto(targetID, targetName);
        ASSERT_EQ(typed.status, ToolStatus::succeeded) << label << ": " << typed.summary;
        const ToolResult arrived = harness.call(
            "accessibility.waitFor",
            JSONValue::object({{"bundleID", targetID}, {"element", targetName},
                               {"condition", "valueEquals"}, {"expected", "helloabc"},
                               {"timeoutSeconds", 20}, {"pollIntervalMs", 50}}));
        EXPECT_EQ(arrived.status, ToolStatus::succeeded) << label << ": " << arrived.summary;
        const ToolResult untouched = harness.call(
            "accessibility.tree",
            JSONValue::object({{"bundleID", frontID}, {"element", frontName}, {"maxDepth", 0}}));
        EXPECT_EQ(untouched.output.find("nodes")->asArray()->front().find("value")->stringValue(),
                  "hello")
            << label << ": nothing reached the window that was in front";
    }
}

TEST_F(AccessibilityToolsFixtureTest,
       AnotherProcessTakingTheFocusMidwayStopsTypingAndRestoresTheKeymap) {
    const std::vector<KeySym> keymap = keyboardMap();
    test::FixtureWindow other({"other", "OtherFixture", "Other Window"});
    const auto windows = platform::X11Desktop::open();
    ASSERT_TRUE(windows);
    ASSERT_TRUE(tarq::test::eventually([&] {
        for (const auto& window : windows->windows()) {
            if (window.pid == other.pid())
                return true;
        }
        return false;
    }));
    const std::string notes = pathOf("AXTextArea", "Notes");
    ASSERT_EQ(tools->call("accessibility.focus", at(notes)).status, ToolStatus::succeeded);
    const AX ax(session->backend, *resolver);
    const AX::Element area = ax.resolve(notes, ax.app(appID));
    const auto typedSoFar = [&] {
        const auto snapshot = session->backend.snapshot(area, true, {});
        const auto* text = snapshot ? std::get_if<std::string>(&snapshot->value) : nullptr;
        return text ? text->size() : 0;
    };

    // One character per chunk that no key produces, so every chunk maps a key.
    std::string text;
    for (int chunk = 0; chunk < 125; ++chunk)
        text += "abcdefghijklmnoé";
    auto typing = std::async(std::launch::async, [&] {
        return tools->call("accessibility.typeText", at(notes, {{"text", text}}));
    });
    ASSERT_TRUE(tarq::test::eventually([&] { return typedSoFar() > 0; }, 30s));
    ASSERT_TRUE(AccessibilityPorts::system(session->backend, *resolver, *probe)
                    .activateWindow(other.pid(), std::nullopt));
    const ToolResult typed = typing.get();
    EXPECT_EQ(typed.status, ToolStatus::failed) << typed.summary;
    ASSERT_TRUE(typed.failure);
    EXPECT_EQ(typed.failure->code, "focus_changed") << typed.failure->message;
    const std::int64_t count = typed.output.find("typedCharacters")->intValue().value_or(-1);
    EXPECT_GT(count, 0);
    EXPECT_LT(count, 2000);
    EXPECT_EQ(keyboardMap(), keymap);
}

TEST_F(AccessibilityToolsFixtureTest, TheFocusMovingMidwayStopsTypingAtAChunkBoundary) {
    const std::string notes = pathOf("AXTextArea", "Notes");
    const std::string name = pathOf("AXTextField", "Name");
    ASSERT_EQ(tools->call("accessibility.focus", at(notes)).status, ToolStatus::succeeded);
    const AX ax(session->backend, *resolver);
    const AX::App app = ax.app(appID);
    const AX::Element area = ax.resolve(notes, app);
    const AX::Element field = ax.resolve(name, app);
    const auto textOf = [&](const AX::Element& element) {
        const auto snapshot = session->backend.snapshot(element, true, {});
        const auto* text = snapshot ? std::get_if<std::string>(&snapshot->value) : nullptr;
        return text ? *text : std::string();
    };

    const std::string text(2000, 'x');
    auto typing = std::async(std::launch::async, [&] {
        return tools->call("accessibility.typeText", at(notes, {{"text", text}}));
    });
    ASSERT_TRUE(tarq::test::eventually([&] { return !textOf(area).empty(); }, 30s));
    ASSERT_TRUE(session->backend.grabFocus(field, {}));
    const ToolResult typed = typing.get();
    ASSERT_TRUE(typed.failure) << typed.summary;
    EXPECT_EQ(typed.failure->code, "focus_changed") << typed.failure->message;
    const std::int64_t count = typed.output.find("typedCharacters")->intValue().value_or(-1);
    EXPECT_GT(count, 0);
    EXPECT_LT(count, 2000);
    EXPECT_EQ(count % 16, 0);
    // Keys of the chunk in flight may follow the focus; none are lost and no
    // chunk is typed after the check that saw the focus move.
    EXPECT_TRUE(tarq::test::eventually(
        [&] { return textOf(area).size() + textOf(field).size() - 5 == std::size_t(count); }, 10s))
        << textOf(area).size() << " in the notes, " << textOf(field) << " in the name";
}

TEST_F(AccessibilityToolsFixtureTest, PasswordFieldsAreRefusedAndTurnSecureInputOn) {
    const std::string password = pathOf("AXTextField", "Password");
    for (const auto& [tool, key] : {std::pair{"accessibility.typeText", "text"},
                                    std::pair{"accessibility.setValue", "value"}}) {
        const ToolResult refused = tools->call(tool, at(password, {{key, "x"}}));
        EXPECT_EQ(refused.status, ToolStatus::denied) << tool << ": " << refused.summary;
    }
    EXPECT_FALSE(probe->isActive());
    ASSERT_EQ(tools->call("accessibility.focus", at(password)).status, ToolStatus::succeeded);
    EXPECT_TRUE(probe->isActive());
    // Typing anywhere is refused while a password field has focus.
    const ToolResult status = tools->call("accessibility.status", JSONValue::object());
    EXPECT_EQ(status.output.find("secureInputActive")->boolValue(), true);
}

TEST_F(AccessibilityToolsFixtureTest, AnotherClientsKeyboardGrabIsSecureInput) {
    EXPECT_FALSE(probe->isActive());
    xcb_connection_t* client = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(client)).data;
    xcb_grab_keyboard_reply_t* grab = xcb_grab_keyboard_reply(
        client,
        xcb_grab_keyboard(client, 0, screen->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                          XCB_GRAB_MODE_ASYNC),
        nullptr);
    ASSERT_TRUE(grab);
    EXPECT_EQ(grab->status, XCB_GRAB_STATUS_SUCCESS);
    std::free(grab);
    EXPECT_TRUE(probe->isActive());
    xcb_disconnect(client);
    EXPECT_TRUE(tarq::test::eventually([&] { return !probe->isActive(); }, 10s));
}

// Whatever is in front: a Wayland session takes no posted keys at all.
TEST_F(AccessibilityToolsFixtureTest, TypingOnWaylandIsUnsupportedBeforeAnyKey) {
    const std::string name = pathOf("AXTextField", "Name");
    tarq::test::ScopedVariable wayland("WAYLAND_DISPLAY", "wayland-tarq-test");
    const ToolResult typed = tools->call("accessibility.typeText", at(name, {{"text", "abc"}}));
    EXPECT_EQ(typed.status, ToolStatus::unsupported) << typed.summary;
    EXPECT_EQ(typed.failure->message, DesktopTexts::needsX11Session("Typing into another application"));
}

} // namespace
} // namespace tarq::desktop
