// What a screen reader meets when a popup or a dialog of the built
// application closes: the whole tree, read over the accessibility bus as an
// assistive technology asks (every object's children, its index in its
// parent, role, states and name), answers within a bound after each. A call
// into the application that waits, or an object that answers for a closed
// popup, shows here as a call that runs out of time.

#include "tests/explore/Explorer.h"

#include "services/TARQServices.h"
#include "services/WorkflowService.h"
#include "workflow/document/WorkflowCodec.h"

#include "tests/support/Eventually.h"
#include "tests/support/Missing.h"

#include <gio/gio.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>

namespace tarq::test::explore {
namespace {

// A call slower than this is logged; one that runs out of kCallBound has hung
// and fails the test (a loaded machine may slow a call, it does not stop it).
constexpr auto kSlowCall = 2s;
constexpr auto kCallBound = 5s;
// A whole read of the window, a few thousand objects in a sanitizer build.
constexpr auto kReadBound = 120s;

constexpr const char* kWorkflow = R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: popups, name: Popups, description: Read after each popup}
spec:
  steps:
    - id: gate
      approval: Go on?
)";

// The application's tree read through raw calls on the accessibility bus, each
// bounded by kCallBound: libatspi's own time-out and cache would hide a call
// that waits.
class TreeReader {
public:
    TreeReader() : m_bus(openAccessibilityBus()) {
        if (!m_bus)
            throw std::runtime_error("the accessibility bus does not answer");
    }
    ~TreeReader() { g_object_unref(m_bus); }
    TreeReader(const TreeReader&) = delete;
    TreeReader& operator=(const TreeReader&) = delete;

    struct Read {
        int objects = 0;
        bool finished = false;
        std::chrono::milliseconds took{0};
        std::vector<std::string> slow; // each call over kSlowCall
        std::vector<std::string> hung; // each call that ran out of kCallBound
    };

    // Every object below `root`, hidden ones too, as long as kReadBound lasts.
    Read readWhole(const platform::AccessibleRef& root) {
        Read read;
        const auto start = std::chrono::steady_clock::now();
        std::deque<std::string> queue{root.objectPath};
        std::set<std::string> seen{root.objectPath};
        m_name = root.busName;
        while (!queue.empty() && std::chrono::steady_clock::now() - start < kReadBound) {
            const std::string path = queue.front();
            queue.pop_front();
            ++read.objects;
            GVariant* children = call(read, path, "GetChildren", G_VARIANT_TYPE("(a(so))"));
            if (!children)
                continue;
            for (const char* method : {"GetIndexInParent", "GetRole", "GetState"})
                if (GVariant* answer = call(read, path, method, nullptr))
                    g_variant_unref(answer);
            if (GVariant* name = property(read, path, "Name"))
                g_variant_unref(name);
            GVariantIter* list = nullptr;
            g_variant_get(children, "(a(so))", &list);
            const gchar* owner = nullptr;
            const gchar* child = nullptr;
            while (g_variant_iter_next(list, "(&s&o)", &owner, &child))
                if (m_name == owner && seen.insert(child).second)
                    queue.emplace_back(child);
            g_variant_iter_free(list);
            g_variant_unref(children);
        }
        read.finished = queue.empty();
        read.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        return read;
    }

private:
    // One timed call of org.a11y.atspi.Accessible; nothing when it failed
    // (an object gone answers with an error at once).
    GVariant* call(Read& read, const std::string& path, const char* method,
                   const GVariantType* type, const char* interface = "org.a11y.atspi.Accessible",
                   GVariant* arguments = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            m_bus, m_name.c_str(), path.c_str(), interface, method, arguments, type,
            G_DBUS_CALL_FLAGS_NONE, static_cast<int>(std::chrono::milliseconds(kCallBound).count()),
            nullptr, &error);
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string line =
            fmt::format("{} on {}: {} ms{}", method, path,
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count(),
                        error ? std::string(" (") + error->message + ")" : std::string());
        if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
            read.hung.push_back(line);
        else if (took >= kSlowCall)
            read.slow.push_back(line);
        if (error)
            g_error_free(error);
        return reply;
    }
    GVariant* property(Read& read, const std::string& path, const char* name) {
        return call(read, path, "Get", G_VARIANT_TYPE("(v)"), "org.freedesktop.DBus.Properties",
                    g_variant_new("(ss)", "org.a11y.atspi.Accessible", name));
    }

    GDBusConnection* m_bus = nullptr;
    std::string m_name;
};

bool popupShown(const std::string& type) {
    return shownPopupTypes().contains(type);
}

class PopupReadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateDisplay::isAvailable() || !PrivateAccessibilityBus::isAvailable() ||
            !PrivateKeyring::isAvailable())
            TARQ_MISSING("needs Xvfb, openbox, at-spi2-core and gnome-keyring");
        // One desktop for the whole suite: the accessibility library keeps the
        // first accessibility bus it reached for the life of the process.
        if (!shared())
            shared().emplace();
        m_desktop = &*shared();
        auto services = services::TARQServices::bootstrap(services::TARQPaths{m_data});
        services->workflows().save(kWorkflow, workflow::WorkflowFormat::yaml);
        services->shutdown();
        // What the file dialog's name field completes.
        std::filesystem::create_directories(m_folder / "home");
        for (const char* file : {"notes-a.json", "notes-b.json"})
            std::ofstream(m_folder / "home" / file) << "a note\n";
        m_app.emplace(*m_desktop, m_folder.path(), m_data);
        ASSERT_TRUE(m_app->answers() && m_app->settle()) << m_app->log();
        // The window is built once the studio shows the workflow's name.
        found("the studio's Name field", [](const platform::AccessibleSnapshot& shot) {
            return shot.role.name == "text" && shot.name == "Name";
        });
        m_reader.emplace();
        // The application times every call its bridge answers, and names each slow one in its log.
        EXPECT_TRUE(eventually([&] { return m_app->log().find(kTimedBridge) != std::string::npos; },
                               kBound))
            << m_app->log();
    }
    static constexpr const char* kTimedBridge = "accessibility calls over a second are logged";

    // What the application logged of its slow accessibility calls.
    std::string slowCallsLogged() const {
        std::string lines;
        std::istringstream log(m_app->log(200000));
        for (std::string line; std::getline(log, line);)
            if (line.find("tarqapp.automation:accessibility") != std::string::npos &&
                line.find(kTimedBridge) == std::string::npos)
                lines += "\n  " + line;
        return lines;
    }

    // The whole tree, read within the bounds once `what` has happened.
    void readAfter(const std::string& what) {
        // At once, as a screen reader reads when a popup has closed: a wait
        // for the window to answer first would hide a window that waits.
        const auto root = m_app->application();
        ASSERT_TRUE(root) << what << ": the application is not on the accessibility bus";
        const auto read = m_reader->readWhole(*root);
        std::printf("read after %s: %d objects in %lld ms\n", what.c_str(), read.objects,
                    static_cast<long long>(read.took.count()));
        std::fflush(stdout);
        EXPECT_TRUE(read.finished)
            << what << ": the tree was not read within the bound (" << read.objects << " objects)";
        for (const auto& line : read.slow)
            std::printf("  slow: %s\n", line.c_str());
        std::string hung;
        for (const auto& line : read.hung)
            hung += "\n  " + line;
        EXPECT_TRUE(read.hung.empty()) << what << ": calls that ran out of time:" << hung
                                       << "\nthe application's slow calls:" << slowCallsLogged();
        if (!read.slow.empty())
            std::printf("  the application's slow calls:%s\n", slowCallsLogged().c_str());
    }

    // The first object on screen that `match` takes, once it is there.
    platform::AccessibleRef found(const std::string& what, const App::Match& match) {
        std::optional<platform::AccessibleRef> ref;
        EXPECT_TRUE(eventually(
            [&] { return (ref = m_app->find(match)).has_value() || m_app->ended(); }, kBound))
            << what << " is not in the window:\n"
            << m_app->tree();
        if (!ref)
            throw std::runtime_error(what + " is not in the window");
        return *ref;
    }
    static App::Match named(std::string role, std::string name) {
        return [role, name](const platform::AccessibleSnapshot& shot) {
            return shot.role.name == role && shot.name == name;
        };
    }
    // Focuses the object and presses `keys` there, as a person at the keyboard.
    void keysAt(const platform::AccessibleRef& ref, const std::string& keys) {
        ASSERT_TRUE(m_app->focusWindow());
        ASSERT_TRUE(m_desktop->atspi().grabFocus(ref, {}));
        ASSERT_TRUE(eventually(
            [&] {
                const auto shot = m_app->snapshot(ref);
                return shot && shot->role.has(platform::stateFocused);
            },
            kBound));
        ASSERT_TRUE(m_app->key(keys));
    }
    // Every object on screen below `root` that `match` takes.
    std::vector<platform::AccessibleRef> inside(const platform::AccessibleRef& root,
                                                const App::Match& match) {
        std::vector<platform::AccessibleRef> all;
        auto& atspi = m_desktop->atspi();
        std::deque<platform::AccessibleRef> queue{root};
        while (!queue.empty()) {
            const auto ref = queue.front();
            queue.pop_front();
            for (const auto& child : atspi.children(ref, {})) {
                const auto shot = atspi.snapshot(child.ref, false, {});
                if (!shot || !shown(*shot))
                    continue;
                if (match(*shot))
                    all.push_back(child.ref);
                queue.push_back(child.ref);
            }
        }
        return all;
    }
    // Opens a popup of `type` with `open`, closes it with `close`, and reads.
    void openAndClose(const std::string& what, const std::string& type,
                      const std::function<void()>& open, const std::function<void()>& close = {}) {
        ASSERT_FALSE(popupShown(type)) << what;
        open();
        ASSERT_TRUE(eventually([&] { return popupShown(type) || m_app->ended(); }, kBound))
            << what << " did not open: " << fmt::format("{}", fmt::join(shownPopupTypes(), ","));
        if (close)
            close();
        else
            ASSERT_TRUE(m_app->key("Escape"));
        ASSERT_TRUE(eventually([&] { return !popupShown(type) || m_app->ended(); }, kBound))
            << what << " did not close";
        readAfter(what + " closed");
    }
    bool mouseTo(int x, int y) {
        return std::system(fmt::format("xdotool mousemove {} {}", x, y).c_str()) == 0;
    }
    // A click at the object's middle: the toolkit's check boxes take no press
    // through the accessibility bus.
    void click(const platform::AccessibleRef& ref, int button = 1) {
        const auto shot = m_app->snapshot(ref);
        ASSERT_TRUE(shot && shot->extents);
        const auto& box = *shot->extents;
        ASSERT_TRUE(m_app->focusWindow() &&
                    mouseTo(box.x + box.width / 2, box.y + box.height / 2) &&
                    std::system(fmt::format("xdotool click {}", button).c_str()) == 0);
    }

    static std::optional<Desktop>& shared() {
        static std::optional<Desktop> desktop;
        return desktop;
    }
    static void TearDownTestSuite() { shared().reset(); }

    TempDir m_folder;
    std::filesystem::path m_data = m_folder / "data";
    Desktop* m_desktop = nullptr;
    std::optional<App> m_app;
    std::optional<TreeReader> m_reader;
};

TEST_F(PopupReadsTest, TheWholeTreeReadsWithinABoundAfterEachKindOfPopupCloses) {
    readAfter("the start");
    auto& atspi = m_desktop->atspi();
    ASSERT_TRUE(m_app->key("ctrl+6")); // the Scheduler

    // A tooltip: the New schedule button's, shown while the pointer rests on it.
    const auto create = found("New schedule", named("push button", "New schedule"));
    const auto box = m_app->snapshot(create).value().extents.value();
    openAndClose(
        "the New schedule button's tooltip", "TOOLTIP",
        [&] {
            ASSERT_TRUE(m_app->focusWindow() &&
                        mouseTo(box.x + box.width / 2, box.y + box.height / 2));
        },
        [&] { ASSERT_TRUE(mouseTo(0, 0)); });

    // The New schedule editor: its workflow list, the lists of its cron
    // builder (the zone list is long), and a field's context menu.
    ASSERT_NE(atspi.doAction(create, 0, {}), platform::ActionOutcome::refused);
    const auto editor = found("the schedule editor", named("dialog", "New schedule"));
    readAfter("the schedule editor opened");
    for (const std::string list : {"Popups", "This computer's time zone"}) {
        const auto combo = inside(editor, [&](const platform::AccessibleSnapshot& shot) {
            return shot.role.name == "combo box" && shot.name.value_or("").starts_with(list);
        });
        ASSERT_EQ(combo.size(), 1u) << list << "\n" << m_app->tree();
        // Its first action shows the list.
        openAndClose("the list of " + list, "NORMAL", [&] {
            ASSERT_NE(atspi.doAction(combo.front(), 0, {}), platform::ActionOutcome::refused);
        });
    }
    click(found("the cron expression switch", named("check box", "Cron expression")));
    const auto cron = found("the cron field", named("text", "Cron expression"));
    openAndClose("the cron field's context menu", "NORMAL", [&] { click(cron, 3); });
    ASSERT_TRUE(m_app->key("Escape"));
    ASSERT_TRUE(eventually(
        [&] { return !m_app->find(named("dialog", "New schedule")) || m_app->ended(); }, kBound));
    readAfter("the schedule editor closed");

    // Settings › Storage › Export…: a file dialog, and the completion list of its name field.
    click(found("Settings", named("check box", "Settings")));
    click(found("Storage & backup", [](const platform::AccessibleSnapshot& shot) {
        return shot.name == "Storage & backup" && shot.role.name != "label";
    }));
    keysAt(found("Export…",
                 [](const platform::AccessibleSnapshot& shot) {
                     return shot.role.name == "push button" &&
                            shot.name.value_or("").starts_with("Export…");
                 }),
           "space");
    const auto panel =
        found("the export's file dialog", [](const platform::AccessibleSnapshot& shot) {
            return shot.role.name == "dialog" && shot.name == "Choose where to write the export";
        });
    readAfter("the file dialog opened");
    const auto name = inside(
        panel, [](const platform::AccessibleSnapshot& shot) { return shot.role.name == "text"; });
    ASSERT_FALSE(name.empty()) << m_app->tree();
    openAndClose("the file name's completion list", "NORMAL", [&] {
        keysAt(name.front(), "ctrl+a");
        ASSERT_TRUE(m_app->type((m_folder / "home" / "note").string()));
        // The list completes from the folder once the dialog has read it: typed again until then.
        ASSERT_TRUE(eventually(
            [&] {
                if (popupShown("NORMAL") || m_app->ended())
                    return true;
                return !(m_app->key("BackSpace") && m_app->type("e") && m_app->settle());
            },
            kBound));
    });
    ASSERT_TRUE(m_app->key("Escape"));
    ASSERT_TRUE(eventually(
        [&] {
            return !m_app->find(named("dialog", "Choose where to write the export")) ||
                   m_app->ended();
        },
        kBound));
    readAfter("the file dialog closed");
}

// The quit question over an unsaved edit, opened with Ctrl+Q and answered
// Cancel, as a person who reads it first.
TEST_F(PopupReadsTest, TheWholeTreeReadsWithinABoundWhileTheQuitQuestionShowsAndAfterItCloses) {
    keysAt(found("the studio's Name field", named("text", "Name")), "End");
    ASSERT_TRUE(m_app->type(" edited") && m_app->settle());
    ASSERT_TRUE(m_app->key("ctrl+q"));
    const auto isQuestion = [](const platform::AccessibleSnapshot& shot) {
        return (shot.role.name == "dialog" || shot.role.name == "alert") && shown(shot);
    };
    const auto question = found("the quit question", isQuestion);
    readAfter("the quit question opened");
    const auto cancel = inside(question, named("push button", "Cancel"));
    ASSERT_EQ(cancel.size(), 1u) << m_app->tree();
    ASSERT_NE(m_desktop->atspi().doAction(cancel.front(), 0, {}), platform::ActionOutcome::refused);
    ASSERT_TRUE(eventually([&] { return !m_app->find(isQuestion) || m_app->ended(); }, kBound));
    ASSERT_FALSE(m_app->ended()) << "Cancel ended the application:\n" << m_app->log();
    readAfter("the quit question closed");
}

} // namespace
} // namespace tarq::test::explore
