// Reading another application's whole interface: a raw libatspi walk of the
// attributes the element model reads, against the back end, AX::walk and the
// JSON the tree tool hands out, over a Qt window of about 5,000 objects on a
// private display and accessibility bus.
//
// libatspi joins one bus per process and is not thread-safe, so the raw walk
// runs on this thread before the back end (which moves libatspi onto its owner
// thread) is made; the raw benchmark is registered first and refuses to run
// once the back end exists.

#include "desktop/AX.h"
#include "platform/AtspiAccessibility.h"

#include "DesktopBenchSession.h"
#include "SessionBenchMain.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TempDir.h"

#include <atspi/atspi.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

using namespace tarq;
using namespace std::chrono_literals;

constexpr int fixtureGroups = 100; // about 50 objects each
constexpr std::int64_t expectedElements = 4500;

// The display, the bus and the fixture window, made at first use and kept for
// the whole run.
struct Session {
    test::PrivateDisplay display;
    test::PrivateAccessibilityBus bus;
    test::TempDir folder;
    test::DaemonProcess fixture;
    std::unique_ptr<platform::AtspiAccessibility> backend;
    bool rawInitialised = false;

    Session() {
        const auto log = folder / "fixture.log";
        const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            environment.emplace_back(*entry);
        environment.push_back("QT_QPA_PLATFORM=xcb");
        environment.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        fixture = test::DaemonProcess::spawn(
            {TARQ_WIDE_ACCESSIBLE_FIXTURE, std::to_string(fixtureGroups)}, environment,
            {{logFd, 1}, {logFd, 2}});
        ::close(logFd);
        if (!test::eventually([&] { return output().find("ready") != std::string::npos; }, 60s))
            throw std::runtime_error("the fixture window did not come up: " + output());
    }

    std::string output() const {
        std::ifstream in(folder / "fixture.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    platform::AtspiAccessibility& accessibility() {
        if (!backend)
            backend = std::make_unique<platform::AtspiAccessibility>();
        return *backend;
    }
};

Session* session(benchmark::State& state) {
    return bench::desktopSession<Session>(state);
}

void dropError(GError*& error) {
    if (error)
        g_clear_error(&error);
}

void consume(gchar* text) {
    benchmark::DoNotOptimize(text);
    g_free(text);
}

// Reads what the back end reads of each object: role and states, name,
// description, accessible id, screen extents, child count and value, then the
// children in order.
std::int64_t rawVisit(AtspiAccessible* object) {
    GError* error = nullptr;
    consume(atspi_accessible_get_role_name(object, &error));
    dropError(error);
    if (AtspiStateSet* states = atspi_accessible_get_state_set(object)) {
        benchmark::DoNotOptimize(atspi_state_set_contains(states, ATSPI_STATE_ENABLED));
        benchmark::DoNotOptimize(atspi_state_set_contains(states, ATSPI_STATE_FOCUSED));
        g_object_unref(states);
    }
    consume(atspi_accessible_get_name(object, &error));
    dropError(error);
    consume(atspi_accessible_get_description(object, &error));
    dropError(error);
    consume(atspi_accessible_get_accessible_id(object, &error));
    dropError(error);
    if (AtspiComponent* component = atspi_accessible_get_component_iface(object)) {
        AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
        dropError(error);
        benchmark::DoNotOptimize(rect);
        g_free(rect);
        g_object_unref(component);
    }
    if (AtspiText* text = atspi_accessible_get_text_iface(object)) {
        const gint count = atspi_text_get_character_count(text, &error);
        dropError(error);
        consume(atspi_text_get_text(text, 0, count, &error));
        dropError(error);
        g_object_unref(text);
    } else if (AtspiValue* value = atspi_accessible_get_value_iface(object)) {
        benchmark::DoNotOptimize(atspi_value_get_current_value(value, &error));
        dropError(error);
        g_object_unref(value);
    }
    const gint count = atspi_accessible_get_child_count(object, &error);
    dropError(error);
    std::int64_t visited = 1;
    for (gint index = 0; index < count; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, index, &error);
        dropError(error);
        if (!child)
            continue;
        visited += rawVisit(child);
        g_object_unref(child);
    }
    return visited;
}

// The fixture's application object on the desktop, with a reference; null
// while it has not registered.
AtspiAccessible* rawApplication(pid_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    dropError(error);
    AtspiAccessible* found = nullptr;
    for (gint index = 0; index < count && !found; ++index) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, index, &error);
        dropError(error);
        if (!app)
            continue;
        if (atspi_accessible_get_process_id(app, &error) == guint(pid))
            found = app;
        else
            g_object_unref(app);
        dropError(error);
    }
    g_object_unref(desktop);
    return found;
}

void BM_RawAtspiWalk(benchmark::State& state) {
    Session* s = session(state);
    if (!s)
        return;
    if (s->backend) {
        state.SkipWithError("the raw walk must run before the back end takes libatspi");
        return;
    }
    if (!s->rawInitialised) {
        const int initialised = atspi_init();
        if (initialised != 0 && initialised != 1) {
            state.SkipWithError("libatspi could not join the accessibility bus");
            return;
        }
        s->rawInitialised = true;
    }
    AtspiAccessible* app = nullptr;
    std::int64_t visited = 0;
    // The window's objects register a little after "ready".
    const bool whole = test::eventually(
        [&] {
            if (!app)
                app = rawApplication(s->fixture.pid());
            visited = app ? rawVisit(app) : 0;
            return visited >= expectedElements;
        },
        60s);
    if (!whole) {
        if (app)
            g_object_unref(app);
        state.SkipWithError("the fixture's tree did not come up whole");
        return;
    }
    for (auto _ : state)
        visited = rawVisit(app);
    state.counters["elements"] = double(visited);
    state.counters["elements/s"] =
        benchmark::Counter(double(visited), benchmark::Counter::kIsIterationInvariantRate);
    g_object_unref(app);
}
BENCHMARK(BM_RawAtspiWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BackendWalkToJSON(benchmark::State& state) {
    Session* s = session(state);
    if (!s)
        return;
    platform::AtspiAccessibility& backend = s->accessibility();
    const desktop::AppResolver resolver({});
    const desktop::AX ax(backend, resolver);
    std::optional<platform::AccessibleRef> app;
    if (!test::eventually([&] { return (app = backend.application(s->fixture.pid(), {})).has_value(); },
                          60s)) {
        state.SkipWithError("the back end does not see the fixture");
        return;
    }
    const auto walk = [&] {
        JSONValue::Array elements;
        const auto result = ax.walk(
            *app, "AXApplication", 100, 100000, true, true,
            [&](const desktop::AX::Element&, const std::string& path, std::int64_t depth,
                const desktop::AX::Info& info) {
                elements.push_back(info.json(path, depth));
                return true;
            });
        std::string text = JSONValue(std::move(elements)).serialized();
        benchmark::DoNotOptimize(text);
        return std::pair(result.visited, text.size());
    };
    std::pair<std::int64_t, std::size_t> last;
    if (!test::eventually([&] { return (last = walk()).first >= expectedElements; }, 60s)) {
        state.SkipWithError("the fixture's tree did not come up whole");
        return;
    }
    for (auto _ : state)
        last = walk();
    state.counters["elements"] = double(last.first);
    state.counters["elements/s"] =
        benchmark::Counter(double(last.first), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["json_bytes"] = double(last.second);
}
BENCHMARK(BM_BackendWalkToJSON)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return tarq::bench::runSessionBenchmarks(argc, argv);
}
