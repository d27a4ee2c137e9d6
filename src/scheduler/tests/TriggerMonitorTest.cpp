#include "scheduler/TriggerMonitor.h"

#include "scheduler/InMemoryScheduleStore.h"
#include "scheduler/SchedulerEngine.h"

#include "platform/DesktopEntry.h"
#include "platform/SystemEvents.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace tarq::scheduler {
namespace {

using tarq::test::eventually;
const Date T = Date::fromUnixSeconds(1'700'000'000);

// A source whose readings the test posts, on the test's thread.
template <class Interface, class Value> class PostedSource : public Interface {
public:
    std::shared_ptr<void> observe(std::function<void(Value)> handler) override {
        auto entry = std::make_shared<std::function<void(Value)>>(std::move(handler));
        std::lock_guard lock(m_mutex);
        m_handlers.push_back(entry);
        return entry;
    }
    void post(Value value) {
        std::vector<std::shared_ptr<std::function<void(Value)>>> live;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& weak : m_handlers)
                if (auto handler = weak.lock())
                    live.push_back(handler);
        }
        for (const auto& handler : live)
            (*handler)(value);
    }
    std::size_t observers() {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_handlers, [](const auto& weak) { return weak.expired(); });
        return m_handlers.size();
    }

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<std::function<void(Value)>>> m_handlers;
};

struct Power : PostedSource<platform::PowerMonitor, bool> {
    bool isOnACPower() override { return true; }
};
using Network = PostedSource<platform::NetworkMonitor, bool>;
using Apps = PostedSource<platform::AppLaunchMonitor, const std::string&>;

struct Recorder {
    TriggerMonitor::Sink sink() {
        return [this](const TriggerEvent& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
        };
    }
    std::vector<TriggerEvent> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    std::mutex mutex;
    std::vector<TriggerEvent> events;
};

Schedule schedule(std::string id, TriggerSpec trigger) {
    Schedule made;
    made.id = std::move(id);
    made.workflowID = "flow";
    made.trigger = std::move(trigger);
    return made;
}

RunLaunchResult succeeding(const QueueItem&, const Schedule&, std::stop_token) {
    return RunLaunchResult(RunLaunchCases::Succeeded{});
}

TEST(TriggerMonitorTest, SystemSourcesFireOnTheirRisingEdgeOnly) {
    Power power;
    Network network;
    Apps apps;
    Recorder recorder;
    TriggerMonitor::Configuration configuration;
    configuration.now = [] { return T; };
    configuration.power = &power;
    configuration.network = &network;
    configuration.appLaunches = &apps;
    TriggerMonitor monitor(configuration, recorder.sink());
    auto paused = schedule("paused", TriggerCases::AppLaunch{"org.gnome.Calculator"});
    paused.paused = true;
    monitor.update({schedule("power", TriggerCases::PowerConnected{}),
                    schedule("net", TriggerCases::NetworkAvailable{}),
                    schedule("calc", TriggerCases::AppLaunch{"org.gnome.Calculator"}), paused,
                    schedule("cron", TriggerCases::Cron{"* * * * *", {}})});
    EXPECT_EQ(power.observers(), 1u);

    power.post(true); // still on the adapter
    power.post(false);
    power.post(true);
    network.post(true); // the first reading only records
    network.post(false);
    network.post(true);
    network.post(true);
    apps.post("org.gnome.calculator"); // case differs
    apps.post("org.gnome.Calculator");
    const auto events = recorder.take();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (TriggerEvent{"power", "powerConnected", "power adapter connected", {},
                                       std::nullopt, T}));
    EXPECT_EQ(events[1].reason, "network became available");
    EXPECT_EQ(events[2].reason, "app launched: org.gnome.Calculator");
    EXPECT_EQ(events[2].scheduleID, "calc");

    monitor.update({});
    EXPECT_EQ(power.observers(), 0u);
    EXPECT_EQ(network.observers(), 0u);
    EXPECT_EQ(apps.observers(), 0u);
}

TEST(TriggerMonitorTest, LoginFiresOncePerSessionInsideTheWindow) {
    std::optional<Date> start = T.addingSeconds(-100);
    Recorder recorder;
    TriggerMonitor::Configuration configuration;
    configuration.now = [] { return T; };
    configuration.loginDate = [&] { return start; };
    TriggerMonitor monitor(configuration, recorder.sink());
    monitor.update({schedule("in", TriggerCases::Login{})});
    monitor.update({schedule("in", TriggerCases::Login{})});
    auto events = recorder.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].reason, "login: session started 100 s ago");
    EXPECT_EQ(events[0].dedupKey, "in@login-1699999900");

    start = T.addingSeconds(-700);
    monitor.update({schedule("late", TriggerCases::Login{})});
    start.reset();
    monitor.update({schedule("late", TriggerCases::Login{}), schedule("unknown", TriggerCases::Login{})});
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(monitor.problems(),
              (std::map<std::string, std::string>{
                  {"unknown", "the login time of this session could not be determined"}}));
    monitor.update({schedule("unknown", TriggerCases::Login{})});
    EXPECT_TRUE(monitor.problems().empty());
}

TEST(TriggerMonitorTest, FileWatchersFollowTheirSchedules) {
    test::TempDir temp;
    Recorder recorder;
    TriggerMonitor monitor({}, recorder.sink());
    const std::string folder = temp.path().string();
    const auto watching = schedule("files", TriggerCases::FileChange{folder, true, "*.txt", 0.05});
    const auto missing = schedule("missing", TriggerCases::FileChange{folder + "/none", false, {}, 0});
    monitor.update({watching, missing});
    EXPECT_EQ(monitor.fileWatcherCount(), 1u);
    EXPECT_EQ(monitor.problems().at("missing"), "Cannot watch " + folder + "/none: it does not exist.");

    for (int i = 1; i <= 7; ++i)
        std::ofstream(temp / (std::to_string(i) + ".txt")) << i;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(recorder.mutex);
        std::size_t paths = 0;
        for (const auto& event : recorder.events)
            paths += event.paths.size();
        return paths >= 7;
    }));
    const auto events = recorder.take();
    EXPECT_EQ(events[0].kind, "fileChange");
    EXPECT_EQ(events[0].reason, TriggerMonitor::fileChangeReason(events[0].paths));
    EXPECT_EQ(TriggerMonitor::fileChangeReason({"/a/1.txt", "/a/2.txt", "/a/3.txt", "/a/4.txt",
                                                "/a/5.txt", "/a/6.txt", "/a/7.txt"}),
              "file change: 1.txt, 2.txt, 3.txt, 4.txt, 5.txt and 2 more");

    auto changed = watching;
    changed.trigger = TriggerCases::FileChange{folder, true, "*.md", 0.05};
    monitor.update({changed});
    EXPECT_EQ(monitor.fileWatcherCount(), 1u);
    std::ofstream(temp / "x.txt") << "ignored now";
    std::ofstream(temp / "y.md") << "counted";
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(recorder.mutex);
        return !recorder.events.empty();
    }));
    for (const auto& event : recorder.take())
        for (const auto& path : event.paths)
            EXPECT_TRUE(path.ends_with(".md")) << path;
    auto off = changed;
    off.enabled = false;
    monitor.update({off});
    EXPECT_EQ(monitor.fileWatcherCount(), 0u);
}

// "When an app opens" for an application started three times from its
// entry's Exec program, as a terminal starts it: three firings, each queued.
TEST(TriggerMonitorTest, AnApplicationStartedWithoutALauncherFiresItsSchedule) {
    test::TempDir data;
    const tarq::test::ScopedVariable dataHome("XDG_DATA_HOME", data.path().string());
    const std::string id = test::ownApplicationID("walk-notes");
    const std::string program = (data.path() / "bin" / id).string();
    std::filesystem::create_directories(data.path() / "bin");
    std::filesystem::create_directories(data.path() / "applications");
    std::filesystem::copy_file(std::filesystem::canonical("/bin/sleep"), program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::ofstream(data.path() / "applications" / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=Walk notes\nExec=" << program << " 60\n";

    ManualSchedulerClock clock(T);
    InMemoryScheduleStore store([&] { return clock.now(); });
    SchedulerEngine engine(store, clock, succeeding, "app-1");
    engine.tick();
    ASSERT_TRUE(engine.isActive());
    std::atomic<int> scans = 0;
    auto launches = platform::makeAppLaunchMonitor(0.05, [&] {
        ++scans;
        return platform::applicationFolders();
    });
    TriggerMonitor::Configuration configuration;
    configuration.appLaunches = launches.get();
    TriggerMonitor monitor(engine, configuration);
    auto notes = schedule("notes", TriggerCases::AppLaunch{id});
    notes.createdAt = T;
    engine.save(notes);
    monitor.update({notes});
    ASSERT_TRUE(eventually([&] { return scans >= 2; })) << "the first scan only records";

    struct Started {
        std::vector<pid_t> pids;
        ~Started() {
            for (const pid_t pid : pids) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } started;
    for (int i = 0; i < 3; ++i) {
        std::string word0 = program, word1 = "60";
        char* argv[] = {word0.data(), word1.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        started.pids.push_back(pid);
    }
    ASSERT_TRUE(eventually([&] { return store.queueItems().size() == 3; })) << store.queueItems().size();
    EXPECT_EQ(store.queueItems()[0].reason, "app launched: " + id);
    EXPECT_TRUE(store.schedule("notes")->lastFiredAt.has_value());
}

} // namespace
} // namespace tarq::scheduler

namespace tarq::scheduler {
namespace {

// The application and the agent both see one happening: only the engine that
// holds the lease queues it.
TEST(TriggerMonitorTest, EventsReachTheEngineOnlyWhileItHoldsTheLease) {
    ManualSchedulerClock clock(T);
    InMemoryScheduleStore store([&] { return clock.now(); });
    SchedulerEngine engine(store, clock, succeeding, "app-1");
    Power power;
    TriggerMonitor::Configuration configuration;
    configuration.power = &power;
    TriggerMonitor monitor(engine, configuration);
    auto onPower = schedule("power", TriggerCases::PowerConnected{});
    onPower.createdAt = T;
    engine.save(onPower);
    monitor.update({onPower});

    store.acquireLease("tarq.scheduler", "agent-2", 30);
    engine.tick();
    power.post(false);
    power.post(true);
    EXPECT_TRUE(store.queueItems().empty());

    clock.advance(31);
    engine.tick();
    ASSERT_TRUE(engine.isActive());
    power.post(false);
    power.post(true);
    ASSERT_EQ(store.queueItems().size(), 1u);
    EXPECT_EQ(store.queueItems()[0].reason, "power adapter connected");
}

} // namespace
} // namespace tarq::scheduler
