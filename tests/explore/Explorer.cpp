#include "tests/explore/Explorer.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/X11Atom.h"

#include <fmt/format.h>

#include <gio/gio.h>
#include <sqlite3.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarq::test::explore {

namespace {

// Runs a program (xdotool) to its end with its output dropped: its status.
int runQuietly(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The database opened for reading, waiting up to the bound for a writer.
struct Reader {
    explicit Reader(const std::filesystem::path& database) {
        if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
            return;
        }
        sqlite3_busy_timeout(db, static_cast<int>(std::chrono::milliseconds(kBound).count()));
    }
    ~Reader() { sqlite3_close(db); }
    // Each row's columns as text.
    std::vector<std::vector<std::string>> rows(const std::string& sql,
                                               const std::vector<std::string>& values = {}) {
        std::vector<std::vector<std::string>> found;
        sqlite3_stmt* query = nullptr;
        if (!db || sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) != SQLITE_OK) {
            error = db ? sqlite3_errmsg(db) : "the file does not open";
            return found;
        }
        for (std::size_t i = 0; i < values.size(); ++i)
            sqlite3_bind_text(query, static_cast<int>(i + 1), values[i].c_str(), -1,
                              SQLITE_TRANSIENT);
        while (sqlite3_step(query) == SQLITE_ROW) {
            auto& row = found.emplace_back();
            for (int column = 0; column < sqlite3_column_count(query); ++column) {
                const auto* text = sqlite3_column_text(query, column);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
        }
        if (sqlite3_finalize(query) != SQLITE_OK)
            error = sqlite3_errmsg(db);
        return found;
    }
    sqlite3* db = nullptr;
    std::optional<std::string> error;
};

} // namespace

namespace store {

bool holds(const std::filesystem::path& database, const std::string& token) {
    Reader reader(database);
    // The run records and their events hold what was sent to a run, not work kept.
    for (const auto& table : reader.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                         "name NOT LIKE 'sqlite_%' AND name NOT IN ('runs', "
                                         "'events', 'receipts')")) {
        std::string where;
        for (const auto& column : reader.rows(fmt::format("PRAGMA table_info(\"{}\")", table[0])))
            where += fmt::format("{}instr(CAST(\"{}\" AS TEXT), ?1) > 0",
                                 where.empty() ? "" : " OR ", column[1]);
        if (!where.empty() &&
            !reader
                 .rows(fmt::format("SELECT 1 FROM \"{}\" WHERE {} LIMIT 1", table[0], where),
                       {token})
                 .empty())
            return true;
    }
    return false;
}

std::optional<std::string> document(const std::filesystem::path& database,
                                    const std::string& collection, const std::string& id) {
    Reader reader(database);
    const auto found = reader.rows(
        "SELECT json FROM documents WHERE collection = ?1 AND id = ?2", {collection, id});
    if (found.empty() || found[0].empty())
        return std::nullopt;
    return found[0][0];
}

std::optional<std::string> damage(const std::filesystem::path& database) {
    Reader reader(database);
    const auto result = reader.rows("PRAGMA quick_check");
    if (reader.error)
        return reader.error;
    if (result.size() == 1 && result[0].size() == 1 && result[0][0] == "ok")
        return std::nullopt;
    std::string words;
    for (const auto& row : result)
        words += (words.empty() ? "" : "; ") + (row.empty() ? std::string() : row[0]);
    return words;
}

std::vector<std::string> goingRuns(const std::filesystem::path& database) {
    Reader reader(database);
    std::vector<std::string> going;
    for (const auto& row : reader.rows("SELECT title, status FROM runs WHERE status IN ('QUEUED', "
                                       "'RUNNING', 'PAUSED', 'RECOVERING', 'WAITING_APPROVAL')"))
        going.push_back(fmt::format("\"{}\" {}", row[0], row[1]));
    return going;
}

} // namespace store

bool fileHolds(const std::filesystem::path& folder, const std::string& token) {
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         !error && entry != std::filesystem::recursive_directory_iterator();
         entry.increment(error)) {
        const auto name = entry->path().filename().string();
        if (!entry->is_regular_file(error) || name.find(".sqlite") != std::string::npos ||
            name.ends_with(".log") || entry->file_size(error) > 16 * 1024 * 1024)
            continue;
        std::ifstream in(entry->path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        if (bytes.find(token) != std::string::npos)
            return true;
    }
    return false;
}

Clipboard::Clipboard() : m_connection(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_connection))
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
    xcb_flush(m_connection);
    m_server = std::jthread([this](std::stop_token stop) { serve(stop); });
}

Clipboard::~Clipboard() {
    m_server = {};
    xcb_disconnect(m_connection);
}

bool Clipboard::set(const std::string& text) {
    if (xcb_connection_has_error(m_connection))
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_text = text;
    }
    const xcb_atom_t clipboard = atomNamed(m_connection, "CLIPBOARD");
    xcb_set_selection_owner(m_connection, m_window, clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, clipboard), nullptr);
    const bool owned = owner && owner->owner == m_window;
    std::free(owner);
    return owned;
}

void Clipboard::serve(std::stop_token stop) {
    const xcb_atom_t targets = atomNamed(m_connection, "TARGETS");
    const std::vector<xcb_atom_t> texts{
        atomNamed(m_connection, "UTF8_STRING"), atomNamed(m_connection, "text/plain;charset=utf-8"),
        atomNamed(m_connection, "text/plain"), atomNamed(m_connection, "TEXT"), XCB_ATOM_STRING};
    while (!stop.stop_requested() && !xcb_connection_has_error(m_connection)) {
        pollfd entry{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        ::poll(&entry, 1, 200);
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
                xcb_selection_notify_event_t reply{};
                reply.response_type = XCB_SELECTION_NOTIFY;
                reply.time = request->time;
                reply.requestor = request->requestor;
                reply.selection = request->selection;
                reply.target = request->target;
                reply.property = request->property ? request->property : request->target;
                if (request->target == targets) {
                    std::vector<xcb_atom_t> offered{targets};
                    offered.insert(offered.end(), texts.begin(), texts.end());
                    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor,
                                        reply.property, XCB_ATOM_ATOM, 32,
                                        static_cast<std::uint32_t>(offered.size()), offered.data());
                } else if (std::ranges::find(texts, request->target) != texts.end()) {
                    std::lock_guard lock(m_mutex);
                    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor,
                                        reply.property, request->target, 8,
                                        static_cast<std::uint32_t>(m_text.size()), m_text.data());
                } else {
                    reply.property = XCB_ATOM_NONE;
                }
                xcb_send_event(m_connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&reply));
                xcb_flush(m_connection);
            }
            std::free(event);
        }
    }
}

Desktop::Desktop() {
    auto variables = ownFolders(m_folder / "home");
    variables.insert(variables.end(),
                     {"DBUS_SESSION_BUS_ADDRESS=" + m_keyring.address(), "GSETTINGS_BACKEND=memory",
                      "XDG_RUNTIME_DIR=" + m_folder.path().string()});
    m_launcher = DaemonProcess::spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                                      environmentWith(variables), {});
    if (!eventually(
            [&] {
                return nameHasOwner(m_keyring.address(), "org.a11y.Bus") || m_launcher.hasExited();
            },
            kBound) ||
        m_launcher.hasExited())
        throw std::runtime_error("at-spi-bus-launcher did not start");
    m_display.emplace();
    m_x11 = platform::X11Desktop::open(m_display->name());
    if (!m_x11)
        throw std::runtime_error("the private display does not open");
    m_atspi.requestEnabled({});
}

void Desktop::loseDisplay() {
    m_x11.reset();
    // Its server stops first, so that this process's DISPLAY names the new one.
    m_display.reset();
    m_display.emplace();
    m_x11 = platform::X11Desktop::open(m_display->name());
    if (!m_x11)
        throw std::runtime_error("the new private display does not open");
}

Desktop::~Desktop() {
    if (m_accessibilityBus)
        g_object_unref(m_accessibilityBus);
}

GDBusConnection* Desktop::accessibilityBus() {
    if (!m_accessibilityBus)
        m_accessibilityBus = openAccessibilityBus();
    return m_accessibilityBus;
}

namespace {

GDBusConnection* connectTo(const char* address) {
    return g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

} // namespace

GDBusConnection* openAccessibilityBus() {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    GDBusConnection* bus = connectTo(session ? session : "");
    if (!bus)
        return nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply)
        return nullptr;
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    GDBusConnection* accessibility = connectTo(address);
    g_variant_unref(reply);
    return accessibility;
}

std::vector<std::string> Desktop::environmentFor(const std::filesystem::path& home) const {
    auto variables = ownFolders(home);
    const auto runtime = home / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    variables.insert(variables.end(),
                     {"XDG_RUNTIME_DIR=" + runtime.string(),
                      "DBUS_SESSION_BUS_ADDRESS=" + m_keyring.address(),
                      "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_QPA_PLATFORM=xcb",
                      // Qt's X11 platform keeps libdbus's buffer to the end of the process,
                      // and a start that hands over and ends while Qt's D-Bus thread still
                      // connects the accessibility bridge leaves that connection's objects.
                      // Whole stacks, so that those objects' allocations name the library.
                      "LSAN_OPTIONS=fast_unwind_on_malloc=0:suppressions=" +
                          (home / "lsan.supp").string()});
    std::ofstream(home / "lsan.supp") << "leak:libdbus-1.so\nleak:libQt6DBus.so\n";
    return environmentWith(variables, {"WAYLAND_DISPLAY", "TARQ_DATA_DIR", "AT_SPI_BUS_ADDRESS"});
}

App::App(Desktop& desktop, const std::filesystem::path& folder, const std::filesystem::path& data,
         const std::vector<std::string>& more, const std::vector<std::string>& added)
    : m_desktop(desktop), m_log(folder / "tarq.log") {
    // make explore may drive another build of the program, such as the one make run builds.
    const char* executable = std::getenv("TARQ_EXPLORE_APP");
    std::vector<std::string> arguments{executable && *executable ? executable : TARQ_EXECUTABLE,
                                       "-TARQDataDir", data.string(), "-TARQSkipOnboarding",
                                       "true"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    auto environment = desktop.environmentFor(folder / "home");
    environment.insert(environment.end(), added.begin(), added.end());
    std::vector<char*> argv, envp;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const int logFd = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(logFd);
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
}

App::~App() {
    if (!ended()) {
        ::kill(m_pid, SIGKILL);
        waitForEnd();
    }
    if (m_pidFd >= 0)
        ::close(m_pidFd);
}

std::optional<int> App::ended() {
    if (m_status)
        return m_status;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_status;
}

std::optional<int> App::waitForEnd(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!ended()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd entry{m_pidFd, POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
    }
    return m_status;
}

void App::kill9() {
    ::kill(m_pid, SIGKILL);
    waitForEnd();
}

void App::signal(int signal) {
    ::kill(m_pid, signal);
}

bool App::hasFocus() {
    return m_desktop.x11().focusedWindowOwner() == m_pid;
}

bool App::minimize() {
    const auto window = mainWindow();
    return window &&
           runQuietly({"xdotool", "windowminimize", "--sync", std::to_string(*window)}) == 0;
}

bool App::showsWindow() {
    for (const auto& window : m_desktop.x11().windows())
        if (window.pid == m_pid && window.viewable)
            return true;
    return false;
}

std::string App::log(std::size_t tail) const {
    std::ifstream in(m_log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > tail ? all.substr(all.size() - tail) : all;
}

bool shown(const platform::AccessibleSnapshot& shot) {
    // The toolkit gives a hidden widget no box.
    return shot.extents && shot.extents->width > 0 && shot.extents->height > 0;
}

std::optional<platform::AccessibleRef> App::application() {
    return m_desktop.atspi().application(m_pid, {});
}

std::optional<platform::AccessibleSnapshot> App::snapshot(const platform::AccessibleRef& ref) {
    return m_desktop.atspi().snapshot(ref, true, {});
}

std::optional<int> App::characterCount(const platform::AccessibleRef& ref) {
    GDBusConnection* bus = m_desktop.accessibilityBus();
    if (!bus)
        return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, ref.busName.c_str(), ref.objectPath.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.atspi.Text", "CharacterCount"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(std::chrono::milliseconds(10s).count()), nullptr,
        nullptr);
    if (!reply)
        return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<int> count;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        count = g_variant_get_int32(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return count;
}

std::optional<std::string> App::textOf(const platform::AccessibleRef& ref) {
    const auto shot = snapshot(ref);
    if (!shot)
        return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&shot->value))
        return *text;
    return shot->name.value_or("");
}

std::optional<platform::AccessibleRef> App::find(const Match& match) {
    auto all = findAll(match, true);
    return all.empty() ? std::nullopt : std::optional(all.front().first);
}

std::vector<std::pair<platform::AccessibleRef, platform::AccessibleSnapshot>>
App::findAll(const Match& match, bool first) {
    std::vector<std::pair<platform::AccessibleRef, platform::AccessibleSnapshot>> found;
    const auto root = application();
    if (!root)
        return found;
    auto& atspi = m_desktop.atspi();
    std::deque<std::pair<platform::AccessibleRef, std::int64_t>> queue{{*root, 1}};
    // A window of this application holds a few thousand objects at most.
    for (int visited = 0; !queue.empty() && visited < 20000; ++visited) {
        const auto [ref, count] = queue.front();
        queue.pop_front();
        auto children = atspi.children(ref, {});
        // A request lost to a busy application is asked again: a subtree
        // missed would read as gone.
        for (int again = 0; children.empty() && count > 0 && again < 3 && !ended(); ++again)
            children = atspi.children(ref, {});
        for (const auto& child : children) {
            // Only what is on screen: a hidden object's children are hidden too.
            const auto shot = atspi.snapshot(child.ref, false, {});
            if (!shot || !shown(*shot))
                continue;
            if (match(*shot)) {
                found.emplace_back(child.ref, *shot);
                if (first)
                    return found;
            }
            queue.emplace_back(child.ref, shot->childCount);
        }
    }
    return found;
}

bool App::answers(std::chrono::milliseconds bound) {
    return eventually(
        [&] {
            if (ended())
                return false;
            const auto root = application();
            return root && !m_desktop.atspi().children(*root, {}).empty();
        },
        bound);
}

App::Dialog App::dialog() {
    Dialog found;
    const auto root = application();
    if (!root)
        return found;
    auto& atspi = m_desktop.atspi();
    for (const auto& window : atspi.children(*root, {})) {
        const auto shot = atspi.snapshot(window.ref, false, {});
        if (!shot || shot->role.name != "dialog" || !shown(*shot))
            continue;
        found.title = shot->name.value_or("");
        // Its buttons wherever they sit in it, those that can be pressed.
        std::deque<platform::AccessibleRef> inside{window.ref};
        while (!inside.empty()) {
            const auto ref = inside.front();
            inside.pop_front();
            for (const auto& child : atspi.children(ref, {})) {
                const auto part = atspi.snapshot(child.ref, false, {});
                if (!part || !shown(*part))
                    continue;
                if (part->role.name == "push button" && part->role.has(platform::stateEnabled))
                    found.buttons.emplace_back(part->name.value_or(""), child.ref);
                inside.push_back(child.ref);
            }
        }
    }
    return found;
}

std::string App::tree(int depth) {
    std::ostringstream out;
    auto& atspi = m_desktop.atspi();
    const std::function<void(const platform::AccessibleRef&, int)> walk =
        [&](const platform::AccessibleRef& ref, int level) {
            for (const auto& child : atspi.children(ref, {})) {
                const auto shot = atspi.snapshot(child.ref, true, {});
                if (!shot)
                    continue;
                out << std::string(static_cast<std::size_t>(level) * 2, ' ') << shot->role.name
                    << " \"" << shot->name.value_or("") << "\"";
                if (shot->accessibleID && !shot->accessibleID->empty())
                    out << " #" << *shot->accessibleID;
                if (shot->role.has(platform::stateEditable))
                    out << " [editable]";
                if (const auto* text = std::get_if<std::string>(&shot->value))
                    out << " = \"" << text->substr(0, 60) << "\"";
                if (shot->role.has(platform::stateFocused))
                    out << " [focused]";
                if (!shown(*shot))
                    out << " [hidden]";
                out << "\n";
                if (level < depth)
                    walk(child.ref, level + 1);
            }
        };
    if (const auto root = application())
        walk(*root, 0);
    return out.str();
}

std::optional<std::uint32_t> App::mainWindow() {
    // The main window is the largest of the process's; a question is smaller.
    std::optional<std::uint32_t> found;
    double area = 0;
    for (const auto& window : m_desktop.x11().windows())
        if (window.pid == m_pid && window.viewable &&
            window.frame.width * window.frame.height > area) {
            area = window.frame.width * window.frame.height;
            found = window.id;
        }
    return found;
}

bool App::focusWindow() {
    auto& x11 = m_desktop.x11();
    if (x11.focusedWindowOwner() == m_pid)
        return true;
    // A request to the window manager can be lost to a window still settling:
    // asked again now and then while the wait lasts.
    auto asked = std::chrono::steady_clock::now() - 1h;
    return eventually(
        [&] {
            if (x11.focusedWindowOwner() == m_pid)
                return true;
            if (std::chrono::steady_clock::now() - asked > 2s) {
                // The question when one is up: the window manager keeps it above.
                const auto windows = x11.windows();
                for (const auto& window : windows)
                    if (window.pid == m_pid && window.viewable) {
                        x11.activate(window.id);
                        break;
                    }
                asked = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_for(20ms);
            return false;
        },
        kBound);
}

bool App::key(const std::string& keys) {
    return focusWindow() && runQuietly({"xdotool", "key", "--clearmodifiers", keys}) == 0;
}

bool App::type(const std::string& text) {
    return focusWindow() && runQuietly({"xdotool", "type", "--delay", "20", text}) == 0;
}

bool App::click(const platform::AccessibleRef& ref) {
    const auto shot = snapshot(ref);
    if (!shot || !shown(*shot) || !focusWindow())
        return false;
    // Near its top left: a tall editor's middle may lie below the part of a
    // scrolled page that shows.
    const auto& box = *shot->extents;
    return runQuietly({"xdotool", "mousemove", "--sync",
                       std::to_string(static_cast<int>(box.x + std::min(box.width / 2, 24.0))),
                       std::to_string(static_cast<int>(box.y + std::min(box.height / 2, 10.0))),
                       "click", "1"}) == 0;
}

bool App::closeWindow() {
    const auto window = mainWindow();
    return window && m_desktop.x11().close(*window);
}

bool App::settle() {
    std::optional<std::uint32_t> window;
    if (!eventually([&] { return (window = mainWindow()).has_value() || ended(); }, kBound) ||
        !window)
        return false;

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t protocols = atomNamed(connection, "WM_PROTOCOLS");
    const xcb_atom_t ping = atomNamed(connection, "_NET_WM_PING");
    // The window answers a ping by sending it to the root window.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    bool answered = true;
    for (std::uint32_t round = 0; round < 2 && answered; ++round) {
        static std::uint32_t stamp = 0x7000'0000;
        const std::uint32_t sent = ++stamp;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = *window;
        message.type = protocols;
        message.data.data32[0] = ping;
        message.data.data32[1] = sent;
        message.data.data32[2] = *window;
        xcb_send_event(connection, 0, *window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection);
        answered = false;
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (!answered && !ended() && std::chrono::steady_clock::now() < until) {
            pollfd entry{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&entry, 1, 1000);
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto* reply = reinterpret_cast<xcb_client_message_event_t*>(event);
                    answered = answered ||
                               (reply->data.data32[0] == ping && reply->data.data32[1] == sent);
                }
                std::free(event);
            }
            if (xcb_connection_has_error(connection))
                break;
        }
    }
    xcb_disconnect(connection);
    return answered;
}

std::multiset<std::string> shownPopupTypes() {
    std::multiset<std::string> types;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return types;
    }
    const xcb_atom_t typeAtom = atomNamed(connection, "_NET_WM_WINDOW_TYPE");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    const int count = tree ? xcb_query_tree_children_length(tree) : 0;
    const xcb_window_t* windows = tree ? xcb_query_tree_children(tree) : nullptr;
    for (int i = 0; i < count; ++i) {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, windows[i]), nullptr);
        const bool popup = attributes && attributes->override_redirect &&
                           attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!popup)
            continue;
        xcb_get_property_reply_t* property = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, windows[i], typeAtom, XCB_ATOM_ATOM, 0, 8),
            nullptr);
        if (property && xcb_get_property_value_length(property) >= 4) {
            const auto first = *static_cast<const xcb_atom_t*>(xcb_get_property_value(property));
            xcb_get_atom_name_reply_t* name =
                xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, first), nullptr);
            if (name) {
                std::string text(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
                const auto word = text.find("TYPE_");
                types.insert(word == std::string::npos ? text : text.substr(word + 5));
            }
            std::free(name);
        }
        std::free(property);
    }
    std::free(tree);
    xcb_disconnect(connection);
    return types;
}

} // namespace tarq::test::explore
