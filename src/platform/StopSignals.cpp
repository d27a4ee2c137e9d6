#include "platform/StopSignals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace tarq::platform {

namespace {

int g_writeEnd = -1;
// The words of an end at once; never freed, since a handler may be reading
// older ones while they are replaced.
std::atomic<const std::string*> g_atOnce{nullptr};
// The stop signals received, when the first came and how long after it a
// second one is the same request (nanoseconds of the monotonic clock).
std::atomic<int> g_received{0};
std::atomic<std::int64_t> g_firstAt{0};
std::atomic<std::int64_t> g_sameWithin{0};

constexpr std::string_view kCutShort = "TARQ OS Automation was asked again to end, and ended at once.\n";

std::int64_t monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::vector<std::unique_ptr<const std::string>>& allWords() {
    static auto* words = new std::vector<std::unique_ptr<const std::string>>();
    return *words;
}

void writeAll(std::string_view words) {
    for (std::size_t at = 0; at < words.size();) {
        const auto written = ::write(STDERR_FILENO, words.data() + at, words.size() - at);
        if (written <= 0)
            return;
        at += static_cast<std::size_t>(written);
    }
}

// The signal stays blocked until the handler returns, and is then delivered
// with the default action.
void raiseByDefault(int signal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Says that a signal repeated the request, without allocating.
void saySameEnd(int signal) {
    std::array<char, 4> number{};
    std::size_t length = 0;
    for (int rest = signal; length == 0 || rest > 0; rest /= 10)
        number[length++] = char('0' + rest % 10);
    std::array<char, 4> digits{};
    for (std::size_t at = 0; at < length; ++at)
        digits[at] = number[length - 1 - at];
    writeAll("TARQ OS Automation was asked again to end (signal ");
    writeAll(std::string_view(digits.data(), length));
    writeAll(") while it ends: the same end goes on.\n");
}

void onStopSignal(int signal) {
    // Only async-signal-safe calls here; errno belongs to the interrupted code.
    const int saved = errno;
    const int count = g_received.fetch_add(1) + 1;
    const auto now = monotonicNow();
    if (count == 1)
        g_firstAt.store(now);
    // Not stored yet: the first came this very moment on another thread.
    else if (const auto first = g_firstAt.load();
             count == 2 && (first == 0 || now - first < g_sameWithin.load())) {
        saySameEnd(signal);
        errno = saved;
        return;
    }
    if (const auto* words = g_atOnce.load(); words || count > 1) {
        writeAll(words ? std::string_view(*words) : kCutShort);
        raiseByDefault(signal);
        errno = saved;
        return;
    }
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(g_writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

std::optional<int> stopSignalPipe() {
    static std::optional<int> readEnd;
    if (readEnd)
        return readEnd;
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return std::nullopt;
    g_writeEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        if (::sigaction(signal, &action, nullptr) != 0)
            return std::nullopt;
    readEnd = ends[0];
    return readEnd;
}

void sameEndWithin(std::chrono::milliseconds bound) {
    g_sameWithin.store(std::chrono::nanoseconds(bound).count());
}

void endRanPastItsBound() { g_sameWithin.store(0); }

std::optional<int> readStopSignal(int pipe) {
    unsigned char byte = 0;
    if (::read(pipe, &byte, 1) != 1)
        return std::nullopt;
    return static_cast<int>(byte);
}

void endAtOnceOnStopSignal(std::string words) {
    auto& all = allWords();
    all.push_back(std::make_unique<const std::string>(std::move(words)));
    g_atOnce.store(all.back().get());
}

bool stopSignalsEndAtOnce() {
    return g_atOnce.load() != nullptr;
}

void endNow(int signal, const std::string& words) {
    const auto* set = g_atOnce.load();
    writeAll(set ? *set : words);
    raiseByDefault(signal);
    // Blocked or ignored elsewhere: the end is still this one.
    std::_Exit(128 + signal);
}

} // namespace tarq::platform
