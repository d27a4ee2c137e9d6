// Typing into another application: accessibility.typeText of 20,000
// characters into the Qt fixture's text area (every chunk checked before it is
// sent: the application in front, the path, password fields, secure input, the
// focused object, the X11 focus owner), against `xdotool type --delay 0` of
// the same text plus the fixed pauses typing takes by design (1,250 chunks of
// 16 characters × 12 ms), on a private display and accessibility bus.
// fixture_cpu_s is the CPU the text area spends taking the keys: it lays out
// its one long paragraph again for every key, which paces both ways of typing.
// The xdotool benchmark also prints our typing's time over its own (the aim:
// aim_met when within 1.5 times xdotool's exit plus the pauses, and under a
// minute) and over the time its text took to arrive.
// Where our time goes beyond the fixture's own work (ours_vs_arrival about
// 1.2 on a quiet machine): both ways the fixture takes the same keys with the
// same work per key (one layout of the paragraph, no accessibility signals:
// no listener is registered). The check before each chunk is answered by the
// fixture's main thread once it has taken the chunk, so the fixture empties
// its queue and repaints once per chunk (about 4 times as often as under
// xdotool), and waits for the answer's round trip and the next keys; in the
// first quarter of the text the 12 ms pauses are longer than its work. The
// aim's ratio moves with xdotool's exit (7 to 11 s on the same machine) and
// fixture_cpu_s by a third or more from run to run: compare several runs.

#include "desktop/AX.h"
#include "desktop/AccessibilityTools.h"
#include "platform/AtspiAccessibility.h"
#include "platform/SecureInputProbe.h"

#include "DesktopBenchSession.h"
#include "SessionBenchMain.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

using namespace tarq;
using namespace std::chrono_literals;

constexpr const char* appID = "org.example.TypingBench";
constexpr std::size_t textLength = 20'000;
constexpr double fixedPauses = 1250 * 0.012; // the design's pauses between chunks
// The aim: our typing within 1.5 times xdotool's time plus the fixed pauses,
// and under a minute.
constexpr double aimRatio = 1.5;
constexpr double aimSeconds = 60;

// Our typing's seconds per run so far, for the xdotool benchmark that runs
// after it to compare with.
struct OurTimes {
    double total = 0;
    int runs = 0;
};
OurTimes ours;

std::string benchText() {
    static const std::string words[] = {"lorem ", "ipsum ", "dolor ", "sit ", "amet, ", "consectetur ",
                                        "adipiscing ", "elit. "};
    std::string text;
    for (std::size_t index = 0; text.size() < textLength; ++index)
        text += words[index % std::size(words)];
    text.resize(textLength);
    return text;
}

struct Session {
    test::PrivateDisplay display;
    test::PrivateAccessibilityBus bus;
    test::TempDir folder;
    test::DaemonProcess fixture;
    platform::AtspiAccessibility backend;
    std::unique_ptr<desktop::AppResolver> resolver;
    std::unique_ptr<platform::DesktopSecureInputProbe> probe;
    std::vector<std::shared_ptr<const TARQTool>> tools;
    std::string notesPath;
    desktop::AX::Element notes;

    Session() {
        std::filesystem::create_directories(folder / "applications");
        std::ofstream(folder / "applications" / (std::string(appID) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Typing Bench\nExec=/bin/false\n";
        const auto log = folder / "fixture.log";
        const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            environment.emplace_back(*entry);
        environment.push_back(std::string("FLATPAK_ID=") + appID);
        environment.push_back("QT_QPA_PLATFORM=xcb");
        environment.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        fixture = test::DaemonProcess::spawn({TARQ_TYPING_FIXTURE}, environment, {{logFd, 1}, {logFd, 2}});
        ::close(logFd);
        if (!test::eventually([&] { return output().find("ready") != std::string::npos; }, 60s))
            throw std::runtime_error("the fixture window did not come up: " + output());
        backend.requestEnabled({});
        resolver = std::make_unique<desktop::AppResolver>(
            std::vector<std::string>{(folder / "applications").string()});
        probe = std::make_unique<platform::DesktopSecureInputProbe>(backend);
        tools = desktop::accessibilityTools(
            desktop::AccessibilityPorts::system(backend, *resolver, *probe));
        const desktop::AX ax(backend, *resolver);
        if (!test::eventually(
                [&] {
                    try {
                        const auto app = ax.app(appID);
                        ax.walk(app.element, "AXApplication", 20, 2000, false, false,
                                [&](const desktop::AX::Element& element, const std::string& path,
                                    std::int64_t, const desktop::AX::Info& info) {
                                    if (info.title == "Notes") {
                                        notesPath = path;
                                        notes = element;
                                    }
                                    return notesPath.empty();
                                });
                    } catch (const std::exception&) {
                    }
                    return !notesPath.empty();
                },
                60s))
            throw std::runtime_error("the fixture's text area did not show");
    }

    // CPU seconds the fixture has used so far (user and system).
    double fixtureCPU() const {
        std::ifstream in("/proc/" + std::to_string(fixture.pid()) + "/stat");
        std::string line;
        std::getline(in, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            return 0;
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        double ticks = 0;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        for (int index = 3; index <= 15 && fields >> field; ++index)
            if (index >= 14)
                ticks += std::stod(field);
        return ticks / double(::sysconf(_SC_CLK_TCK));
    }

    std::string output() const {
        std::ifstream in(folder / "fixture.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    ToolResult call(std::size_t tool, JSONValue arguments) {
        ToolExecutionContext context;
        context.timeoutSeconds = 60;
        return tools[tool]->execute(ToolInput{std::move(arguments)}, context);
    }

    // An empty text area with the keyboard focus.
    void prepare() {
        backend.setText(notes, "", {});
        const ToolResult focused = call(6, JSONValue::object({{"bundleID", appID}, {"element", notesPath}}));
        if (focused.status != ToolStatus::succeeded)
            throw std::runtime_error("focus failed: " + focused.summary);
    }

    std::size_t typedLength() {
        std::size_t length = 0;
        test::eventually(
            [&] {
                const auto snapshot = backend.snapshot(notes, true, {});
                const auto* text = snapshot ? std::get_if<std::string>(&snapshot->value) : nullptr;
                length = text ? text->size() : 0;
                return length >= textLength;
            },
            // Under load xdotool's last key can arrive more than half a minute
            // after it exits.
            120s);
        return length;
    }
};

Session* session(benchmark::State& state) {
    return bench::desktopSession<Session>(state);
}

void BM_TypeText20000(benchmark::State& state) {
    Session* s = session(state);
    if (!s)
        return;
    const std::string text = benchText();
    std::size_t arrived = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s->prepare();
        const double cpuBefore = s->fixtureCPU();
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        const ToolResult typed = s->call(
            7, JSONValue::object({{"bundleID", appID}, {"element", s->notesPath}, {"text", text}}));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        state.PauseTiming();
        if (typed.status != ToolStatus::succeeded) {
            state.SkipWithError(typed.summary.c_str());
            return;
        }
        ours.total += elapsed.count();
        ++ours.runs;
        arrived = s->typedLength();
        state.counters["fixture_cpu_s"] = s->fixtureCPU() - cpuBefore;
        state.ResumeTiming();
    }
    state.counters["arrived"] = double(arrived);
}
BENCHMARK(BM_TypeText20000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// xdotool's own typing, timed until it exits, plus the fixed pauses.
void BM_XdotoolPlusFixedPauses(benchmark::State& state) {
    Session* s = session(state);
    if (!s)
        return;
    if (::access("/usr/bin/xdotool", X_OK) != 0) {
        state.SkipWithError("xdotool is not installed");
        return;
    }
    const std::string text = benchText();
    std::size_t arrived = 0;
    for (auto _ : state) {
        s->prepare();
        const double cpuBefore = s->fixtureCPU();
        const auto started = std::chrono::steady_clock::now();
        const char* arguments[] = {"/usr/bin/xdotool", "type", "--delay", "0", text.c_str(), nullptr};
        pid_t child = 0;
        if (::posix_spawn(&child, arguments[0], nullptr, nullptr, const_cast<char**>(arguments),
                          environ) != 0) {
            state.SkipWithError("xdotool did not start");
            return;
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        state.SetIterationTime(elapsed.count() + fixedPauses);
        state.counters["xdotool_s"] = elapsed.count();
        arrived = s->typedLength();
        // xdotool ends when its keys are queued; the text arrives later. Our
        // typing checks the target between chunks, so it waits for arrival.
        const std::chrono::duration<double> untilArrival = std::chrono::steady_clock::now() - started;
        state.counters["xdotool_arrived_s"] = untilArrival.count();
        state.counters["fixture_cpu_s"] = s->fixtureCPU() - cpuBefore;
        // Against the mean of our typing's runs before this one in the same
        // process. xdotool's exit is the aim's baseline; arrival is when the
        // fixture has taken every key, which our typing waits for.
        if (ours.runs > 0) {
            const double mean = ours.total / ours.runs;
            const double ratio = mean / (elapsed.count() + fixedPauses);
            state.counters["ours_vs_exit_plus_pauses"] = ratio;
            state.counters["ours_vs_arrival"] = mean / untilArrival.count();
            state.counters["aim_met"] = ratio <= aimRatio && mean < aimSeconds ? 1 : 0;
        }
    }
    state.counters["arrived"] = double(arrived);
}
BENCHMARK(BM_XdotoolPlusFixedPauses)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    return tarq::bench::runSessionBenchmarks(argc, argv);
}
