// Proofs, from inside confined children, that the rules of a SeatbeltProfile
// hold on this machine.

#include "tools/ProcessRunner.h"
#include "tools/SeatbeltProfile.h"

#include "tools/tests/ProcessTestSupport.h"

#include "core/ToolError.h"
#include "platform/Bubblewrap.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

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
        .confinement = SeatbeltProfile(writeRoots, network),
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
        ASSERT_TRUE(SeatbeltProfile::isAvailable()) << "bubblewrap is installed but cannot confine";
        fs::create_directories(m_root);
        fs::create_directories(m_outside);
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

    tarq::test::TempDir m_temp;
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
    const auto name = "tarq-sandbox-probe-" + std::to_string(::getpid());
    auto spec = confinedShell("for folder in /etc /usr; do touch \"$folder/" + name +
                                  "\" 2>/dev/null && echo \"$folder written\" || echo \"$folder refused\"; done; "
                                  "touch outside/made && echo outside written",
                              m_temp.path(), {"/"}, false);
    auto output = run(spec);
    for (const auto* folder : {"/etc/", "/usr/"})
        fs::remove(folder + name);
    EXPECT_THAT(support::lines(output.stdoutText()),
                ElementsAre("/etc refused", "/usr refused", "outside written"))
        << output.stderrText();
}

TEST_F(SandboxTest, HidesProtectedLocationsEvenInsideAWriteRoot) {
    const auto home = m_temp / "home";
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
