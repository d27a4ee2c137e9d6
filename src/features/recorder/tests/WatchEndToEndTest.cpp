#include "features/recorder/WatchModel.h"

#include "desktop/AX.h"
#include "desktop/tests/DesktopFixture.h"
#include "desktop/tests/ToolHarness.h"
#include "platform/AtspiRecorderEventSource.h"
#include "platform/SecureInputProbe.h"
#include "platform/XTestKeyboard.h"

#include "ui/Background.h"
#include "ui/tests/FakeAppServices.h"

#include "services/TARQServices.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Missing.h"
#include "tests/support/TempDir.h"

#include <QTest>

#include <cstdlib>
#include <map>
#include <variant>

#include <gtest/gtest.h>

namespace tarq::features::recorder {
namespace {

using Kind = desktop::RecordedAction::Kind;
using Phase = WatchModel::Phase;

// The path of the fixture's element titled `title`.
std::string pathOf(const desktop::AX& ax, const desktop::AX::App& app, const std::string& title) {
    std::string found;
    ax.walk(app.element, "AXApplication", 20, 2000, false, false,
            [&](const desktop::AX::Element&, const std::string& path, std::int64_t, const desktop::AX::Info& info) {
                if (info.title == title)
                    found = path;
                return found.empty();
            });
    return found;
}

// How to run the recording through the bus: alone in its process, with the
// variables its CTest entry sets.
constexpr const char* kRunAlone =
    "ctest -R TARQFeatureRecorderTests.desktop, or this executable with "
    "--gtest_filter='WatchEndToEndTest.*' and WAYLAND_DISPLAY unset";

// What the recording cannot do without: a failure on CI, else a skip that says so.
#define NEEDS(what) TARQ_MISSING("needs " << what)

// The desktop session the recording goes through, or what it lacks.
std::variant<desktop::test::DesktopFixtureSession*, std::string> busSession() {
    // The tests' main prepares the session's variables (empty where unset), so
    // the session only replaces values; an empty WAYLAND_DISPLAY reads as unset.
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
        return std::string("WAYLAND_DISPLAY unset or empty from the start: ") + kRunAlone;
    auto* session = desktop::test::DesktopFixtureSession::get();
    if (!session)
        return std::string("Xvfb, openbox and at-spi2-core installed (scripts/install-deps)");
    // libatspi is set up once per process: one set up by an earlier test,
    // before this session's bus existed, never reaches it.
    (void)session->backend.activeApplication({});
    if (platform::AtspiAccessibility::setUpWithoutBus())
        return std::string("a process whose accessibility layer starts on this session's bus: ") +
               kRunAlone;
    return session;
}

// Recordings through the accessibility bus of the applications `applications` knows.
RecorderFactory busFactory(const std::shared_ptr<desktop::AppResolver>& applications) {
    RecorderFactory factory;
    factory.events = [] { return std::make_shared<platform::AtspiRecorderEventSource>(); };
    factory.applications = applications;
    factory.runningApps = [applications] { return RunningAppInfo::current(*applications); };
    factory.accessibilityGranted = [] { return true; };
    return factory;
}

// The fixture window recorded through the accessibility bus, from Start to a
// saved workflow that validates.
TEST(WatchEndToEndTest, RecordsTheFixtureAndSavesAValidWorkflow) {
    const auto reached = busSession();
    if (const auto* missing = std::get_if<std::string>(&reached))
        NEEDS(*missing);
    auto* session = std::get<desktop::test::DesktopFixtureSession*>(reached);
    const std::string id = tarq::test::ownApplicationID("org.example.WatchedFixture");
    desktop::test::FixtureApp fixture(id, "Watched Fixture");
    tarq::test::TempDir folder;
    auto services = ui::test::bootContainer(folder / "data");
    auto applications = std::make_shared<desktop::AppResolver>(std::vector<std::string>{fixture.applications()});
    {
        WatchModel model(*services, busFactory(applications));
        model.refreshApps();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.apps().empty(); }, 60000));
        EXPECT_EQ(model.apps().front().name, "Watched Fixture");
        model.setSelected(id, true);
        model.start();
        ASSERT_EQ(model.phase(), Phase::recording) << model.error().value_or("");

        const desktop::AX ax(session->backend, *applications);
        const desktop::AX::App app = ax.app(id);
        const std::string name = pathOf(ax, app, "Name");
        ASSERT_FALSE(name.empty());
        ASSERT_TRUE(session->backend.grabFocus(ax.resolve(name, app), {}));
        const auto keyboard = platform::XTestKeyboard::open();
        ASSERT_TRUE(keyboard);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return keyboard->focusedWindowOwner() == app.pid; }, 60000));
        keyboard->typeText("xy", [](bool) {});
        const auto has = [&](Kind kind) {
            return QTest::qWaitFor(
                [&] {
                    for (const auto& action : model.actions()) {
                        if (action.kind == kind)
                            return true;
                    }
                    return false;
                },
                20000);
        };
        ASSERT_TRUE(has(Kind::valueChanged));
        session->backend.doAction(ax.resolve(pathOf(ax, app, "Open Window"), app), 0, {});
        ASSERT_TRUE(has(Kind::windowCreated));

        model.stop();
        ASSERT_EQ(model.phase(), Phase::review);
        std::string typed;
        for (const auto& item : model.items()) {
            if (item.action.kind == Kind::valueChanged)
                typed = item.action.id;
        }
        ASSERT_FALSE(typed.empty());
        model.setVariable(typed, "Customer name");
        model.setWorkflowName("Fill the fixture");
        model.propose();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.phase() == Phase::proposal; }, 60000));
        for (const auto& diagnostic : model.diagnostics())
            EXPECT_NE(diagnostic.severity, workflow::WorkflowDiagnostic::Severity::error) << diagnostic.message;
        ASSERT_TRUE(model.canSave()) << model.proposal()->yaml;
        model.save();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.savedWorkflowID().has_value(); }, 60000))
            << model.error().value_or("");

        const auto source = services->workflows().source(*model.savedWorkflowID());
        const auto diagnosis = services->workflows().diagnose(source, workflow::WorkflowFormat::yaml);
        ASSERT_TRUE(diagnosis.document);
        for (const auto& diagnostic : diagnosis.diagnostics)
            EXPECT_NE(diagnostic.severity, workflow::WorkflowDiagnostic::Severity::error) << diagnostic.message;
        EXPECT_EQ(diagnosis.document->spec.parameters.at(0).name, "customerName");
        EXPECT_EQ(diagnosis.document->spec.permissions.apps.accessibility, std::vector<std::string>{id});
    }
    ui::backgroundPool().waitForDone();
}

// Runs the proposal's steps in order through the tools, each step's
// arguments with the element its find step found and the parameters given;
// returns the summary of the first step that did not succeed, else nothing.
std::optional<std::string> replay(desktop::test::ToolHarness& tools,
                                  const WorkflowProposal& proposal,
                                  const std::map<std::string, std::string>& parameters) {
    std::map<std::string, std::string> found; // "${{ steps.find1.output.matches[0].path }}" → path
    for (const auto& step : proposal.document.spec.steps) {
        const auto& call = std::get<workflow::ToolStep>(step.kind);
        JSONValue::Object arguments = call.arguments;
        for (auto& [key, value] : arguments) {
            const auto* text = value.asString();
            if (!text)
                continue;
            if (const auto path = found.find(*text); path != found.end())
                value = JSONValue(path->second);
            for (const auto& [name, given] : parameters) {
                if (*text == "${{ params." + name + " }}")
                    value = JSONValue(given);
            }
        }
        const ToolResult result = tools.call(call.tool, JSONValue(std::move(arguments)));
        if (result.status != ToolStatus::succeeded)
            return step.id + ": " + result.summary;
        if (call.tool == "accessibility.find") {
            const JSONValue* matches = result.output.find("matches");
            if (!matches || !matches->asArray() || matches->asArray()->empty())
                return step.id + ": nothing found";
            found["${{ steps." + step.id + ".output.matches[0].path }}"] =
                *(*matches->asArray())[0].find("path")->asString();
        }
    }
    return std::nullopt;
}

// Text typed into a GTK window's field, then its button pressed as a person
// does (a Tab to it and Space, which the accessibility bus tells as a click is
// told: the button's focus), recorded, proposed and replayed to its end. GTK 3
// tells the label's change, so the press is proposed; GTK 4 tells none and
// refuses every focus request, so the button's focus is left out with a note
// and the rest replays.
TEST(WatchEndToEndTest, ARecordingOfAGtkWindowReplaysToItsEnd) {
    const auto reached = busSession();
    if (const auto* missing = std::get_if<std::string>(&reached))
        NEEDS(*missing);
    auto* session = std::get<desktop::test::DesktopFixtureSession*>(reached);
    const struct {
        int gtk;
        bool pressReplayed;
        std::vector<std::string> steps;
    } rows[] = {{3, true, {"find1", "set1", "check1", "find2", "press2"}},
                {4, false, {"find1", "set1", "check1"}}};
    for (const auto& row : rows) {
        SCOPED_TRACE("GTK " + std::to_string(row.gtk));
        if (!desktop::test::FixtureApp::gtkAvailable(row.gtk))
            NEEDS("python3 with GTK " << row.gtk << " (python3-gi, gir1.2-gtk-" << row.gtk
                                      << ".0)");
        const std::string id =
            tarq::test::ownApplicationID("org.example.ParcelNote" + std::to_string(row.gtk));
        desktop::test::FixtureApp fixture(id, "Parcel Note", "/usr/bin/python3",
                                          desktop::test::FixtureApp::gtkWindow(row.gtk));
        tarq::test::TempDir folder;
        auto services = ui::test::bootContainer(folder / "data");
        auto applications = std::make_shared<desktop::AppResolver>(
            std::vector<std::string>{fixture.applications()});
        const desktop::AX ax(session->backend, *applications);
        const desktop::AX::App app = ax.app(id);
        const auto keyboard = platform::XTestKeyboard::open();
        ASSERT_TRUE(keyboard);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return keyboard->focusedWindowOwner() == app.pid; }, 60000));
        // The window says it is active before the recording starts, so its
        // coming to the front is not recorded.
        const desktop::AX::Element window = ax.resolve(pathOf(ax, app, "Parcel Note"), app);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto said = session->backend.snapshot(window, false, {});
                return said && said->role.has(platform::stateActive);
            },
            20000));

        WatchModel model(*services, busFactory(applications));
        model.refreshApps();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.apps().empty(); }, 60000));
        model.setSelected(id, true);
        model.start();
        ASSERT_EQ(model.phase(), Phase::recording) << model.error().value_or("");
        keyboard->typeText("Secret gift", [](bool) {});
        keyboard->pressKey(platform::KeyboardPoster::Key::tab);
        keyboard->typeText(" ", [](bool) {});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !pathOf(ax, app, "Saved: Secret gift").empty(); }, 20000))
            << fixture.output();
        const auto recorded = [&](Kind kind, const char* role) {
            return std::ranges::any_of(model.actions(), [&](const desktop::RecordedAction& action) {
                return action.kind == kind && action.role == role;
            });
        };
        // GTK 4 tells no label's change: its focus on the button is the last
        // event the press makes.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return recorded(Kind::valueChanged, "AXTextField") &&
                       recorded(Kind::focusChanged, "AXButton") &&
                       (row.gtk == 4 || recorded(Kind::valueChanged, "AXStaticText"));
            },
            20000));
        model.stop();
        // What this recording cannot see says so of GTK 4 alone.
        EXPECT_EQ(std::ranges::any_of(model.limitations(),
                                      [](const std::string& line) {
                                          return line.starts_with(
                                              "Parcel Note lets no other program move");
                                      }),
                  !row.pressReplayed);
        model.propose();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.phase() == Phase::proposal; }, 60000));
        const WorkflowProposal& proposal = *model.proposal();
        std::vector<std::string> steps;
        for (const auto& step : proposal.document.spec.steps)
            steps.push_back(step.id);
        EXPECT_EQ(steps, row.steps) << proposal.yaml;
        const std::string left =
            "on a button was left out: Parcel Note lets no other program move its "
            "keyboard focus";
        EXPECT_EQ(std::ranges::any_of(proposal.notes,
                                      [&](const std::string& note) {
                                          return note.find(left) != std::string::npos;
                                      }),
                  !row.pressReplayed)
            << proposal.yaml;

        platform::DesktopSecureInputProbe probe(session->backend);
        desktop::test::ToolHarness tools(
            desktop::AccessibilityPorts::system(session->backend, *applications, probe));
        EXPECT_EQ(replay(tools, proposal, {{"parcelName", "Replayed gift"}}), std::nullopt)
            << proposal.yaml;
        const char* shown = row.pressReplayed ? "Saved: Replayed gift" : "Saved: Secret gift";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !pathOf(ax, app, shown).empty(); }, 20000))
            << proposal.yaml;
    }
    ui::backgroundPool().waitForDone();
}

} // namespace
} // namespace tarq::features::recorder
