#include "platform/StopSignals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tarq::platform {

namespace {

int g_writeEnd = -1;

void onStopSignal(int signal) {
    // Only async-signal-safe calls here; errno belongs to the interrupted code.
    const int saved = errno;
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

} // namespace tarq::platform
