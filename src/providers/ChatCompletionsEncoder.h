#pragma once

#include "core/JSONValue.h"
#include "core/LLMMessages.h"
#include "core/LLMRequest.h"

#include <map>
#include <string>
#include <vector>

namespace tarq::providers {

// Builds the JSON body of one streamed chat-completions request from a
// vendor-neutral request. Knows no vendor: what OpenAI and OpenRouter do
// differently comes in as a Dialect. Pure functions; nothing throws.
class ChatCompletionsEncoder {
public:
    struct Dialect {
        std::string maxTokensKey; // the member carrying the output-token limit
        bool sendsTemperature = false;
        // Send the system text as one text part marked for prompt caching.
        bool cacheSystemPrompt = false;
        // Set last, each replacing a member of the same name.
        std::map<std::string, JSONValue> extraFields;

        bool operator==(const Dialect&) const = default;
    };

    ChatCompletionsEncoder() = delete;

    // The wire messages of one conversation message, possibly none. An
    // assistant message becomes one message with its text (null when empty)
    // and its tool calls; a user message becomes its tool results as "tool"
    // messages, then one user message when it has text or images (a plain
    // string when it holds only text, parts joined with "\n"; an array of parts
    // once an image is among them).
    static std::vector<JSONValue> encode(const LLMMessage& message);

    // The whole body: model, streaming with usage, the token limit (at least
    // 1), the system message, the messages, tools and tool choice (only when
    // tools are offered), temperature when the dialect sends it, the response
    // schema, then the dialect's extra members.
    static JSONValue body(const LLMRequest& request, const Dialect& dialect);
};

} // namespace tarq::providers
