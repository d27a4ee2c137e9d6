#include "desktop/AccessibilityActionTools.h"
#include "desktop/AccessibilityReadTools.h"
#include "desktop/DesktopTexts.h"
#include "desktop/tests/ToolHarness.h"
#include "platform/InMemoryAccessibility.h"

#include "core/ToolError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Printers.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace tarq::desktop {
namespace {

using namespace std::chrono_literals;
using platform::AccessibleRef;
using platform::AccessibleRole;
using Node = platform::InMemoryAccessibility::Node;
using Step = AccessibilityTypeTextTool::Step;

constexpr const char* appID = "org.example.ToolsFixture";

TARQ_CHILD_BODY(toolsInstance) {
    std::this_thread::sleep_for(60s); // ended by the test
    return 0;
}

Node node(std::string role, std::optional<std::string> name, std::uint32_t states = 0,
          platform::AccessibleValue value = {}, std::uint32_t interfaces = 0,
          std::vector<std::string> actions = {}) {
    Node n;
    n.role = AccessibleRole{std::move(role), states};
    n.name = std::move(name);
    n.value = std::move(value);
    n.interfaces = interfaces;
    n.actions = std::move(actions);
    return n;
}

// What the fake keyboard typed, and where the focus goes while it types.
struct Keys {
    std::mutex mutex;
    std::string typed;
    int chunks = 0;
    std::optional<pid_t> owner;
    std::function<void(int chunk)> afterChunk;
};

class FakeKeyboard : public platform::KeyboardPoster {
public:
    explicit FakeKeyboard(Keys& keys) : m_keys(keys) {}
    std::optional<pid_t> focusedWindowOwner() override {
        std::lock_guard lock(m_keys.mutex);
        return m_keys.owner;
    }
    void typeText(std::string_view text, const Settle& settle) override {
        std::function<void(int)> after;
        int chunk = 0;
        {
            std::lock_guard lock(m_keys.mutex);
            m_keys.typed += text;
            chunk = ++m_keys.chunks;
            after = m_keys.afterChunk;
        }
        if (after)
            after(chunk);
        settle(false);
    }
    void pressKey(Key key) override {
        std::lock_guard lock(m_keys.mutex);
        m_keys.typed += key == Key::returnKey ? "\n" : "\t";
    }

private:
    Keys& m_keys;
};

constexpr auto enabled = platform::stateEnabled;
constexpr auto editable = platform::stateEnabled | platform::stateEditable;

// An application in front with one window of controls, behind the real
// executor.
struct FakeDesktop {
    tarq::test::TempDir folder;
    platform::InMemoryAccessibility backend;
    AppResolver resolver{{(folder / "applications").string()}};
    platform::InMemorySecureInputProbe secureInput;
    tarq::test::ChildProcess child{"toolsInstance", {{"FLATPAK_ID", appID}}};
    Keys keys;
    bool wayland = false;
    bool canPost = true;
    pid_t pid = child.pid();
    AccessibleRef app = backend.addApplication(pid, node("application", "Tools Fixture"));
    AccessibleRef window = backend.add(app, node("frame", "Main", enabled | platform::stateActive));
    AccessibleRef ok = backend.add(window, node("push button", "OK", enabled, {},
                                                platform::interfaceAction, {"SetFocus", "Press"}));
    AccessibleRef disabled = backend.add(
        window, node("push button", "Disabled", 0, {}, platform::interfaceAction, {"Press"}));
    AccessibleRef caption = backend.add(window, node("label", "Caption", enabled));
    AccessibleRef name = backend.add(
        window, node("text", "Name", editable | platform::stateSingleLine, std::string("hello"),
                     platform::interfaceEditableText | platform::interfaceText));
    AccessibleRef password = backend.add(
        window, node("password text", "Password", editable, std::string("hunter2"),
                     platform::interfaceEditableText | platform::interfaceText));
    AccessibleRef volume =
        backend.add(window, node("slider", "Volume", enabled, 3.0, platform::interfaceValue));
    AccessibleRef wrap = backend.add(window, node("check box", "Wrap", enabled | platform::stateChecked | platform::stateCheckable,
                                                  true, platform::interfaceAction, {"Toggle"}));
    AccessibleRef dialog = [&] {
        Node n = node("push button", "Open Dialog", enabled, {}, platform::interfaceAction, {"Press"});
        n.actionOutcome = platform::ActionOutcome::noReply;
        return backend.add(window, n);
    }();
    AccessibleRef broken = [&] {
        Node n = node("push button", "Broken", enabled, {}, platform::interfaceAction, {"Press"});
        n.actionOutcome = platform::ActionOutcome::refused;
        return backend.add(window, n);
    }();
    test::ToolHarness tools{AccessibilityPorts{
        backend,
        resolver,
        secureInput,
        {},
        [this](pid_t target, const std::optional<std::string>&) {
            backend.setActiveApplication(target);
            return true;
        },
        [this]() -> std::unique_ptr<platform::KeyboardPoster> {
            return canPost ? std::make_unique<FakeKeyboard>(keys) : nullptr;
        },
        [this] { return wayland; },
    }};

    FakeDesktop() {
        std::filesystem::create_directories(folder / "applications");
        std::ofstream(folder / "applications" / (std::string(appID) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Tools Fixture\nExec=/bin/false\n";
        backend.setActiveApplication(pid);
        backend.grabFocus(name, {});
        keys.owner = pid;
    }

    static JSONValue at(const char* path, JSONValue::Object more = {}) {
        more["bundleID"] = appID;
        more["element"] = path;
        return JSONValue(std::move(more));
    }
};

constexpr const char* okPath = "AXApplication/AXWindow[0]/AXButton[0]";
constexpr const char* disabledPath = "AXApplication/AXWindow[0]/AXButton[1]";
constexpr const char* captionPath = "AXApplication/AXWindow[0]/AXStaticText[0]";
constexpr const char* namePath = "AXApplication/AXWindow[0]/AXTextField[0]";
constexpr const char* passwordPath = "AXApplication/AXWindow[0]/AXTextField[1]";
constexpr const char* volumePath = "AXApplication/AXWindow[0]/AXSlider[0]";
constexpr const char* wrapPath = "AXApplication/AXWindow[0]/AXCheckBox[0]";
constexpr const char* dialogPath = "AXApplication/AXWindow[0]/AXButton[2]";
constexpr const char* brokenPath = "AXApplication/AXWindow[0]/AXButton[3]";

TEST(AccessibilityToolsTest, RefusesWhatTheToolsMustNotDo) {
    const std::string refocus =
        "Bring the application and the element back into focus (accessibility.focus), then call again.";
    const std::string focusFirst =
        "Bring the application to the front and focus the element (accessibility.focus), then call "
        "again.";
    const struct Row {
        const char* label;
        const char* tool;
        JSONValue arguments;
        bool dryRun;
        std::function<void(FakeDesktop&)> setup;
        ToolStatus status;
        std::string code;
        std::string message;
        JSONValue output = {};
    } rows[] = {
        {"find without a filter", "accessibility.find", JSONValue::object({{"bundleID", appID}}), false,
         {}, ToolStatus::invalidInput, "invalid_input",
         "Give at least one of role, title, identifier, value"},
        {"app not running", "accessibility.tree", JSONValue::object({{"bundleID", "org.example.Absent"}}),
         false, {}, ToolStatus::failed, "app_not_running",
         "org.example.Absent is not running."},
        {"accessibility off", "accessibility.tree", JSONValue::object({{"bundleID", appID}}), false,
         [](FakeDesktop& d) { d.backend.setEnabled(false); }, ToolStatus::blockedPermission,
         "tcc_blocked", DesktopTexts::accessibilityNotEnabled()},
        {"malformed start path", "accessibility.tree",
         JSONValue::object({{"bundleID", appID}, {"element", "AXApplication/AXWindow"}}), false, {},
         ToolStatus::invalidInput, "invalid_input", "Malformed element path component \"AXWindow\""},
        {"wait runs out", "accessibility.waitFor",
         JSONValue::object({{"bundleID", appID}, {"title", "Nothing"}, {"timeoutSeconds", 0}}), false,
         {}, ToolStatus::timedOut, "timeout", "Condition exists was not met within 0 s."},
        {"press a disabled button", "accessibility.press", FakeDesktop::at(disabledPath), false, {},
         ToolStatus::failed, "element_disabled", "button \"Disabled\" is disabled."},
        {"press what cannot be pressed", "accessibility.press", FakeDesktop::at(captionPath), false, {},
         ToolStatus::unsupported, "unsupported",
         std::string("label at ") + captionPath + " has no press action (available: none)."},
        {"press refused", "accessibility.press", FakeDesktop::at(brokenPath), false, {},
         ToolStatus::failed, "action_failed", "Tools Fixture refused to press button \"Broken\"."},
        {"press a renamed element", "accessibility.press",
         FakeDesktop::at(okPath, {{"expectedTitle", "Cancel"}}), false, {}, ToolStatus::failed,
         "element_changed", std::string("The element at ") + okPath + " is now \"OK\", not \"Cancel\"."},
        {"set a password", "accessibility.setValue",
         FakeDesktop::at(passwordPath, {{"value", "x"}}), false, {}, ToolStatus::denied,
         "permission_denied",
         std::string("Refusing to write into a secure text field (") + passwordPath +
             "). Passwords are entered by the user, never by automation."},
        {"set a password in a dry run", "accessibility.setValue",
         FakeDesktop::at(passwordPath, {{"value", "x"}}), true, {}, ToolStatus::denied,
         "permission_denied",
         std::string("Refusing to write into a secure text field (") + passwordPath +
             "). Passwords are entered by the user, never by automation."},
        {"set what has no value", "accessibility.setValue", FakeDesktop::at(okPath, {{"value", "x"}}),
         false, {}, ToolStatus::unsupported, "unsupported",
         std::string("The value of button at ") + okPath + " cannot be set through Accessibility."},
        {"value refused", "accessibility.setValue", FakeDesktop::at(volumePath, {{"value", "loud"}}),
         false, {}, ToolStatus::failed, "action_failed",
         "Tools Fixture refused to take the new value of slider \"Volume\"."},
        {"focus in the background", "accessibility.focus",
         FakeDesktop::at(namePath, {{"activate", false}}), false,
         [](FakeDesktop& d) { d.backend.setActiveApplication(std::nullopt); }, ToolStatus::failed,
         "focus_changed", "Tools Fixture is not the frontmost application; focus was not changed."},
        {"type into a password", "accessibility.typeText", FakeDesktop::at(passwordPath, {{"text", "x"}}),
         false, {}, ToolStatus::denied, "permission_denied",
         std::string("Refusing to type into a secure text field (") + passwordPath +
             "). Passwords are entered by the user, never by automation."},
        {"type into a password in a dry run", "accessibility.typeText",
         FakeDesktop::at(passwordPath, {{"text", "x"}}), true, {}, ToolStatus::denied,
         "permission_denied",
         std::string("Refusing to type into a secure text field (") + passwordPath +
             "). Passwords are entered by the user, never by automation."},
        {"type while secure input is on", "accessibility.typeText",
         FakeDesktop::at(namePath, {{"text", "x"}}), false,
         [](FakeDesktop& d) { d.secureInput.setActive(true); }, ToolStatus::denied, "permission_denied",
         "Secure keyboard input is active (a password field has focus somewhere); typing is refused."},
        {"type with the focus elsewhere", "accessibility.typeText",
         FakeDesktop::at(namePath, {{"text", "x"}}), false,
         [](FakeDesktop& d) { d.backend.grabFocus(d.ok, {}); }, ToolStatus::failed, "focus_changed",
         std::string("The keyboard focus in Tools Fixture is not on ") + namePath +
             ", so nothing was typed.",
         JSONValue::object({{"typedCharacters", 0}})},
        {"type into another process's window", "accessibility.typeText",
         FakeDesktop::at(namePath, {{"text", "x"}}), false,
         [](FakeDesktop& d) { d.keys.owner = 1; }, ToolStatus::failed, "focus_changed",
         std::string("The keyboard focus in Tools Fixture is not on ") + namePath +
             ", so nothing was typed.",
         JSONValue::object({{"typedCharacters", 0}})},
        {"type into the background", "accessibility.typeText",
         FakeDesktop::at(namePath, {{"text", "x"}}), false,
         [](FakeDesktop& d) { d.backend.setActiveApplication(std::nullopt); }, ToolStatus::failed,
         "focus_changed",
         "Tools Fixture is not in front, so nothing was typed.",
         JSONValue::object({{"typedCharacters", 0}})},
        {"type on Wayland", "accessibility.typeText", FakeDesktop::at(namePath, {{"text", "x"}}), false,
         [](FakeDesktop& d) { d.wayland = true; }, ToolStatus::unsupported, "unsupported",
         DesktopTexts::needsX11Session("Typing into another application")},
        {"type without XTEST", "accessibility.typeText", FakeDesktop::at(namePath, {{"text", "x"}}),
         false, [](FakeDesktop& d) { d.canPost = false; }, ToolStatus::blockedPermission, "tcc_blocked",
         "Linux does not allow this app to post keyboard events (the X11 display offers no XTEST "
         "extension)."},
        {"type too much", "accessibility.typeText",
         FakeDesktop::at(namePath, {{"text", std::string(20001, 'a')}}), false, {},
         ToolStatus::invalidInput, "invalid_input", "text must contain 1 to 20000 characters"},
    };
    for (const auto& row : rows) {
        FakeDesktop desktop;
        if (row.setup)
            row.setup(desktop);
        const ToolResult result = desktop.tools.call(row.tool, row.arguments, row.dryRun);
        EXPECT_EQ(result.status, row.status) << row.label << ": " << result.summary;
        ASSERT_TRUE(result.failure) << row.label;
        EXPECT_EQ(result.failure->code, row.code) << row.label;
        EXPECT_EQ(result.failure->message, row.message) << row.label;
        if (row.code == "focus_changed") {
            // What was never in front is brought there, not back.
            const bool typedNothing = row.message.ends_with("nothing was typed.");
            EXPECT_EQ(result.failure->recovery, typedNothing ? focusFirst : refocus) << row.label;
        }
        if (!row.output.isNull()) {
            EXPECT_EQ(result.output, row.output) << row.label;
        }
        EXPECT_EQ(desktop.keys.typed, "") << row.label;
        if (row.code != "action_failed") {
            EXPECT_TRUE(desktop.backend.performed().empty()) << row.label;
        }
    }
}

// Nobody is asked to allow a read of an application that does not run.
TEST(AccessibilityToolsTest, ReadsOfAnAbsentApplicationFailBeforeThePolicyIsAsked) {
    FakeDesktop d;
    const JSONValue absent = JSONValue::object({{"bundleID", "org.example.Absent"}, {"role", "AXButton"}});
    for (const char* tool : {"accessibility.tree", "accessibility.find", "accessibility.waitFor"}) {
        JSONValue arguments = absent;
        if (std::string_view(tool) == "accessibility.tree")
            arguments = JSONValue::object({{"bundleID", "org.example.Absent"}});
        const ToolResult result = d.tools.call(tool, arguments);
        ASSERT_TRUE(result.failure) << tool;
        EXPECT_EQ(result.failure->code, "app_not_running") << tool;
        EXPECT_EQ(result.failure->message, "org.example.Absent is not running.") << tool;
        EXPECT_EQ(result.failure->recovery, "Launch it with system.launchApp, then call again.") << tool;
    }
    EXPECT_EQ(d.tools.judged(), 0u);
    EXPECT_EQ(d.tools.call("accessibility.tree", JSONValue::object({{"bundleID", appID}})).status,
              ToolStatus::succeeded);
    EXPECT_EQ(d.tools.judged(), 1u);
}

TEST(AccessibilityToolsTest, WaitForPlansAreCheckedBeforeAnyApproval) {
    FakeDesktop d;
    const auto& tool = dynamic_cast<const AccessibilityWaitForTool&>(d.tools.tool("accessibility.waitFor"));
    const struct {
        JSONValue arguments;
        std::string message;
    } rows[] = {
        {JSONValue::object({{"bundleID", appID}, {"role", "AXButton"}, {"condition", "gone"}}),
         "condition must be one of exists, absent, enabled, focused, valueEquals, valueContains"},
        {JSONValue::object({{"bundleID", appID}, {"element", ""}}),
         "Give element or at least one of role, title, identifier, value"},
        {JSONValue::object({{"bundleID", appID}, {"role", "AXButton"}, {"condition", "valueEquals"}}),
         "expected is required for valueEquals"},
    };
    for (const auto& row : rows) {
        const auto error = tarq::test::thrown<ToolError>([&] { tool.plan(ToolInput{row.arguments}); });
        ASSERT_TRUE(error) << row.message;
        EXPECT_EQ(error->failure().message, row.message);
    }
}

TEST(AccessibilityToolsTest, WaitForConditions) {
    FakeDesktop d;
    const struct {
        const char* label;
        JSONValue::Object arguments;
        bool satisfied;
    } rows[] = {
        {"exists by filter", {{"role", "AXButton"}, {"title", "ok"}}, true},
        {"absent path", {{"element", "AXApplication/AXWindow[0]/AXButton[9]"}, {"condition", "absent"}}, true},
        {"present is not absent", {{"element", okPath}, {"condition", "absent"}}, false},
        {"enabled", {{"element", okPath}, {"condition", "enabled"}}, true},
        {"disabled is not enabled", {{"element", disabledPath}, {"condition", "enabled"}}, false},
        {"focused", {{"element", namePath}, {"condition", "focused"}}, true},
        {"value equals", {{"element", namePath}, {"condition", "valueEquals"}, {"expected", "hello"}}, true},
        {"value contains is case-sensitive",
         {{"element", namePath}, {"condition", "valueContains"}, {"expected", "HELL"}}, false},
        {"boolean through its JSON text",
         {{"element", wrapPath}, {"condition", "valueEquals"}, {"expected", "true"}}, true},
        {"number through its JSON text",
         {{"element", volumePath}, {"condition", "valueEquals"}, {"expected", "3"}}, true},
        {"never a password's value",
         {{"element", passwordPath}, {"condition", "valueContains"}, {"expected", "secure"}}, false},
    };
    for (const auto& row : rows) {
        JSONValue::Object arguments = row.arguments;
        arguments["bundleID"] = appID;
        arguments["timeoutSeconds"] = 0;
        arguments["pollIntervalMs"] = 50;
        const ToolResult result = d.tools.call("accessibility.waitFor", JSONValue(arguments));
        EXPECT_EQ(result.status, row.satisfied ? ToolStatus::succeeded : ToolStatus::timedOut)
            << row.label << ": " << result.summary;
        EXPECT_EQ(result.output.find("satisfied")->boolValue(), row.satisfied) << row.label;
    }
    const ToolResult absent = d.tools.call(
        "accessibility.waitFor",
        FakeDesktop::at("AXApplication/AXWindow[0]/AXButton[9]", {{"condition", "absent"}}));
    EXPECT_TRUE(absent.output.find("element")->isNull());
    EXPECT_EQ(absent.output.find("condition")->stringValue(), "absent");

    // A state that arrives while the tool polls is seen at the next look.
    std::thread later([&] {
        std::this_thread::sleep_for(100ms);
        Node enabledNow = *d.backend.node(d.disabled);
        enabledNow.role.states |= platform::stateEnabled;
        d.backend.update(d.disabled, enabledNow);
    });
    const ToolResult waited = d.tools.call(
        "accessibility.waitFor",
        FakeDesktop::at(disabledPath, {{"condition", "enabled"}, {"pollIntervalMs", 50}}));
    later.join();
    EXPECT_EQ(waited.status, ToolStatus::succeeded) << waited.summary;
}

TEST(AccessibilityToolsTest, ReadToolsListAndFind) {
    FakeDesktop d;
    const ToolResult tree = d.tools.call(
        "accessibility.tree", JSONValue::object({{"bundleID", appID}, {"element", "AXApplication/AXWindow[0]"},
                                                 {"maxNodes", 3}}));
    ASSERT_EQ(tree.status, ToolStatus::succeeded) << tree.summary;
    EXPECT_EQ(tree.summary, "3 elements of Tools Fixture (truncated)");
    EXPECT_TRUE(tree.truncated);
    const auto* nodes = tree.output.find("nodes")->asArray();
    ASSERT_EQ(nodes->size(), 3u);
    EXPECT_EQ((*nodes)[1].find("path")->stringValue(), okPath);
    EXPECT_EQ((*nodes)[1].find("depth")->intValue(), 1);

    const ToolResult find = d.tools.call(
        "accessibility.find", JSONValue::object({{"bundleID", appID}, {"role", "AXButton"}, {"maxResults", 2}}));
    ASSERT_EQ(find.status, ToolStatus::succeeded) << find.summary;
    EXPECT_EQ(find.summary, "2 elements with role button");
    EXPECT_EQ(find.output.find("truncated")->boolValue(), true);
    EXPECT_EQ(find.output.find("searched")->intValue(), 4);

    const ToolResult status = d.tools.call("accessibility.status", JSONValue::object());
    EXPECT_EQ(status.summary, "Accessibility access is enabled");
    EXPECT_EQ(status.output.find("secureInputActive")->boolValue(), false);
    d.secureInput.setActive(true);
    d.backend.setEnabled(false);
    const ToolResult off = d.tools.call("accessibility.status", JSONValue::object());
    EXPECT_EQ(off.status, ToolStatus::succeeded);
    EXPECT_EQ(off.summary, "Accessibility access is not enabled");
    EXPECT_EQ(off.output.find("secureInputActive")->boolValue(), true);
}

TEST(AccessibilityToolsTest, ActionsOnTheFakeTree) {
    FakeDesktop d;
    const ToolResult pressed = d.tools.call("accessibility.press", FakeDesktop::at(okPath));
    EXPECT_EQ(pressed.output.find("delivery")->stringValue(), "confirmed") << pressed.summary;
    EXPECT_EQ(pressed.summary, "Pressed button \"OK\" in Tools Fixture");
    const ToolResult sent = d.tools.call("accessibility.press", FakeDesktop::at(dialogPath));
    EXPECT_EQ(sent.status, ToolStatus::succeeded);
    EXPECT_EQ(sent.output.find("delivery")->stringValue(), "sent");
    const ToolResult dry = d.tools.call("accessibility.press", FakeDesktop::at(okPath), true);
    EXPECT_EQ(dry.status, ToolStatus::simulated);
    EXPECT_EQ(dry.summary, "Would press button \"OK\" in Tools Fixture");
    EXPECT_EQ(d.backend.performed(),
              (std::vector<platform::InMemoryAccessibility::Performed>{{d.ok, "Press"}, {d.dialog, "Press"}}));

    const struct {
        const char* path;
        JSONValue value;
        bool verified;
    } values[] = {
        {namePath, "world", true},
        {volumePath, 42, true},
        {wrapPath, true, true},  // already checked: nothing is pressed
        {wrapPath, false, true}, // toggled
    };
    for (const auto& row : values) {
        const ToolResult set = d.tools.call("accessibility.setValue",
                                            FakeDesktop::at(row.path, {{"value", row.value}}));
        EXPECT_EQ(set.status, ToolStatus::succeeded) << row.path << ": " << set.summary;
        EXPECT_EQ(set.output.find("verified")->boolValue(), row.verified) << row.path;
    }
    EXPECT_EQ(d.backend.performed().size(), 3u); // one toggle
    EXPECT_EQ(std::get<std::string>(d.backend.node(d.name)->value), "world");

    d.backend.setActiveApplication(std::nullopt);
    const ToolResult focused = d.tools.call("accessibility.focus", FakeDesktop::at(okPath));
    EXPECT_EQ(focused.status, ToolStatus::succeeded) << focused.summary;
    EXPECT_EQ(focused.output.find("focused")->boolValue(), true);
    EXPECT_EQ(focused.summary, "Focused button in Tools Fixture");
}

TEST(AccessibilityToolsTest, TypingStopsWhenTheFocusMovesAndSaysHowFarItGot) {
    FakeDesktop d;
    const ToolResult typed =
        d.tools.call("accessibility.typeText", FakeDesktop::at(namePath, {{"text", "ab\ncd\té€"}}));
    EXPECT_EQ(typed.status, ToolStatus::succeeded) << typed.summary;
    EXPECT_EQ(typed.output.find("typedCharacters")->intValue(), 8);
    EXPECT_EQ(d.keys.typed, "ab\ncd\té€");

    d.keys.typed.clear();
    d.keys.chunks = 0;
    d.keys.afterChunk = [&](int chunk) {
        if (chunk == 1)
            d.backend.grabFocus(d.ok, {});
    };
    const ToolResult stopped = d.tools.call("accessibility.typeText",
                                            FakeDesktop::at(namePath, {{"text", std::string(40, 'x')}}));
    EXPECT_EQ(stopped.failure->code, "focus_changed");
    EXPECT_EQ(stopped.output, JSONValue::object({{"typedCharacters", 16}}));
    EXPECT_EQ(d.keys.typed, std::string(16, 'x'));
    // Calling again with the whole text would type its first 16 characters twice.
    EXPECT_EQ(
        stopped.failure->recovery,
        "Bring the application and the element back into focus (accessibility.focus), then call "
        "again with only the rest of the text: its first 16 characters were typed.");

    const ToolResult dry = d.tools.call("accessibility.typeText", FakeDesktop::at(okPath, {{"text", "abc"}}), true);
    EXPECT_EQ(dry.status, ToolStatus::simulated) << dry.summary;
    EXPECT_EQ(dry.summary, "Would type 3 characters into button of Tools Fixture");
}

TEST(AccessibilityToolsTest, TypingStopsAfterTheChunkWhenTheTargetChangesUnderIt) {
    const std::string stopped = "; typing stopped after 16 characters.";
    const std::string elsewhere = std::string("The keyboard focus in Tools Fixture is not on ") + namePath + stopped;
    const struct Row {
        const char* label;
        std::function<void(FakeDesktop&)> change;
        ToolStatus status;
        std::string code;
        std::string message;
    } rows[] = {
        {"another process's window takes the X11 focus", [](FakeDesktop& d) { d.keys.owner = 1; },
         ToolStatus::failed, "focus_changed", elsewhere},
        {"another application comes to the front",
         [](FakeDesktop& d) { d.backend.setActiveApplication(1); }, ToolStatus::failed, "focus_changed",
         "Tools Fixture is no longer the frontmost application" + stopped},
        {"another client grabs the keyboard", [](FakeDesktop& d) { d.secureInput.setActive(true); },
         ToolStatus::denied, "permission_denied",
         "Secure keyboard input is active (a password field has focus somewhere); typing is refused."},
        {"the element becomes a password field",
         [](FakeDesktop& d) {
             Node now = *d.backend.node(d.name);
             now.role.name = "password text";
             d.backend.update(d.name, now);
         },
         ToolStatus::denied, "permission_denied",
         std::string("Refusing to type into a secure text field (") + namePath +
             "). Passwords are entered by the user, never by automation."},
        {"the element is renamed",
         [](FakeDesktop& d) {
             Node now = *d.backend.node(d.name);
             now.name = "Other";
             d.backend.update(d.name, now);
         },
         ToolStatus::failed, "element_changed",
         std::string("The element at ") + namePath + " is now \"Other\", not \"Name\"."},
        {"the element goes away", [](FakeDesktop& d) { d.backend.remove(d.name); }, ToolStatus::failed,
         "focus_changed", elsewhere},
    };
    for (const auto& row : rows) {
        FakeDesktop d;
        d.keys.afterChunk = [&](int chunk) {
            if (chunk == 1)
                row.change(d);
        };
        const ToolResult result = d.tools.call(
            "accessibility.typeText",
            FakeDesktop::at(namePath, {{"text", std::string(40, 'x')}, {"expectedTitle", "Name"}}));
        EXPECT_EQ(result.status, row.status) << row.label << ": " << result.summary;
        ASSERT_TRUE(result.failure) << row.label;
        EXPECT_EQ(result.failure->code, row.code) << row.label;
        EXPECT_EQ(result.failure->message, row.message) << row.label;
        EXPECT_EQ(d.keys.typed, std::string(16, 'x')) << row.label;
    }
}

TEST(AccessibilityToolsTest, StepsCutTextIntoChunksAndKeys) {
    const auto text = [](std::string s) { return Step::text(std::move(s)); };
    const Step enter = Step::key(AccessibilityTypeTextTool::returnKey);
    const Step tab = Step::key(AccessibilityTypeTextTool::tabKey);
    const std::string emoji = "\U0001F600"; // two UTF-16 units
    const struct {
        const char* label;
        std::string input;
        std::vector<Step> steps;
    } rows[] = {
        {"CR LF is one Return", "a\r\nb", {text("a"), enter, text("b")}},
        {"lone CR", "a\rb", {text("a"), enter, text("b")}},
        {"tab", "x\ty", {text("x"), tab, text("y")}},
        {"40 letters", std::string(40, 'q'),
         {text(std::string(16, 'q')), text(std::string(16, 'q')), text(std::string(8, 'q'))}},
        {"empty", "", {}},
        {"only line feeds", "\n\n", {enter, enter}},
        {"chunks count UTF-16 units", std::string(15, 'a') + emoji + "b",
         {text(std::string(15, 'a')), text(emoji + "b")}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AccessibilityTypeTextTool::steps(row.input), row.steps) << row.label;
}

TEST(AccessibilityToolsTest, ApprovalSummariesShowControlCharactersEscaped) {
    FakeDesktop d;
    const ToolExecutionContext context;
    const auto summary = [&](const char* tool, JSONValue arguments) {
        return d.tools.tool(tool).requirements(ToolInput{std::move(arguments)}, context).summary;
    };
    EXPECT_EQ(summary("accessibility.setValue",
                      FakeDesktop::at("AXApplication/AXWindow[0]/AXTextField[0]",
                                      {{"value", "pay \xE2\x80\xAE" "01$\nnow"}})),
              "Set the text field \"Name\" to \"pay \\u202E01$\\u000Anow\" in Tools Fixture");
    EXPECT_EQ(summary("accessibility.press", FakeDesktop::at(okPath, {{"expectedTitle", "O\x1BK"}})),
              "Press the button \"O\\u001BK\" in Tools Fixture");
    EXPECT_EQ(summary("accessibility.typeText", FakeDesktop::at(namePath, {{"text", "héllo"}})),
              "Type 5 characters into the text field \"Name\" in Tools Fixture");
    // The element is named as the application shows it; without one, by its path.
    EXPECT_EQ(summary("accessibility.focus", FakeDesktop::at(captionPath)),
              "Bring Tools Fixture to the front and focus the label \"Caption\"");
    EXPECT_EQ(summary("accessibility.press", FakeDesktop::at("AXApplication/AXWindow[0]/AXButton[9]")),
              "Press the button (AXButton[9]) in Tools Fixture");
    d.backend.setEnabled(false);
    EXPECT_EQ(summary("accessibility.press", FakeDesktop::at(okPath)),
              "Press the button (AXButton[0]) in Tools Fixture");
    EXPECT_EQ(d.tools.tool("accessibility.press").manifest().concurrency, ToolConcurrency::exclusive);
    EXPECT_EQ(d.tools.tool("accessibility.tree").manifest().macPermissions,
              std::vector<DesktopPermission>{DesktopPermission::accessibility});
}

} // namespace
} // namespace tarq::desktop
