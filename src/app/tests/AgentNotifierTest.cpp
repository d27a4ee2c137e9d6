#include "app/AgentNotifier.h"

#include "app/tests/TestShellServices.h"

#include "tests/support/Eventually.h"
#include "tests/support/NotificationServer.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/RegisteredSecret.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

namespace tarq::app {
namespace {

using namespace std::chrono_literals;
using platform::InMemoryNotificationCenter;
using tarq::test::eventually;

ApprovalRequest approval(const std::string& id, ApprovalTier tier = ApprovalTier::reversibleWrite) {
    ApprovalRequest request;
    request.id = id;
    request.access.runID = "run-1";
    request.access.toolID = "files.write";
    request.access.tier = tier;
    request.access.summary = "Write notes.txt (" + id + ")";
    return request;
}

// Waits on a worker for the user's answer to a request; returns once the
// request is listed, so requests are listed in the order they were asked.
std::future<ApprovalResponse> ask(services::ApprovalCenter& approvals, ApprovalRequest request) {
    const std::size_t before = approvals.pending().size();
    auto answer = std::async(std::launch::async, [&approvals, request] {
        return approvals.requestApproval(request, {});
    });
    EXPECT_TRUE(eventually([&] { return approvals.pending().size() > before; }, 10s));
    return answer;
}

std::vector<std::string> keys(const platform::NotificationContent& content) {
    std::vector<std::string> result;
    for (const auto& action : content.actions)
        result.push_back(action.key);
    return result;
}

class AgentNotifierTest : public ::testing::Test {
protected:
    fixtures::TestShellServices services;
    InMemoryNotificationCenter center;
    std::atomic<bool> looking{false};
    std::atomic<int> activations{0};
    std::atomic<int> lookingReads{0};

    std::unique_ptr<AgentNotifier> startNotifier(std::function<void(const std::string&)> openRun = nullptr) {
        auto notifier = std::make_unique<AgentNotifier>(services, center,
                                                        AgentNotifier::Hooks{[this] {
                                                                                 ++lookingReads;
                                                                                 return looking.load();
                                                                             },
                                                                             [this] { ++activations; },
                                                                             std::move(openRun)});
        notifier->start();
        return notifier;
    }
    std::size_t postedCount() const { return center.posted().size(); }
};

TEST_F(AgentNotifierTest, AnnouncesEachWaitingApprovalOnceWithItsButtons) {
    auto notifier = startNotifier();
    auto first = ask(services.approvals, approval("a1"));
    auto second = ask(services.approvals, approval("a2"));
    auto risky = ask(services.approvals, approval("a3", ApprovalTier::highRisk));
    ASSERT_TRUE(eventually([&] { return postedCount() == 3; }, 10s));

    services.approvals.resolve("a1", ApprovalResponse::Deny{});
    auto fourth = ask(services.approvals, approval("a4"));
    ASSERT_TRUE(eventually([&] { return postedCount() == 4; }, 10s));

    const auto posted = center.posted();
    EXPECT_EQ(posted[0].summary, "Approval needed");
    EXPECT_EQ(posted[0].body, "Write notes.txt (a1)");
    EXPECT_EQ(posted[0].category, "x-tarq.approval");
    EXPECT_EQ(posted[0].urgency, platform::NotificationUrgency::critical);
    EXPECT_EQ(keys(posted[0]), (std::vector<std::string>{"tarq.approve", "tarq.deny", "tarq.open", "default"}));
    EXPECT_EQ(keys(posted[2]), (std::vector<std::string>{"tarq.deny", "tarq.open", "default"}))
        << "a high-risk request needs the typed confirmation of the window";
    EXPECT_EQ(posted[3].body, "Write notes.txt (a4)");
    EXPECT_TRUE(eventually([&] { return center.closed() == std::vector<std::uint32_t>{1}; }, 10s))
        << "the answered request's notification is withdrawn";
    services.approvals.denyAll("done");
}

TEST_F(AgentNotifierTest, ButtonsAnswerTheApprovalAndTheClickOpensTheWindow) {
    auto notifier = startNotifier();
    auto approved = ask(services.approvals, approval("a1"));
    auto denied = ask(services.approvals, approval("a2"));
    auto risky = ask(services.approvals, approval("a3", ApprovalTier::highRisk));
    ASSERT_TRUE(eventually([&] { return postedCount() == 3; }, 10s));

    center.invoke(1, "tarq.approve");
    center.invoke(2, "tarq.deny");
    center.invoke(3, "tarq.approve"); // a button that was not offered does nothing
    center.invoke(3, "default");
    EXPECT_EQ(approved.get(), ApprovalResponse(ApprovalResponse::ApproveOnce{}));
    EXPECT_EQ(denied.get(), ApprovalResponse(ApprovalResponse::Deny{kDeniedFromNotification}));
    EXPECT_EQ(risky.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(activations.load(), 1);
    services.approvals.denyAll("done");
}

TEST_F(AgentNotifierTest, OpeningANotificationShowsTheRunItIsAbout) {
    std::mutex mutex;
    std::vector<std::string> opened;
    auto notifier = startNotifier([&](const std::string& runID) {
        std::lock_guard lock(mutex);
        opened.push_back(runID);
    });
    services.store->saveRun(fixtures::makeRun("r2", "Backup", RunStatus::succeeded));
    ASSERT_TRUE(eventually([&] { return postedCount() == 1; }, 10s));
    auto waiting = ask(services.approvals, approval("a1"));
    ASSERT_TRUE(eventually([&] { return postedCount() == 2; }, 10s));

    center.invoke(1, "tarq.open");
    center.invoke(2, "default");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return opened.size() == 2;
    }, 10s));
    EXPECT_EQ(opened, (std::vector<std::string>{"r2", "run-1"}));
    EXPECT_EQ(activations.load(), 0) << "opening the run brings the window forward itself";
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "opening does not answer";
    services.approvals.denyAll("done");
}

TEST_F(AgentNotifierTest, RunsAreAnnouncedOncePerStatusThatEndsOrBlocksThem) {
    auto notifier = startNotifier();
    auto run = fixtures::makeRun("r1", "Tidy downloads", RunStatus::running);
    services.store->saveRun(run);
    run.status = RunStatus::blockedPermission;
    services.store->saveRun(run);
    // The notifier reads the run when it handles the notice: let it see this status.
    ASSERT_TRUE(eventually([&] { return postedCount() == 1; }, 10s));
    run.status = RunStatus::failed;
    services.store->saveRun(run);
    services.store->saveRun(run); // again: no second notification
    auto other = fixtures::makeRun("r2", "Backup", RunStatus::succeeded);
    services.store->saveRun(other);
    ASSERT_TRUE(eventually([&] { return postedCount() == 3; }, 10s));

    const auto posted = center.posted();
    EXPECT_EQ(posted[0].summary, "Waiting for you");
    EXPECT_EQ(posted[0].body, "Tidy downloads — Blocked by a permission");
    EXPECT_EQ(posted[1].summary, "Did not complete");
    EXPECT_EQ(posted[1].body, "Tidy downloads — Failed");
    EXPECT_EQ(posted[2].summary, "Finished");
    EXPECT_EQ(posted[2].body, "Backup — Succeeded");
    EXPECT_EQ(keys(posted[2]), (std::vector<std::string>{"tarq.open", "default"}));
    EXPECT_EQ(posted[2].category, "x-tarq.info");
}

TEST_F(AgentNotifierTest, EventsNotShownWhileOffOrWatchedAreNeverShownLater) {
    services::AppSettings off;
    off.notificationsEnabled = false;
    services.setSettings(off);
    auto notifier = startNotifier();
    services.store->saveRun(fixtures::makeRun("r1", "Quiet", RunStatus::succeeded));
    ASSERT_TRUE(eventually([&] { return services.settingsReads == 1; }, 10s));
    auto first = ask(services.approvals, approval("a1"));
    ASSERT_TRUE(eventually([&] { return services.settingsReads == 2; }, 10s));

    services.setSettings({});
    looking = true;
    services.store->saveRun(fixtures::makeRun("r2", "Watched", RunStatus::failed));
    ASSERT_TRUE(eventually([&] { return lookingReads == 1; }, 10s))
        << lookingReads << " " << services.settingsReads << " " << postedCount();
    looking = false;
    services.store->saveRun(fixtures::makeRun("r1", "Quiet", RunStatus::succeeded));
    services.store->saveRun(fixtures::makeRun("r2", "Watched", RunStatus::failed));
    services.approvals.resolve("a1", ApprovalResponse::Deny{});
    auto again = ask(services.approvals, approval("a2"));
    ASSERT_TRUE(eventually([&] { return postedCount() == 1; }, 10s));
    services.store->saveRun(fixtures::makeRun("r3", "Shown", RunStatus::canceled));
    ASSERT_TRUE(eventually([&] { return postedCount() == 2; }, 10s));
    const auto posted = center.posted();
    EXPECT_EQ(posted[0].body, "Write notes.txt (a2)") << "only the new request";
    EXPECT_EQ(posted[1].body, "Shown — Canceled") << "the earlier runs stay consumed";
    services.approvals.denyAll("done");
}

TEST_F(AgentNotifierTest, BodiesAreRedactedAndTitlesKept) {
    const tarq::test::RegisteredSecret secret("sk-notifier-secret-1234");
    auto notifier = startNotifier();
    services.store->saveRun(fixtures::makeRun("r1", "Use sk-notifier-secret-1234", RunStatus::succeeded));
    ASSERT_TRUE(eventually([&] { return postedCount() == 1; }, 10s));
    EXPECT_EQ(center.posted()[0].summary, "Finished");
    EXPECT_EQ(center.posted()[0].body, "Use «redacted» — Succeeded");
}

// A server that answers before `notify` has returned to the notifier: the
// desktop's server may, since its signal and its reply race to us.
class AnsweringAtOnceCenter final : public platform::NotificationCenter {
public:
    std::optional<platform::NotificationServerInformation> serverInformation() override {
        return platform::NotificationServerInformation{"test", "tarq", "1", "1.2"};
    }
    std::vector<std::string> capabilities() override { return {"actions", "body"}; }
    std::uint32_t notify(const platform::NotificationContent& content) override {
        const auto id = ++m_last;
        deliver(platform::NotificationActionInvoked{id, content.actions.front().key});
        return id;
    }
    void close(std::uint32_t) override {}

private:
    std::atomic<std::uint32_t> m_last{0};
};

TEST(AgentNotifierEarlyAnswerTest, AnAnswerBeforeNotifyReturnsStillCounts) {
    fixtures::TestShellServices services;
    AnsweringAtOnceCenter center;
    AgentNotifier notifier(services, center);
    notifier.start();
    // Not through ask(): the answer may come before the request is ever seen listed.
    auto approved = std::async(std::launch::async, [&services] {
        return services.approvals.requestApproval(approval("a1"), {});
    });
    const auto answerTheRest = qScopeGuard([&] { services.approvals.denyAll("test ended"); });
    ASSERT_EQ(approved.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(approved.get(), ApprovalResponse(ApprovalResponse::ApproveOnce{}));
}

TEST(AgentNotifierDesktopTest, TheDesktopServersButtonsComeBackAsApproveAndDeny) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        GTEST_SKIP() << "dbus-daemon is not installed";
    tarq::test::PrivateSessionBus bus;
    tarq::test::SessionBusAddress address(bus.address());
    tarq::test::NotificationServer server(bus.address());
    fixtures::TestShellServices services;
    platform::DBusNotificationCenter center;
    AgentNotifier notifier(services, center);
    notifier.start();

    auto approved = ask(services.approvals, approval("a1"));
    auto denied = ask(services.approvals, approval("a2"));
    // A missed answer fails the test instead of leaving the askers waiting.
    const auto answerTheRest = qScopeGuard([&] { services.approvals.denyAll("test ended"); });
    ASSERT_TRUE(server.waitForNotifications(2));
    const auto received = server.received();
    EXPECT_EQ(received[0].summary, "Approval needed");
    EXPECT_EQ(received[0].body, "Write notes.txt (a1)");
    EXPECT_EQ(received[0].actions, (std::vector<std::string>{"tarq.approve", "Approve", "tarq.deny", "Deny",
                                                             "tarq.open", "Open", "default", "Open"}));
    EXPECT_EQ(received[0].hints.at("urgency"), "2");
    server.invokeAction(received[0].id, "tarq.approve");
    server.invokeAction(received[1].id, "tarq.deny");
    ASSERT_EQ(approved.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(denied.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(approved.get().isApproval());
    EXPECT_TRUE(denied.get().is<ApprovalResponse::Deny>());
}

} // namespace
} // namespace tarq::app
