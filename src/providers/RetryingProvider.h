#pragma once

#include "providers/RetryPolicy.h"

#include "core/LLMError.h"
#include "core/LLMProvider.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace tarq::providers {

// Wraps any provider and retries its failed calls under a RetryPolicy: a model
// listing whenever the policy allows, a stream only while it has delivered no
// event (a partly delivered answer is never sent twice). It is itself an
// LLMProvider that callers cannot tell from the one it wraps.
//
// Holds no mutable state: the attempts and the time waited belong to one call,
// so any number of calls may run at once from any threads. Everything thrown
// is an LLMError; a stop ends a call with `canceled`, a wait between attempts
// included.
class RetryingProvider : public LLMProvider {
public:
    // Told of each retry before its wait: failed attempts so far, the error of
    // the last one, the wait in seconds. Called on the thread that pulls the
    // stream or lists, possibly from several calls at once.
    using OnRetry = std::function<void(std::int64_t attempts, const LLMError& error, double wait)>;
    // Waits the seconds given; throws (anything) when the stop token ends the
    // wait early. Called like OnRetry.
    using Sleep = std::function<void(double seconds, std::stop_token stop)>;

    RetryingProvider(std::shared_ptr<LLMProvider> base, RetryPolicy policy, OnRetry onRetry = {},
                     Sleep sleep = defaultSleep);

    // Sleeps through core's sleepFor; a negative or NaN wait counts as 0, and a
    // wait beyond one day as one day. Throws CancellationError when stopped.
    static void defaultSleep(double seconds, std::stop_token stop);

    ProviderID id() const override { return m_base->id(); }
    std::vector<ModelInfo> listModels(std::stop_token stop) override;
    std::unique_ptr<LLMEventStream> stream(const LLMRequest& request,
                                           std::stop_token stop) override;

    const RetryPolicy& policy() const noexcept { return m_policy; }

private:
    class RetryingStream;
    struct Attempts;

    std::shared_ptr<LLMProvider> m_base; // required; shared with whoever made it
    RetryPolicy m_policy;
    OnRetry m_onRetry;
    Sleep m_sleep;
};

// A number drawn uniformly from 0 to 1 inclusive: an integer from 0 to 2^53
// inclusive, from the system's random source, times 2^-53.
double randomUnit();

} // namespace tarq::providers
