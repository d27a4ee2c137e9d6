#pragma once

#include "providers/HTTPMessage.h"

#include "core/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarq::providers {

// A non-success answer of a vendor, which that vendor's failure mapping turns
// into an LLMError. Stream decoders also build one field by field for errors
// that arrive inside an event stream.
struct ProviderFailure {
    std::int64_t status = 0;
    std::optional<double> retryAfterSeconds; // from the wait headers; absent without a usable one
    std::optional<JSONValue> json;           // the whole body, when it parses as JSON
    std::string text; // the first 4,096 bytes of the body as UTF-8, ill-formed bytes as U+FFFD

    static constexpr std::size_t kTextBytes = 4096;

    // From an answer's head and its collected body.
    static ProviderFailure from(const HTTPResponseHead& response, std::string_view body);

    bool operator==(const ProviderFailure&) const = default;
};

} // namespace tarq::providers
