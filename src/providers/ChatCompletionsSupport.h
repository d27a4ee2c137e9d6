#pragma once

#include "providers/ByteStream.h"
#include "providers/HTTPMessage.h"
#include "providers/Transport.h"

#include "core/JSONValue.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

// Pieces the chat-completions adapters (OpenAI, OpenRouter) share: the
// cleaning of vendor texts before they enter an LLMError, their endpoint with
// its two HTTP requests, and small text helpers of their failure mappings.
namespace tarq::providers {

// What an adapter does to a vendor text before anything else: replaces its
// API key.
using Scrub = std::function<std::string(std::string_view)>;

inline constexpr std::size_t kMaxVendorTextCharacters = 600;

// The text with every occurrence of `secret` replaced by Redactor::placeholder;
// unchanged when the secret is empty.
std::string replacingSecret(std::string_view text, std::string_view secret);

// A vendor's message as it may enter an error: scrubbed, passed through the
// shared redactor, and cut to 600 user-perceived characters followed by "…".
std::string vendorErrorText(std::string_view text, const Scrub& scrub);

// `model`, " — " and the text; the text alone without a model.
std::string modelNotFoundText(const std::optional<std::string>& model, std::string_view text);

// The text as a decimal integer: an optional sign and digits only, in range.
std::optional<std::int64_t> decimalInteger(std::string_view text);

bool containsAny(std::string_view text, std::initializer_list<std::string_view> fragments);

// The base address with one path component appended, "/" put between them
// unless the base already ends with one.
std::string appendingPathComponent(std::string_view base, std::string_view component);

// The address, credential and headers of one adapter, and its two kinds of
// request. A plain value, set once when the adapter is built and then only
// read, from any number of threads.
struct VendorEndpoint {
    Transport transport; // its secret is the API key
    std::string baseURL;
    HTTPHeaders headers; // "Authorization: Bearer <key>", then what the adapter adds

    // Refuses an address that is not https, unless it is http to a loopback
    // host (throws LLMError `unsupported`), and registers the key with the
    // shared redactor.
    VendorEndpoint(std::string apiKey, std::string baseURL);

    // The adapter's scrub: the key replaced by Redactor::placeholder.
    Scrub scrub() const;
    // "<typeName>(<host of the base address, or ?>, key: «redacted»)".
    std::string description(std::string_view typeName) const;

    // Opens the streamed POST of a chat-completions body to "chat/completions":
    // the headers, then "Accept: text/event-stream" and "Content-Type:
    // application/json"; compact JSON; an idle limit of 300 s. Throws LLMError,
    // a non-2xx answer as `mapFailure` makes it.
    ByteStream openChatStream(const JSONValue& body, const Transport::MapFailure& mapFailure,
                              std::stop_token stop) const;

    // Fetches "models" (a GET with the headers and an idle limit of 30 s) and
    // returns the elements of its member "data". A non-2xx answer throws what
    // `mapFailure` makes of it; a body that is not JSON, or whose "data" is
    // not an array, throws `decoding` with `formatError`. Throws LLMError only;
    // a stop throws `canceled`.
    JSONValue::Array fetchModelData(const Transport::MapFailure& mapFailure,
                                    std::string_view formatError, std::stop_token stop) const;
};

} // namespace tarq::providers
