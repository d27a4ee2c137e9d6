// One window per data folder, held by a lock in the folder itself: a child
// process holds the folder with one runtime folder, this process starts with
// another.
#include "app/BackgroundAgentProcess.h"
#include "app/SingleInstance.h"
#include "app/tests/AccessibleProgram.h"

#include "platform/AtspiAccessibility.h"
#include "services/TARQPaths.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/Missing.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/Eventually.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QTimer>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarq::app {
namespace {

using namespace std::chrono_literals;
using Outcome = SingleInstance::Claim::Outcome;

constexpr const char* kData = "TARQ_TEST_WINDOW_DATA";
constexpr const char* kRuntime = "TARQ_TEST_WINDOW_RUNTIME";

using test::privateFolder;

// Whether `flag` is set within `timeout`, this thread's events handled meanwhile.
bool heard(const bool& flag, std::chrono::milliseconds timeout) {
    return tarq::test::eventually(
        [&] {
            QCoreApplication::processEvents();
            return flag;
        },
        timeout);
}

// A window of the folder in another process: holds it until it is asked to
// come forward, then ends with 0 soon after, answering meanwhile any other
// start that asks (3 when never asked, 2 when it could not hold). It says it
// holds in its runtime folder, which stays writable when the data folder's
// disk is full.
class HoldingWindow {
public:
    HoldingWindow(const std::filesystem::path& data, const std::filesystem::path& runtime)
        : m_child("holdTheWindowsFolder", {{kData, data.string()}, {kRuntime, runtime.string()}}) {
        EXPECT_TRUE(tarq::test::eventually(
            [&] { return std::filesystem::exists(runtime / "holding"); }, 60s))
            << m_child.output();
    }
    tarq::test::ChildProcess& child() { return m_child; }

private:
    tarq::test::ChildProcess m_child;
};

// A window that held the folder and ended, leaving its record.
TARQ_CHILD_BODY(holdTheWindowsFolderAndEnd) {
    int argc = 1;
    char name[] = "earlier";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    return SingleInstance::claim(std::getenv(kData), std::filesystem::path(std::getenv(kRuntime)))
                       .outcome == Outcome::claimed
               ? 0
               : 2;
}

TARQ_CHILD_BODY(holdTheWindowsFolder) {
    int argc = 1;
    char name[] = "holder";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const std::filesystem::path data = std::getenv(kData);
    auto claim = SingleInstance::claim(data, std::filesystem::path(std::getenv(kRuntime)));
    if (claim.outcome != Outcome::claimed)
        return 2;
    QObject::connect(claim.instance.get(), &SingleInstance::raiseRequested, &application,
                     [] { QTimer::singleShot(500, [] { QCoreApplication::exit(0); }); });
    QTimer::singleShot(60'000, [] { QCoreApplication::exit(3); });
    std::ofstream(std::filesystem::path(std::getenv(kRuntime)) / "holding") << "yes\n";
    return QCoreApplication::exec();
}

TEST(SingleInstanceTest, ALaterStartWithAnotherRuntimeFolderRaisesTheHoldingWindow) {
    tarq::test::TempDir folder;
    const auto data = folder / "data";
    HoldingWindow first(data, privateFolder(folder, "runtime-a"));

    const auto second = SingleInstance::claim(data, privateFolder(folder, "runtime-b"));
    EXPECT_EQ(second.outcome, Outcome::raisedOther);
    EXPECT_EQ(second.holder, first.child().pid());
    EXPECT_FALSE(second.instance);
    EXPECT_EQ(first.child().waitForExit(60s), 0) << "asked to come forward";
}

TEST(SingleInstanceTest, AWindowAndTheBackgroundAgentHoldOneFolderTogether) {
    tarq::test::TempDir folder;
    const auto data = folder / "data";
    HoldingWindow window(data, privateFolder(folder, "runtime-a"));
    EXPECT_TRUE(BackgroundAgentProcess::claim(data));
}

// The holder's socket is gone (a cleaner of runtime folders, another
// machine): the start learns who holds the folder and takes nothing. Once
// the holder has ended, its record left behind does not keep the folder.
TEST(SingleInstanceTest, AnUnreachableHolderIsNamedAndAnEndedOneLeavesTheFolder) {
    tarq::test::TempDir folder;
    const auto data = folder / "data";
    const auto runtime = privateFolder(folder, "runtime-a");
    std::optional<HoldingWindow> first(std::in_place, data, runtime);
    const pid_t holder = first->child().pid();
    ASSERT_TRUE(std::filesystem::remove(SingleInstance::socketPath(data, runtime)));

    const auto refused = SingleInstance::claim(data, privateFolder(folder, "runtime-b"), 2s);
    EXPECT_EQ(refused.outcome, Outcome::heldElsewhere);
    EXPECT_EQ(refused.holder, holder);
    EXPECT_NE(SingleInstance::heldElsewhereMessage(data, refused.holder)
                  .find(fmt::format("open in another TARQ window (process {})", holder)),
              std::string::npos);

    first.reset(); // killed and reaped
    const auto claimed = SingleInstance::claim(data, runtime, 2s);
    EXPECT_EQ(claimed.outcome, Outcome::claimed);
    EXPECT_TRUE(claimed.instance);
    EXPECT_TRUE(std::filesystem::exists(SingleInstance::socketPath(data, runtime)));
}

// A start while the holding window is stopped (SIGSTOP) hears nothing from it
// at once; waiting on, it learns of the answer once the window runs again,
// and of the folder let go once the window ends.
TEST(SingleInstanceTest, AStartWaitsForAStoppedWindowToAnswer) {
    tarq::test::TempDir folder;
    const auto data = folder / "data";
    const auto runtime = privateFolder(folder, "runtime-a");
    {
        HoldingWindow first(data, runtime);
        ASSERT_EQ(::kill(first.child().pid(), SIGSTOP), 0);
        const auto refused = SingleInstance::claim(data, privateFolder(folder, "runtime-b"), 500ms);
        EXPECT_EQ(refused.outcome, Outcome::heldElsewhere);
        EXPECT_EQ(refused.holder, first.child().pid());
        EXPECT_NE(SingleInstance::waitingMessage(data, refused.holder)
                      .find(fmt::format(
                          "Waiting for the TARQ window that has this data folder open (process {}) "
                          "to answer",
                          first.child().pid())),
                  std::string::npos);

        HolderWait wait(data, privateFolder(folder, "runtime-b"));
        bool answered = false;
        QObject::connect(&wait, &HolderWait::answered, [&] { answered = true; });
        // Still stopped: no answer comes.
        EXPECT_FALSE(heard(answered, 1s));
        ASSERT_EQ(::kill(first.child().pid(), SIGCONT), 0);
        EXPECT_TRUE(heard(answered, 60s));
        EXPECT_EQ(first.child().waitForExit(60s), 0) << "asked to come forward";
    }
    {
        const auto runtimeC = privateFolder(folder, "runtime-c");
        HoldingWindow second(data, runtimeC);
        ASSERT_TRUE(std::filesystem::remove(SingleInstance::socketPath(data, runtimeC)));
        HolderWait wait(data, privateFolder(folder, "runtime-b"));
        bool released = false;
        QObject::connect(&wait, &HolderWait::released, [&] { released = true; });
        ASSERT_EQ(::kill(second.child().pid(), SIGKILL), 0);
        EXPECT_TRUE(heard(released, 60s));
    }
}

// Who holds the folder is replaced whole: with no room for a new record the
// old one stays, and a start with the holder's runtime folder still reaches
// it through the socket it listens on.
TEST(SingleInstanceTest, ARecordThatCannotBeReplacedLeavesTheOldOneAndTheWindowIsStillRaised) {
    if (!tarq::test::inPrivateMounts())
        return tarq::test::rerunInPrivateMounts();
    tarq::test::TempDir folder;
    tarq::test::SmallDisk disk(folder / "disk", 1 << 20);
    const auto data = disk.folder() / "data";
    const auto runtime = privateFolder(folder, "runtime-a");
    ASSERT_EQ(tarq::test::runChild("holdTheWindowsFolderAndEnd",
                                   {{kData, data.string()}, {kRuntime, runtime.string()}})
                  .exitCode,
              0);
    std::ifstream in(SingleInstance::holderFile(data));
    const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(old.find("end"), std::string::npos);
    disk.fill();
    disk.fillFiles();
    HoldingWindow holder(data, runtime);
    std::ifstream again(SingleInstance::holderFile(data));
    EXPECT_EQ(
        std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()),
        old);

    const auto second = SingleInstance::claim(data, runtime, 5s);
    EXPECT_EQ(second.outcome, Outcome::raisedOther);
    EXPECT_EQ(holder.child().waitForExit(60s), 0) << "asked to come forward";
}

// A start on a read-only disk runs unclaimed; before each later boot it claims
// the folder, so that a window opened meanwhile is brought forward rather than
// joined by a second one, and a free folder is held from then on.
TEST(SingleInstanceTest, AnUnclaimedStartClaimsTheFolderBeforeEachBoot) {
    if (!tarq::test::inPrivateMounts())
        return tarq::test::rerunInPrivateMounts();
    tarq::test::TempDir folder;
    tarq::test::SmallDisk disk(folder / "disk", 1 << 20);
    const auto data = disk.folder() / "data";
    const auto runtime = privateFolder(folder, "runtime-a");
    std::filesystem::create_directories(data);
    disk.setReadOnly(true);
    auto first = SingleInstance::claim(data, runtime, 1s);
    ASSERT_EQ(first.outcome, Outcome::unclaimed);
    std::unique_ptr<SingleInstance> instance;
    std::string refusal;
    EXPECT_EQ(SingleInstance::claimBeforeBoot(instance, data, refusal, runtime),
              Outcome::unclaimed);
    EXPECT_FALSE(instance);
    EXPECT_EQ(refusal, "");

    disk.setReadOnly(false);
    {
        HoldingWindow other(data, privateFolder(folder, "runtime-b"));
        EXPECT_EQ(SingleInstance::claimBeforeBoot(instance, data, refusal, runtime),
                  Outcome::raisedOther);
        EXPECT_FALSE(instance);
        EXPECT_EQ(refusal,
                  "TARQ is open on this data folder in another window, which was brought forward.");
        EXPECT_EQ(other.child().waitForExit(60s), 0) << "asked to come forward";
    }
    refusal.clear();
    EXPECT_EQ(SingleInstance::claimBeforeBoot(instance, data, refusal, runtime), Outcome::claimed);
    EXPECT_TRUE(instance);
    // This thread cannot answer itself: the later start finds it holding the folder.
    const auto later = SingleInstance::claim(data, privateFolder(folder, "runtime-c"), 1s);
    EXPECT_EQ(later.outcome, Outcome::heldElsewhere);
    EXPECT_EQ(later.holder, ::getpid());
}

// The program as a person starts it on a read-only disk: it runs without the
// folder's lock and says the folder cannot be written. Once the disk is
// writable another window takes the folder; Try again then claims it first,
// brings that window forward and ends, rather than booting a second window on it.
TEST(SingleInstanceTest, TheProgramOnAReadOnlyDiskClaimsTheFolderBeforeTryAgainBoots) {
    if (!tarq::test::inPrivateMounts())
        return tarq::test::rerunInPrivateMounts();
    if (!tarq::test::PrivateAccessibilityBus::isAvailable())
        TARQ_MISSING("the accessibility bus cannot be started here");
    tarq::test::TempDir folder;
    tarq::test::SmallDisk disk(folder / "disk", 16 << 20);
    const auto data = disk.folder() / "data";
    services::TARQPaths{data}.prepare();
    disk.setReadOnly(true);

    tarq::test::PrivateAccessibilityBus bus;
    platform::AtspiAccessibility backend;
    ASSERT_TRUE(backend.requestEnabled({}));
    const auto log = folder / "program.log";
    auto variables = tarq::test::ownFolders(folder / "home");
    variables.insert(variables.end(), {"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                                       "XDG_RUNTIME_DIR=" + privateFolder(folder, "runtime-a").string()});
    auto program = test::spawnLogged(
        {TARQ_EXECUTABLE, "-TARQDataDir", data.string(), "-TARQSkipOnboarding", "1"}, variables, log);
    const auto told = [&] { return test::readLog(log); };
    std::optional<platform::AccessibleRef> retry;
    ASSERT_TRUE(tarq::test::eventually(
        [&] {
            const auto application = backend.application(program.pid(), {});
            return application && (retry = test::findNamed(backend, *application, "Try again"));
        },
        120s))
        << "the read-only folder was not told: " << told();

    disk.setReadOnly(false);
    HoldingWindow other(data, privateFolder(folder, "runtime-b"));
    ASSERT_EQ(backend.doAction(*retry, 0, {}), platform::ActionOutcome::done);
    EXPECT_EQ(other.child().waitForExit(120s), 0) << "asked to come forward";
    EXPECT_TRUE(tarq::test::eventually([&] { return program.hasExited(); }, 120s))
        << "a second window booted on the folder: " << told();
}

// Refuses this process's open-file-description locks as a file system that
// holds none does (ENOLCK), with a seccomp filter the programs it starts inherit.
bool refuseFileLocks() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLK, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLKW, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOLCK),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TARQ_CHILD_BODY(claimWithoutLocks) {
    if (!refuseFileLocks())
        return 2;
    const std::filesystem::path data = std::getenv(kData);
    const auto claim =
        SingleInstance::claim(data, std::filesystem::path(std::getenv(kRuntime)), 1s);
    fmt::print("{}\n{}\n", claim.outcome == Outcome::noLocks ? "noLocks" : "another outcome",
               SingleInstance::noLocksMessage(data, claim.lockError));
    return claim.instance ? 1 : 0;
}

TARQ_CHILD_BODY(startWithoutLocks) {
    if (!refuseFileLocks())
        return 2;
    const std::string data = std::getenv(kData);
    const std::string shot = std::string(std::getenv(kRuntime)) + "/refused.png";
    execl(TARQ_EXECUTABLE, "tarq", "-TARQDataDir", data.c_str(), "-TARQShot", shot.c_str(),
          static_cast<char*>(nullptr));
    return 127;
}

// A data folder on a file system that holds no locks could be opened by a
// second window beside the first: the claim says so with the system's reason,
// and the program refuses the folder before it opens anything in it.
TEST(SingleInstanceTest, AFolderWhoseFileSystemHoldsNoLocksIsRefusedSayingWhy) {
    tarq::test::TempDir folder;
    const auto data = folder / "data";
    const std::map<std::string, std::string> where{
        {kData, data.string()}, {kRuntime, privateFolder(folder, "runtime").string()}};
    const auto claimed = tarq::test::runChild("claimWithoutLocks", where);
    ASSERT_EQ(claimed.exitCode, 0) << claimed.output;
    EXPECT_NE(
        claimed.output.find("noLocks\nThe file system that holds this data folder cannot hold a "
                            "lock (No locks available), so TARQ cannot keep a second window"),
        std::string::npos)
        << claimed.output;

    const auto started = tarq::test::runChild("startWithoutLocks", where);
    EXPECT_EQ(started.exitCode, 1) << started.output;
    EXPECT_NE(started.output.find("cannot hold a lock (No locks available)"), std::string::npos)
        << started.output;
    EXPECT_TRUE(std::filesystem::exists(folder / "runtime" / "refused.png"))
        << "the refusal is shown";
    for (const auto& entry : std::filesystem::directory_iterator(data))
        EXPECT_EQ(entry.path().filename(), "window.lock") << "nothing else of the folder is made";
}

TEST(SingleInstanceTest, AFolderThatCannotHoldALockLeavesTheStartUnclaimed) {
    tarq::test::TempDir folder;
    const auto blocked = folder.write("occupied", "not a folder");
    const auto claim = SingleInstance::claim(blocked / "data", privateFolder(folder, "runtime"));
    EXPECT_EQ(claim.outcome, Outcome::unclaimed);
}

} // namespace
} // namespace tarq::app
