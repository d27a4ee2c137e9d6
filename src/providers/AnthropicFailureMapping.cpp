// The Anthropic adapter's reading of vendor failures: answers with an error
// status and "error" events inside a stream both end here.

#include "providers/AnthropicProvider.h"

#include "providers/ChatCompletionsSupport.h"

#include "core/Unicode.h"

#include <fmt/format.h>

#include <initializer_list>

namespace tarq::providers {

namespace {

std::string memberText(const JSONValue* object, std::string_view key) {
    const JSONValue* member = object ? object->find(key) : nullptr;
    const std::string* text = member ? member->asString() : nullptr;
    return text ? *text : std::string();
}

bool isSpendLimit(const JSONValue* error, std::string_view lower) {
    const JSONValue* details = error ? error->find("details") : nullptr;
    return memberText(details, "error_code") == "enforced_spend_limit_reached" ||
           lower.contains("spend limit");
}

bool saysContextTooLong(std::string_view lower) {
    return containsAny(lower, {"prompt is too long", "context window", "context length",
                               "exceed context limit"}) ||
           (lower.contains("too many") && lower.contains("tokens"));
}

} // namespace

LLMError AnthropicProvider::mapFailure(const ProviderFailure& failure,
                                       const std::optional<std::string>& model,
                                       const Scrub& scrub) {
    // A JSON body speaks only through its "error" object; a body that is not
    // JSON speaks through its text.
    const JSONValue* error = failure.json ? failure.json->find("error") : nullptr;
    const std::string type = memberText(error, "type");
    std::string message = failure.json ? memberText(error, "message") : failure.text;
    if (message.empty())
        message = fmt::format("HTTP {}", failure.status);
    const std::string scrubbed = scrub ? scrub(message) : message;
    const std::string lower = unicode::lowercased(scrubbed);
    const std::int64_t status = failure.status;
    const auto is = [&](std::initializer_list<std::string_view> types,
                        std::initializer_list<std::int64_t> statuses) {
        for (const auto name : types)
            if (type == name)
                return true;
        for (const auto code : statuses)
            if (status == code)
                return true;
        return false;
    };

    if (is({"overloaded_error"}, {529}))
        return LLMError::overloaded();
    if (is({"authentication_error", "permission_error"}, {403, 401}))
        return LLMError::authentication(scrubbed);
    if (is({"not_found_error"}, {404})) {
        if (model)
            return LLMError::modelNotFound(modelNotFoundText(model, scrubbed));
        if (lower.contains("model"))
            return LLMError::modelNotFound(scrubbed);
        return LLMError::invalidRequest(scrubbed);
    }
    if (is({"rate_limit_error"}, {429})) {
        if (isSpendLimit(error, lower))
            return LLMError::invalidRequest("The organization's spend limit is reached. " +
                                            scrubbed);
        return LLMError::rateLimited(failure.retryAfterSeconds);
    }
    if (is({"billing_error"}, {402}))
        return LLMError::invalidRequest("Billing problem on the provider account. " + scrubbed);
    if (is({"request_too_large"}, {413}))
        return LLMError::invalidRequest("The request is larger than the API accepts. " + scrubbed);
    if (is({"invalid_request_error"}, {422, 400})) {
        if (saysContextTooLong(lower))
            return LLMError::contextTooLong(scrubbed);
        return LLMError::invalidRequest(scrubbed);
    }
    if (is({"timeout_error"}, {408}))
        return LLMError::network(fmt::format("the provider timed out (HTTP {})", status));
    if (type == "api_error" || status >= 500)
        return LLMError::server(status < 500 ? 500 : status, scrubbed);
    return LLMError::invalidRequest(scrubbed);
}

LLMError AnthropicProvider::mapFailure(const ProviderFailure& failure,
                                       const std::optional<std::string>& model) const {
    return mapFailure(failure, model, [this](std::string_view text) { return scrub(text); });
}

bool AnthropicProvider::isThinkingBlockRejection(std::string_view message) {
    const std::string lower = unicode::lowercased(message);
    return lower.contains("thinking") || lower.contains("signature");
}

} // namespace tarq::providers
