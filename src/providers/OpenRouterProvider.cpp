#include "providers/OpenRouterProvider.h"

#include "providers/ChatCompletionsEncoder.h"
#include "providers/ChatCompletionsStream.h"
#include "providers/JSONSupport.h"

#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

namespace tarq::providers {

namespace {

using ParameterSet = std::set<std::string, std::less<>>;

// The string elements of an array member; empty when it is not an array.
ParameterSet stringElements(const JSONValue* array) {
    ParameterSet strings;
    if (const auto* elements = array ? array->asArray() : nullptr)
        for (const auto& element : *elements)
            if (const auto* text = element.asString())
                strings.insert(*text);
    return strings;
}

std::optional<std::int64_t> integerAt(const JSONValue& object, std::string_view path) {
    const JSONValue* value = object.findAtPath(path);
    return value ? value->intValue() : std::nullopt;
}

// The text as a floating-point number, written alone (no spaces around it).
std::optional<double> floatingPoint(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('+') || text.starts_with('-'))
            return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The parts OpenRouter's error object carries, and the code it names.
struct VendorError {
    std::int64_t code = 0;
    std::vector<std::string> parts;
    const JSONValue* metadata = nullptr;
};

VendorError readVendorError(const ProviderFailure& failure) {
    VendorError vendor{.code = failure.status};
    if (!failure.json) {
        if (!failure.text.empty())
            vendor.parts.push_back(failure.text);
        return vendor;
    }
    const JSONValue* error = failure.json->find("error");
    if (!error)
        return vendor;
    vendor.metadata = error->find("metadata");
    if (const JSONValue* code = error->find("code")) {
        if (const auto number = code->intValue())
            vendor.code = *number;
        else if (const auto* text = code->asString())
            vendor.code = decimalInteger(*text).value_or(failure.status);
    }
    if (const JSONValue* message = error->find("message");
        message && message->asString() && !message->asString()->empty())
        vendor.parts.push_back(*message->asString());
    if (!vendor.metadata)
        return vendor;
    if (const JSONValue* provider = vendor.metadata->find("provider_name");
        provider && provider->isString())
        vendor.parts.push_back("[provider: " + *provider->asString() + "]");
    if (const JSONValue* reasons = vendor.metadata->find("reasons");
        reasons && reasons->isArray()) {
        std::vector<std::string> texts;
        for (const auto& reason : *reasons->asArray())
            if (const auto* text = reason.asString())
                texts.push_back(*text);
        if (!texts.empty())
            vendor.parts.push_back(fmt::format("[flagged: {}]", fmt::join(texts, ", ")));
    }
    if (const JSONValue* raw = vendor.metadata->find("raw"))
        vendor.parts.push_back(raw->isString() ? *raw->asString() : raw->serialized());
    return vendor;
}

} // namespace

std::optional<JSONValue> ProviderRouting::json() const {
    if (!order && !allowFallbacks && !dataCollection && !requireParameters)
        return std::nullopt;
    const auto wire = [](const auto& field) -> std::optional<JSONValue> {
        return field ? std::optional(encode(*field)) : std::nullopt;
    };
    return obj({{"order", wire(order)},
                {"allow_fallbacks", wire(allowFallbacks)},
                {"data_collection", wire(dataCollection)},
                {"require_parameters", wire(requireParameters)}});
}

struct OpenRouterProvider::State {
    State(std::string apiKey, std::string baseURL, std::optional<ProviderRouting> givenRouting,
          std::string givenReferer)
        : endpoint(std::move(apiKey), std::move(baseURL)), routing(std::move(givenRouting)),
          referer(std::move(givenReferer)) {
        if (std::ranges::any_of(referer, isControlCharacter))
            throw LLMError::unsupported("the referer address holds a control character");
        if (!referer.empty())
            endpoint.headers.add("HTTP-Referer", referer);
        endpoint.headers.add("X-Title", std::string(appTitle));
    }

    static bool isControlCharacter(char byte) {
        return static_cast<unsigned char>(byte) < 0x20 || byte == '\x7F';
    }

    VendorEndpoint endpoint;
    std::optional<ProviderRouting> routing;
    std::string referer;

    mutable std::mutex mutex;                                 // guards catalog
    std::map<std::string, ParameterSet, std::less<>> catalog; // supported parameters by model

    LLMError mapFailure(const ProviderFailure& failure,
                        const std::optional<std::string>& model) const {
        return OpenRouterProvider::mapFailure(failure, model, endpoint.scrub());
    }

    // True unless the last listing named the model without structured output.
    bool mayAskForStructuredOutput(std::string_view model) const {
        const std::scoped_lock lock(mutex);
        const auto found = catalog.find(model);
        return found == catalog.end() || found->second.contains("structured_outputs") ||
               found->second.contains("response_format");
    }
};

OpenRouterProvider::OpenRouterProvider(std::string apiKey, std::string baseURL,
                                       std::optional<ProviderRouting> routing, std::string referer)
    : m_state(std::make_shared<State>(std::move(apiKey), std::move(baseURL), std::move(routing),
                                      std::move(referer))) {}

OpenRouterProvider::~OpenRouterProvider() = default;

const std::string& OpenRouterProvider::referer() const noexcept {
    return m_state->referer;
}

const std::optional<ProviderRouting>& OpenRouterProvider::routing() const noexcept {
    return m_state->routing;
}

std::string OpenRouterProvider::description() const {
    return m_state->endpoint.description("OpenRouterProvider");
}

std::vector<ModelInfo> OpenRouterProvider::listModels(std::stop_token stop) {
    const JSONValue::Array data = m_state->endpoint.fetchModelData(
        [this](const ProviderFailure& failure) { return mapFailure(failure, std::nullopt); },
        "The model catalog was not in the expected format.", std::move(stop));
    std::map<std::string, ParameterSet, std::less<>> catalog;
    std::vector<ModelInfo> models;
    for (const auto& entry : data) {
        const JSONValue* id = entry.find("id");
        if (!id || !id->isString())
            continue;
        ParameterSet parameters = stringElements(entry.find("supported_parameters"));
        const ParameterSet modalities =
            stringElements(entry.findAtPath("architecture.input_modalities"));
        const JSONValue* name = entry.find("name");
        ModelInfo model =
            ModelInfo::make(*id->asString(), ProviderID::openrouter(),
                            name && name->isString() ? name->stringValue() : std::nullopt,
                            parameters.contains("tools"), modalities.contains("image"),
                            parameters.contains("structured_outputs"), "api");
        model.contextWindow = integerAt(entry, "context_length");
        if (!model.contextWindow)
            model.contextWindow = integerAt(entry, "top_provider.context_length");
        model.maxOutputTokens = integerAt(entry, "top_provider.max_completion_tokens");
        model.inputPricePerMTok = perMTok(entry.findAtPath("pricing.prompt"));
        model.outputPricePerMTok = perMTok(entry.findAtPath("pricing.completion"));
        catalog.insert_or_assign(*id->asString(), std::move(parameters));
        models.push_back(std::move(model));
    }
    {
        const std::scoped_lock lock(m_state->mutex);
        m_state->catalog = std::move(catalog);
    }
    return models;
}

std::unique_ptr<LLMEventStream> OpenRouterProvider::stream(const LLMRequest& request,
                                                           std::stop_token stop) {
    if (request.responseSchema && !m_state->mayAskForStructuredOutput(request.model))
        return ChatCompletionsEventStream::failing(LLMError::unsupported(
            request.model + " does not offer structured outputs on OpenRouter."));
    const std::shared_ptr<const State> state = m_state;
    const auto mapForModel = [state, model = request.model](const ProviderFailure& failure) {
        return state->mapFailure(failure, model);
    };
    return std::make_unique<ChatCompletionsEventStream>(
        [state, mapForModel, body = requestBody(request)](std::stop_token token) {
            return state->endpoint.openChatStream(body, mapForModel, std::move(token));
        },
        ChatCompletionsDecoder(request.model, mapForModel, true), std::move(stop));
}

JSONValue OpenRouterProvider::requestBody(const LLMRequest& request) const {
    ChatCompletionsEncoder::Dialect dialect{
        .maxTokensKey = "max_tokens",
        .sendsTemperature = true,
        .cacheSystemPrompt = request.cacheSystemAndTools && request.model.starts_with("anthropic/"),
        .extraFields = {{"usage", JSONValue::object({{"include", true}})}}};
    if (m_state->routing)
        if (auto routing = m_state->routing->json())
            dialect.extraFields.emplace("provider", std::move(*routing));
    return ChatCompletionsEncoder::body(request, dialect);
}

std::optional<double> OpenRouterProvider::perMTok(const JSONValue* price) {
    if (!price)
        return std::nullopt;
    std::optional<double> perToken = price->isString() ? floatingPoint(*price->asString())
                                     : price->isInt() || price->isNumber() ? price->doubleValue()
                                                                           : std::nullopt;
    if (!perToken || !std::isfinite(*perToken) || *perToken < 0)
        return std::nullopt;
    // Six decimals per million tokens; + 0.0 turns a negative zero into zero.
    return std::round(*perToken * 1'000'000 * 1'000'000) / 1'000'000 + 0.0;
}

LLMError OpenRouterProvider::mapFailure(const ProviderFailure& failure,
                                        const std::optional<std::string>& model) const {
    return m_state->mapFailure(failure, model);
}

LLMError OpenRouterProvider::mapFailure(const ProviderFailure& failure,
                                        const std::optional<std::string>& model,
                                        const Scrub& scrub) {
    const VendorError vendor = readVendorError(failure);
    const std::string detail =
        vendorErrorText(vendor.parts.empty() ? fmt::format("HTTP {}", vendor.code)
                                             : fmt::format("{}", fmt::join(vendor.parts, " ")),
                        scrub);
    const std::string lower = unicode::lowercased(detail);
    const JSONValue* errorType = vendor.metadata ? vendor.metadata->find("error_type") : nullptr;

    switch (vendor.code) {
    case 403:
        if ((vendor.metadata && vendor.metadata->find("reasons")) ||
            containsAny(lower, {"moderation", "flagged"}))
            return LLMError::invalidRequest("Blocked by moderation. " + detail);
        return LLMError::authentication(detail);
    case 402:
        return LLMError::invalidRequest("The OpenRouter account or key has insufficient credits. " +
                                        detail);
    case 401:
        return LLMError::authentication(detail);
    case 429:
        return LLMError::rateLimited(failure.retryAfterSeconds);
    case 529:
        return LLMError::overloaded();
    case 404:
        return LLMError::modelNotFound(modelNotFoundText(model, detail));
    case 408:
        return LLMError::network("the provider timed out (HTTP 408)");
    default:
        break;
    }
    if (errorType && errorType->asString() && *errorType->asString() == "rate_limit_exceeded")
        return LLMError::rateLimited(failure.retryAfterSeconds);
    if (vendor.code >= 500 && lower.find("overloaded") != std::string::npos)
        return LLMError::overloaded();
    if (containsAny(
            lower, {"context length", "context window", "maximum context", "prompt is too long"}) ||
        (lower.find("too many") != std::string::npos && lower.find("tokens") != std::string::npos))
        return LLMError::contextTooLong(detail);
    if (vendor.code == 400 && containsAny(lower, {"not a valid model", "model not found"}))
        return LLMError::modelNotFound(modelNotFoundText(model, detail));
    if (vendor.code < 500)
        return LLMError::invalidRequest(detail);
    return LLMError::server(vendor.code, detail);
}

} // namespace tarq::providers
