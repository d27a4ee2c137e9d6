#include "platform/FileEvents.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

namespace tarq::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                       IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                       IN_MOVE_SELF | IN_ONLYDIR;

std::string parentOf(const std::string& path) {
    const auto parent = fs::path(path).parent_path().string();
    return parent.empty() ? "/" : parent;
}

} // namespace

struct FileEvents::State {
    std::string root;
    bool recursive = false;
    Handler onChange;
    int inotifyFd = -1;
    int wakeFd = -1;
    std::map<int, std::string> folders; // watch descriptor → folder
    int parentWatch = -1;               // while the root is gone: its nearest existing ancestor
    std::string parentFolder;
    std::jthread thread;

    ~State() {
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    bool add(const std::string& folder, std::vector<std::string>* existing) {
        const int wd = inotify_add_watch(inotifyFd, folder.c_str(), kEntryEvents);
        if (wd < 0)
            return false;
        folders[wd] = folder;
        if (!recursive)
            return true;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (existing)
                existing->push_back(it->path().string());
            if (it->is_directory(error) && !it->is_symlink(error))
                add(it->path().string(), existing);
        }
        return true;
    }

    // Watches the root's nearest existing ancestor for the root to come back.
    void awaitRoot() {
        for (auto& [wd, folder] : folders)
            inotify_rm_watch(inotifyFd, wd);
        folders.clear();
        std::string candidate = parentOf(root);
        while (true) {
            parentWatch = inotify_add_watch(inotifyFd, candidate.c_str(),
                                            IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
            if (parentWatch >= 0 || candidate == "/")
                break;
            candidate = parentOf(candidate);
        }
        parentFolder = candidate;
    }

    void handle(const inotify_event& event, std::vector<std::string>& changed) {
        if (event.mask & IN_Q_OVERFLOW) {
            changed.push_back(root);
            return;
        }
        if (event.wd == parentWatch) {
            std::error_code error;
            if (fs::is_directory(root, error)) {
                inotify_rm_watch(inotifyFd, parentWatch);
                parentWatch = -1;
                if (add(root, &changed))
                    changed.push_back(root);
                else
                    awaitRoot();
            } else if (!fs::exists(root, error)) {
                // A folder on the way back may have appeared: watch from nearer.
                inotify_rm_watch(inotifyFd, parentWatch);
                awaitRoot();
            }
            return;
        }
        const auto folder = folders.find(event.wd);
        if (folder == folders.end())
            return;
        if (event.mask & IN_IGNORED) {
            const bool wasRoot = folder->second == root;
            folders.erase(folder);
            if (wasRoot)
                awaitRoot();
            return;
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            changed.push_back(folder->second);
            if (folder->second == root && (event.mask & IN_MOVE_SELF)) {
                inotify_rm_watch(inotifyFd, event.wd);
                folders.erase(folder);
                awaitRoot();
            }
            return;
        }
        if (event.len == 0)
            return; // the folder's own attributes: not a change of its entries
        const std::string path = folder->second + "/" + event.name;
        changed.push_back(path);
        if (recursive && (event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)))
            add(path, &changed);
    }

    void loop(std::stop_token stop) {
        std::array<pollfd, 2> fds{pollfd{inotifyFd, POLLIN, 0}, pollfd{wakeFd, POLLIN, 0}};
        alignas(inotify_event) std::array<char, 16384> buffer;
        while (!stop.stop_requested()) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (stop.stop_requested() || fds[1].revents != 0)
                return;
            std::vector<std::string> changed;
            while (true) {
                const ssize_t length = ::read(inotifyFd, buffer.data(), buffer.size());
                if (length < 0 && errno == EINTR)
                    continue;
                if (length <= 0)
                    break;
                for (ssize_t offset = 0; offset < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
                    handle(*event, changed);
                    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            if (!changed.empty() && !stop.stop_requested())
                onChange(changed);
        }
    }
};

std::expected<std::unique_ptr<FileEvents>, std::string>
FileEvents::watch(const std::string& folder, bool recursive, Handler onChange) {
    auto state = std::make_shared<State>();
    state->root = folder;
    state->recursive = recursive;
    state->onChange = std::move(onChange);
    state->inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    state->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->inotifyFd < 0 || state->wakeFd < 0 || !state->add(folder, nullptr))
        return std::unexpected(std::string(std::strerror(errno)));
    state->thread = std::jthread([raw = state.get()](std::stop_token stop) { raw->loop(stop); });
    return std::unique_ptr<FileEvents>(new FileEvents(std::move(state)));
}

FileEvents::FileEvents(std::shared_ptr<State> state) : m_state(std::move(state)) {}

FileEvents::~FileEvents() {
    m_state->thread.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_state->wakeFd, &one, sizeof one);
    assert(m_state->thread.get_id() != std::this_thread::get_id() &&
           "a handler must not destroy its own watcher");
    m_state->thread.join();
}

} // namespace tarq::platform
