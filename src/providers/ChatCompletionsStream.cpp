#include "providers/ChatCompletionsStream.h"

#include "providers/Transport.h"

#include <exception>

namespace tarq::providers {

ChatCompletionsEventStream::ChatCompletionsEventStream(Open open, ChatCompletionsDecoder decoder,
                                                       std::stop_token stop)
    : m_open(std::move(open)), m_reader(std::move(decoder)), m_stop(std::move(stop)) {}

std::unique_ptr<LLMEventStream> ChatCompletionsEventStream::failing(LLMError error) {
    return std::make_unique<ChatCompletionsEventStream>(
        [error](std::stop_token) -> ByteStream { throw error; },
        ChatCompletionsDecoder("", nullptr, false), std::stop_token());
}

std::optional<LLMStreamEvent> ChatCompletionsEventStream::next() {
    if (m_stop.stop_requested() && !m_failure) {
        m_body.reset();
        m_failure = LLMError::canceled();
        m_pending.clear();
        m_taken = 0;
    }
    if (m_taken == m_pending.size() && !m_failure) {
        m_pending.clear();
        m_taken = 0;
        try {
            while (m_pending.empty() && !m_ended)
                readMore();
        } catch (...) {
            m_body.reset();
            m_failure = Transport::llmError(std::current_exception());
        }
    }
    if (m_taken < m_pending.size())
        return std::move(m_pending[m_taken++]);
    if (m_failure)
        throw *m_failure;
    return std::nullopt;
}

void ChatCompletionsEventStream::readMore() {
    if (!m_body) {
        m_body.emplace(std::exchange(m_open, nullptr)(m_stop));
        return;
    }
    const auto chunk = m_body->next(m_stop);
    if (chunk)
        m_reader.feed(*chunk, m_pending);
    else
        m_reader.endOfBody(m_pending);
    if (!chunk || m_reader.isFinished()) {
        m_ended = true;
        m_body.reset(); // what follows "[DONE]" is not needed
    }
}

} // namespace tarq::providers
