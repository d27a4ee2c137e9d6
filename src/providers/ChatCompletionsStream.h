#pragma once

#include "providers/ByteStream.h"
#include "providers/ChatCompletionsDecoder.h"

#include "core/LLMError.h"
#include "core/LLMProvider.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace tarq::providers {

// The pulled event stream of one chat-completions turn. Nothing happens until
// the first next(): it opens the answer (the adapter's `open`, which may send
// more than one request), then each call reads the body only as far as the
// next event needs. Owned by one consumer thread.
//
// Every failure, opening included, is thrown from next() as an LLMError, once
// the events decoded before it have been handed out, and thrown again by every
// later call. A stop of the token makes the next call, or the wait in
// progress, end with `canceled` (within the transport's poll interval), events
// not yet handed out dropped; destroying the stream aborts the exchange.
class ChatCompletionsEventStream final : public LLMEventStream {
public:
    // Opens the answer and returns its body; throws LLMError.
    using Open = std::function<ByteStream(std::stop_token)>;

    ChatCompletionsEventStream(Open open, ChatCompletionsDecoder decoder, std::stop_token stop);

    // A stream whose first next() throws `error`, for a request refused
    // before anything is sent.
    static std::unique_ptr<LLMEventStream> failing(LLMError error);

    std::optional<LLMStreamEvent> next() override;

private:
    void readMore();

    Open m_open; // empty once used
    ChatCompletionsReader m_reader;
    std::optional<ByteStream> m_body;      // while the answer is being read
    std::vector<LLMStreamEvent> m_pending; // decoded, from m_taken on not yet handed out
    std::size_t m_taken = 0;
    bool m_ended = false;
    std::optional<LLMError> m_failure;
    std::stop_token m_stop;
};

} // namespace tarq::providers
