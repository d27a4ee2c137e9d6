#include "browser/HelperEngine.h"

#include "browser/helper/HelperWire.h"

#include "platform/HelperFiles.h"

#include "core/ToolError.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tarq::browser {
namespace {

using wire::Message;
using wire::field;

constexpr const char* kHelperFile = "tarq-browser";
constexpr const char* kEnded = "The web content process ended unexpectedly.";

// The folder a helper's caches go to, made for that helper alone and removed
// with it: WebKit's, GStreamer's and, without XDG_RUNTIME_DIR, the runtime
// files GLib then puts among the caches (WebKit's sandbox records, dconf's).
// In the runtime folder when there is one (memory, the user's alone), else
// among the temporary files.
std::filesystem::path makePrivateFolder() {
    std::error_code error;
    std::filesystem::path base;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && *runtime == '/' && std::filesystem::is_directory(runtime, error))
        base = runtime;
    else
        base = std::filesystem::temp_directory_path(error);
    std::string pattern = (base / "tarq-browser-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw ToolError::internalError("Could not start the TARQ browser: no private folder in " +
                                       base.string() + ".");
    return pattern;
}

// This process's environment, with the caches in `folder`.
std::vector<std::string> helperEnvironment(const std::filesystem::path& folder) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry)
        if (!std::string_view(*entry).starts_with("XDG_CACHE_HOME="))
            entries.emplace_back(*entry);
    entries.push_back("XDG_CACHE_HOME=" + (folder / "cache").string());
    // Mesa's compiled shaders stay where every program's go, the user's cache:
    // compiled code, and compiling them again would cost each session a second.
    if (!std::getenv("MESA_SHADER_CACHE_DIR")) {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        if (cache && *cache == '/')
            entries.push_back(std::string("MESA_SHADER_CACHE_DIR=") + cache);
        else if (home && *home == '/')
            entries.push_back(std::string("MESA_SHADER_CACHE_DIR=") + home + "/.cache");
    }
    return entries;
}

// What a helper that ended leaves: its private folder, and the records of its
// sandboxed processes that WebKit keeps in the runtime folder (as flatpak
// does, "webkit-<helper's pid>-<n>" under .flatpak) and never removes.
void removeLeftovers(const std::filesystem::path& folder, pid_t helper) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/')
        return;
    const std::string prefix = "webkit-" + std::to_string(helper) + "-";
    const auto records = std::filesystem::path(runtime) / ".flatpak";
    for (std::filesystem::directory_iterator entry(records, ignored), end; !ignored && entry != end;
         entry.increment(ignored))
        if (entry->path().filename().string().starts_with(prefix))
            std::filesystem::remove_all(entry->path(), ignored);
}

bool hasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// Starts helpers from one thread that lasts as long as the process. A helper
// ends on its parent's death signal, which the kernel sends when the thread
// that started it ends, and tool calls run on threads that end.
class Spawner {
public:
    static Spawner& shared() {
        static auto* spawner = new Spawner;
        return *spawner;
    }

    // Runs `start` on the spawning thread and returns its answer.
    int run(std::function<int()> start) {
        std::packaged_task<int()> task(std::move(start));
        auto answer = task.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_arrived.notify_one();
        return answer.get();
    }

private:
    Spawner() {
        std::thread([this] {
            while (true) {
                std::unique_lock lock(m_mutex);
                m_arrived.wait(lock, [&] { return !m_tasks.empty(); });
                auto task = std::move(m_tasks.front());
                m_tasks.pop_front();
                lock.unlock();
                task();
            }
        }).detach();
    }

    std::mutex m_mutex; // guards m_tasks
    std::condition_variable m_arrived;
    std::deque<std::packaged_task<int()>> m_tasks;
};

class HelperView final : public EngineView {
public:
    HelperView(const std::string& helper, const BrowserConfiguration& configuration,
               EngineEvents& events)
        : m_events(&events) {
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
            throw ToolError::internalError("Could not start the TARQ browser.");
        m_socket = sockets[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sockets[1], 3);
        if (!std::getenv("TARQ_BROWSER_DEBUG"))
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const auto parent = std::to_string(::getpid());
        const auto width = std::to_string(configuration.viewportWidth);
        const auto height = std::to_string(configuration.viewportHeight);
        std::vector<char*> argv{const_cast<char*>(helper.c_str()), const_cast<char*>(parent.c_str()),
                                const_cast<char*>(width.c_str()), const_cast<char*>(height.c_str()),
                                const_cast<char*>(configuration.applicationName.c_str()), nullptr};
        try {
            m_folder = makePrivateFolder();
        } catch (...) {
            posix_spawn_file_actions_destroy(&actions);
            ::close(sockets[0]);
            ::close(sockets[1]);
            throw;
        }
        const auto environment = helperEnvironment(m_folder);
        std::vector<char*> envp;
        for (const auto& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        const int spawned = Spawner::shared().run([&] {
            return ::posix_spawn(&m_pid, helper.c_str(), &actions, nullptr, argv.data(), envp.data());
        });
        posix_spawn_file_actions_destroy(&actions);
        ::close(sockets[1]);
        if (spawned != 0) {
            ::close(m_socket);
            m_socket = -1;
            removeLeftovers(m_folder, -1);
            throw ToolError::unsupported("The TARQ browser's helper program could not be started.");
        }
        m_reader = std::thread([this] { readLoop(); });
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_ready || m_dead; });
        const bool ready = m_ready && !m_dead;
        const bool unsupported = m_unsupported;
        lock.unlock();
        if (!ready) {
            close();
            if (unsupported)
                throw ToolError::unsupported(kNoDisplayMessage);
            throw ToolError::internalError("The TARQ browser did not start.");
        }
    }

    ~HelperView() override { close(); }

    void load(const std::string& url) override {
        if (isDead()) {
            m_events.load()->contentProcessEnded();
            return;
        }
        send({{"op", "load"}, {"target", url}});
    }

    void stopLoading() override { send({{"op", "stop"}}); }

    EngineViewState state() const override {
        std::lock_guard lock(m_mutex);
        return m_state;
    }

    std::optional<std::string> evaluate(const std::string& body, const JSONValue& arguments,
                                        std::stop_token stop) override {
        std::string names;
        if (const auto* members = arguments.asObject())
            for (const auto& [name, value] : *members)
                names += (names.empty() ? "" : ", ") + name;
        auto answer = call({{"op", "evaluate"}, {"body", body}, {"names", names},
                            {"arguments", arguments.isObject() ? arguments.serialized() : "{}"}},
                           stop);
        if (!answer)
            throw PageScriptError(kEnded);
        if (field(*answer, "ok") != "1")
            throw PageScriptError(field(*answer, "error"));
        if (const auto text = answer->find("text"); text != answer->end())
            return text->second;
        return std::nullopt;
    }

    std::string snapshotPNG(std::stop_token stop) override {
        auto answer = call({{"op", "snapshot"}}, stop);
        if (!answer)
            throw ToolError::io(std::string("The page could not be rendered: ") + kEnded);
        if (field(*answer, "ok") != "1")
            throw ToolError::io("The page could not be rendered: " + field(*answer, "error"));
        return field(*answer, "png");
    }

    std::vector<std::string> cookies(std::stop_token stop) override {
        auto answer = call({{"op", "cookies"}}, stop);
        std::vector<std::string> lines;
        if (!answer)
            return lines;
        const auto text = field(*answer, "lines");
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    std::string userAgent() const override {
        std::lock_guard lock(m_mutex);
        return m_userAgent;
    }

    void close() override {
        {
            std::lock_guard lock(m_mutex);
            if (m_closing)
                return;
            m_closing = true;
        }
        send({{"op", "close"}});
        ::shutdown(m_socket, SHUT_WR);
        if (m_reader.joinable()) {
            // The helper closes its end as it exits; a hung one is killed.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait_until(lock, deadline, [&] { return m_dead; })) {
                lock.unlock();
                ::kill(m_pid, SIGKILL);
            }
        }
        if (m_reader.joinable())
            m_reader.join();
        {
            // Late senders (a wait stopping the load) find no descriptor to reuse.
            std::lock_guard lock(m_writeMutex);
            ::close(m_socket);
            m_socket = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            // Give it a moment after its socket closed, then make sure.
            for (int i = 0; i < 200 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (::waitpid(m_pid, &status, WNOHANG) == 0) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
            }
            // Its sandboxed processes end with it; a private view keeps nothing.
            removeLeftovers(m_folder, m_pid);
            m_pid = -1;
        }
    }

private:
    bool isDead() const {
        std::lock_guard lock(m_mutex);
        return m_dead;
    }

    void send(const Message& message) {
        std::lock_guard lock(m_writeMutex);
        if (m_socket >= 0)
            wire::send(m_socket, message);
    }

    // The helper's reply; none when the helper is gone.
    std::optional<Message> call(Message message, std::stop_token stop) {
        const auto id = std::to_string(m_nextCall++);
        message["id"] = id;
        {
            std::lock_guard lock(m_mutex);
            if (m_dead)
                return std::nullopt;
            m_pending[id] = std::nullopt;
        }
        send(message);
        std::unique_lock lock(m_mutex);
        const bool answered = m_changed.wait(lock, stop, [&] {
            return m_dead || m_pending[id].has_value();
        });
        auto reply = std::move(m_pending[id]);
        m_pending.erase(id);
        if (!answered)
            throw ToolError::canceled();
        return reply;
    }

    void readLoop() {
        std::string buffer;
        char chunk[65536];
        while (true) {
            const auto n = ::read(m_socket, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            while (auto message = wire::take(buffer))
                dispatch(*message);
        }
        bool closing, ready;
        {
            std::lock_guard lock(m_mutex);
            m_dead = true;
            closing = m_closing;
            ready = m_ready;
            m_state.loading = false;
            m_changed.notify_all();
        }
        if (!closing && ready)
            m_events.load()->contentProcessEnded();
    }

    void dispatch(const Message& message) {
        const auto event = field(message, "ev");
        {
            std::lock_guard lock(m_mutex);
            if (message.contains("title")) {
                const auto url = message.find("url");
                m_state.url = url == message.end() ? std::nullopt : std::optional(url->second);
                m_state.title = field(message, "title");
                m_state.loading = field(message, "loading") == "1";
            }
            if (event == "ready") {
                m_ready = true;
                m_userAgent = field(message, "userAgent");
                m_changed.notify_all();
                return;
            }
            if (event == "unsupported") {
                m_unsupported = true;
                m_changed.notify_all();
                return;
            }
            if (event == "reply") {
                const auto found = m_pending.find(field(message, "id"));
                if (found != m_pending.end())
                    found->second = message;
                m_changed.notify_all();
                return;
            }
            if (m_closing)
                return;
        }
        EngineEvents& events = *m_events.load();
        if (event == "action") {
            NavigationRequest request{field(message, "target"), field(message, "main") == "1"};
            const bool allow = events.decideNavigation(request);
            send({{"op", "decide"}, {"id", field(message, "id")}, {"allow", allow ? "1" : "0"}});
        } else if (event == "response") {
            NavigationResponse response;
            response.url = field(message, "responseURL");
            if (message.contains("status"))
                response.httpStatus = std::atoi(field(message, "status").c_str());
            response.contentDisposition = field(message, "disposition");
            response.canShow = field(message, "canShow") == "1";
            const bool allow = events.decideResponse(response);
            send({{"op", "decide"}, {"id", field(message, "id")}, {"allow", allow ? "1" : "0"}});
        } else if (event == "provisional") {
            events.provisionalStarted();
        } else if (event == "commit") {
            events.committed();
        } else if (event == "finish") {
            events.finished();
        } else if (event == "fail") {
            events.failed(field(message, "counted") == "1", field(message, "message"));
        } else if (event == "crash") {
            events.contentProcessEnded();
        } else if (event == "uri") {
            events.urlChanged();
        } else if (event == "dialog") {
            events.dialog(field(message, "kind"), field(message, "message"));
        } else if (event == "download") {
            events.downloadRefused(field(message, "target"));
        }
    }

    std::atomic<EngineEvents*> m_events;
    int m_socket = -1;
    pid_t m_pid = -1;
    std::filesystem::path m_folder; // the helper's own, removed once it ended
    std::thread m_reader;
    std::mutex m_writeMutex;
    std::atomic<std::uint64_t> m_nextCall{0};

    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    EngineViewState m_state;
    std::string m_userAgent;
    std::map<std::string, std::optional<Message>> m_pending;
    bool m_ready = false;
    bool m_unsupported = false;
    bool m_dead = false;
    bool m_closing = false;
};

} // namespace

HelperEngine::HelperEngine(std::optional<std::string> helperPath) : m_helperPath(std::move(helperPath)) {}

std::optional<std::string> HelperEngine::locateHelper() {
    return platform::HelperFiles::locate(kHelperFile, true);
}

std::unique_ptr<EngineView> HelperEngine::makeView(const BrowserConfiguration& configuration,
                                                   EngineEvents& events) {
    if (!hasDisplay())
        throw ToolError::unsupported(kNoDisplayMessage);
    const auto helper = m_helperPath ? m_helperPath : locateHelper();
    if (!helper)
        throw ToolError::unsupported("The TARQ browser's helper program (tarq-browser) is not installed: "
                                     "looked for " + platform::HelperFiles::lookedAt(kHelperFile) + ".");
    return std::make_unique<HelperView>(*helper, configuration, events);
}

} // namespace tarq::browser
