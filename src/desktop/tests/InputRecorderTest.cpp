#include "desktop/InputRecorder.h"

#include "desktop/AX.h"
#include "desktop/tests/DesktopFixture.h"
#include "platform/AtspiRecorderEventSource.h"
#include "platform/XTestKeyboard.h"

#include "core/ToolError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Printers.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarq::desktop {
namespace {

using namespace std::chrono_literals;
using Kind = RecordedAction::Kind;
using platform::AccessibleRef;
using platform::AccessibleRole;
using platform::ApplicationEvent;
using platform::ElementEvent;

const std::string recordedID = tarq::test::ownApplicationID("org.example.Recorded");

TARQ_CHILD_BODY(recordedInstance) {
    std::this_thread::sleep_for(60s); // ended by the test
    return 0;
}

void writeEntry(const std::filesystem::path& folder, const std::string& id, const std::string& name) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=/bin/false\n";
}

platform::AccessibleSnapshot element(std::string role, std::optional<std::string> name,
                                     platform::AccessibleValue value = {}) {
    platform::AccessibleSnapshot snapshot;
    snapshot.role = AccessibleRole{std::move(role), platform::stateEnabled};
    snapshot.parentRole = AccessibleRole{"frame"};
    snapshot.name = std::move(name);
    snapshot.value = std::move(value);
    return snapshot;
}

// A recorder over an in-memory source, with one target application running.
struct Recording {
    tarq::test::TempDir folder;
    AppResolver resolver{{(folder / "applications").string()}};
    platform::InMemoryRecorderEventSource source;
    tarq::test::ChildProcess app{"recordedInstance", {{"FLATPAK_ID", recordedID}}};
    double seconds = 1'700'000'000;
    InputRecorder recorder;

    explicit Recording(std::int64_t maxActions = 100, std::set<std::string> capture = {"Search"})
        : recorder({std::move(capture), maxActions}, source, resolver,
                   [this] { return Date::fromUnixSeconds(seconds++); }) {
        writeEntry(folder / "applications", recordedID, "Recorded App");
    }

    bool value(const AccessibleRef& ref, std::string text, const char* title = "Name") {
        return source.emit(ElementEvent{ElementEvent::Kind::valueChanged, app.pid(), ref,
                                        element("text", title, std::move(text))});
    }
    std::vector<std::string> summaries() const {
        std::vector<std::string> all;
        for (const auto& action : recorder.actions())
            all.push_back(action.summary);
        return all;
    }
};

const AccessibleRef fieldA{":1.5", "/a"};
const AccessibleRef fieldB{":1.5", "/b"};

TEST(InputRecorderTest, StartRefusesAndChangesNothing) {
    Recording r;
    const struct {
        std::vector<std::string> targets;
        std::string message;
    } rows[] = {
        {{}, "Choose at least one application to record"},
        {{recordedID, "bad id"}, "\"bad id\" is not a valid bundle identifier"},
    };
    for (const auto& row : rows) {
        const auto error = tarq::test::thrown<ToolError>([&] { r.recorder.start(row.targets); });
        ASSERT_TRUE(error) << row.message;
        EXPECT_EQ(error->failure().message, row.message);
        EXPECT_EQ(r.recorder.state(), InputRecorder::State::idle);
        EXPECT_TRUE(r.recorder.actions().empty());
    }

    r.recorder.start({recordedID, recordedID});
    EXPECT_EQ(r.recorder.targetBundleIDs(), std::set<std::string>{recordedID});
    r.recorder.pause();
    const auto count = r.recorder.actions().size();
    const auto again = tarq::test::thrown<ToolError>([&] { r.recorder.start({recordedID}); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->failure().message, "The recorder is already paused");
    EXPECT_EQ(r.recorder.state(), InputRecorder::State::paused);
    EXPECT_EQ(r.recorder.actions().size(), count);

    r.recorder.stop();
    r.recorder.start({recordedID});
    EXPECT_EQ(r.recorder.actions().front().sequence, 1);
    EXPECT_EQ(r.recorder.actions().front().summary, "Recording started for " + recordedID);
}

TEST(InputRecorderTest, NotesSayWhatCannotBeRecorded) {
    Recording r;
    std::vector<RecordedAction> seen;
    r.recorder.setOnAction([&](const RecordedAction& action) { seen.push_back(action); });
    const auto limitations = r.recorder.start({recordedID, "org.example.NotRunning"});
    const std::vector<std::string> expected{
        "Button clicks have no Accessibility notification: they are visible only through their "
        "effects (focus, value, selection, menu and window events).",
        "Menu choices have no Accessibility notification on Linux: a chosen menu item is visible "
        "only through its effects.",
        "Keystrokes and pointer positions are never recorded; text is described by its length "
        "unless a field was opted in, and secure fields are never described."};
    EXPECT_EQ(limitations, expected);
    EXPECT_EQ(r.summaries(),
              (std::vector<std::string>{
                  "Recording started for org.example.NotRunning, " + recordedID,
                  "org.example.NotRunning is not running: its interface events are recorded once it "
                  "launches.",
                  expected[0], expected[1], expected[2]}));
    EXPECT_EQ(r.source.attached(), std::set<pid_t>{r.app.pid()});
    EXPECT_EQ(seen, r.recorder.actions());

    Recording untrusted;
    untrusted.source.setAvailable(false);
    EXPECT_EQ(untrusted.recorder.start({recordedID}).front(),
              "Accessibility is not enabled for this app: only application activations, launches "
              "and quits are recorded. Focus, value, menu and window events inside the applications "
              "are not observable.");
    EXPECT_TRUE(untrusted.source.attached().empty());
}

TEST(InputRecorderTest, ValueChangesOfOneFieldMerge) {
    Recording r;
    r.recorder.start({recordedID});
    const auto before = r.recorder.actions().size();
    ASSERT_TRUE(r.value(fieldA, "a"));
    r.value(fieldA, "ab");
    r.value(fieldA, "abc");
    auto actions = r.recorder.actions();
    ASSERT_EQ(actions.size(), before + 1);
    const RecordedAction& merged = actions.back();
    EXPECT_EQ(merged.coalesced, 3);
    EXPECT_EQ(merged.sequence, static_cast<std::int64_t>(before + 1));
    EXPECT_EQ(merged.summary, "typed text of length 3 in field \"Name\"");
    EXPECT_EQ(merged.value, std::nullopt);
    EXPECT_EQ(merged.bundleID, recordedID);
    EXPECT_EQ(merged.appName, "Recorded App");
    EXPECT_EQ(merged.role, "AXTextField");

    // A, B, A again: three actions; a pause splits a burst; paused events are lost.
    r.value(fieldB, "x");
    r.value(fieldA, "abcd");
    r.recorder.pause();
    r.value(fieldA, "lost");
    r.recorder.resume();
    r.value(fieldA, "abcde");
    EXPECT_EQ(r.summaries(), (std::vector<std::string>{
                                 r.summaries()[0], r.summaries()[1], r.summaries()[2],
                                 r.summaries()[3], "typed text of length 3 in field \"Name\"",
                                 "typed text of length 1 in field \"Name\"",
                                 "typed text of length 4 in field \"Name\"", "Recording paused",
                                 "Recording resumed", "typed text of length 5 in field \"Name\""}));

    // Another application's launch neither records nor ends a merge.
    r.source.emit(ApplicationEvent{ApplicationEvent::Kind::launched, 1});
    r.value(fieldA, "abcdef");
    EXPECT_EQ(r.recorder.actions().back().coalesced, 2);
}

// Ticking a box says its focus again as its state changes, and again as its
// window comes back, and GTK 3 says a pressed button's focus again after the
// label it changed: one action, however often the focus is said, until
// another element is acted on.
TEST(InputRecorderTest, TheFocusSaidAgainOfTheFocusedElementIsOneAction) {
    Recording r;
    r.recorder.start({recordedID});
    const auto before = r.recorder.actions().size();
    const AccessibleRef box{":1.5", "/box"}, button{":1.5", "/button"};
    const auto event = [&](ElementEvent::Kind kind, const AccessibleRef& ref,
                           platform::AccessibleSnapshot snapshot) {
        ASSERT_TRUE(r.source.emit(ElementEvent{kind, r.app.pid(), ref, std::move(snapshot)}));
    };
    const auto urgent = element("check box", "Urgent", true);
    const auto save = element("push button", "Save");
    const AccessibleRef label{":1.5", "/label"};
    event(ElementEvent::Kind::focusChanged, box, urgent);
    event(ElementEvent::Kind::valueChanged, box, urgent);
    event(ElementEvent::Kind::focusChanged, box, urgent);
    event(ElementEvent::Kind::focusChanged, box, urgent);
    event(ElementEvent::Kind::focusChanged, button, save);
    event(ElementEvent::Kind::valueChanged, label,
          element("label", "Saved", std::string("Saved: 1")));
    event(ElementEvent::Kind::focusChanged, button, save);
    event(ElementEvent::Kind::focusChanged, box, urgent);
    std::vector<std::string> recorded;
    const auto actions = r.recorder.actions();
    for (const auto& action :
         std::vector(actions.begin() + static_cast<std::ptrdiff_t>(before), actions.end()))
        recorded.push_back(action.summary + " \u00D7" + std::to_string(action.coalesced));
    EXPECT_EQ(recorded,
              (std::vector<std::string>{"focused check box \"Urgent\" \u00D73",
                                        "set check box \"Urgent\" to true \u00D71",
                                        "focused button \"Save\" \u00D72",
                                        "label \"Saved\" now shows text of length 8 \u00D71",
                                        "focused check box \"Urgent\" \u00D71"}));
}

TEST(InputRecorderTest, SecureAndOptedInFields) {
    Recording r;
    r.recorder.start({recordedID});
    const std::string longText(300, 's');
    r.value(fieldA, longText, "Search");
    const RecordedAction captured = r.recorder.actions().back();
    EXPECT_EQ(captured.summary, "typed \"" + std::string(200, 's') + "\" in field \"Search\"");
    EXPECT_EQ(captured.value, JSONValue(longText));

    platform::AccessibleSnapshot password = element("password text", "Search", std::string("x"));
    r.source.emit(ElementEvent{ElementEvent::Kind::valueChanged, r.app.pid(), fieldB, password});
    EXPECT_EQ(r.recorder.actions().back().summary,
              "edited secure field \"Search\" (content and length not recorded)");
    EXPECT_EQ(r.recorder.actions().back().value, std::nullopt);
    r.source.emit(ElementEvent{ElementEvent::Kind::focusChanged, r.app.pid(), fieldB, password});
    EXPECT_EQ(r.recorder.actions().back().summary, "focused secure field \"Search\"");
    EXPECT_EQ(r.recorder.actions().back().subrole, "AXSecureTextField");

    const struct {
        std::optional<JSONValue> value;
        bool capture;
        std::string summary;
    } rows[] = {
        {JSONValue(3), false, "set slider \"Volume\" to 3"},
        {JSONValue(0.5), false, "set slider \"Volume\" to 0.5"},
        {JSONValue(true), false, "set slider \"Volume\" to true"},
        {std::nullopt, false, "changed the value of slider \"Volume\""},
        {JSONValue("héllo"), false, "typed text of length 5 in field \"Volume\""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(InputRecorder::describeValueChange("AXSlider", std::nullopt, "Volume", row.value,
                                                     row.capture)
                      .summary,
                  row.summary);
}

// Text typed in a field that was not opted in is described by its length; a
// label that then shows it (a confirmation echoing the field) keeps no title,
// so the text reaches no action. A label is never said to be typed into.
TEST(InputRecorderTest, TypedTextThatIsNotKeptLeavesNoTraceInOtherTitles) {
    Recording r;
    r.recorder.start({recordedID});
    r.value(fieldA, "Buy milk", "Item");
    const AccessibleRef label{":1.9", "/label"};
    r.source.emit(ElementEvent{ElementEvent::Kind::valueChanged, r.app.pid(), label,
                               element("label", "Saved: Buy milk (urgent)", std::string("Saved: Buy milk (urgent)"))});
    const RecordedAction echoed = r.recorder.actions().back();
    EXPECT_EQ(echoed.role, "AXStaticText");
    EXPECT_EQ(echoed.title, std::nullopt);
    EXPECT_EQ(echoed.value, std::nullopt);
    EXPECT_EQ(echoed.summary, "label now shows text of length 24");
    r.source.emit(ElementEvent{ElementEvent::Kind::focusChanged, r.app.pid(), label,
                               element("push button", "Buy milk")});
    EXPECT_EQ(r.recorder.actions().back().summary, "focused button");
    // Short texts and titles without the typed text stay.
    r.value(fieldB, "OK", "Code");
    r.source.emit(ElementEvent{ElementEvent::Kind::focusChanged, r.app.pid(), label,
                               element("push button", "OK")});
    EXPECT_EQ(r.recorder.actions().back().summary, "focused button \"OK\"");
    for (const auto& action : r.recorder.actions())
        EXPECT_EQ(action.summary.find("milk"), std::string::npos) << action.summary;
}

// An entry that matches several processes (an interpreter in its Exec line)
// is one application: one line says it cannot be watched.
TEST(InputRecorderTest, AnApplicationThatCannotBeWatchedIsNotedOnce) {
    Recording r;
    tarq::test::ChildProcess second{"recordedInstance", {{"FLATPAK_ID", recordedID}}};
    r.source.refuseAttaching(r.app.pid());
    r.source.refuseAttaching(second.pid());
    const auto limitations = r.recorder.start({recordedID});
    const auto lines = std::ranges::count_if(limitations, [](const std::string& line) {
        return line.find("does not publish Accessibility notifications") != std::string::npos;
    });
    EXPECT_EQ(lines, 1) << limitations.size();
    r.recorder.stop();
}

// Said only of an application none of whose processes is watched: a second
// process may be, and one may show its interface after the recording began.
TEST(InputRecorderTest, AnApplicationIsSaidNotToPublishOnlyWhileNoneOfItsProcessesIsWatched) {
    const auto saysSo = [](const std::vector<std::string>& limitations) {
        return std::ranges::any_of(limitations, [](const std::string& line) {
            return line.find("does not publish Accessibility notifications") != std::string::npos;
        });
    };
    {
        Recording r;
        tarq::test::ChildProcess second{"recordedInstance", {{"FLATPAK_ID", recordedID}}};
        r.source.refuseAttaching(r.app.pid());
        EXPECT_FALSE(saysSo(r.recorder.start({recordedID})));
        EXPECT_EQ(r.source.attached(), std::set<pid_t>{second.pid()});
        r.recorder.stop();
    }
    Recording r;
    r.source.refuseAttaching(r.app.pid());
    ASSERT_TRUE(saysSo(r.recorder.start({recordedID})));
    r.source.allowAttaching(r.app.pid());
    r.source.emit(ApplicationEvent{ApplicationEvent::Kind::launched, r.app.pid()});
    EXPECT_FALSE(saysSo(r.recorder.limitations()));
    EXPECT_TRUE(r.source.emit(ElementEvent{ElementEvent::Kind::focusChanged, r.app.pid(), fieldA,
                                           element("text", "Name")}));
    EXPECT_EQ(r.recorder.actions().back().summary, "focused text field \"Name\"");
}

// Two applications one interpreter runs: choosing one records only its own
// process, and a process no entry tells apart is recorded for neither.
TEST(InputRecorderTest, RecordsOnlyTheChosenApplicationOfAnInterpreter) {
    Recording r;
    const auto interpreter = r.folder / "bin/interpreter";
    std::filesystem::create_directories(interpreter.parent_path());
    std::filesystem::copy_file("/bin/sleep", interpreter);
    std::filesystem::permissions(interpreter, std::filesystem::perms::owner_all);
    const std::string program = "\"" + interpreter.string() + "\"";
    // Its arguments are seconds the copy of sleep adds up.
    tarq::test::DaemonProcess tk = tarq::test::DaemonProcess::spawn(
        {interpreter.string(), "60", "1"}, tarq::test::environmentWith({}), {});
    tarq::test::DaemonProcess gtk = tarq::test::DaemonProcess::spawn(
        {interpreter.string(), "60", "2"}, tarq::test::environmentWith({}), {});
    const auto entry = [&](const std::string& id, const std::string& name, const std::string& exec) {
        std::ofstream(r.folder / "applications" / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec << "\n";
    };
    entry("org.example.Tk", "Tiny Tk Parcel", program + " 60 1");
    entry("org.example.Gtk", "Parcel Note", program + " 60 2");
    entry("org.example.GtkTwin", "Parcel Note Twin", program + " 60 2");

    ASSERT_TRUE(tarq::test::eventually([&] { return !r.resolver.running("org.example.Tk").empty(); }));
    r.recorder.start({"org.example.Tk", "org.example.Gtk"});
    EXPECT_EQ(r.source.attached(), std::set<pid_t>{tk.pid()});
    EXPECT_FALSE(r.source.emit(ElementEvent{ElementEvent::Kind::focusChanged, gtk.pid(), fieldA,
                                            element("text", "Parcel name")}));
    ASSERT_TRUE(r.source.emit(ElementEvent{ElementEvent::Kind::focusChanged, tk.pid(), fieldA,
                                           element("text", "Parcel name")}));
    EXPECT_EQ(r.recorder.actions().back().appName, "Tiny Tk Parcel");
    for (const auto& action : r.recorder.actions())
        EXPECT_NE(action.bundleID, "org.example.Gtk") << action.summary;
    r.recorder.stop();
}

TEST(InputRecorderTest, TheLimitNoteIsWrittenOnce) {
    Recording r(6);
    r.recorder.start({recordedID}); // started plus three notes
    for (int index = 0; index < 4; ++index)
        r.source.emit(ElementEvent{ElementEvent::Kind::focusChanged, r.app.pid(),
                                   index % 2 ? fieldA : fieldB, element("text", "Name")});
    auto actions = r.recorder.stop();
    ASSERT_EQ(actions.size(), 8u);
    EXPECT_EQ(actions[6].sequence, 7);
    EXPECT_EQ(actions[6].summary,
              "The recording reached its limit of 6 actions; later events are not recorded.");
    EXPECT_EQ(actions[7].summary, "Recording stopped");
    EXPECT_EQ(actions[7].sequence, 8);
    EXPECT_EQ(r.recorder.limitations().back(), actions[6].summary);

    Recording none(0);
    none.recorder.start({recordedID});
    EXPECT_EQ(none.recorder.actions().size(), 1u);
    EXPECT_EQ(none.recorder.actions()[0].kind, Kind::limitation);
    EXPECT_EQ(none.recorder.limitations().size(), 4u);
}

TEST(InputRecorderTest, LaunchesAndQuitsOfTargetsAttachAndDetach) {
    Recording r;
    const std::string laterID = tarq::test::ownApplicationID("org.example.Later");
    r.recorder.start({laterID});
    writeEntry(r.folder / "applications", laterID, "Later App");
    tarq::test::ChildProcess later("recordedInstance", {{"FLATPAK_ID", laterID}});
    r.source.emit(ApplicationEvent{ApplicationEvent::Kind::launched, later.pid()});
    EXPECT_EQ(r.recorder.actions().back().summary, "Launched Later App");
    EXPECT_EQ(r.recorder.actions().back().bundleID, laterID);
    EXPECT_TRUE(r.source.attached().contains(later.pid()));
    r.source.emit(ApplicationEvent{ApplicationEvent::Kind::activated, later.pid()});
    EXPECT_EQ(r.recorder.actions().back().summary, "Switched to Later App");
    r.source.emit(ApplicationEvent{ApplicationEvent::Kind::terminated, later.pid()});
    EXPECT_EQ(r.recorder.actions().back().summary, "Quit Later App");
    EXPECT_EQ(r.recorder.actions().back().kind, Kind::appTerminated);
    EXPECT_FALSE(r.source.attached().contains(later.pid()));
}

TEST(InputRecorderTest, ExportsTheStoredForm) {
    const Date start = Date::fromUnixSeconds(1'700'000'000);
    const auto action = [&](std::string id, std::int64_t sequence, double offset, Kind kind,
                            std::string summary) {
        RecordedAction a;
        a.id = std::move(id);
        a.sequence = sequence;
        a.timestamp = start.addingSeconds(offset);
        a.kind = kind;
        a.summary = std::move(summary);
        return a;
    };
    std::vector<RecordedAction> actions{
        action("6F9619FF-8B86-D011-B42D-00C04FC964FF", 1, 0, Kind::recordingStarted,
               "Recording started for org.example.Recorded"),
        action("0B4D1E7C-3B3A-4C59-9A57-1C1F5E0D8E21", 2, 1.75, Kind::valueChanged,
               "typed \"a/b\" in field \"Path\""),
        action("C2F0B1A4-5E6D-4F70-8A9B-0C1D2E3F4A5B", 3, 2, Kind::valueChanged,
               "set AXSlider \"Volume\" to 0.5"),
        action("D3A1C2B4-6F7E-4081-9BAC-1D2E3F4A5B6C", 4, 3, Kind::focusChanged,
               "focused secure field \"Password\""),
    };
    for (auto* a : {&actions[1], &actions[2], &actions[3]}) {
        a->bundleID = "org.example.Recorded";
        a->appName = "Recorded App";
    }
    actions[1].role = "AXTextField";
    actions[1].title = "Path";
    actions[1].identifier = "path/field";
    actions[1].value = JSONValue("a/b");
    actions[1].coalesced = 3;
    actions[2].role = "AXSlider";
    actions[2].title = "Volume";
    actions[2].value = JSONValue(0.5);
    actions[3].role = "AXTextField";
    actions[3].subrole = "AXSecureTextField";
    actions[3].title = "Password";

    std::ifstream in(std::filesystem::path(TARQ_DESKTOP_TEST_FIXTURES) / "recorded-actions.json");
    std::stringstream sample;
    sample << in.rdbuf();
    std::string expected = sample.str();
    ASSERT_TRUE(expected.ends_with("]\n"));
    expected.pop_back(); // the file's last line feed
    EXPECT_EQ(exportedJSON(actions), expected);
    EXPECT_EQ(exportedJSON({}), "[\n\n]");

    // The exchanged form reads back to the same actions.
    for (const auto& original : actions)
        EXPECT_EQ(jsonDecode<RecordedAction>(jsonEncoding(original)).summary, original.summary);
    const auto decoded = jsonDecode<RecordedAction>(jsonEncoding(actions[1]));
    EXPECT_EQ(decoded.value, actions[1].value);
    EXPECT_EQ(decoded.timestamp, Date::fromUnixSeconds(1'700'000'001));
}

// The AT-SPI source against the Qt fixture: a launch, focus, typing, a new
// window and the quit, as the recorder writes them.
TEST(InputRecorderTest, RecordsTheFixtureThroughTheAccessibilityBus) {
    auto* session = test::DesktopFixtureSession::get();
    if (!session)
        GTEST_SKIP() << "Xvfb, openbox or at-spi2-core is not installed";
    const std::string id = tarq::test::ownApplicationID("org.example.RecordedFixture");
    tarq::test::TempDir folder;
    writeEntry(folder / "applications", id, "Recorded Fixture");
    AppResolver resolver({(folder / "applications").string()});
    platform::AtspiRecorderEventSource source;
    InputRecorder recorder({{}, 5000}, source, resolver);
    recorder.start({id});

    const auto recorded = [&](const std::string& summary) {
        return tarq::test::eventually(
            [&] {
                for (const auto& action : recorder.actions()) {
                    if (action.summary.starts_with(summary))
                        return true;
                }
                return false;
            },
            20s);
    };
    std::string listing;
    const auto list = [&] {
        listing.clear();
        for (const auto& action : recorder.actions())
            listing += action.summary + "\n";
        return listing;
    };

    auto fixture = std::make_unique<test::FixtureApp>(id, "Recorded Fixture");
    ASSERT_TRUE(recorded("Launched Recorded Fixture")) << list();

    const AX ax(session->backend, resolver);
    const AX::App app = ax.app(id);
    std::string namePath;
    ax.walk(app.element, "AXApplication", 20, 2000, false, false,
            [&](const AX::Element&, const std::string& path, std::int64_t, const AX::Info& info) {
                if (info.title == "Name")
                    namePath = path;
                return namePath.empty();
            });
    ASSERT_FALSE(namePath.empty());
    const AX::Element name = ax.resolve(namePath, app);
    ASSERT_TRUE(session->backend.grabFocus(name, {}));
    EXPECT_TRUE(recorded("focused text field \"Name\"")) << list();

    const auto keyboard = platform::XTestKeyboard::open();
    ASSERT_TRUE(keyboard);
    ASSERT_TRUE(tarq::test::eventually([&] { return keyboard->focusedWindowOwner() == app.pid; }));
    keyboard->typeText("xy", [](bool) {});
    EXPECT_TRUE(recorded("typed text of length 7 in field \"Name\"")) << list();

    std::string openPath;
    ax.walk(app.element, "AXApplication", 20, 2000, false, false,
            [&](const AX::Element&, const std::string& path, std::int64_t, const AX::Info& info) {
                if (info.title == "Open Window")
                    openPath = path;
                return openPath.empty();
            });
    const AX::Element open = ax.resolve(openPath, app);
    session->backend.doAction(open, 0, {});
    EXPECT_TRUE(recorded("window \"Second Window\" opened")) << list();

    fixture->process.stop();
    EXPECT_TRUE(recorded("Quit Recorded Fixture")) << list();
    recorder.stop();
    const auto actions = recorder.actions();
    EXPECT_EQ(actions.back().summary, "Recording stopped");
    for (const auto& action : actions)
        EXPECT_NE(action.kind, Kind::menuItemSelected);
}

} // namespace
} // namespace tarq::desktop
