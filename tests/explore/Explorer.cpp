#include "tests/explore/Explorer.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/X11Atom.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

} // namespace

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
    m_x11 = platform::X11Desktop::open(m_display.name());
    if (!m_x11)
        throw std::runtime_error("the private display does not open");
    m_atspi.requestEnabled({});
}

Desktop::~Desktop() = default;

std::vector<std::string> Desktop::environmentFor(const std::filesystem::path& home) const {
    auto variables = ownFolders(home);
    const auto runtime = home / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    variables.insert(variables.end(),
                     {"XDG_RUNTIME_DIR=" + runtime.string(),
                      "DBUS_SESSION_BUS_ADDRESS=" + m_keyring.address(),
                      "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_QPA_PLATFORM=xcb",
                      // Qt's X11 platform keeps libdbus's buffer to the end of the process.
                      "LSAN_OPTIONS=suppressions=" + (home / "lsan.supp").string()});
    std::ofstream(home / "lsan.supp") << "leak:libdbus-1.so\n";
    return environmentWith(variables, {"WAYLAND_DISPLAY", "TARQ_DATA_DIR", "AT_SPI_BUS_ADDRESS"});
}

App::App(Desktop& desktop, const std::filesystem::path& folder, const std::filesystem::path& data)
    : m_desktop(desktop), m_log(folder / "tarq.log") {
    // make explore may drive another build of the program, such as the one make run builds.
    const char* executable = std::getenv("TARQ_EXPLORE_APP");
    const std::vector<std::string> arguments{
        executable && *executable ? executable : TARQ_EXECUTABLE, "-TARQDataDir", data.string(), "-TARQSkipOnboarding",
        "true",          "-TARQSection", "workflows"};
    const auto environment = desktop.environmentFor(folder / "home");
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
