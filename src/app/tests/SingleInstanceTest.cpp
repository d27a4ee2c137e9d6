// One window per data folder, held by a lock in the folder itself: a child
// process holds the folder with one runtime folder, this process starts with
// another.
#include "app/BackgroundAgentProcess.h"
#include "app/SingleInstance.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QTimer>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tarq::app {
namespace {

using namespace std::chrono_literals;
using Outcome = SingleInstance::Claim::Outcome;

constexpr const char* kData = "TARQ_TEST_WINDOW_DATA";
constexpr const char* kRuntime = "TARQ_TEST_WINDOW_RUNTIME";

std::filesystem::path privateFolder(const tarq::test::TempDir& folder, const char* name) {
    const auto path = folder / name;
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// A window of the folder in another process: holds it until it is asked to
// come forward, then ends with 0 (3 when never asked, 2 when it could not hold).
class HoldingWindow {
public:
    HoldingWindow(const std::filesystem::path& data, const std::filesystem::path& runtime)
        : m_child("holdTheWindowsFolder", {{kData, data.string()}, {kRuntime, runtime.string()}}) {
        EXPECT_TRUE(tarq::test::eventually(
            [&] { return std::filesystem::exists(data / "holding"); }, 60s))
            << m_child.output();
    }
    tarq::test::ChildProcess& child() { return m_child; }

private:
    tarq::test::ChildProcess m_child;
};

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
                     [] { QTimer::singleShot(0, [] { QCoreApplication::exit(0); }); });
    QTimer::singleShot(60'000, [] { QCoreApplication::exit(3); });
    std::ofstream(data / "holding") << "yes\n";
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

TEST(SingleInstanceTest, AFolderThatCannotHoldALockLeavesTheStartUnclaimed) {
    tarq::test::TempDir folder;
    const auto blocked = folder.write("occupied", "not a folder");
    const auto claim = SingleInstance::claim(blocked / "data", privateFolder(folder, "runtime"));
    EXPECT_EQ(claim.outcome, Outcome::unclaimed);
}

} // namespace
} // namespace tarq::app
