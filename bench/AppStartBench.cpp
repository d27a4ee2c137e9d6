// Cold start of the windowed application to its first painted window under a
// private Xvfb, against the toolkit's floor: a Qt Widgets program that shows
// one empty window. Each iteration starts a fresh process on an empty data
// folder; the application counts as up when its main window shows the ready
// root view (the screenshot mode's window line, which is printed after the
// boot finished and the root view was shown), the floor when its window was
// painted once.

#include "SessionBenchMain.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace tarq;

// A display of its own (Xvfb alone: no window manager, whose start-up could
// hold a first window back), and a session bus as a desktop has one.
struct Desktop {
    test::TempDir runtime;
    test::DaemonProcess xvfb;
    std::optional<test::ScopedVariable> display;
    test::PrivateSessionBus bus;
    test::SessionBusAddress address{bus.address()};
    test::ScopedVariable runtimeDir{"XDG_RUNTIME_DIR", runtime.path().string()};

    Desktop() {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        xvfb = test::DaemonProcess::spawn({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24",
                                           "-nolisten", "tcp"},
                                          {}, {{pipeFds[1], 3}});
        ::close(pipeFds[1]);
        std::string number;
        char c = 0;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipeFds[0]);
        if (number.empty())
            throw std::runtime_error("Xvfb did not start");
        display.emplace("DISPLAY", ":" + number);
    }
};

void display() {
    static auto* desktop = new Desktop();
    (void)desktop;
}

// Starts `arguments`, waits until its standard output holds `marker`, then
// ends it; the seconds from start to marker.
double timeToMarker(const std::vector<std::string>& arguments, const std::string& marker) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (failed) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    // A program that hangs ends the measurement after a minute, not the run.
    const auto deadline = start + std::chrono::seconds(60);
    std::string output;
    char buffer[256];
    while (output.find(marker) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    const auto end = std::chrono::steady_clock::now();
    ::close(pipeFds[0]);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    if (output.find(marker) == std::string::npos)
        throw std::runtime_error(arguments[0] + " did not show its window within a minute");
    return std::chrono::duration<double>(end - start).count();
}

void BM_EmptyQtWindowToFirstPaint(benchmark::State& state) {
    display();
    for (auto _ : state)
        state.SetIterationTime(timeToMarker({TARQ_EMPTY_WINDOW}, "painted"));
}
BENCHMARK(BM_EmptyQtWindowToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_TarqColdStartToReadyWindow(benchmark::State& state) {
    display();
    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<test::TempDir>();
        state.ResumeTiming();
        state.SetIterationTime(timeToMarker({TARQ_EXECUTABLE, "-TARQDataDir", (folder->path() / "data").string(),
                                             "-TARQShot", (folder->path() / "unused.png").string(),
                                             "-TARQShotDelay", "0", "-TARQShotHold", "30",
                                             "-TARQSkipOnboarding", "true"},
                                            "TARQ_WINDOW_ID"));
    }
}
BENCHMARK(BM_TarqColdStartToReadyWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace

int main(int argc, char** argv) {
    return tarq::bench::runSessionBenchmarks(argc, argv);
}
