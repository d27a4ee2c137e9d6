#include "providers/ChatCompletionsSupport.h"

#include "providers/ProviderFailure.h"

#include "core/LLMError.h"
#include "core/Redactor.h"
#include "core/Unicode.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>

namespace tarq::providers {

namespace {

constexpr auto kStreamIdleTimeout = std::chrono::seconds(300);
constexpr auto kListingIdleTimeout = std::chrono::seconds(30);

// The host of an address, "?" when it has none.
std::string hostOf(std::string_view url) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    char* host = nullptr;
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK ||
        curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
        return "?";
    std::string text = *host ? host : "?";
    curl_free(host);
    return text;
}

} // namespace

std::string replacingSecret(std::string_view text, std::string_view secret) {
    if (secret.empty())
        return std::string(text);
    std::string result;
    std::size_t from = 0;
    for (std::size_t at = text.find(secret); at != std::string_view::npos;
         at = text.find(secret, from)) {
        result.append(text, from, at - from).append(Redactor::placeholder);
        from = at + secret.size();
    }
    return result.append(text.substr(from));
}

std::string vendorErrorText(std::string_view text, const Scrub& scrub) {
    std::string cleaned = Redactor::shared().redact(scrub ? scrub(text) : std::string(text));
    // A text of at most 600 bytes has at most 600 characters.
    if (cleaned.size() <= kMaxVendorTextCharacters ||
        unicode::graphemeCount(cleaned) <= kMaxVendorTextCharacters)
        return cleaned;
    return unicode::truncatedToGraphemes(cleaned, kMaxVendorTextCharacters) + "\u2026";
}

std::string modelNotFoundText(const std::optional<std::string>& model, std::string_view text) {
    if (!model)
        return std::string(text);
    return *model + " \u2014 " + std::string(text);
}

std::optional<std::int64_t> decimalInteger(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('+') || text.starts_with('-'))
            return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> fragments) {
    return std::ranges::any_of(fragments, [&](std::string_view fragment) {
        return text.find(fragment) != std::string_view::npos;
    });
}

std::string appendingPathComponent(std::string_view base, std::string_view component) {
    std::string url(base);
    if (!url.ends_with('/'))
        url += '/';
    return url.append(component);
}

VendorEndpoint::VendorEndpoint(std::string apiKey, std::string baseURL)
    : baseURL(std::move(baseURL)) {
    Transport::requireSecureAddress(this->baseURL);
    Redactor::shared().registerSecret(apiKey);
    headers.add("Authorization", "Bearer " + apiKey);
    transport = Transport(std::move(apiKey));
}

Scrub VendorEndpoint::scrub() const {
    return [key = transport.secret()](std::string_view text) { return replacingSecret(text, key); };
}

std::string VendorEndpoint::description(std::string_view typeName) const {
    return fmt::format("{}({}, key: {})", typeName, hostOf(baseURL), Redactor::placeholder);
}

ByteStream VendorEndpoint::openChatStream(const JSONValue& body,
                                          const Transport::MapFailure& mapFailure,
                                          std::stop_token stop) const {
    HTTPRequest request;
    request.method = "POST";
    request.url = appendingPathComponent(baseURL, "chat/completions");
    request.headers = headers;
    request.headers.add("Accept", "text/event-stream");
    request.headers.add("Content-Type", "application/json");
    request.body = body.serialized();
    request.idleTimeout = kStreamIdleTimeout;
    return transport.open(request, mapFailure, std::move(stop));
}

JSONValue::Array VendorEndpoint::fetchModelData(const Transport::MapFailure& mapFailure,
                                                std::string_view formatError,
                                                std::stop_token stop) const {
    HTTPRequest request = HTTPRequest::get(appendingPathComponent(baseURL, "models"));
    request.headers = headers;
    request.idleTimeout = kListingIdleTimeout;
    const HTTPResponse response = transport.send(request, std::move(stop));
    if (response.head.status < 200 || response.head.status > 299)
        throw mapFailure(ProviderFailure::from(response.head, response.body));
    try {
        const JSONValue json = JSONValue::parse(response.body);
        if (const auto* data = json.find("data"); data && data->isArray())
            return *data->asArray();
    } catch (const JSONParseError&) {
    }
    throw LLMError::decoding(std::string(formatError));
}

} // namespace tarq::providers
