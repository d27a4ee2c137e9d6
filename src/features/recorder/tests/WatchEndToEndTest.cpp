#include "features/recorder/WatchModel.h"

#include "desktop/AX.h"
#include "desktop/tests/DesktopFixture.h"
#include "platform/AtspiRecorderEventSource.h"
#include "platform/XTestKeyboard.h"

#include "ui/Background.h"
#include "ui/tests/FakeAppServices.h"

#include "services/TARQServices.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Missing.h"
#include "tests/support/TempDir.h"

#include <QTest>

#include <cstdlib>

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

// The fixture window recorded through the accessibility bus, from Start to a
// saved workflow that validates.
TEST(WatchEndToEndTest, RecordsTheFixtureAndSavesAValidWorkflow) {
    // The tests' main prepares the session's variables (empty where unset), so
    // the session only replaces values; an empty WAYLAND_DISPLAY reads as unset.
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
        NEEDS("WAYLAND_DISPLAY unset or empty from the start: " << kRunAlone);
    auto* session = desktop::test::DesktopFixtureSession::get();
    if (!session)
        NEEDS("Xvfb, openbox and at-spi2-core installed (scripts/install-deps)");
    // libatspi is set up once per process: one set up by an earlier test,
    // before this session's bus existed, never reaches it.
    (void)session->backend.activeApplication({});
    if (platform::AtspiAccessibility::setUpWithoutBus())
        NEEDS("a process whose accessibility layer starts on this session's bus: " << kRunAlone);
    const std::string id = tarq::test::ownApplicationID("org.example.WatchedFixture");
    desktop::test::FixtureApp fixture(id, "Watched Fixture");
    tarq::test::TempDir folder;
    auto services = ui::test::bootContainer(folder / "data");
    auto applications = std::make_shared<desktop::AppResolver>(std::vector<std::string>{fixture.applications()});
    {
        RecorderFactory factory;
        factory.events = [] { return std::make_shared<platform::AtspiRecorderEventSource>(); };
        factory.applications = applications;
        factory.runningApps = [applications] { return RunningAppInfo::current(*applications); };
        factory.accessibilityGranted = [] { return true; };
        WatchModel model(*services, factory);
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

} // namespace
} // namespace tarq::features::recorder
