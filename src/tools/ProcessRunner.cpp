#include "tools/ProcessRunner.h"

#include "tools/BackgroundQueue.h"
#include "tools/RunState.h"
#include "tools/ThreadCache.h"

#include "core/Log.h"
#include "core/PathResolver.h"
#include "core/ToolError.h"
#include "core/UUID.h"
#include "platform/Bubblewrap.h"
#include "platform/ProcessLimit.h"
#include "platform/ProcessTable.h"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

namespace tarq::tools {

namespace {

constexpr int kWaitMilliseconds = 100;
// How long a launcher may take to report its sandbox.
constexpr int kLauncherReportMilliseconds = 10'000;
constexpr int kFirstHighDescriptor = 10;
constexpr std::size_t kReadBufferBytes = 65536;
constexpr double kShortestTimeLimit = 0.01;
// Far beyond any tool's limit, and small enough to add to the monotonic clock.
constexpr double kLongestTimeLimit = 1e8;

const Logger& processLog() {
    static const Logger logger("process");
    return logger;
}

std::string systemText(int error) {
    return std::system_category().message(error);
}

bool hasNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return !hasNul(path) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The children's LANG: English with UTF-8, or the C locale's UTF-8 form where
// the English one is not installed (so that programs do not warn about it).
const std::string& childLanguage() {
    static const std::string language = [] {
        locale_t english = ::newlocale(LC_ALL_MASK, "en_US.UTF-8", locale_t(0));
        if (!english)
            return std::string("C.UTF-8");
        ::freelocale(english);
        return std::string("en_US.UTF-8");
    }();
    return language;
}

void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            ::signal(SIGPIPE, SIG_IGN);
    });
}

// The bytes of one stream kept for the result: a prefix of at most `limit`.
class Collector {
public:
    explicit Collector(std::int64_t limit)
        : m_limit(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0))) {}

    void append(std::string_view data) {
        std::lock_guard lock(m_lock);
        const std::size_t room = m_limit - m_buffer.size();
        if (data.size() <= room) {
            m_buffer.append(data);
            return;
        }
        m_buffer.append(data.substr(0, room));
        m_cut = true;
    }

    std::pair<std::string, bool> take() {
        std::lock_guard lock(m_lock);
        return {std::move(m_buffer), m_cut};
    }

private:
    const std::size_t m_limit;
    std::mutex m_lock; // guards the members below
    std::string m_buffer;
    bool m_cut = false;
};

void closeDescriptor(int fd) {
    if (fd >= 0)
        ::close(fd);
}

struct Pipe {
    int read = -1;
    int write = -1;
    void close() {
        closeDescriptor(read);
        closeDescriptor(write);
        read = write = -1;
    }
};

Pipe makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw ToolError::io("pipe() failed: " + systemText(errno));
    return {ends[0], ends[1]};
}

// A pipe whose ends lie above the descriptors a launcher gets, so that handing
// one end to its place cannot overwrite another end on the way.
Pipe makeHighPipe() {
    Pipe pipe = makePipe();
    for (int* end : {&pipe.read, &pipe.write}) {
        const int raised = ::fcntl(*end, F_DUPFD_CLOEXEC, kFirstHighDescriptor);
        if (raised < 0) {
            const int error = errno;
            pipe.close();
            throw ToolError::io("pipe() failed: " + systemText(error));
        }
        ::close(*end);
        *end = raised;
    }
    return pipe;
}

struct Spawned {
    pid_t pid = 0;
    int stdout = -1;
    int stderr = -1;
    std::optional<int> stdin;
};

// NUL-terminated copies of `words`, with the null pointer that ends the list.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (auto& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A pipe whose reading end holds `program`, for a launcher to read.
Pipe pipeHolding(const std::string& program) {
    Pipe pipe = makeHighPipe();
    std::size_t written = 0;
    while (written < program.size()) {
        ssize_t count = ::write(pipe.write, program.data() + written, program.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            const int error = errno;
            pipe.close();
            throw ToolError::io("pipe() failed: " + systemText(error));
        }
        written += static_cast<std::size_t>(count);
    }
    closeDescriptor(pipe.write);
    pipe.write = -1;
    return pipe;
}

// Pairs of a launcher's descriptor and ours that it is copied from.
using HandedDescriptors = std::vector<std::pair<int, int>>;

// The descriptors a confined child's launcher gets beyond the standard three:
// its seccomp program, and the report and start gate of a sandbox whose
// processes are bounded. Our ends stay open until close().
class LauncherPipes {
public:
    LauncherPipes(const platform::SandboxLaunch& launch, bool holdsStart) {
        try {
            if (!launch.seccompProgram.empty())
                m_seccomp = pipeHolding(launch.seccompProgram);
            if (holdsStart) {
                m_info = makeHighPipe();
                m_start = makeHighPipe();
            }
        } catch (...) {
            close();
            throw;
        }
    }
    ~LauncherPipes() { close(); }
    LauncherPipes(const LauncherPipes&) = delete;
    LauncherPipes& operator=(const LauncherPipes&) = delete;

    HandedDescriptors handed() const {
        HandedDescriptors pairs;
        if (m_seccomp.read >= 0)
            pairs.emplace_back(platform::Bubblewrap::seccompDescriptor, m_seccomp.read);
        if (m_info.write >= 0)
            pairs.emplace_back(platform::Bubblewrap::infoDescriptor, m_info.write);
        if (m_start.read >= 0)
            pairs.emplace_back(platform::Bubblewrap::startDescriptor, m_start.read);
        return pairs;
    }
    // After the start: our copies of the launcher's ends go, so that its report
    // ends when it closes its own.
    void closeHanded() {
        for (int* end : {&m_seccomp.read, &m_info.write, &m_start.read}) {
            closeDescriptor(*end);
            *end = -1;
        }
    }
    int info() const { return m_info.read; }
    // Lets the held launcher start the sandbox.
    void releaseStart() {
        closeDescriptor(m_start.write);
        m_start.write = -1;
    }
    void close() {
        m_seccomp.close();
        m_info.close();
        m_start.close();
    }

private:
    Pipe m_seccomp;
    Pipe m_info;
    Pipe m_start;
};

Spawned spawn(std::vector<std::string> argv, std::vector<std::string> env, const std::string& cwd,
              bool wantsStdin, const HandedDescriptors& handed) {
    Pipe output = makePipe();
    Pipe errors;
    Pipe input;
    try {
        errors = makePipe();
        if (wantsStdin)
            input = makePipe();
    } catch (...) {
        output.close();
        errors.close();
        input.close();
        throw;
    }

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (wantsStdin) {
        ::posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
    } else {
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    ::posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, errors.write, STDERR_FILENO);
    int firstClosed = STDERR_FILENO + 1;
    for (const auto& [target, source] : handed)
        firstClosed = std::max(firstClosed, target + 1);
    for (int target = STDERR_FILENO + 1; target < firstClosed; ++target) {
        const auto given = std::ranges::find(handed, target, &std::pair<int, int>::first);
        if (given != handed.end())
            ::posix_spawn_file_actions_adddup2(&actions, given->second, target);
        else
            ::posix_spawn_file_actions_addclose(&actions, target);
    }
    // Descriptors that some library opened without close-on-exec stay with us.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed);
    ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                POSIX_SPAWN_SETSIGMASK);

    auto argvPointers = pointersTo(argv);
    auto envPointers = pointersTo(env);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, argv.front().c_str(), &actions, &attributes,
                                     argvPointers.data(), envPointers.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);

    if (failed) {
        output.close();
        errors.close();
        input.close();
        auto message = "Cannot start " + argv.front() + ": " + systemText(failed);
        if (failed == EACCES || failed == ENOENT)
            throw ToolError::notFound(std::move(message));
        throw ToolError::io(std::move(message));
    }
    closeDescriptor(output.write);
    closeDescriptor(errors.write);
    closeDescriptor(input.read);
    Spawned spawned{pid, output.read, errors.read, std::nullopt};
    if (wantsStdin)
        spawned.stdin = input.write;
    return spawned;
}

// Second descriptors on the reading ends of a child's output pipes, kept until
// the run is over (the readers close theirs when done), to tell whether a
// process still holds a writing end.
class OutputWatch {
public:
    explicit OutputWatch(const Spawned& spawned)
        : m_ends{::fcntl(spawned.stdout, F_DUPFD_CLOEXEC, 0), ::fcntl(spawned.stderr, F_DUPFD_CLOEXEC, 0)} {}
    ~OutputWatch() {
        for (int end : m_ends)
            closeDescriptor(end);
    }
    OutputWatch(const OutputWatch&) = delete;
    OutputWatch& operator=(const OutputWatch&) = delete;

    // Whether a writing end is still open somewhere; true when that cannot be told.
    bool heldElsewhere() const {
        for (int end : m_ends) {
            pollfd ready{end, 0, 0}; // POLLHUP is always reported: no writer is left
            if (end < 0 || ::poll(&ready, 1, 0) != 1 || !(ready.revents & POLLHUP))
                return true;
        }
        return false;
    }

private:
    std::array<int, 2> m_ends;
};

// Ends a child that was started and will not run: kills its group (a sandbox
// dies with its launcher), reaps it and closes our ends of its pipes.
void abandon(const Spawned& spawned) {
    ::killpg(spawned.pid, SIGKILL);
    while (::waitpid(spawned.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    closeDescriptor(spawned.stdout);
    closeDescriptor(spawned.stderr);
    if (spawned.stdin)
        closeDescriptor(*spawned.stdin);
}

// Puts the held sandbox of a launcher under `limit`, then lets it start. A
// launcher that reports no sandbox failed before making one, or hangs: it is
// killed, and the run reports what it said. Throws ToolError::io, with the
// child ended, when the bound cannot be applied.
void boundTheSandbox(const Spawned& spawned, LauncherPipes& launcher, platform::ProcessLimit& limit) {
    const auto sandbox = platform::Bubblewrap::sandboxProcess(launcher.info(), kLauncherReportMilliseconds);
    if (!sandbox) {
        ::killpg(spawned.pid, SIGKILL);
        launcher.releaseStart();
        return;
    }
    if (auto problem = limit.apply(spawned.pid, *sandbox)) {
        abandon(spawned);
        throw ToolError::io("Cannot bound the processes of the sandbox: " + *problem);
    }
    launcher.releaseStart();
}

// Reads one output stream until its end, or until the run says to stop after the
// child was reaped. True when the end of the stream was reached.
bool drain(int fd, Collector& into, const RunState& state, ProcessOutputStream stream,
           const ProcessOutputHandler& emit) {
    std::vector<char> buffer(kReadBufferBytes);
    pollfd ready{fd, POLLIN, 0};
    bool reachedEnd = false;
    for (;;) {
        const int result = ::poll(&ready, 1, kWaitMilliseconds);
        if (result == 0) {
            if (state.shouldStopReading(true))
                break;
            continue;
        }
        if (result < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count > 0) {
            const std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
            into.append(chunk);
            if (emit) {
                try {
                    emit(stream, textOfBytes(chunk));
                } catch (const std::exception& error) {
                    processLog().error("an output handler threw: {}", error.what());
                }
            }
            if (state.shouldStopReading(false))
                break;
            continue;
        }
        if (count == 0) {
            reachedEnd = true;
            break;
        }
        if (errno == EINTR || errno == EAGAIN)
            continue;
        break;
    }
    ::close(fd);
    return reachedEnd;
}

// Writes the child's input, then closes it so the child reads the end. Gives up
// on a write error, or once the run says to stop reading after the reap.
void feed(int fd, const std::string& data, const RunState& state) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t count = ::write(fd, data.data() + written, data.size() - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            if (state.shouldStopReading(false))
                break;
            pollfd ready{fd, POLLOUT, 0};
            ::poll(&ready, 1, kWaitMilliseconds);
            continue;
        }
        if (count < 0 && errno != EINTR)
            break;
    }
    ::close(fd);
}

// The run's private temporary folder (and, for a confined run, the file that
// masks hidden files, beside it); removed when this goes away.
class PrivateFolder {
public:
    explicit PrivateFolder(bool withMask) {
        try {
            const auto base = PathResolver::resolveSymlinks(
                std::filesystem::temp_directory_path().string());
            m_path = base + "/tarq-proc-" + randomUUIDString().substr(0, 12);
            std::filesystem::create_directories(base);
            if (::mkdir(m_path.c_str(), 0700) != 0)
                throw std::system_error(errno, std::system_category());
            ::chmod(m_path.c_str(), 0700);
            if (withMask) {
                m_mask = m_path + ".mask";
                int fd = ::open(m_mask.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0);
                if (fd < 0)
                    throw std::system_error(errno, std::system_category());
                ::close(fd);
            }
        } catch (const std::system_error& error) {
            remove();
            throw ToolError::io("Cannot create the process temp directory: " +
                                error.code().message());
        } catch (const std::exception& error) {
            remove();
            throw ToolError::io(std::string("Cannot create the process temp directory: ") +
                                error.what());
        }
    }
    ~PrivateFolder() { remove(); }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return m_path; }
    const std::string& mask() const { return m_mask; }

    void remove() noexcept {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
        if (!m_mask.empty())
            std::filesystem::remove(m_mask, ignored);
        m_path.clear();
        m_mask.clear();
    }

private:
    std::string m_path;
    std::string m_mask;
};

std::vector<std::string> childEnvironment(const ProcessSpec& spec, const std::string& folder) {
    std::map<std::string, std::string> variables{
        {"PATH", std::string(ProcessRunner::safePath)},
        {"HOME", PathResolver::shared().home()},
        {"LANG", childLanguage()},
        {"TMPDIR", folder},
    };
    for (const auto& [name, value] : spec.environment) {
        if (name.empty() || name.find('=') != std::string::npos || hasNul(name) || hasNul(value))
            continue;
        if (spec.confinement && platform::isDesktopSessionVariable(name))
            continue;
        variables[name] = value;
    }
    std::vector<std::string> entries;
    entries.reserve(variables.size());
    for (const auto& [name, value] : variables)
        entries.push_back(name + "=" + value);
    return entries;
}

ino_t inodeOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
}

// The time limit in nanoseconds.
std::uint64_t timeLimit(double seconds) {
    if (std::isnan(seconds) || seconds < kShortestTimeLimit)
        seconds = kShortestTimeLimit;
    return static_cast<std::uint64_t>(std::min(seconds, kLongestTimeLimit) * 1e9);
}

// The waiter's first step: blocks until the child has ended, without reaping it
// (its pid, and so its group id, stays reserved), and makes the time-limit stop
// request when `deadline` (monotonic nanoseconds) passes first. The child's
// process descriptor lets one wait do both; without one, a background job
// keeps the time.
void waitForEnd(RunState& state, std::uint64_t deadline) {
    const pid_t pid = state.pid();
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool watched = pidfd >= 0;
    while (watched) {
        const auto now = monotonicNanoseconds();
        if (now >= deadline) {
            state.terminate(ProcessOutput::Termination::timedOut);
            break;
        }
        const auto left = std::min<std::uint64_t>((deadline - now + 999'999) / 1'000'000, 1 << 30);
        pollfd ended{pidfd, POLLIN, 0};
        const int result = ::poll(&ended, 1, static_cast<int>(left));
        if (result > 0)
            break;
        if (result < 0 && errno != EINTR)
            watched = false;
    }
    std::optional<BackgroundQueue::Ticket> timer;
    if (!watched) {
        std::weak_ptr<RunState> weak = state.weak_from_this();
        const auto delay = deadline - std::min(deadline, monotonicNanoseconds());
        timer = BackgroundQueue::shared().after(std::chrono::nanoseconds(delay), [weak] {
            if (auto running = weak.lock())
                running->terminate(ProcessOutput::Termination::timedOut);
        });
    }
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    if (pidfd >= 0)
        ::close(pidfd);
    if (timer)
        BackgroundQueue::shared().cancel(*timer);
}

// The threads that serve one child. A body that gets no thread runs on the
// calling thread at join() instead, after the child has been killed (two readers
// cannot take turns with a live child that fills both pipes).
class Companions {
public:
    explicit Companions(RunState& state) : m_state(state) {}
    ~Companions() { join(); }

    void start(ThreadCache::Body body) {
        if (auto completion = ThreadCache::shared().run(body)) {
            m_running.push_back(std::move(completion));
            return;
        }
        m_state.terminate(ProcessOutput::Termination::killed);
        ::killpg(m_state.pid(), SIGKILL);
        m_inline.push_back(std::move(body));
    }

    void join() {
        for (auto& body : m_inline)
            body();
        m_inline.clear();
        for (auto& completion : m_running)
            completion->wait();
        m_running.clear();
    }

private:
    RunState& m_state;
    std::vector<std::shared_ptr<ThreadCache::Completion>> m_running;
    std::vector<ThreadCache::Body> m_inline;
};

} // namespace

ProcessRunner::ProcessRunner() {
    ignoreBrokenPipes();
}

ProcessRunner::~ProcessRunner() = default;

ProcessRunner& ProcessRunner::shared() {
    static ProcessRunner runner;
    return runner;
}

std::optional<std::string> ProcessRunner::resolveExecutable(std::string_view name) {
    if (name.empty() || hasNul(name))
        return std::nullopt;
    if (name.starts_with('/')) {
        std::string path(name);
        if (isExecutableFile(path))
            return path;
        return std::nullopt;
    }
    if (name.find('/') != std::string_view::npos)
        return std::nullopt;
    std::string_view folders = safePath;
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const auto folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        if (folder.empty())
            continue;
        auto candidate = std::string(folder) + "/" + std::string(name);
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

ProcessOutput ProcessRunner::run(const ProcessSpec& spec, std::stop_token stop) {
    if (stop.stop_requested())
        throw ToolError::canceled();
    const auto resolved = resolveExecutable(spec.executable);
    if (!resolved)
        throw ToolError::notFound("Executable not found or not executable: " + spec.executable);
    if (!isFolder(spec.workingDirectory))
        throw ToolError::notFound("Working directory does not exist: " + spec.workingDirectory);
    if (std::ranges::any_of(spec.arguments, hasNul))
        throw ToolError::invalidInput("arguments must not contain NUL bytes");
    if (spec.confinement && !SandboxProfile::isAvailable())
        throw ToolError::unsupported("Sandbox confinement is required but " +
                                     std::string(SandboxProfile::sandboxExecPath) +
                                     " is not available on this computer");

    PrivateFolder folder(spec.confinement.has_value());
    auto environment = childEnvironment(spec, folder.path());
    // The private folder names this run alone, so its TMPDIR entry marks the
    // descendants that leave the group; a caller's own TMPDIR marks nothing.
    std::string mark = "TMPDIR=" + folder.path();
    if (std::ranges::find(environment, mark) == environment.end())
        mark.clear();
    std::vector<std::string> argv;
    std::optional<platform::SandboxLaunch> launch;
    std::optional<platform::ProcessLimit> limit;
    if (spec.confinement) {
        limit.emplace(spec.maxProcesses);
        auto rules = spec.confinement->sandboxRules(folder.path(), spec.workingDirectory, folder.mask());
        rules.holdsStart = limit->method() != platform::ProcessLimit::Method::none;
        launch = platform::Bubblewrap::launch(rules);
        argv = launch->arguments;
    }
    argv.push_back(*resolved);
    argv.insert(argv.end(), spec.arguments.begin(), spec.arguments.end());
    if (std::ranges::any_of(argv, hasNul))
        throw ToolError::invalidInput("arguments must not contain NUL bytes");

    std::optional<LauncherPipes> launcher;
    if (launch)
        launcher.emplace(*launch, limit->method() != platform::ProcessLimit::Method::none);
    const auto startTime = monotonicNanoseconds();
    const Spawned spawned = spawn(argv, std::move(environment), spec.workingDirectory,
                                  spec.stdin.has_value(), launcher ? launcher->handed() : HandedDescriptors());
    if (launcher) {
        launcher->closeHanded();
        if (launcher->info() >= 0)
            boundTheSandbox(spawned, *launcher, *limit);
        launcher->close();
    }

    // The child runs: from here on every ending yields a result.
    const OutputWatch outputWatch(spawned);
    std::vector<ino_t> pipes{inodeOf(spawned.stdout), inodeOf(spawned.stderr)};
    if (spawned.stdin)
        pipes.push_back(inodeOf(*spawned.stdin));
    auto state = std::make_shared<RunState>(spawned.pid, spec.killGraceSeconds, std::move(pipes),
                                            std::move(mark));
    {
        std::lock_guard lock(m_live.lock);
        m_live.states[spawned.pid] = state;
    }
    std::stop_callback onStop(stop, [running = state.get()] {
        running->terminate(ProcessOutput::Termination::canceled);
    });

    Collector stdoutCollector(spec.maxOutputBytes);
    Collector stderrCollector(spec.maxOutputBytes);
    bool stdoutEnded = false;
    bool stderrEnded = false;
    Companions companions(*state);
    companions.start([&] {
        stdoutEnded = drain(spawned.stdout, stdoutCollector, *state, ProcessOutputStream::stdout,
                            spec.onOutput);
    });
    companions.start([&] {
        stderrEnded = drain(spawned.stderr, stderrCollector, *state, ProcessOutputStream::stderr,
                            spec.onOutput);
    });
    if (spawned.stdin)
        companions.start([&] { feed(*spawned.stdin, *spec.stdin, *state); });
    waitForEnd(*state, monotonicNanoseconds() + timeLimit(spec.timeoutSeconds));
    state->childEnded(outputWatch.heldElsewhere());
    int status = 0;
    while (::waitpid(spawned.pid, &status, 0) < 0 && errno == EINTR) {
    }
    state->markReaped();
    companions.join();
    if (state->isStopRequested() && !(stdoutEnded && stderrEnded))
        state->killPipeHolders();
    {
        std::lock_guard lock(m_live.lock);
        m_live.states.erase(spawned.pid);
    }
    folder.remove();

    ProcessOutput output;
    output.pid = spawned.pid;
    output.durationMs = static_cast<std::int64_t>((monotonicNanoseconds() - startTime) / 1'000'000);
    const int signal = status & 0x7F;
    output.exitCode = signal != 0 ? 128 + signal : (status >> 8) & 0xFF;
    if (signal != 0)
        output.signal = signal;
    output.termination = state->reason();
    std::tie(output.stdout, output.stdoutTruncated) = stdoutCollector.take();
    std::tie(output.stderr, output.stderrTruncated) = stderrCollector.take();
    return output;
}

void ProcessRunner::killAll() {
    std::vector<std::shared_ptr<RunState>> snapshot;
    {
        std::lock_guard lock(m_live.lock);
        for (const auto& [pid, state] : m_live.states)
            snapshot.push_back(state);
    }
    for (const auto& state : snapshot)
        state->terminate(ProcessOutput::Termination::killed);
}

std::vector<std::int32_t> ProcessRunner::liveProcessGroups() const {
    std::lock_guard lock(m_live.lock);
    std::vector<std::int32_t> pids;
    pids.reserve(m_live.states.size());
    for (const auto& [pid, state] : m_live.states)
        pids.push_back(pid);
    return pids;
}

std::vector<std::int32_t> ProcessRunner::descendants(std::int32_t root) {
    return platform::descendantsOf(root);
}

} // namespace tarq::tools
