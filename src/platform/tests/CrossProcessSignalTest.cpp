#include "platform/InMemorySignal.h"
#include "platform/InotifySignal.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

namespace tarq::platform {
namespace {

using namespace std::chrono_literals;

auto deadline() {
    return std::chrono::steady_clock::now() + 10s;
}

// Counts deliveries and lets the test wait for them.
class Deliveries {
public:
    std::function<void()> callback() {
        return [this] {
            {
                std::lock_guard lock(m_mutex);
                ++m_count;
            }
            m_changed.notify_all();
        };
    }
    bool waitFor(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_until(lock, deadline(), [&] { return m_count >= count; });
    }
    int count() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// Both implementations keep one contract; each test runs against both.
class CrossProcessSignalTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "inotify")
            m_signal = std::make_unique<InotifySignal>(m_folder.path());
        else
            m_signal = std::make_unique<InMemorySignal>();
    }

    test::TempDir m_folder;
    std::unique_ptr<CrossProcessSignal> m_signal;
};

TEST_P(CrossProcessSignalTest, DeliversPostsOfTheObservedNameOnly) {
    Deliveries wanted, other;
    auto observation = m_signal->observe("tarqapp.automation.store.changed", wanted.callback());
    auto otherObservation = m_signal->observe("other", other.callback());
    ASSERT_TRUE(observation) << observation.error();
    ASSERT_TRUE(otherObservation) << otherObservation.error();

    EXPECT_TRUE(m_signal->post("tarqapp.automation.store.changed"));
    ASSERT_TRUE(wanted.waitFor(1));
    EXPECT_TRUE(m_signal->post("other"));
    ASSERT_TRUE(other.waitFor(1));
    EXPECT_EQ(wanted.count(), 1);
}

TEST_P(CrossProcessSignalTest, DeliversNothingAfterCancel) {
    Deliveries deliveries;
    auto observation = m_signal->observe("name", deliveries.callback());
    ASSERT_TRUE(observation);
    m_signal->post("name");
    ASSERT_TRUE(deliveries.waitFor(1));

    (*observation)->cancel();
    (*observation)->cancel();
    m_signal->post("name");
    // A second observer proves the post went out; the cancelled one saw none of it.
    Deliveries witness;
    auto witnessObservation = m_signal->observe("name", witness.callback());
    m_signal->post("name");
    ASSERT_TRUE(witness.waitFor(1));
    EXPECT_EQ(deliveries.count(), 1);
}

TEST_P(CrossProcessSignalTest, CallbackMayCancelItsOwnObservation) {
    CrossProcessSignal::Observation observation;
    Deliveries deliveries;
    auto notify = deliveries.callback();
    auto observed = m_signal->observe("name", [&] {
        observation->cancel();
        notify();
    });
    ASSERT_TRUE(observed);
    observation = std::move(*observed);
    m_signal->post("name");
    ASSERT_TRUE(deliveries.waitFor(1));
    observation.reset();
}

TEST_P(CrossProcessSignalTest, RefusesNamesThatAreNotPlainFileNames) {
    for (const char* name : {"", ".", "..", "a/b", "/abs"}) {
        EXPECT_FALSE(m_signal->post(name)) << '"' << name << '"';
        auto observation = m_signal->observe(name, [] {});
        ASSERT_FALSE(observation) << '"' << name << '"';
        EXPECT_NE(observation.error().find("invalid signal name"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Implementations, CrossProcessSignalTest,
                         ::testing::Values("inotify", "inMemory"));

TEST(InotifySignalTest, SignalFileStaysEmptyAndMayBeRemovedBetweenPosts) {
    test::TempDir folder;
    InotifySignal signal(folder.path());
    Deliveries deliveries;
    auto observation = signal.observe("name", deliveries.callback());
    ASSERT_TRUE(observation);

    ASSERT_TRUE(signal.post("name"));
    ASSERT_TRUE(deliveries.waitFor(1));
    EXPECT_EQ(std::filesystem::file_size(folder / "name"), 0u);

    std::filesystem::remove(folder / "name");
    ASSERT_TRUE(signal.post("name"));
    EXPECT_TRUE(deliveries.waitFor(2));
}

TEST(InotifySignalTest, ReportsAnUnusableFolder) {
    test::TempDir folder;
    InotifySignal missing(folder / "absent");
    EXPECT_FALSE(missing.post("name"));
    auto observation = missing.observe("name", [] {});
    ASSERT_FALSE(observation);
    EXPECT_NE(observation.error().find("absent"), std::string::npos) << observation.error();

    InotifySignal refused(std::unexpected(std::string("/tmp/x belongs to another user")));
    EXPECT_FALSE(refused.post("name"));
    EXPECT_EQ(refused.observe("name", [] {}).error(), "/tmp/x belongs to another user");
}

} // namespace
} // namespace tarq::platform
