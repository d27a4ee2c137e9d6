#include "core/LLMProvider.h"

#include <utility>

namespace tarq {

LLMResponse foldStream(LLMEventStream& stream, std::string model, const LLMEventCallback& onEvent) {
    LLMResponse response{.model = std::move(model)};
    std::string pendingText;
    const auto flushText = [&] {
        if (!pendingText.empty())
            response.content.emplace_back(LLMContent::Text{std::exchange(pendingText, {})});
    };
    while (auto event = stream.next()) {
        if (onEvent)
            onEvent(*event);
        std::visit(
            [&]<class Event>(const Event& payload) {
                if constexpr (std::is_same_v<Event, LLMStreamEvent::TextDelta>) {
                    pendingText += payload.text;
                } else if constexpr (std::is_same_v<Event, LLMStreamEvent::ReasoningSummaryDelta>) {
                    response.reasoningSummary += payload.text;
                } else if constexpr (std::is_same_v<Event, LLMStreamEvent::ToolUse>) {
                    flushText();
                    response.content.emplace_back(LLMContent::ToolUse{payload.use});
                } else if constexpr (std::is_same_v<Event, LLMStreamEvent::Usage>) {
                    response.usage = payload.usage;
                } else if constexpr (std::is_same_v<Event, LLMStreamEvent::Stop>) {
                    response.stopReason = payload.reason;
                }
                // ToolUseStarted and ToolUseInputDelta exist for the callback only.
            },
            event->value());
    }
    flushText();
    return response;
}

LLMResponse LLMProvider::complete(const LLMRequest& request, const LLMEventCallback& onEvent,
                                  std::stop_token stop) {
    const auto events = stream(request, std::move(stop));
    return foldStream(*events, request.model, onEvent);
}

} // namespace tarq
