#pragma once

#include "providers/HTTPMessage.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tarq::providers {

// One HTTP exchange on libcurl and the body of its answer, read as it
// arrives. The transfer moves forward only inside start() and next(), on the
// calling thread, so a consumer that pauses holds at most a small buffer (the
// connection is paused meanwhile). Owned by one thread at a time; destroying
// it aborts a transfer still running.
//
// Redirects are never followed, only http and https are spoken, and nothing of
// the request (its headers above all) is logged. Every failure is thrown as an
// LLMError: `canceled` when the stop token is triggered (the transfer is
// aborted within a poll interval), `network` with the text of a URL error code
// for a broken or refused connection and for an idle limit passed.
class ByteStream {
public:
    // Sends the request and waits for the head of the final answer (any
    // status). The address is not checked here; Transport does that.
    static ByteStream start(const HTTPRequest& request, std::stop_token stop);

    ByteStream(ByteStream&&) noexcept;
    ByteStream& operator=(ByteStream&&) noexcept;
    ~ByteStream();

    const HTTPResponseHead& head() const noexcept;

    // The next bytes of the body, never empty; nullopt once the body has
    // ended. Bytes that arrived before a failure are handed out first; the
    // failure is thrown on the call after, and again on every later call.
    std::optional<std::string> next(std::stop_token stop);

private:
    struct Exchange;
    explicit ByteStream(std::unique_ptr<Exchange> exchange);
    std::unique_ptr<Exchange> m_exchange;
};

} // namespace tarq::providers
