// Proofs, from inside confined children, that the rules of a SandboxProfile
// hold on this machine.

#include "tools/ProcessRunner.h"
#include "tools/SandboxProfile.h"

#include "tools/tests/ProcessTestSupport.h"

#include "core/ToolError.h"
#include "platform/Bubblewrap.h"
#include "platform/ProcessLimit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <sstream>

namespace tarq::tools {
namespace {

namespace fs = std::filesystem;
using support::ChunkLog;
using support::hasEnded;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

ProcessSpec confinedShell(const std::string& script, const std::string& folder,
                          std::vector<std::string> writeRoots, bool network) {
    return ProcessSpec{
        .executable = "/bin/sh",
        .arguments = {"-c", script},
        .environment = {},
        .workingDirectory = folder,
        .timeoutSeconds = 120,
        .maxOutputBytes = 1 << 20,
        .confinement = SandboxProfile(writeRoots, network),
        .killGraceSeconds = 2,
    };
}

// Runs a confined shell script in a fresh process, so that the home folder and
// the session bus it is confined from come from the environment the test gives.
// Arguments: write root, script, "network" or "none". Prints the script's output.
TARQ_CHILD_BODY(confinedShell) {
    auto spec = confinedShell(arguments.at(1), arguments.at(0), {arguments.at(0)},
                              arguments.at(2) == "network");
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "SSH_AUTH_SOCK"}) {
        if (const char* value = std::getenv(name))
            spec.environment[name] = value;
    }
    ProcessRunner runner;
    auto output = runner.run(spec, std::stop_token());
    std::fputs(output.stdoutText().c_str(), stdout);
    return output.exitCode;
}

// Tries to start `limit` + 16 sleeping children inside a sandbox bounded to
// `limit` tasks; prints how many started and the error number of the first
// start that failed ("None" when none failed), then kills them all.
constexpr const char* kForkMany = R"(
import os, signal, sys
limit = int(sys.argv[1])
children, error = [], None
for _ in range(limit + 16):
    try:
        pid = os.fork()
    except OSError as failure:
        error = failure.errno
        break
    if pid == 0:
        signal.pause()
        os._exit(0)
    children.append(pid)
for pid in children:
    os.kill(pid, signal.SIGKILL)
for pid in children:
    os.waitpid(pid, 0)
print(len(children), error)
)";

ProcessSpec forkMany(const std::string& folder, std::int64_t limit) {
    auto spec = confinedShell("", folder, {}, false);
    spec.executable = "python3";
    spec.arguments = {"-c", kForkMany, std::to_string(limit)};
    spec.maxProcesses = limit;
    return spec;
}

constexpr int kCannotConfine = 77;

// kForkMany as an ordinary user (nobody, when the test runs as root), whose
// sandbox is bounded by the process-count limit. Arguments: a folder that user
// may use, the bound. Exits with kCannotConfine when bubblewrap cannot confine
// for that user here.
TARQ_CHILD_BODY(forkManyAsOrdinaryUser) {
    if (::geteuid() == 0) {
        constexpr id_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            return 2;
        ::prctl(PR_SET_DUMPABLE, 1); // the leak checker inspects this process
    }
    if (!SandboxProfile::isAvailable())
        return kCannotConfine;
    ProcessRunner runner;
    auto output = runner.run(forkMany(arguments.at(0), std::stoll(arguments.at(1))), std::stop_token());
    std::fputs(output.stdoutText().c_str(), stdout);
    std::fputs(output.stderrText().c_str(), stderr);
    return output.exitCode;
}

// A socket probe: "tcp PORT", "path FILE" or "abstract NAME"; prints "connected"
// or "refused" and the error number.
constexpr const char* kConnect = R"(
import socket, sys
kind, target = sys.argv[1], sys.argv[2]
try:
    if kind == 'tcp':
        socket.create_connection(('127.0.0.1', int(target)), timeout=10)
    else:
        s = socket.socket(socket.AF_UNIX)
        s.settimeout(10)
        s.connect(target if kind == 'path' else '\0' + target)
    print('connected')
except OSError as error:
    print('refused', error.errno)
)";

// A listening socket that accepts nothing: a connection still succeeds while
// the backlog has room.
class Listener {
public:
    static Listener tcp() {
        Listener listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener.listenOn(reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(listener.m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        listener.m_name = std::to_string(ntohs(address.sin_port));
        return listener;
    }
    // At a path, or in the abstract namespace when `abstract`.
    static Listener unix(const std::string& name, bool abstract) {
        Listener listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
        const auto length = offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 1 : 0);
        listener.listenOn(reinterpret_cast<sockaddr*>(&address), static_cast<socklen_t>(length));
        listener.m_name = name;
        return listener;
    }
    Listener(Listener&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_name(other.m_name) {}
    ~Listener() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    const std::string& name() const { return m_name; }

private:
    explicit Listener(int fd) : m_fd(fd) {}
    void listenOn(sockaddr* address, socklen_t length) {
        EXPECT_EQ(::bind(m_fd, address, length), 0) << std::strerror(errno);
        EXPECT_EQ(::listen(m_fd, 16), 0);
    }
    int m_fd;
    std::string m_name;
};

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform::Bubblewrap::isInstalled())
            GTEST_SKIP() << "bubblewrap is not installed";
        ASSERT_TRUE(SandboxProfile::isAvailable()) << "bubblewrap is installed but cannot confine";
        for (const auto& folder : {m_root, m_outside, m_home, m_data})
            fs::create_directories(folder);
    }

    std::string connect(const std::string& kind, const std::string& target,
                        std::optional<bool> network) {
        ProcessSpec spec = confinedShell("", m_temp.path(), {}, network.value_or(false));
        spec.executable = "python3";
        spec.arguments = {"-c", kConnect, kind, target};
        if (!network)
            spec.confinement.reset();
        return run(spec).stdoutText();
    }
    ProcessOutput run(const ProcessSpec& spec) { return m_runner.run(spec, std::stop_token()); }

    // A home and a data folder inside the temporary folder, for child bodies.
    std::map<std::string, std::string> homeEnvironment() const {
        return {{"HOME", m_home.string()}, {"TARQ_DATA_DIR", m_data.string()}};
    }

    // Runs each shell command, labelled, in a confined shell whose write root is
    // the temporary folder holding the home and data folder of homeEnvironment();
    // a line "<label> done" or "<label> refused" for each. No command may hold "'".
    std::vector<std::string> attempt(const std::vector<std::pair<std::string, std::string>>& commands) {
        std::string script = "attempt() { if (eval \"$2\") 2>/dev/null; then echo \"$1 done\"; "
                             "else echo \"$1 refused\"; fi; }; ";
        for (const auto& [label, command] : commands)
            script += "attempt '" + label + "' '" + command + "'; ";
        auto result = tarq::test::runChild("confinedShell", homeEnvironment(), {m_temp.path(), script, "none"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return support::lines(result.output);
    }

    tarq::test::TempDir m_temp;
    const fs::path m_home = m_temp / "home";
    const fs::path m_data = m_temp / "data";
    const fs::path m_root = m_temp / "root";
    const fs::path m_outside = m_temp / "outside";
    ProcessRunner m_runner;
};

TEST_F(SandboxTest, WritesOnlyInsideTheWriteRootsAndItsTemporaryFolder) {
    std::ofstream(m_outside / "readable") << "still readable\n";
    auto spec = confinedShell("echo a > root/made && echo root ok; "
                              "echo b > outside/made 2>/dev/null || echo outside refused; "
                              "echo c > \"$TMPDIR/made\" && echo temporary ok; "
                              "cat outside/readable",
                              m_temp.path(), {m_root}, false);
    auto output = run(spec);
    EXPECT_THAT(support::lines(output.stdoutText()),
                ElementsAre("root ok", "outside refused", "temporary ok", "still readable"))
        << output.stderrText();
    EXPECT_TRUE(fs::exists(m_root / "made"));
    EXPECT_FALSE(fs::exists(m_outside / "made"));
}

TEST_F(SandboxTest, SystemFoldersStayReadOnlyUnderARootOfSlash) {
    // In a home of its own: missing protected places in a writable home get placeholders.
    const auto name = "tarq-sandbox-probe-" + std::to_string(::getpid());
    const auto script = "for folder in /etc /usr; do touch \"$folder/" + name +
                        "\" 2>/dev/null && echo \"$folder written\" || echo \"$folder refused\"; done; "
                        "touch '" + (m_outside / "made").string() + "' && echo outside written";
    auto result = tarq::test::runChild("confinedShell", homeEnvironment(), {"/", script, "none"});
    for (const auto* folder : {"/etc/", "/usr/"})
        fs::remove(folder + name);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(support::lines(result.output), ElementsAre("/etc refused", "/usr refused", "outside written"));
}

TEST_F(SandboxTest, HidesProtectedLocationsEvenInsideAWriteRoot) {
    const auto& home = m_home;
    fs::create_directories(home / ".ssh");
    std::ofstream(home / ".ssh/id_ed25519") << "private key\n";
    std::ofstream(home / ".netrc") << "machine example password secret\n";
    std::ofstream(home / "notes.txt") << "notes\n";
    const std::string script =
        "cat ~/.ssh/id_ed25519 2>/dev/null || echo key unreadable; "
        "ls ~/.ssh >/dev/null 2>&1 || echo folder unlistable; "
        "echo x > ~/.ssh/new 2>/dev/null || echo folder unwritable; "
        "cat ~/.netrc 2>/dev/null || echo netrc unreadable; "
        "cat ~/notes.txt; echo y > ~/made && echo home written";
    auto result = tarq::test::runChild("confinedShell", {{"HOME", home.string()}},
                                       {home.string(), script, "none"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(support::lines(result.output),
                ElementsAre("key unreadable", "folder unlistable", "folder unwritable",
                            "netrc unreadable", "notes", "home written"));
    EXPECT_FALSE(fs::exists(home / ".ssh/new"));
    EXPECT_TRUE(fs::exists(home / "made"));
}

TEST_F(SandboxTest, KeepsMissingProtectedPlacesFromBeingMade) {
    fs::create_directories(m_data / "artifacts");
    EXPECT_THAT(attempt({{"ssh", "mkdir -p ~/.ssh && echo key >> ~/.ssh/authorized_keys"},
                         {"aws", "mkdir -p ~/.aws && echo key > ~/.aws/config"},
                         {"docker", "mkdir -p ~/.docker && echo {} > ~/.docker/config.json"},
                         {"netrc", "echo machine > ~/.netrc"},
                         {"skill", "mkdir -p data/skills/planted"},
                         {"artifact", "echo ok > data/artifacts/made"}}),
                ElementsAre("ssh refused", "aws refused", "docker refused", "netrc refused",
                            "skill refused", "artifact done"));
    for (const char* planted : {".ssh/authorized_keys", ".aws/config"})
        EXPECT_FALSE(fs::exists(m_home / planted)) << planted;
    for (const char* placeholder : {".docker/config.json", ".netrc"})
        EXPECT_EQ(support::readFile(m_home / placeholder), "") << placeholder;
    EXPECT_FALSE(fs::exists(m_data / "skills/planted"));
}

TEST_F(SandboxTest, RenamingAFolderCannotCarryAMaskAway) {
    fs::create_directories(m_home / ".ssh");
    std::ofstream(m_home / ".ssh/id_ed25519") << "private key\n";
    std::ofstream(m_data / "audit.jsonl") << "real log\n";
    // Renaming the home or the data folder, then building the path anew.
    EXPECT_THAT(attempt({{"home moved", "mv home moved-home"},
                         {"key planted", "mkdir -p home/.ssh && echo key > home/.ssh/authorized_keys"},
                         {"data moved", "mv data moved-data"},
                         {"data removed", "rm -rf data"},
                         {"log forged", "mkdir -p data && echo forged > data/audit.jsonl"}}),
                ElementsAre("home moved refused", "key planted refused", "data moved refused",
                            "data removed refused", "log forged refused"));
    EXPECT_EQ(support::readFile(m_home / ".ssh/id_ed25519"), "private key\n");
    EXPECT_FALSE(fs::exists(m_home / ".ssh/authorized_keys"));
    EXPECT_EQ(support::readFile(m_data / "audit.jsonl"), "real log\n");
}

TEST_F(SandboxTest, BoundsTheProcessesOfARun) {
    constexpr std::int64_t limit = 24;
    struct Row {
        const char* label;
        std::function<std::optional<std::string>()> run; // what kForkMany said; nothing to skip
    };
    const auto asThisUser = [&]() -> std::optional<std::string> {
        if (platform::ProcessLimit::available() == platform::ProcessLimit::Method::none)
            return std::nullopt;
        return run(forkMany(m_temp.path(), limit)).stdoutText();
    };
    const auto asOrdinaryUser = [&]() -> std::optional<std::string> {
        // A folder (and a temporary folder) that user may use.
        const auto folder = m_temp / "ordinary";
        fs::create_directories(folder);
        fs::permissions(m_temp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(folder, fs::perms::all);
        auto result = tarq::test::runChild("forkManyAsOrdinaryUser",
                                           {{"HOME", folder.string()}, {"TMPDIR", folder.string()}},
                                           {folder.string(), std::to_string(limit)});
        if (result.exitCode == kCannotConfine)
            return std::nullopt;
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    };
    const Row rows[] = {{"this user", asThisUser}, {"an ordinary user", asOrdinaryUser}};
    int ran = 0;
    for (const auto& row : rows) {
        const auto said = row.run();
        if (!said)
            continue;
        ++ran;
        // The launcher and the sandbox's first process count too, and the script itself.
        std::istringstream words(*said);
        int started = 0;
        std::string error;
        words >> started >> error;
        EXPECT_EQ(error, std::to_string(EAGAIN)) << row.label << ": " << *said;
        EXPECT_LT(started, limit) << row.label;
        EXPECT_GE(started, limit - 4) << row.label << ": the bound, not another failure";
    }
    if (ran == 0)
        GTEST_SKIP() << "neither a cgroup nor a process-count limit can bound a sandbox here";
}

TEST_F(SandboxTest, ReachesTheNetworkOnlyWithAGrant) {
    auto listener = Listener::tcp();
    EXPECT_THAT(connect("tcp", listener.name(), false), HasSubstr("refused"));
    EXPECT_EQ(connect("tcp", listener.name(), true), "connected\n");
}

TEST_F(SandboxTest, NeverReachesTheSessionBus) {
    // A stand-in for the session bus at a path, which the environment names.
    auto bus = Listener::unix((m_temp / "bus").string(), false);
    const std::string address = "unix:path=" + bus.name() + ",guid=0123";
    EXPECT_EQ(connect("path", bus.name(), std::nullopt), "connected\n") << "unconfined";
    std::ofstream(m_temp / "probe.py") << kConnect;
    for (const char* network : {"none", "network"}) {
        auto result = tarq::test::runChild(
            "confinedShell", {{"DBUS_SESSION_BUS_ADDRESS", address}},
            {m_temp.path(), "echo \"bus=${DBUS_SESSION_BUS_ADDRESS:-none}\"; python3 probe.py path " +
                                bus.name(),
             network});
        auto said = support::lines(result.output);
        ASSERT_EQ(said.size(), 2u) << network << ": " << result.output;
        EXPECT_EQ(said[0], "bus=none") << network;
        EXPECT_THAT(said[1], HasSubstr("refused")) << network;
    }
    // A bus in the abstract namespace: out of reach with the network too.
    auto abstract = Listener::unix("tarq-test-bus-" + std::to_string(::getpid()), true);
    EXPECT_EQ(connect("abstract", abstract.name(), std::nullopt), "connected\n") << "unconfined";
    EXPECT_THAT(connect("abstract", abstract.name(), false), HasSubstr("refused"));
    EXPECT_THAT(connect("abstract", abstract.name(), true), HasSubstr("refused"));
}

TEST_F(SandboxTest, SocketsAtAPathStayOutOfReachWithOrWithoutANetwork) {
    // A stand-in for a container engine's socket, which no rule hides.
    auto engine = Listener::unix((m_temp / "engine.sock").string(), false);
    EXPECT_EQ(connect("path", engine.name(), std::nullopt), "connected\n") << "unconfined";
    EXPECT_THAT(connect("path", engine.name(), false), HasSubstr("refused")) << "no network";
    EXPECT_THAT(connect("path", engine.name(), true), HasSubstr("refused")) << "with the network";
    // A connected pair reaches nothing outside, and programs use it to talk to their children.
    ProcessSpec pair = confinedShell("", m_temp.path(), {}, false);
    pair.executable = "python3";
    pair.arguments = {"-c", "import socket; a, b = socket.socketpair(); a.send(b'x'); print(b.recv(1).decode())"};
    EXPECT_EQ(run(pair).stdoutText(), "x\n");
}

TEST_F(SandboxTest, HoldsNoCapabilities) {
    const auto locked = m_root / "locked";
    std::ofstream(locked) << "owner only, and not even the owner\n";
    fs::permissions(locked, fs::perms::none);
    auto output = run(confinedShell(
        "grep -E '^(CapInh|CapPrm|CapEff|CapAmb|NoNewPrivs)' /proc/self/status; "
        "cat root/locked 2>/dev/null || echo locked unreadable; "
        "chown 12345 root 2>/dev/null || echo chown refused",
        m_temp.path(), {m_root}, false));
    EXPECT_THAT(support::lines(output.stdoutText()),
                ElementsAre("CapInh:\t0000000000000000", "CapPrm:\t0000000000000000",
                            "CapEff:\t0000000000000000", "CapAmb:\t0000000000000000",
                            "NoNewPrivs:\t1", "locked unreadable", "chown refused"));
}

TEST_F(SandboxTest, AStopEndsEverythingInTheSandbox) {
    ChunkLog chunks;
    auto spec = confinedShell("sleep 60 & echo started; wait", m_temp.path(), {}, false);
    spec.onOutput = chunks.handler();
    auto result = std::async(std::launch::async, [&] { return run(spec); });
    ASSERT_TRUE(tarq::test::eventually([&] { return !chunks.chunks(ProcessOutputStream::stdout).empty(); }));
    const auto live = m_runner.liveProcessGroups();
    ASSERT_EQ(live.size(), 1u);
    const auto inside = ProcessRunner::descendants(live.front());
    EXPECT_GE(inside.size(), 2u) << "the shell and its sleep";
    m_runner.killAll();
    auto output = result.get();
    EXPECT_EQ(output.termination, ProcessOutput::Termination::killed);
    for (pid_t pid : inside)
        EXPECT_TRUE(tarq::test::eventually([&] { return hasEnded(pid); })) << pid;
}

} // namespace
} // namespace tarq::tools
