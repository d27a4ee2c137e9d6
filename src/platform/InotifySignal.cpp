#include "platform/InotifySignal.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace tarq::platform {

namespace {

std::string systemError(std::string_view what) {
    return fmt::format("{}: {}", what, std::strerror(errno));
}

// What the watcher thread needs; shared with the observation so that a thread
// left running by a cancel from its own callback keeps it alive.
struct Watch {
    int inotifyFd = -1;
    int wakeFd = -1; // an eventfd written to wake the thread for a cancel
    std::string name;
    std::function<void()> callback;

    ~Watch() {
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
};

// Reads the events available now; the count that are a writer closing `name`,
// or nothing when the watch ended (its folder went away) or reading failed.
std::optional<int> readDeliveries(const Watch& watch) {
    alignas(inotify_event) std::array<char, 4096> buffer;
    int deliveries = 0;
    for (;;) {
        ssize_t length = ::read(watch.inotifyFd, buffer.data(), buffer.size());
        if (length < 0 && errno == EINTR)
            continue;
        if (length < 0 && errno == EAGAIN)
            return deliveries;
        if (length <= 0)
            return std::nullopt;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            if (event->mask & IN_IGNORED)
                return std::nullopt;
            if ((event->mask & IN_CLOSE_WRITE) && event->len > 0 && watch.name == event->name)
                ++deliveries;
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void watchLoop(const std::shared_ptr<Watch>& watch, std::stop_token stop) {
    std::array<pollfd, 2> fds{pollfd{watch->inotifyFd, POLLIN, 0},
                              pollfd{watch->wakeFd, POLLIN, 0}};
    while (!stop.stop_requested()) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (stop.stop_requested() || fds[1].revents != 0)
            return;
        auto deliveries = readDeliveries(*watch);
        for (int i = 0; deliveries && i < *deliveries && !stop.stop_requested(); ++i)
            watch->callback();
        if (!deliveries)
            return;
    }
}

class InotifyObservation final : public SignalObservation {
public:
    explicit InotifyObservation(std::shared_ptr<Watch> watch)
        : m_watch(watch), m_thread([watch](std::stop_token stop) { watchLoop(watch, stop); }) {}

    ~InotifyObservation() override { cancel(); }

    void cancel() noexcept override {
        if (!m_thread.joinable())
            return;
        m_thread.request_stop();
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_watch->wakeFd, &one, sizeof one);
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach(); // called from the callback: the loop ends when it returns
        else
            m_thread.join();
    }

private:
    std::shared_ptr<Watch> m_watch;
    std::jthread m_thread;
};

} // namespace

InotifySignal::InotifySignal(std::expected<std::filesystem::path, std::string> folder)
    : m_folder(std::move(folder)) {}

bool InotifySignal::post(const std::string& name) {
    if (!m_folder || !isValidSignalName(name))
        return false;
    // Closing a file opened for writing is the event; nothing is written, so
    // the file stays empty however often the signal is posted.
    int fd = ::open((*m_folder / name).c_str(),
                    O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::expected<CrossProcessSignal::Observation, std::string>
InotifySignal::observe(const std::string& name, std::function<void()> callback) {
    if (!m_folder)
        return std::unexpected(m_folder.error());
    if (!isValidSignalName(name))
        return std::unexpected(fmt::format("invalid signal name \"{}\"", name));
    auto watch = std::make_shared<Watch>();
    watch->name = name;
    watch->callback = std::move(callback);
    watch->inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch->inotifyFd < 0)
        return std::unexpected(systemError("inotify_init1"));
    // The folder is watched, not the file, so that a signal file removed and
    // created again (a cleaner of runtime folders) still signals.
    if (inotify_add_watch(watch->inotifyFd, m_folder->c_str(), IN_CLOSE_WRITE | IN_ONLYDIR) < 0)
        return std::unexpected(systemError(m_folder->string()));
    watch->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watch->wakeFd < 0)
        return std::unexpected(systemError("eventfd"));
    return std::make_unique<InotifyObservation>(std::move(watch));
}

} // namespace tarq::platform
