#include "desktop/AccessibilityTools.h"
#include "desktop/tests/DesktopFixture.h"
#include "desktop/tests/ToolHarness.h"
#include "platform/SecureInputProbe.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Missing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace tarq::desktop {
namespace {

// A window of one toolkit, with a button that takes input, one that does not,
// a text field, and the label that says what the first button did.
struct Toolkit {
    const char* label;
    std::string id;
    std::string name;
    int gtk = 0; // its major version; none for Qt
    std::string enabled;
    std::string disabled;
    std::string field;
    std::string effect; // the label after one press
};

// Each toolkit says in its own states whether a control takes input (GTK 4
// only "sensitive", Qt and GTK 3 also "enabled"): a press is refused only
// where the window itself refuses input, and a refusal says so in words. GTK 4
// alone refuses every request to move its focus.
TEST(AccessibilityToolkitsTest, PressesWhatEachToolkitEnablesAndSaysWhatItRefuses) {
    auto* session = test::DesktopFixtureSession::get();
    if (!session)
        TARQ_MISSING("Xvfb, openbox or at-spi2-core");
    for (const int major : {3, 4}) {
        if (!test::FixtureApp::gtkAvailable(major))
            TARQ_MISSING("python3 with GTK " << major << " (python3-gi, gir1.2-gtk-" << major
                                             << ".0)");
    }
    const Toolkit toolkits[] = {
        {"Qt", tarq::test::ownApplicationID("org.example.QtParcel"), "Qt Parcel", 0, "OK",
         "Disabled", "Name", "Clicks: 1"},
        {"GTK 3", tarq::test::ownApplicationID("org.example.Gtk3Parcel"), "Parcel Note 3", 3,
         "Save parcel", "Held back", "Parcel name", "Saved: empty"},
        {"GTK 4", tarq::test::ownApplicationID("org.example.GtkParcel"), "Parcel Note", 4,
         "Save parcel", "Held back", "Parcel name", "Saved: empty"},
    };
    for (const Toolkit& toolkit : toolkits) {
        SCOPED_TRACE(toolkit.label);
        const auto fixture =
            toolkit.gtk
                ? std::make_unique<test::FixtureApp>(toolkit.id, toolkit.name, "/usr/bin/python3",
                                                     test::FixtureApp::gtkWindow(toolkit.gtk))
                : std::make_unique<test::FixtureApp>(toolkit.id, toolkit.name);
        AppResolver resolver({fixture->applications()});
        platform::DesktopSecureInputProbe probe(session->backend);
        test::ToolHarness tools(AccessibilityPorts::system(session->backend, resolver, probe));
        const auto pathOf = [&](const std::string& role, const std::string& title) -> std::string {
            const ToolResult found = tools.call(
                "accessibility.find", JSONValue::object({{"bundleID", toolkit.id},
                                                         {"role", role},
                                                         {"title", title},
                                                         {"maxResults", 1}}));
            const JSONValue* matches = found.output.find("matches");
            if (!matches || !matches->asArray() || matches->asArray()->empty())
                return {};
            return *(*matches->asArray())[0].find("path")->asString();
        };
        const auto at = [&](const std::string& path) {
            return JSONValue::object({{"bundleID", toolkit.id}, {"element", path}});
        };
        ASSERT_TRUE(tarq::test::eventually([&] { return !pathOf("AXButton", toolkit.enabled).empty(); }))
            << fixture->output();

        const ToolResult pressed = tools.call("accessibility.press", at(pathOf("AXButton", toolkit.enabled)));
        ASSERT_EQ(pressed.status, ToolStatus::succeeded) << pressed.summary;
        EXPECT_EQ(pressed.summary, "Pressed button \"" + toolkit.enabled + "\" in " + toolkit.name);
        const ToolResult effect = tools.call(
            "accessibility.waitFor",
            JSONValue::object({{"bundleID", toolkit.id}, {"title", toolkit.effect}, {"timeoutSeconds", 20}}));
        EXPECT_EQ(effect.status, ToolStatus::succeeded) << effect.summary;

        const ToolResult held = tools.call("accessibility.press", at(pathOf("AXButton", toolkit.disabled)));
        ASSERT_TRUE(held.failure) << held.summary;
        EXPECT_EQ(held.failure->code, "element_disabled");
        EXPECT_EQ(held.failure->message, "button \"" + toolkit.disabled + "\" is disabled.");

        // A field is set without its focus, which GTK 4 lets no other program
        // move (Qt and GTK 3 do), so a recorded set replays in each.
        const std::string field = pathOf("AXTextField", toolkit.field);
        const ToolResult set = tools.call(
            "accessibility.setValue",
            JSONValue::object({{"bundleID", toolkit.id}, {"element", field}, {"value", "Secret gift"}}));
        ASSERT_EQ(set.status, ToolStatus::succeeded) << set.summary;
        EXPECT_EQ(set.output.find("verified")->boolValue(), true) << set.output.serialized();
        const ToolResult focused = tools.call("accessibility.focus", at(field));
        if (toolkit.gtk == 4) {
            ASSERT_TRUE(focused.failure) << focused.summary;
            EXPECT_EQ(focused.failure->message, toolkit.name + " refused to move its keyboard focus to text "
                                                               "field \"" + toolkit.field + "\".");
        } else {
            EXPECT_EQ(focused.status, ToolStatus::succeeded) << focused.summary;
        }
    }
}

} // namespace
} // namespace tarq::desktop
