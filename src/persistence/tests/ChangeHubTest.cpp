#include "persistence/ChangeHub.h"

#include "persistence/TARQStore.h"

#include "persistence/tests/StorePrinters.h"

#include "platform/InMemorySignal.h"
#include "platform/InotifySignal.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <unordered_set>

namespace tarq::persistence {
namespace {

using namespace std::chrono_literals;

auto deadline() {
    return std::chrono::steady_clock::now() + 20s;
}
auto now() {
    return std::chrono::steady_clock::now();
}

const std::string kName = TARQStore::changeSignalName;

std::vector<StoreChange> drain(ChangeStream& stream) {
    std::vector<StoreChange> changes;
    while (auto change = stream.tryNext())
        changes.push_back(*change);
    return changes;
}

std::vector<StoreChange> numbered(int from, int to) {
    std::vector<StoreChange> changes;
    for (int i = from; i < to; ++i)
        changes.push_back(StoreChange::run(std::to_string(i)));
    return changes;
}

TEST(ChangeHubTest, EverySubscriberGetsEveryLaterNoticeInOrder) {
    ChangeHub hub(nullptr, kName);
    auto early = hub.stream();
    hub.publish(StoreChange::grants());
    auto late = hub.stream();
    for (const auto& change : numbered(0, 100))
        hub.publish(change);

    auto earlyChanges = drain(early);
    ASSERT_EQ(earlyChanges.size(), 101u);
    EXPECT_EQ(earlyChanges.front(), StoreChange::grants());
    EXPECT_EQ(std::vector(earlyChanges.begin() + 1, earlyChanges.end()), numbered(0, 100));
    EXPECT_EQ(drain(late), numbered(0, 100));
}

TEST(ChangeHubTest, ALaggingSubscriberKeepsTheNewest2048) {
    ChangeHub hub(nullptr, kName);
    auto stream = hub.stream();
    for (const auto& change : numbered(0, 2048 + 100))
        hub.publish(change);
    EXPECT_EQ(drain(stream), numbered(100, 2048 + 100));
}

TEST(ChangeHubTest, ReleasingTheHubFinishesStreamsAfterTheirBuffer) {
    auto hub = std::make_unique<ChangeHub>(nullptr, kName);
    auto stream = hub->stream();
    std::jthread waiter([&] { EXPECT_EQ(stream.next({}, deadline()), StoreChange::grants()); });
    hub->publish(StoreChange::grants());
    waiter.join();
    hub->publish(StoreChange::collection("settings"));
    hub.reset();

    EXPECT_FALSE(stream.isFinished());
    EXPECT_EQ(stream.next({}, deadline()), StoreChange::collection("settings"));
    EXPECT_EQ(stream.next({}, deadline()), std::nullopt);
    EXPECT_TRUE(stream.isFinished());
}

TEST(ChangeHubTest, AStopRequestEndsAWaitingRead) {
    ChangeHub hub(nullptr, kName);
    auto stream = hub.stream();
    std::stop_source stop;
    std::optional<StoreChange> read = StoreChange::grants();
    std::jthread reader([&] { read = stream.next(stop.get_token(), deadline()); });
    stop.request_stop();
    reader.join();
    EXPECT_EQ(read, std::nullopt);
    EXPECT_FALSE(stream.isFinished());
}

TEST(ChangeHubTest, ABurstOfPublishesPostsOnce) {
    auto signal = std::make_shared<platform::InMemorySignal>();
    // A delay no test reaches: the one post goes out when the hub is released.
    auto hub = std::make_unique<ChangeHub>(signal, kName, 24h);
    for (const auto& change : numbered(0, 100))
        hub->publish(change);
    EXPECT_TRUE(hub->isPostPending());
    EXPECT_EQ(signal->postCount(kName), 0u);
    hub.reset();
    EXPECT_EQ(signal->postCount(kName), 1u);
}

TEST(ChangeHubTest, APublishAfterThePostWentOutSchedulesAnother) {
    auto signal = std::make_shared<platform::InMemorySignal>();
    ChangeHub hub(signal, kName);
    hub.publish(StoreChange::run("a"));
    ASSERT_TRUE(signal->waitForPostCount(kName, 1, deadline()));
    hub.publish(StoreChange::run("b"));
    EXPECT_TRUE(hub.isPostPending());
    EXPECT_TRUE(signal->waitForPostCount(kName, 2, deadline()));
}

TEST(ChangeHubTest, AHubWithoutASignalNeverSchedulesAPost) {
    ChangeHub hub(nullptr, kName);
    hub.publish(StoreChange::grants());
    EXPECT_FALSE(hub.postsAcrossProcesses());
    EXPECT_FALSE(hub.isPostPending());
}

TEST(ChangeHubTest, SignalsArrivingWhileTheReaderIsBusyCollapseIntoOne) {
    platform::InMemorySignal signal;
    auto stream = TARQStore::crossProcessChanges(signal);
    for (int i = 0; i < 3; ++i)
        signal.post(kName);
    EXPECT_TRUE(stream.next({}, deadline()));
    EXPECT_FALSE(stream.next({}, now()));
    EXPECT_FALSE(stream.isFinished());
}

TEST(ChangeHubTest, ASignalStreamThatCannotObserveIsFinishedAtOnce) {
    platform::InotifySignal unusable(std::unexpected(std::string("no runtime folder")));
    auto stream = TARQStore::crossProcessChanges(unusable);
    EXPECT_TRUE(stream.isFinished());
    EXPECT_FALSE(stream.next({}, deadline()));
}

TEST(ChangeHubTest, APostingProcessHearsItsOwnSignal) {
    test::TempDir folder;
    auto signal = std::make_shared<platform::InotifySignal>(folder.path());
    auto heard = TARQStore::crossProcessChanges(*signal);
    ChangeHub hub(signal, kName);
    hub.publish(StoreChange::workflow("w"));
    EXPECT_TRUE(heard.next({}, deadline()));
}

constexpr const char* kChildFolder = "TARQ_TEST_SIGNAL_FOLDER";
constexpr const char* kChildStore = "TARQ_TEST_STORE_FILE";

// Two processes over one signal folder and one database file: the child listens
// for store changes and announces that it is listening; the parent's store
// writes a document; the child, once it heard of it, finds the document
// through its own store, since notices go out only after their write committed.
TEST(ChangeHubTest, AStoresWriteReachesAnotherProcess) {
    test::TempDir folder;
    const auto file = folder / "tarq.sqlite";
    auto signal = std::make_shared<platform::InotifySignal>(folder.path());
    auto childListening = ChangeHub::signalStream(*signal, "child.listening");
    test::ChildProcess child("listenForStoreChanges", {{kChildFolder, folder.path().string()},
                                                       {kChildStore, file.string()}});
    ASSERT_TRUE(childListening.next({}, deadline())) << child.output();

    TARQStore store(file, signal);
    store.put(JSONValue("dark"), "settings", "theme");
    EXPECT_EQ(child.waitForExit(60s), 0) << child.output();
}

TARQ_CHILD_BODY(listenForStoreChanges) {
    const auto signal =
        std::make_shared<platform::InotifySignal>(std::filesystem::path(std::getenv(kChildFolder)));
    auto changes = TARQStore::crossProcessChanges(*signal);
    signal->post("child.listening");
    if (!changes.next({}, deadline()))
        return 1;
    TARQStore store(std::getenv(kChildStore), std::make_shared<platform::InMemorySignal>());
    return store.get<JSONValue>("settings", "theme") == JSONValue("dark") ? 0 : 2;
}

constexpr const char* kChildRuntime = "XDG_RUNTIME_DIR";

// The window and the background agent of one data folder, started with
// different runtime folders: each store's own signal lives in the data
// folder, so the child hears the parent's write without being told where.
TEST(ChangeHubTest, StoresOfOneFolderHearEachOtherWhateverTheirRuntimeFolders) {
    test::TempDir folder;
    const auto file = folder / "data" / "tarq.sqlite";
    // A runtime folder of its own: private, so the child takes it.
    std::filesystem::create_directories(folder / "runtime-b");
    std::filesystem::permissions(folder / "runtime-b", std::filesystem::perms::owner_all);
    TARQStore store(file);
    auto childListening = ChangeHub::signalStream(*TARQStore::folderSignal(file), "child.listening");
    test::ChildProcess child("listenThroughTheDataFolder",
                             {{kChildStore, file.string()},
                              {kChildRuntime, (folder / "runtime-b").string()}});
    ASSERT_TRUE(childListening.next({}, deadline())) << child.output();
    store.put(JSONValue("dark"), "settings", "theme");
    EXPECT_EQ(child.waitForExit(60s), 0) << child.output();
    EXPECT_FALSE(std::filesystem::exists(folder / "runtime-b" / "tarqapp.automation"))
        << "nothing of the store's notices in the runtime folder";
}

TARQ_CHILD_BODY(listenThroughTheDataFolder) {
    TARQStore store(std::getenv(kChildStore));
    auto changes = store.crossProcessChanges();
    TARQStore::folderSignal(std::getenv(kChildStore))->post("child.listening");
    if (!changes.next({}, deadline()))
        return 1;
    return store.get<JSONValue>("settings", "theme") == JSONValue("dark") ? 0 : 2;
}

TEST(StoreChangeTest, EqualAndHashedOverCaseAndPayload) {
    std::unordered_set<StoreChange> seen{StoreChange::run("a"), StoreChange::events("a"),
                                         StoreChange::run("a"), StoreChange::grants()};
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_NE(StoreChange::run("a"), StoreChange::events("a"));
    EXPECT_NE(StoreChange::collection("a"), StoreChange::collection("b"));
}

} // namespace
} // namespace tarq::persistence
