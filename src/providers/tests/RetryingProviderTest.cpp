#include "providers/RetryingProvider.h"

#include "core/Cancellation.h"

#include "tests/support/Eventually.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

namespace tarq::providers {
namespace {

using namespace std::chrono_literals;
using Event = LLMStreamEvent;

// One attempt of the wrapped provider: the events it delivers, then its end
// (nullopt) or the error it fails with.
struct Attempt {
    std::vector<Event> events;
    std::optional<LLMError> failure;
};

// A wrapped provider that plays one scripted attempt per call.
class ScriptedProvider : public LLMProvider {
public:
    explicit ScriptedProvider(std::vector<Attempt> attempts)
        : m_attempts(attempts.begin(), attempts.end()) {}

    std::atomic<int> calls = 0;

    ProviderID id() const override { return ProviderID{"scripted"}; }

    std::vector<ModelInfo> listModels(std::stop_token) override {
        const Attempt attempt = take();
        if (attempt.failure)
            throw *attempt.failure;
        return {ModelInfo::make("m", id(), std::nullopt, true, false, false, "api")};
    }

    std::unique_ptr<LLMEventStream> stream(const LLMRequest&, std::stop_token) override {
        class Stream : public LLMEventStream {
        public:
            explicit Stream(Attempt attempt) : m_attempt(std::move(attempt)) {}
            std::optional<Event> next() override {
                if (m_next < m_attempt.events.size())
                    return m_attempt.events[m_next++];
                if (m_attempt.failure)
                    throw *m_attempt.failure;
                return std::nullopt;
            }

        private:
            Attempt m_attempt;
            std::size_t m_next = 0;
        };
        return std::make_unique<Stream>(take());
    }

private:
    Attempt take() {
        ++calls;
        const std::lock_guard lock(m_mutex);
        if (m_attempts.empty())
            return {};
        Attempt attempt = std::move(m_attempts.front());
        m_attempts.pop_front();
        return attempt;
    }

    std::mutex m_mutex;
    std::deque<Attempt> m_attempts;
};

struct Retry {
    std::int64_t attempts;
    LLMError error;
    double wait;
};

// Records retries and sleeps without waiting.
struct Recorder {
    std::vector<Retry> retries;
    std::vector<double> sleeps;

    RetryingProvider wrap(std::shared_ptr<LLMProvider> base,
                          RetryPolicy policy = RetryPolicy::standard()) {
        return RetryingProvider(
            std::move(base), policy,
            [this](std::int64_t attempts, const LLMError& error, double wait) {
                retries.push_back({attempts, error, wait});
            },
            [this](double seconds, std::stop_token) { sleeps.push_back(seconds); });
    }
};

std::vector<Event> drain(LLMEventStream& stream) {
    std::vector<Event> events;
    while (auto event = stream.next())
        events.push_back(std::move(*event));
    return events;
}

const LLMError kNetwork = LLMError::network("the connection was lost");

TEST(RetryingProviderTest, RetriesAStreamThatFailedBeforeDeliveringAnything) {
    auto base = std::make_shared<ScriptedProvider>(std::vector<Attempt>{
        {{}, kNetwork}, {{Event::TextDelta{"hi"}, Event::Stop{LLMStopReason::endTurn}}, {}}});
    Recorder recorder;
    RetryingProvider provider = recorder.wrap(base);
    EXPECT_EQ(provider.id(), ProviderID{"scripted"});
    const auto stream = provider.stream({.model = "m"}, {});
    EXPECT_EQ(drain(*stream),
              (std::vector<Event>{Event::TextDelta{"hi"}, Event::Stop{LLMStopReason::endTurn}}));
    EXPECT_EQ(stream->next(), std::nullopt) << "an ended stream stays ended";
    ASSERT_EQ(recorder.retries.size(), 1u);
    EXPECT_EQ(recorder.retries[0].attempts, 1);
    EXPECT_EQ(recorder.retries[0].error, kNetwork);
    EXPECT_GE(recorder.retries[0].wait, 0.375);
    EXPECT_LE(recorder.retries[0].wait, 0.625);
    EXPECT_EQ(recorder.sleeps, std::vector{recorder.retries[0].wait});
}

TEST(RetryingProviderTest, NeverRetriesAPartlyDeliveredStream) {
    auto base = std::make_shared<ScriptedProvider>(
        std::vector<Attempt>{{{Event::TextDelta{"partial"}}, LLMError::overloaded()}});
    Recorder recorder;
    RetryingProvider provider = recorder.wrap(base);
    const auto stream = provider.stream({}, {});
    EXPECT_EQ(stream->next(), Event(Event::TextDelta{"partial"}));
    EXPECT_EQ(test::thrown<LLMError>([&] { stream->next(); }), LLMError::overloaded());
    EXPECT_EQ(test::thrown<LLMError>([&] { stream->next(); }), LLMError::overloaded())
        << "a failed stream keeps failing the same way";
    EXPECT_EQ(base->calls, 1);
    EXPECT_TRUE(recorder.retries.empty());
}

TEST(RetryingProviderTest, GivesUpWithTheLastAttemptsError) {
    const struct {
        const char* label;
        std::vector<Attempt> attempts;
        LLMError expected;
        int calls;
    } rows[] = {
        {"not retryable",
         {{{}, LLMError::authentication("bad key")}},
         LLMError::authentication("bad key"),
         1},
        {"attempts exhausted",
         {{{}, kNetwork},
          {{}, LLMError::server(502, "a")},
          {{}, LLMError::server(503, "b")},
          {{}, LLMError::server(504, "c")}},
         LLMError::server(504, "c"),
         4},
        {"the total cap",
         {{{}, LLMError::rateLimited(45)}, {{}, LLMError::rateLimited(20)}},
         LLMError::rateLimited(20),
         2},
    };
    for (const auto& row : rows) {
        for (const bool listing : {false, true}) {
            auto base = std::make_shared<ScriptedProvider>(row.attempts);
            Recorder recorder;
            RetryingProvider provider = recorder.wrap(base);
            const auto error = test::thrown<LLMError>([&] {
                if (listing)
                    provider.listModels({});
                else
                    drain(*provider.stream({}, {}));
            });
            EXPECT_EQ(error, row.expected) << row.label << (listing ? ", listing" : ", stream");
            EXPECT_EQ(base->calls, row.calls) << row.label;
            EXPECT_EQ(recorder.retries.size(), std::size_t(row.calls - 1)) << row.label;
        }
    }
}

TEST(RetryingProviderTest, RetriesTheModelListing) {
    auto base = std::make_shared<ScriptedProvider>(
        std::vector<Attempt>{{{}, LLMError::rateLimited(2)}, {{}, {}}});
    Recorder recorder;
    RetryingProvider provider = recorder.wrap(base);
    EXPECT_EQ(provider.listModels({}).size(), 1u);
    EXPECT_EQ(recorder.sleeps, std::vector{2.0}) << "the server's wait is honoured";
}

TEST(RetryingProviderTest, AFailedSleepEndsTheCallAsCanceled) {
    auto base = std::make_shared<ScriptedProvider>(std::vector<Attempt>{{{}, kNetwork}});
    RetryingProvider provider(base, RetryPolicy::standard(), {},
                              [](double, std::stop_token) { throw std::runtime_error("woken"); });
    EXPECT_EQ(test::thrown<LLMError>([&] { drain(*provider.stream({}, {})); }),
              LLMError::canceled());
}

TEST(RetryingProviderTest, AStopDuringTheWaitEndsTheCallPromptly) {
    // A wait of about an hour that only the stop can end.
    const RetryPolicy patient = RetryPolicy::make(4, 3600, 2, 3600, 0, 86'400);
    for (const bool listing : {false, true}) {
        auto base = std::make_shared<ScriptedProvider>(std::vector<Attempt>{{{}, kNetwork}});
        std::atomic<bool> waiting = false;
        RetryingProvider provider(base, patient,
                                  [&](std::int64_t, const LLMError&, double) { waiting = true; });
        std::stop_source stop;
        std::optional<LLMError> error;
        std::jthread caller([&] {
            error = test::thrown<LLMError>([&] {
                if (listing)
                    provider.listModels(stop.get_token());
                else
                    drain(*provider.stream({}, stop.get_token()));
            });
        });
        ASSERT_TRUE(test::eventually([&] { return waiting.load(); }));
        stop.request_stop();
        caller.join();
        EXPECT_EQ(error, LLMError::canceled()) << (listing ? "listing" : "stream");
        EXPECT_EQ(base->calls, 1);
    }
}

TEST(RetryingProviderTest, DefaultSleepWaitsAndStops) {
    RetryingProvider::defaultSleep(-5, {});
    RetryingProvider::defaultSleep(std::numeric_limits<double>::quiet_NaN(), {});
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(RetryingProvider::defaultSleep(1e300, stopped.get_token()), CancellationError);
}

TEST(RetryingProviderTest, RandomUnitsSpanTheUnitInterval) {
    double smallest = 1;
    double largest = 0;
    for (int draw = 0; draw < 2000; ++draw) {
        const double unit = randomUnit();
        ASSERT_GE(unit, 0);
        ASSERT_LE(unit, 1);
        smallest = std::min(smallest, unit);
        largest = std::max(largest, unit);
    }
    EXPECT_LT(smallest, 0.05);
    EXPECT_GT(largest, 0.95);
}

} // namespace
} // namespace tarq::providers
