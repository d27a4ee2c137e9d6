#include "providers/RetryingProvider.h"

#include "providers/Transport.h"

#include "core/Cancellation.h"
#include "core/Sleep.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <random>
#include <utility>

namespace tarq::providers {

double randomUnit() {
    constexpr std::uint64_t kSteps = std::uint64_t{1} << 53;
    thread_local std::random_device source;
    std::uniform_int_distribution<std::uint64_t> draw(0, kSteps);
    return static_cast<double>(draw(source)) / static_cast<double>(kSteps);
}

// The attempts of one call and the time it has waited so far.
struct RetryingProvider::Attempts {
    RetryPolicy policy;
    OnRetry onRetry;
    Sleep sleep;
    std::int64_t failed = 0;
    double waited = 0;

    // After a failed attempt: waits for the next one, or throws `error` when
    // the policy gives up, or `canceled` when the wait is stopped.
    void waitOrThrow(const LLMError& error, std::stop_token stop) {
        const auto wait = policy.delay(failed + 1, error, waited, randomUnit());
        if (!wait)
            throw error;
        if (onRetry)
            onRetry(failed + 1, error, *wait);
        try {
            sleep(*wait, stop);
        } catch (...) {
            throw LLMError::canceled(); // the sleep's own error says no more
        }
        if (stop.stop_requested())
            throw LLMError::canceled();
        waited += *wait;
        ++failed;
    }
};

// Pulls the wrapped provider's stream, opening a fresh one after a failure as
// long as nothing has been delivered.
class RetryingProvider::RetryingStream : public LLMEventStream {
public:
    RetryingStream(std::shared_ptr<LLMProvider> base, LLMRequest request, Attempts attempts,
                   std::stop_token stop)
        : m_base(std::move(base)), m_request(std::move(request)), m_attempts(std::move(attempts)),
          m_stop(std::move(stop)) {}

    std::optional<LLMStreamEvent> next() override {
        if (m_failure)
            throw *m_failure;
        if (m_ended)
            return std::nullopt;
        try {
            return pull();
        } catch (const LLMError& error) {
            m_failure = error;
            m_inner.reset();
            throw;
        }
    }

private:
    std::optional<LLMStreamEvent> pull() {
        while (true) {
            try {
                if (!m_inner)
                    m_inner = m_base->stream(m_request, m_stop);
                auto event = m_inner->next();
                if (!event) {
                    m_ended = true;
                    m_inner.reset();
                    return std::nullopt;
                }
                m_forwarded = true;
                return event;
            } catch (...) {
                const LLMError error = Transport::llmError(std::current_exception());
                m_inner.reset();
                if (m_forwarded)
                    throw error;
                m_attempts.waitOrThrow(error, m_stop);
            }
        }
    }

    std::shared_ptr<LLMProvider> m_base;
    LLMRequest m_request;
    Attempts m_attempts;
    std::stop_token m_stop;
    std::unique_ptr<LLMEventStream> m_inner; // the current attempt's stream
    bool m_forwarded = false;                // an event went out: no more retries
    bool m_ended = false;
    std::optional<LLMError> m_failure; // thrown again by every later pull
};

RetryingProvider::RetryingProvider(std::shared_ptr<LLMProvider> base, RetryPolicy policy,
                                   OnRetry onRetry, Sleep sleep)
    : m_base(std::move(base)), m_policy(policy), m_onRetry(std::move(onRetry)),
      m_sleep(sleep ? std::move(sleep) : Sleep(defaultSleep)) {}

void RetryingProvider::defaultSleep(double seconds, std::stop_token stop) {
    const double wait =
        std::isnan(seconds) || seconds < 0 ? 0 : std::min(seconds, RetryPolicy::kMaxWaitSeconds);
    if (!sleepFor(std::chrono::duration<double>(wait), std::move(stop)))
        throw CancellationError();
}

std::vector<ModelInfo> RetryingProvider::listModels(std::stop_token stop) {
    Attempts attempts{m_policy, m_onRetry, m_sleep};
    while (true) {
        try {
            return m_base->listModels(stop);
        } catch (...) {
            attempts.waitOrThrow(Transport::llmError(std::current_exception()), stop);
        }
    }
}

std::unique_ptr<LLMEventStream> RetryingProvider::stream(const LLMRequest& request,
                                                         std::stop_token stop) {
    return std::make_unique<RetryingStream>(m_base, request, Attempts{m_policy, m_onRetry, m_sleep},
                                            std::move(stop));
}

} // namespace tarq::providers
