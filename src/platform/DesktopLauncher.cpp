#include "platform/DesktopLauncher.h"

#include <gio/gdesktopappinfo.h>

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace tarq::platform {

namespace {

void rememberPid(GDesktopAppInfo*, GPid pid, gpointer data) {
    *static_cast<std::optional<pid_t>*>(data) = static_cast<pid_t>(pid);
}

// What the two children of startDetached report on its pipe: the daemon's pid
// (from the middle child) or why the exec failed (from the daemon). One write
// each, far below PIPE_BUF, so the two never interleave.
struct Report {
    enum class Kind : int { pid, execFailed } kind;
    int value;
};

void send(int fd, Report report) {
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

// In the forked child, before exec: only async-signal-safe calls.
[[noreturn]] void becomeDaemon(const char* program, char* const* argv, char* const* envp,
                               const char* output, int report) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            sigaction(signal, &standard, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    int written = output ? ::open(output, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600) : -1;
    if (written < 0)
        written = null;
    if (null >= 0)
        ::dup2(null, 0);
    if (written >= 0) {
        ::dup2(written, 1);
        ::dup2(written, 2);
    }
    for (const int fd : {null, written})
        if (fd > 2 && fd != report)
            ::close(fd);
    // Everything else of ours is closed; the report pipe closes on exec.
    if (report > 3)
        ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);
    ::execve(program, argv, envp);
    send(report, {Report::Kind::execFailed, errno});
    ::_exit(127);
}

} // namespace

pid_t startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment,
                    const std::optional<std::filesystem::path>& output) {
    // Everything the child needs is made before the fork: it may not allocate.
    std::vector<std::string> argumentTexts{program.string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts;
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view text(*variable);
        const auto name = text.substr(0, text.find('='));
        if (!environment.contains(std::string(name)))
            environmentTexts.emplace_back(text);
    }
    for (const auto& [name, value] : environment)
        environmentTexts.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (auto& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& text : environmentTexts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    const std::string path = program.string();
    const std::string outputPath = output ? output->string() : std::string();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw LaunchError(path + ": " + std::strerror(errno));
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int failure = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw LaunchError(path + ": " + std::strerror(failure));
    }
    if (middle == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t daemon = ::fork();
        if (daemon == 0)
            becomeDaemon(path.c_str(), argv.data(), envp.data(),
                         output ? outputPath.c_str() : nullptr, report[1]);
        if (daemon > 0)
            send(report[1], {Report::Kind::pid, daemon});
        ::_exit(daemon < 0 ? 1 : 0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // Read to the end: the pipe closes once the daemon has executed or ended.
    std::optional<pid_t> daemon;
    std::optional<int> failure;
    Report received{};
    for (;;) {
        const ssize_t got = ::read(report[0], &received, sizeof received);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != static_cast<ssize_t>(sizeof received))
            break;
        if (received.kind == Report::Kind::pid)
            daemon = received.value;
        else
            failure = received.value;
    }
    ::close(report[0]);
    if (failure)
        throw LaunchError(path + ": " + std::strerror(*failure));
    if (!daemon)
        throw LaunchError(path + ": the process could not be made");
    return *daemon;
}

std::optional<pid_t> launchDesktopEntry(const std::string& path) {
    std::unique_ptr<GDesktopAppInfo, void (*)(gpointer)> info(
        g_desktop_app_info_new_from_filename(path.c_str()), g_object_unref);
    if (!info)
        throw LaunchError("the entry " + path + " cannot be read");
    std::unique_ptr<GAppLaunchContext, void (*)(gpointer)> context(g_app_launch_context_new(),
                                                                   g_object_unref);
    std::optional<pid_t> pid;
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice: the application is
    // adopted by init and never waits on us.
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info.get(), nullptr, context.get(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, rememberPid,
        &pid, &error);
    if (!launched) {
        const std::string message = error ? error->message : "unknown failure";
        g_clear_error(&error);
        throw LaunchError(message);
    }
    return pid;
}

bool processIsAlive(pid_t pid) {
    if (pid <= 0)
        return false;
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return true;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

} // namespace tarq::platform
