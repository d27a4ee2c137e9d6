#include "tests/support/PrivateKeyring.h"

#include <gio/gio.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarq::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartDeadline = std::chrono::seconds(30);
constexpr auto kStopDeadline = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// Unlocks (and on first start creates) the private login collection.
constexpr std::string_view kKeyringPassword = "tarq-test-keyring";

std::optional<std::filesystem::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        auto candidate = std::filesystem::path(folder) / name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::filesystem::path requireProgram(const std::string& name) {
    auto program = findProgram(name);
    if (!program)
        throw std::runtime_error(name + " is not installed (scripts/install-deps installs it)");
    return *program;
}

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        read = ends[0];
        write = ends[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0)
            close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0)
            close(write);
        write = -1;
    }
};

// Reads one line from `fd`; nullopt on end of file or when the deadline passes.
std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
    std::string line;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char byte;
        const auto got = ::read(fd, &byte, 1);
        if (got <= 0)
            return std::nullopt;
        if (byte == '\n')
            return line;
        line += byte;
    }
}

// True when the service answers, its default collection exists and is unlocked.
bool defaultCollectionIsReady(GDBusConnection* bus) {
    auto call = [bus](const char* path, const char* interface, const char* method,
                      GVariant* parameters, const GVariantType* replyType) {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method,
                                           parameters, replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                           5000, nullptr, nullptr);
    };
    GVariant* alias = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                           "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"));
    if (!alias)
        return false;
    const gchar* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    const std::string collection = path;
    g_variant_unref(alias);
    if (collection == "/")
        return false;
    GVariant* locked = call(collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                            G_VARIANT_TYPE("(v)"));
    if (!locked)
        return false;
    GVariant* value = nullptr;
    g_variant_get(locked, "(v)", &value);
    const bool isLocked =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(locked);
    return !isLocked;
}

} // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& overrides,
                                         const std::vector<std::string>& removed) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto name = nameOf(text);
        bool replaced = false;
        for (const auto& other : overrides)
            replaced = replaced || nameOf(other) == name;
        for (const auto& other : removed)
            replaced = replaced || other == name;
        if (!replaced)
            result.push_back(text);
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

std::vector<std::string> ownFolders(const std::filesystem::path& folder) {
    std::vector<std::string> variables{"HOME=" + folder.string()};
    for (const auto& [name, below] : {std::pair{"XDG_CONFIG_HOME", ".config"},
                                      {"XDG_CACHE_HOME", ".cache"},
                                      {"XDG_DATA_HOME", ".local/share"},
                                      {"XDG_STATE_HOME", ".local/state"}}) {
        std::filesystem::create_directories(folder / below);
        variables.push_back(std::string(name) + "=" + (folder / below).string());
    }
    return variables;
}

DaemonProcess DaemonProcess::spawn(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment,
                                 const std::vector<std::pair<int, int>>& descriptors) {
    // Everything the child touches is prepared before fork: after it, only
    // async-signal-safe calls are allowed.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    bool mapped[3] = {false, false, false};
    for (const auto& [from, to] : descriptors)
        if (to >= 0 && to < 3)
            mapped[to] = true;
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        // Lift every source above the targets first, so no dup2 overwrites one.
        int lifted[16];
        int count = 0;
        for (const auto& [from, to] : descriptors) {
            if (count == 16)
                _exit(127);
            lifted[count++] = fcntl(from, F_DUPFD_CLOEXEC, 64);
        }
        count = 0;
        for (const auto& [from, to] : descriptors)
            if (dup2(lifted[count++], to) < 0)
                _exit(127);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int stream = 0; stream < 3; ++stream)
            if (!mapped[stream])
                dup2(null, stream);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return DaemonProcess(pid);
}

DaemonProcess::~DaemonProcess() {
    stop();
}

DaemonProcess::DaemonProcess(DaemonProcess&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}

DaemonProcess& DaemonProcess::operator=(DaemonProcess&& other) noexcept {
    if (this != &other) {
        stop();
        m_pid = std::exchange(other.m_pid, -1);
    }
    return *this;
}

bool DaemonProcess::hasExited() {
    if (m_pid < 0)
        return true;
    int status = 0;
    const pid_t reaped = waitpid(m_pid, &status, WNOHANG);
    if (reaped == 0)
        return false;
    m_pid = -1;
    return true;
}

std::string DaemonProcess::state() const {
    if (m_pid < 0)
        return "ended";
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return std::string("unknown: ") + std::strerror(errno);
    if (info.si_pid == 0)
        return "running";
    if (info.si_code == CLD_EXITED)
        return "exited with status " + std::to_string(info.si_status);
    return std::string("killed by ") + strsignal(info.si_status);
}

void DaemonProcess::stop() {
    if (m_pid < 0)
        return;
    kill(m_pid, SIGTERM);
    const auto deadline = Clock::now() + kStopDeadline;
    while (!hasExited()) {
        if (Clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

PrivateSessionBus::PrivateSessionBus() {
    const auto program = requireProgram("dbus-daemon");
    const auto socket = m_folder / "bus";
    // A session bus without service folders: nothing is started on demand.
    const auto config = m_folder.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    const auto log = m_folder / "bus.log";
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Pipe address;
    m_daemon = DaemonProcess::spawn(
        {program, "--nofork", "--config-file=" + config.string(), "--print-address=3"},
        environmentWith(ownFolders(m_folder / "home")),
        {{address.write, 3}, {logFd, 1}, {logFd, 2}});
    close(logFd);
    address.closeWrite();
    auto line = readLine(address.read, Clock::now() + kStartDeadline);
    if (!line || line->empty())
        throw std::runtime_error("dbus-daemon did not start: " + contentsOf(log));
    m_address = *line;
}

PrivateKeyring::PrivateKeyring() {
    const auto program = requireProgram("gnome-keyring-daemon");
    const auto& folder = m_bus.folder();
    const auto home = folder / "home";
    const auto runtime = folder / "run";
    std::filesystem::create_directories(home / ".local/share");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);

    const auto log = folder / "keyring.log";
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The daemon reads the password up to the end of its input. Written before
    // the start, it can never meet a reader that is gone.
    Pipe password;
    if (::write(password.write, kKeyringPassword.data(), kKeyringPassword.size()) !=
        static_cast<ssize_t>(kKeyringPassword.size()))
        throw std::runtime_error("could not hand the password to gnome-keyring-daemon");
    password.closeWrite();
    auto keyringVariables = ownFolders(home);
    keyringVariables.insert(keyringVariables.end(), {"DBUS_SESSION_BUS_ADDRESS=" + address(),
                                                     "XDG_RUNTIME_DIR=" + runtime.string()});
    m_daemon = DaemonProcess::spawn(
        {program, "--foreground", "--unlock", "--components=secrets"},
        environmentWith(keyringVariables,
                        {"DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK"}),
        {{password.read, 0}, {logFd, 1}, {logFd, 2}});
    close(logFd);
    password.closeRead();

    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("could not connect to the private bus: " + message);
    }
    const auto deadline = Clock::now() + kStartDeadline;
    bool ready = false;
    while (!(ready = defaultCollectionIsReady(bus)) && !m_daemon.hasExited() &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(kPollInterval);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!ready)
        throw std::runtime_error(
            "gnome-keyring-daemon did not offer an unlocked login collection: " + contentsOf(log));
    m_environment.emplace(address());
}

PrivateKeyring::~PrivateKeyring() = default;

std::string PrivateKeyring::report() const {
    const auto& folder = m_bus.folder();
    return "gnome-keyring-daemon " + m_daemon.state() + "; its output:\n" +
           contentsOf(folder / "keyring.log") + "\nThe bus's output:\n" + contentsOf(folder / "bus.log");
}

bool PrivateKeyring::isAvailable() {
    return findProgram("dbus-daemon") && findProgram("gnome-keyring-daemon");
}

} // namespace tarq::test
