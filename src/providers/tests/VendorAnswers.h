#pragma once

// Short successful answers of each dialect, for tests that need a vendor to
// answer but look at something else.

#include "providers/tests/ChatCompletionsTestSupport.h"

#include "core/JSONValue.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace tarq::providers::test {

inline std::string anthropicEvent(std::string_view type, std::string_view data) {
    return fmt::format("event: {}\ndata: {}\n\n", type, data);
}

// "pong" cut at the output limit, with usage at the start (9 in, 1 out) and
// again, updated, at the end (9 in, 8 out).
inline std::string anthropicPong() {
    return anthropicEvent(
               "message_start",
               R"({"type":"message_start","message":{"id":"msg_1","role":"assistant","content":[],"usage":{"input_tokens":9,"output_tokens":1}}})") +
           anthropicEvent(
               "content_block_start",
               R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
           anthropicEvent(
               "content_block_delta",
               R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"pong"}})") +
           anthropicEvent("content_block_stop", R"({"type":"content_block_stop","index":0})") +
           anthropicEvent(
               "message_delta",
               R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":8}})") +
           anthropicEvent("message_stop", R"({"type":"message_stop"})");
}

// The same in the chat-completions dialect: "pong", the finish reason
// "length", usage of 9 in and 8 out.
inline std::string chatPong() {
    return sse({textChunk("pong"), finishChunk("length"),
                usageChunk(JSONValue::object({{"prompt_tokens", 9}, {"completion_tokens", 8}})),
                "[DONE]"});
}

} // namespace tarq::providers::test
