#include "platform/StopSignals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace tarq::platform {

namespace {

int g_writeEnd = -1;
// The words of an end at once; never freed, since a handler may be reading
// older ones while they are replaced.
std::atomic<const std::string*> g_atOnce{nullptr};

std::vector<std::unique_ptr<const std::string>>& allWords() {
    static auto* words = new std::vector<std::unique_ptr<const std::string>>();
    return *words;
}

void writeAll(const std::string& words) {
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

void onStopSignal(int signal) {
    // Only async-signal-safe calls here; errno belongs to the interrupted code.
    const int saved = errno;
    if (const auto* words = g_atOnce.load()) {
        writeAll(*words);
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
