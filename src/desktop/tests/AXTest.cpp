#include "desktop/AX.h"

#include "desktop/DesktopTexts.h"
#include "platform/InMemoryAccessibility.h"

#include "core/ToolError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Printers.h"
#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarq::desktop {
namespace {

using namespace std::chrono_literals;
using platform::AccessibleRef;
using platform::AccessibleRole;
using Node = platform::InMemoryAccessibility::Node;

TARQ_CHILD_BODY(axInstance) {
    std::this_thread::sleep_for(60s); // ended by the test
    return 0;
}

Node node(std::string role, std::optional<std::string> name = {}, std::uint32_t states = 0,
          platform::AccessibleValue value = {}) {
    Node n;
    n.role = AccessibleRole{std::move(role), states};
    n.name = std::move(name);
    n.value = std::move(value);
    return n;
}

// An application with a menu bar, two windows and a second menu bar between
// them; the first window holds the controls the tests read.
struct Tree {
    test::TempDir folder;
    platform::InMemoryAccessibility backend;
    AppResolver resolver{{(folder / "applications").string()}};
    AX ax{backend, resolver};
    AccessibleRef app = backend.addApplication(4242, node("application", "Fixture"));
    AccessibleRef menuBar = backend.add(app, node("menu bar"));
    AccessibleRef fileMenu = backend.add(menuBar, node("menu", "File"));
    AccessibleRef quit = backend.add(fileMenu, node("menu item", "Quit"));
    AccessibleRef main = backend.add(app, node("frame", "Main"));
    AccessibleRef ok = backend.add(main, node("push button", "OK", platform::stateEnabled));
    AccessibleRef cancel = [&] {
        Node n = node("push button", "Close");
        n.description = "Dismiss";
        n.extents = platform::AccessibleExtents{10, 20, 80, 30};
        return backend.add(main, n);
    }();
    AccessibleRef password = backend.add(main, node("password text", {}, 0, std::string("hunter2")));
    AccessibleRef longText = backend.add(
        main, node("text", "Notes", platform::stateSingleLine, std::string(600, 'n')));
    AccessibleRef slider = backend.add(main, node("slider", "Volume", 0, 3.0));
    AccessibleRef check = backend.add(main, node("check box", "Wrap", 0, true));
    AccessibleRef nameless = backend.add(main, node(""));
    AccessibleRef innerBar = backend.add(main, node("menu bar"));
    AccessibleRef innerMenu = backend.add(innerBar, node("menu", "Edit"));
    AccessibleRef secondBar = backend.add(app, node("menu bar"));
    AccessibleRef second = backend.add(app, node("frame", "Second"));
    AX::App fixtureApp{app, 4242, "Fixture"};
};

std::vector<std::string> walkedPaths(const Tree& t, bool includeMenuBar) {
    std::vector<std::string> paths;
    t.ax.walk(t.app, "AXApplication", 10, 1000, includeMenuBar, false,
              [&](const AX::Element&, const std::string& path, std::int64_t, const AX::Info&) {
                  paths.push_back(path);
                  return true;
              });
    return paths;
}

TEST(AXTest, WalksDepthFirstAndSkipsOnlyTheTopMenuBars) {
    Tree t;
    const std::vector<std::string> windows{
        "AXApplication/AXWindow[0]",
        "AXApplication/AXWindow[0]/AXButton[0]",
        "AXApplication/AXWindow[0]/AXButton[1]",
        "AXApplication/AXWindow[0]/AXTextField[0]",
        "AXApplication/AXWindow[0]/AXTextField[1]",
        "AXApplication/AXWindow[0]/AXSlider[0]",
        "AXApplication/AXWindow[0]/AXCheckBox[0]",
        "AXApplication/AXWindow[0]/AXUnknown[0]",
        "AXApplication/AXWindow[0]/AXMenuBar[0]",
        "AXApplication/AXWindow[0]/AXMenuBar[0]/AXMenuBarItem[0]",
    };
    std::vector<std::string> without{"AXApplication"};
    without.insert(without.end(), windows.begin(), windows.end());
    without.push_back("AXApplication/AXWindow[1]");
    EXPECT_EQ(walkedPaths(t, false), without);

    std::vector<std::string> with{"AXApplication", "AXApplication/AXMenuBar[0]",
                                  "AXApplication/AXMenuBar[0]/AXMenuBarItem[0]",
                                  "AXApplication/AXMenuBar[0]/AXMenuBarItem[0]/AXMenuItem[0]"};
    with.insert(with.end(), windows.begin(), windows.end());
    with.push_back("AXApplication/AXMenuBar[1]");
    with.push_back("AXApplication/AXWindow[1]");
    EXPECT_EQ(walkedPaths(t, true), with);
}

TEST(AXTest, WalkLimits) {
    Tree t;
    const auto all = [](const AX::Element&, const std::string&, std::int64_t, const AX::Info&) {
        return true;
    };
    const auto none = [](const AX::Element&, const std::string&, std::int64_t, const AX::Info&) {
        return false;
    };
    const struct {
        const char* label;
        AccessibleRef start;
        std::int64_t maxDepth, maxNodes;
        AX::Visitor visit;
        AX::WalkResult expected;
    } cases[] = {
        {"depth 0 with children", t.app, 0, 100, all, {1, false, true}},
        {"depth 0 without children", t.ok, 0, 100, all, {1, false, false}},
        {"one element", t.app, 10, 1, all, {1, true, false}},
        {"exactly enough elements, the start's own menu bar skipped", t.main, 10, 8, all,
         {8, false, false}},
        {"a visitor that stops at once", t.app, 10, 100, none, {1, false, false}},
        {"depth 1 misses the window's children", t.app, 1, 100, all, {3, false, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t.ax.walk(c.start, "AXApplication", c.maxDepth, c.maxNodes, false, false, c.visit),
                  c.expected)
            << c.label;
}

TEST(AXTest, DescribesElementsAndMasksSecureValues) {
    Tree t;
    EXPECT_EQ(t.ax.info(t.cancel, true).json("AXApplication/AXWindow[0]/AXButton[1]", 2).serialized(),
              R"({"childCount":0,"depth":2,"description":"Dismiss","enabled":false,"focused":false,)"
              R"("frame":{"height":30.0,"width":80.0,"x":10.0,"y":20.0},)"
              R"("path":"AXApplication/AXWindow[0]/AXButton[1]","role":"AXButton","title":"Close"})");
    EXPECT_EQ(t.ax.info(t.password, true).json("p", 0),
              JSONValue::parse(R"({"path": "p", "depth": 0, "role": "AXTextField",
                  "subrole": "AXSecureTextField", "childCount": 0, "enabled": false,
                  "focused": false, "value": "«secure»", "secure": true})"));
    EXPECT_EQ(t.ax.info(t.longText, true).value, JSONValue(std::string(500, 'n') + "…"));
    EXPECT_EQ(t.ax.info(t.slider, true).value, JSONValue(3));
    EXPECT_EQ(t.ax.info(t.check, true).value, JSONValue(true));
    EXPECT_EQ(t.ax.info(t.check, false).value, std::nullopt);
    EXPECT_EQ(t.ax.info(t.nameless, false).role, "AXUnknown");
    t.backend.remove(t.ok);
    EXPECT_EQ(t.ax.info(t.ok, true), AX::Info{});
}

TEST(AXTest, ValuesFollowTheirKind) {
    const struct {
        const char* label;
        platform::AccessibleValue value;
        std::optional<JSONValue> expected;
    } cases[] = {
        {"500 characters stay", std::string(500, 'a'), JSONValue(std::string(500, 'a'))},
        {"600 characters are cut", std::string(600, 'a'), JSONValue(std::string(500, 'a') + "…")},
        {"characters, not bytes", std::string("é") + std::string(499, 'a'),
         JSONValue(std::string("é") + std::string(499, 'a'))},
        {"a whole number is an integer", 3.0, JSONValue(3)},
        {"a fraction stays a number", 3.5, JSONValue(3.5)},
        {"1e16 stays a number", 1e16, JSONValue(1e16)},
        {"a flag", false, JSONValue(false)},
        {"no value", std::monostate{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(axValue(c.value, 500), c.expected) << c.label;
}

TEST(AXTest, ResolvesPathsBackToElements) {
    Tree t;
    const struct {
        const char* path;
        AccessibleRef expected;
    } found[] = {
        {"AXApplication", t.app},
        {"AXApplication/", t.app},
        {"AXApplication//AXWindow[0]", t.main},
        {"AXApplication/AXWindow[1]", t.second},
        {"AXApplication/AXWindow[0]/AXButton[1]", t.cancel},
        {"AXApplication/AXMenuBar[1]", t.secondBar},
        {"AXApplication/AXMenuBar[0]/AXMenuBarItem[0]/AXMenuItem[0]", t.quit},
        {"AXApplication/AXWindow[0]/AXUnknown[0]", t.nameless},
    };
    for (const auto& c : found)
        EXPECT_EQ(t.ax.resolve(c.path, t.fixtureApp), c.expected) << c.path;

    const std::string startMessage = "element must be a path returned by accessibility.tree or "
                                     "accessibility.find (it starts with AXApplication)";
    const struct {
        const char* path;
        std::string message;
    } refused[] = {
        {"", startMessage},
        {"AXWindow[0]", startMessage},
        {"AXApplication/AXWindow", "Malformed element path component \"AXWindow\""},
        {"AXApplication/AXWindow[-1]", "Malformed element path component \"AXWindow[-1]\""},
        {"AXApplication/AX Window[0]", "Malformed element path component \"AX Window[0]\""},
        {"AXApplication/AXWindow[99999999999999999999]",
         "Malformed element path component \"AXWindow[99999999999999999999]\""},
        {"AXApplication/AXWindow[0]/AXButton[1]x", "Malformed element path component \"AXButton[1]x\""},
    };
    for (const auto& c : refused) {
        const auto error = test::thrown<ToolError>([&] { t.ax.resolve(c.path, t.fixtureApp); });
        ASSERT_TRUE(error) << c.path;
        EXPECT_EQ(error->errorCase(), ToolError::Case(ToolError::InvalidInput{c.message})) << c.path;
    }

    const auto gone = test::thrown<TypedFailure>(
        [&] { t.ax.resolve("AXApplication/AXWindow[3]/AXButton[0]", t.fixtureApp); });
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->code, "element_not_found");
    EXPECT_EQ(gone->message, "No element at AXApplication/AXWindow[3]/AXButton[0]: AXWindow[3] no "
                             "longer exists in Fixture. The interface changed.");
    EXPECT_EQ(gone->recovery, "Call accessibility.find again to get a current path.");
    EXPECT_TRUE(gone->retryable);
}

TEST(AXTest, ResolveChecksTheExpectedTitle) {
    Tree t;
    const std::string path = "AXApplication/AXWindow[0]/AXButton[1]";
    EXPECT_EQ(t.ax.resolve(path, t.fixtureApp, "Close").first, t.cancel);
    EXPECT_EQ(t.ax.resolve(path, t.fixtureApp, "Dismiss").first, t.cancel);
    EXPECT_EQ(t.ax.resolve(path, t.fixtureApp, "").first, t.cancel);
    const auto changed = test::thrown<TypedFailure>(
        [&] { t.ax.resolve(path, t.fixtureApp, std::string("Cancel")); });
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->code, "element_changed");
    EXPECT_EQ(changed->message,
              "The element at AXApplication/AXWindow[0]/AXButton[1] is now \"Close\", not \"Cancel\".");
    EXPECT_EQ(changed->output, t.ax.info(t.cancel, true).json(path, 0));
}

TEST(AXTest, FilterMatchesSetCriteria) {
    Tree t;
    const auto info = [&](const AccessibleRef& ref) { return t.ax.info(ref, true); };
    const struct {
        const char* label;
        AX::Filter filter;
        AccessibleRef element;
        bool expected;
    } cases[] = {
        {"no criteria", {}, t.ok, true},
        {"role", {"AXButton"}, t.ok, true},
        {"subrole", {"AXSecureTextField"}, t.password, true},
        {"other role", {"AXCheckBox"}, t.ok, false},
        {"title in other case", {{}, "CLO"}, t.cancel, true},
        {"label when the title misses", {{}, "dismiss"}, t.cancel, true},
        {"neither title nor label", {{}, "x"}, t.nameless, false},
        {"identifier absent", {{}, {}, "ok"}, t.ok, false},
        {"value of text", {{}, {}, {}, "NNN"}, t.longText, true},
        {"value of a number", {{}, {}, {}, "3"}, t.slider, true},
        {"value of a flag", {{}, {}, {}, "true"}, t.check, true},
        {"never a secure value", {{}, {}, {}, "secure"}, t.password, false},
        {"no value", {{}, {}, {}, "a"}, t.ok, false},
        {"all criteria must hold", {"AXButton", "OK", {}, "x"}, t.ok, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.filter.matches(info(c.element)), c.expected) << c.label;

    const auto filter = AX::Filter::fromInput(
        {JSONValue::object({{"role", "AXButton"}, {"title", "O\"K"}, {"identifier", ""},
                            {"value", "v"}})});
    EXPECT_EQ(filter, (AX::Filter{"AXButton", "O\"K", std::nullopt, "v"}));
    EXPECT_EQ(filter.description(),
              "role button, title containing \"O\"K\", value containing \"v\"");
    EXPECT_EQ(AX::Filter{}.description(), "");
}

TEST(AXTest, FindsTheApplicationOfARunningInstance) {
    Tree t;
    const std::string id = test::ownApplicationID("org.example.AXFixture");
    test::ChildProcess child("axInstance", {{"FLATPAK_ID", id}});
    const auto fixture = t.backend.addApplication(child.pid(), node("application", "AX Fixture"));
    const AX::App app = t.ax.app(id);
    EXPECT_EQ(app.element, fixture);
    EXPECT_EQ(app.pid, child.pid());
    EXPECT_EQ(app.name, id);

    const auto absent = test::thrown<TypedFailure>([&] { t.ax.app("org.example.Absent"); });
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->code, "app_not_running");
    EXPECT_EQ(absent->message, "org.example.Absent is not running.");

    t.backend.setEnabled(false);
    const auto blocked = test::thrown<ToolError>([&] { t.ax.app(id); });
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->errorCase(),
              ToolError::Case(ToolError::TccBlocked{
                  DesktopPermission::accessibility,
                  "Accessibility access is not enabled for this app. Open Permissions › "
                  "Accessibility in TARQ OS Automation and choose Request; it turns the desktop's "
                  "accessibility support on at once."}));
    EXPECT_EQ(blocked->failure().recovery,
              "The user must enable accessibility for TARQ OS Automation in its own Permissions › "
              "Accessibility (choose Request).");
}

TEST(AXTest, FrontmostIsTheActiveApplicationElseTheActiveWindow) {
    Tree t;
    std::optional<pid_t> windowPID = 77;
    const AX ax(t.backend, t.resolver, [&] { return windowPID; });
    EXPECT_EQ(ax.frontmostPID(), 77);
    t.backend.setActiveApplication(4242);
    EXPECT_EQ(ax.frontmostPID(), 4242);
    t.backend.setEnabled(false);
    windowPID.reset();
    EXPECT_EQ(ax.frontmostPID(), std::nullopt);
}

} // namespace
} // namespace tarq::desktop
