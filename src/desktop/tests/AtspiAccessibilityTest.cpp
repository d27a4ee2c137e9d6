#include "platform/AtspiAccessibility.h"

#include "desktop/AX.h"
#include "desktop/tests/DesktopFixture.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/Printers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

extern char** environ;

namespace tarq::desktop {
namespace {

using namespace std::chrono_literals;

// The suite shares the process's one display, bus and back end.
class AtspiAccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = test::DesktopFixtureSession::get();
        if (!session)
            GTEST_SKIP() << "Xvfb, openbox or at-spi2-core is not installed";
        backend = &session->backend;
    }

    test::DesktopFixtureSession* session = nullptr;
    platform::AtspiAccessibility* backend = nullptr;
};

using test::FixtureApp;

// libatspi joins one bus per process, so the case without a bus runs in a child.
TARQ_CHILD_BODY(atspiWithoutBus) {
    platform::AtspiAccessibility backend;
    const bool answeredNothing = !backend.isEnabled({}) && !backend.application(::getpid(), {}) &&
                                 !backend.activeApplication({}) &&
                                 backend.children({":1.1", "/org/a11y/atspi/accessible/root"}, {}).empty();
    return answeredNothing ? 0 : 1;
}

TEST(AtspiAccessibilityWithoutBusTest, AnswersNothingAndKeepsRunning) {
    tarq::test::PrivateSessionBus bare;
    const auto result = tarq::test::runChild("atspiWithoutBus", {{"DBUS_SESSION_BUS_ADDRESS", bare.address()},
                                                           {"DISPLAY", ""},
                                                           {"AT_SPI_BUS_ADDRESS", ""}});
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

struct Seen {
    std::string path;
    AX::Info info;
};

std::vector<Seen> walkAll(const AX& ax, const AX::App& app, bool includeMenuBar) {
    std::vector<Seen> seen;
    ax.walk(app.element, "AXApplication", 30, 2000, includeMenuBar, true,
            [&](const AX::Element&, const std::string& path, std::int64_t, const AX::Info& info) {
                seen.push_back({path, info});
                return true;
            });
    return seen;
}

const Seen* findSeen(const std::vector<Seen>& seen, const std::string& role,
                     const std::string& title) {
    for (const auto& item : seen) {
        if (item.info.role == role && (item.info.title == title || item.info.label == title))
            return &item;
    }
    return nullptr;
}

TEST_F(AtspiAccessibilityTest, ReadsAnotherApplicationsWidgetsAsElements) {
    EXPECT_TRUE(backend->requestEnabled({}));
    EXPECT_TRUE(backend->isEnabled({}));

    const std::string id = tarq::test::ownApplicationID("org.example.AccessibleFixture");
    FixtureApp fixture(id);
    AppResolver resolver({(fixture.folder / "applications").string()});
    const AX ax(*backend, resolver);
    ASSERT_TRUE(tarq::test::eventually([&] { return backend->application(fixture.process.pid(), {}); }));
    const AX::App app = ax.app(id);
    EXPECT_EQ(app.pid, fixture.process.pid());

    std::vector<Seen> seen;
    ASSERT_TRUE(tarq::test::eventually([&] {
        seen = walkAll(ax, app, false);
        return findSeen(seen, "AXSlider", "Volume") != nullptr;
    }));
    std::string listing;
    for (const auto& item : seen)
        listing += item.path + " " + item.info.json(item.path, 0).serialized() + "\n";

    const struct {
        const char* role;
        const char* title;
        std::optional<bool> enabled;
        std::optional<JSONValue> value;
    } expected[] = {
        {"AXWindow", "Fixture Window", true, std::nullopt},
        {"AXButton", "OK", true, std::nullopt},
        {"AXButton", "Disabled", false, std::nullopt},
        {"AXTextField", "Name", true, JSONValue("hello")},
        {"AXTextField", "Password", true, JSONValue("«secure»")},
        {"AXCheckBox", "Wrap", true, JSONValue(true)},
        {"AXSlider", "Volume", true, JSONValue(42)},
    };
    for (const auto& row : expected) {
        const Seen* item = findSeen(seen, row.role, row.title);
        ASSERT_TRUE(item) << row.role << " " << row.title << "\n" << listing;
        EXPECT_EQ(item->info.enabled, row.enabled) << row.title;
        if (row.value) {
            EXPECT_EQ(item->info.value, row.value) << row.title << "\n" << listing;
        }
        EXPECT_TRUE(item->info.frame) << row.title;
        // Every path handed out resolves back to the element it named.
        const auto [element, info] = ax.resolve(item->path, app, std::string(row.title));
        EXPECT_EQ(info.role, row.role) << item->path;
    }
    const Seen* password = findSeen(seen, "AXTextField", "Password");
    EXPECT_EQ(password->info.subrole, "AXSecureTextField");
    EXPECT_EQ(findSeen(seen, "AXButton", "OK")->info.label, "Confirms");

    // Qt's menu bar sits in the window, so a walk from the application enters it.
    const Seen* fileMenu = findSeen(seen, "AXMenuBarItem", "File");
    ASSERT_TRUE(fileMenu) << listing;
    EXPECT_EQ(fileMenu->path, "AXApplication/AXWindow[0]/AXMenuBar[0]/AXMenuBarItem[0]");
    const Seen* quit = findSeen(seen, "AXMenuItem", "Quit");
    ASSERT_TRUE(quit) << listing;
    EXPECT_EQ(ax.resolve(quit->path, app, std::string("Quit")).second.title, "Quit");

    EXPECT_TRUE(tarq::test::eventually([&] { return ax.frontmostPID() == fixture.process.pid(); }, 10s));
}

} // namespace
} // namespace tarq::desktop
