#include "providers/ProviderHealth.h"

#include "providers/Transport.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>

namespace tarq::providers {

bool ProviderHealth::listingJudgesKey(const ProviderID& provider) {
    return provider != ProviderID::openrouter();
}

LLMRequest ProviderHealth::request(std::string model) {
    return LLMRequest{.model = std::move(model),
                      .messages = {LLMMessage::user("ping")},
                      .toolChoice = LLMToolChoice::Auto{},
                      .maxOutputTokens = maxOutputTokens};
}

ProviderHealthResult ProviderHealth::check(LLMProvider& provider, const std::string& model,
                                           std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto elapsedMs = [start] {
        return static_cast<std::int64_t>(
            std::llround(std::chrono::duration<double, std::milli>(Clock::now() - start).count()));
    };

    ProviderHealthResult result{.model = model};
    // Outside the try block, so that closing the stream is not timed.
    std::unique_ptr<LLMEventStream> stream;
    try {
        result.provider = provider.id();
        stream = provider.stream(request(model), std::move(stop));
        bool sawStop = false;
        while (const auto event = stream->next()) {
            if (!result.firstEventMs)
                result.firstEventMs = elapsedMs();
            if (const auto* usage = event->as<LLMStreamEvent::Usage>())
                result.usage = usage->usage;
            else if (event->is<LLMStreamEvent::Stop>())
                sawStop = true;
        }
        if (!sawStop)
            result.error = LLMError::network("The response stream ended without a stop event.");
    } catch (...) {
        result.error = Transport::llmError(std::current_exception());
    }
    result.latencyMs = elapsedMs();
    result.ok = !result.error;
    if (result.error)
        result.message = result.error->errorDescription();
    return result;
}

} // namespace tarq::providers
