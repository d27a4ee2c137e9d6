#include "providers/OpenAIProvider.h"

#include "providers/ChatCompletionsEncoder.h"
#include "providers/ChatCompletionsStream.h"
#include "providers/ModelRegistry.h"

#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace tarq::providers {

namespace {

// "o" and a digit at the start: the reasoning families ("o1", "o3-mini").
bool isReasoningFamily(std::string_view lowerID) {
    return lowerID.size() >= 2 && lowerID[0] == 'o' && lowerID[1] >= '0' && lowerID[1] <= '9';
}

// The text of a member when it is a string, else "".
std::string stringMember(const JSONValue* object, std::string_view key) {
    const JSONValue* value = object ? object->find(key) : nullptr;
    const std::string* text = value ? value->asString() : nullptr;
    return text ? *text : std::string();
}

} // namespace

struct OpenAIProvider::State {
    State(std::string apiKey, std::string baseURL, OpenAIOptions givenOptions)
        : endpoint(std::move(apiKey), std::move(baseURL)), options(std::move(givenOptions)) {
        if (options.organization)
            endpoint.headers.add("OpenAI-Organization", *options.organization);
        if (options.project)
            endpoint.headers.add("OpenAI-Project", *options.project);
    }

    VendorEndpoint endpoint;
    OpenAIOptions options;

    mutable std::mutex mutex;                         // guards noTemperature
    std::set<std::string, std::less<>> noTemperature; // only grows

    LLMError mapFailure(const ProviderFailure& failure,
                        const std::optional<std::string>& model) const {
        return OpenAIProvider::mapFailure(failure, model, endpoint.scrub());
    }

    bool acceptsTemperature(std::string_view model) const {
        {
            const std::scoped_lock lock(mutex);
            if (noTemperature.contains(model))
                return false;
        }
        if (const auto row = ModelRegistry::entry(ProviderID::openai(), model))
            return row->acceptsTemperature;
        const std::string lower = unicode::lowercased(model);
        return !isReasoningFamily(lower) && !lower.starts_with("gpt-5");
    }

    JSONValue body(const LLMRequest& request, bool sendsTemperature) const {
        ChatCompletionsEncoder::Dialect dialect{.maxTokensKey = "max_completion_tokens",
                                                .sendsTemperature = sendsTemperature};
        if (options.reasoningEffort)
            dialect.extraFields.emplace("reasoning_effort", *options.reasoningEffort);
        return ChatCompletionsEncoder::body(request, dialect);
    }

    // Opens the answer; a model that refuses the temperature sent is
    // remembered and asked once more without one.
    ByteStream open(const LLMRequest& request, std::stop_token stop) {
        bool sendsTemperature = request.temperature && acceptsTemperature(request.model);
        const auto map = [&](const ProviderFailure& failure) {
            return mapFailure(failure, request.model);
        };
        try {
            return endpoint.openChatStream(body(request, sendsTemperature), map, stop);
        } catch (const LLMError& error) {
            const auto* invalid = error.as<LLMError::InvalidRequest>();
            if (!invalid || !sendsTemperature || !isTemperatureRejection(invalid->message))
                throw;
        }
        {
            const std::scoped_lock lock(mutex);
            noTemperature.insert(request.model);
        }
        return endpoint.openChatStream(body(request, false), map, stop);
    }
};

OpenAIProvider::OpenAIProvider(std::string apiKey, std::string baseURL, OpenAIOptions options)
    : m_state(std::make_shared<State>(std::move(apiKey), std::move(baseURL), std::move(options))) {}

OpenAIProvider::~OpenAIProvider() = default;

const OpenAIOptions& OpenAIProvider::options() const noexcept {
    return m_state->options;
}

std::string OpenAIProvider::description() const {
    return m_state->endpoint.description("OpenAIProvider");
}

std::vector<ModelInfo> OpenAIProvider::listModels(std::stop_token stop) {
    const JSONValue::Array data = m_state->endpoint.fetchModelData(
        [this](const ProviderFailure& failure) { return mapFailure(failure, std::nullopt); },
        "The model list was not in the expected format.", std::move(stop));
    std::vector<std::string> ids;
    for (const auto& element : data)
        if (const JSONValue* id = element.find("id");
            id && id->isString() && isChatModel(*id->asString()))
            ids.push_back(*id->asString());
    std::ranges::sort(ids);

    std::vector<ModelInfo> models;
    for (auto& id : ids) {
        ModelInfo model;
        if (const auto row = ModelRegistry::entry(ProviderID::openai(), id)) {
            model = row->modelInfo();
            model.id = std::move(id);
        } else {
            model = ModelInfo::make(std::move(id), ProviderID::openai(), std::nullopt, true, false,
                                    false, "");
        }
        model.source = "api";
        models.push_back(std::move(model));
    }
    return models;
}

std::unique_ptr<LLMEventStream> OpenAIProvider::stream(const LLMRequest& request,
                                                       std::stop_token stop) {
    const std::shared_ptr<State> state = m_state;
    ChatCompletionsDecoder decoder(
        request.model,
        [state, model = request.model](const ProviderFailure& failure) {
            return state->mapFailure(failure, model);
        },
        false);
    return std::make_unique<ChatCompletionsEventStream>(
        [state, request](std::stop_token token) { return state->open(request, std::move(token)); },
        std::move(decoder), std::move(stop));
}

bool OpenAIProvider::acceptsTemperature(std::string_view model) const {
    return m_state->acceptsTemperature(model);
}

bool OpenAIProvider::isChatModel(std::string_view id) {
    const std::string lower = unicode::lowercased(id);
    if (!lower.starts_with("gpt-") && !lower.starts_with("chatgpt-") && !isReasoningFamily(lower))
        return false;
    return !containsAny(lower,
                        {"embedding", "whisper", "tts", "audio", "realtime", "image", "dall-e",
                         "moderation", "transcribe", "search", "instruct", "davinci", "babbage",
                         "codex", "deep-research", "computer-use", "-pro"});
}

bool OpenAIProvider::isTemperatureRejection(std::string_view message) {
    const std::string lower = unicode::lowercased(message);
    return lower.find("temperature") != std::string::npos &&
           containsAny(lower,
                       {"unsupported", "not supported", "does not support", "only the default"});
}

LLMError OpenAIProvider::mapFailure(const ProviderFailure& failure,
                                    const std::optional<std::string>& model) const {
    return m_state->mapFailure(failure, model);
}

LLMError OpenAIProvider::mapFailure(const ProviderFailure& failure,
                                    const std::optional<std::string>& model, const Scrub& scrub) {
    const JSONValue* error = failure.json ? failure.json->find("error") : nullptr;
    std::string message = failure.json ? stringMember(error, "message") : failure.text;
    const std::string code = stringMember(error, "code");
    const std::string type = stringMember(error, "type");
    if (message.empty())
        message = fmt::format("HTTP {}", failure.status);
    message = vendorErrorText(message, scrub);
    const std::string param = stringMember(error, "param");
    if (!param.empty() &&
        unicode::lowercased(message).find(unicode::lowercased(param)) == std::string::npos)
        message += " (parameter: " + param + ")";

    const std::string lower = unicode::lowercased(message);
    const std::int64_t status = failure.status;
    if (code == "invalid_api_key" || status == 401)
        return LLMError::authentication(message);
    if (code == "model_not_found")
        return LLMError::modelNotFound(modelNotFoundText(model, message));
    if (status == 403)
        return LLMError::authentication(message);
    if (status == 404 && (lower.find("model") != std::string::npos || model))
        return LLMError::modelNotFound(modelNotFoundText(model, message));
    if (code == "insufficient_quota" || type == "insufficient_quota" || status == 402)
        return LLMError::invalidRequest("The provider account has no remaining quota or credit. " +
                                        message);
    if (status == 429 || code == "rate_limit_exceeded")
        return LLMError::rateLimited(failure.retryAfterSeconds);
    if (status == 529 || (status >= 500 && lower.find("overloaded") != std::string::npos))
        return LLMError::overloaded();
    if (code == "context_length_exceeded" ||
        containsAny(lower, {"maximum context length", "context window", "context length"}))
        return LLMError::contextTooLong(message);
    if (status == 408)
        return LLMError::network("the provider timed out (HTTP 408)");
    if (status < 500)
        return LLMError::invalidRequest(message);
    return LLMError::server(status, message);
}

} // namespace tarq::providers
