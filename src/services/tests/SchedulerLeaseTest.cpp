// Two processes host a scheduler over one database file.
#include "services/WorkflowScheduling.h"

#include "services/Collections.h"

#include "platform/InMemorySignal.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarq::services {
namespace {

using namespace scheduler;
using namespace std::chrono_literals;
using persistence::TARQStore;
using tarq::test::eventually;
namespace fs = std::filesystem;

// Runs that last until they are canceled.
class EndlessRuns final : public ScheduledRunStarting {
public:
    std::string startRun(const ScheduledRunRequest&) override { return "run"; }
    std::optional<RunRecord> wait(const std::string& runID) override {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_canceled; });
        RunRecord record;
        record.id = runID;
        record.status = RunStatus::canceled;
        return record;
    }
    void cancel(const std::string&) override {
        std::lock_guard lock(m_mutex);
        m_canceled = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_canceled = false;
};

constexpr double kTTL = 2;
constexpr double kHeartbeat = 0.25;

// A process hosting the scheduler; it writes "1" or "0" to <STATE>/<pid>
// whenever its engine's standing changes.
TARQ_CHILD_BODY(leaseHolder) {
    TARQStore store(std::getenv("DATABASE"), std::make_shared<platform::InMemorySignal>());
    EndlessRuns runs;
    platform::InMemorySignal changes;
    WorkflowScheduling::Options options;
    options.configuration.leaseTTLSeconds = kTTL;
    options.configuration.heartbeatSeconds = kHeartbeat;
    options.changeSignal = &changes;
    WorkflowScheduling scheduling(store, runs, options);
    scheduling.startScheduler(WorkflowScheduling::ownerName(true));
    const auto file = fs::path(std::getenv("STATE")) / std::to_string(::getpid());
    std::optional<bool> written;
    while (true) {
        const bool active = scheduling.schedulerIsActive();
        if (written != active) {
            std::ofstream(file.string() + ".tmp") << (active ? "1" : "0");
            fs::rename(file.string() + ".tmp", file);
            written = active;
        }
        std::this_thread::sleep_for(20ms); // killed by the test
    }
}

struct TwoHosts {
    TwoHosts() {
        fs::create_directories(temp / "state");
        TARQStore store(database(), std::make_shared<platform::InMemorySignal>());
        Schedule manual;
        manual.id = "manual";
        manual.workflowID = "flow";
        manual.trigger = TriggerCases::Manual{};
        store.put(manual, Collections::schedules, manual.id);
        QueueItem item;
        item.id = "item";
        item.scheduleID = "manual";
        item.workflowID = "flow";
        item.dueAt = Date::now().addingSeconds(-1);
        item.enqueuedAt = item.dueAt;
        item.dedupKey = "manual@manual-1";
        StoreScheduleStore(store).enqueue(item);
        for (int i = 0; i < 2; ++i)
            hosts.push_back(std::make_unique<test::ChildProcess>(
                "leaseHolder", std::map<std::string, std::string>{
                                   {"DATABASE", database()}, {"STATE", (temp / "state").string()}}));
    }
    std::string database() const { return (temp / "tarq.sqlite").string(); }
    std::optional<bool> isActive(const test::ChildProcess& host) {
        std::ifstream in(temp / "state" / std::to_string(host.pid()));
        std::string text;
        if (!(in >> text))
            return std::nullopt;
        return text == "1";
    }
    std::optional<QueueItem> item() {
        TARQStore store(database(), std::make_shared<platform::InMemorySignal>());
        return StoreScheduleStore(store).queueItem("item");
    }
    // The index of the one active host once exactly one is active and the other stands by.
    std::optional<std::size_t> holder() {
        const auto a = isActive(*hosts[0]), b = isActive(*hosts[1]);
        if (a && b && *a != *b)
            return *a ? 0 : 1;
        return std::nullopt;
    }

    test::TempDir temp;
    std::vector<std::unique_ptr<test::ChildProcess>> hosts;
};

TEST(SchedulerLeaseTest, OneHostDispatchesAndTheOtherTakesOverAfterAKill) {
    TwoHosts two;
    ASSERT_TRUE(eventually([&] {
        const auto running = two.item();
        return two.holder() && running && running->status == QueueItem::Status::running;
    }));
    const std::size_t first = *two.holder();
    const auto claimed = two.item();
    EXPECT_EQ(claimed->claimedBy, "agent-" + std::to_string(two.hosts[first]->pid()));

    ::kill(two.hosts[first]->pid(), SIGKILL);
    ASSERT_TRUE(two.hosts[first]->waitForExit(10s));
    const std::size_t second = 1 - first;
    ASSERT_TRUE(eventually([&] { return two.isActive(*two.hosts[second]) == true; }));
    ASSERT_TRUE(eventually([&] { return two.item()->status == QueueItem::Status::failed; }));
    EXPECT_TRUE(two.item()->lastError->starts_with("interrupted: "));
}

TEST(SchedulerLeaseTest, AStoppedHostLosesTheLeaseButKeepsItsRunningItem) {
    TwoHosts two;
    ASSERT_TRUE(eventually([&] {
        const auto running = two.item();
        return two.holder() && running && running->status == QueueItem::Status::running;
    }));
    const std::size_t first = *two.holder();
    const std::size_t second = 1 - first;
    ::kill(two.hosts[first]->pid(), SIGSTOP);
    // The other host gains the lease past the time to live, and its recovery
    // (done before it reports itself active) leaves the live claimer's item.
    ASSERT_TRUE(eventually([&] { return two.isActive(*two.hosts[second]) == true; }));
    EXPECT_EQ(two.item()->status, QueueItem::Status::running);
    ::kill(two.hosts[first]->pid(), SIGCONT);
}

} // namespace
} // namespace tarq::services
