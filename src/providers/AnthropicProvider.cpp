#include "providers/AnthropicProvider.h"

#include "providers/AnthropicStreamDecoder.h"
#include "providers/ByteStream.h"
#include "providers/ChatCompletionsSupport.h"
#include "providers/ModelRegistry.h"
#include "providers/SSEParser.h"

#include "core/Redactor.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <deque>
#include <exception>
#include <initializer_list>
#include <memory>
#include <utility>

namespace tarq::providers {

namespace {

constexpr auto kMessagesIdleTimeout = std::chrono::seconds(300);
constexpr auto kModelsIdleTimeout = std::chrono::seconds(30);

// The text as a query value: unreserved characters stay, the rest is %XX.
std::string percentEncoded(std::string_view text) {
    std::string encoded;
    for (const char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved)
            encoded += c;
        else
            encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    return encoded;
}

const JSONValue* memberAt(const JSONValue& value, std::initializer_list<std::string_view> path) {
    const JSONValue* current = &value;
    for (const auto key : path)
        if (!(current = current->find(key)))
            return nullptr;
    return current;
}

std::optional<bool> boolAt(const JSONValue& value, std::initializer_list<std::string_view> path) {
    const JSONValue* member = memberAt(value, path);
    return member ? member->boolValue() : std::nullopt;
}

std::optional<std::int64_t> intAt(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value.find(key);
    return member ? member->intValue() : std::nullopt;
}

// One element of a models page as a catalogue entry; nullopt without an id.
std::optional<ModelInfo> listedModel(const JSONValue& element) {
    const JSONValue* idMember = element.find("id");
    const std::string* id = idMember ? idMember->asString() : nullptr;
    if (!id)
        return std::nullopt;
    const JSONValue* nameMember = element.find("display_name");
    const std::string* name = nameMember ? nameMember->asString() : nullptr;
    const auto row = ModelRegistry::entry(ProviderID::anthropic(), *id);
    const bool vision = boolAt(element, {"capabilities", "image_input", "supported"})
                            .value_or(row && row->supportsVision);
    const bool structured = boolAt(element, {"capabilities", "structured_outputs", "supported"})
                                .value_or(row && row->supportsStructuredOutput);
    ModelInfo model = ModelInfo::make(*id, ProviderID::anthropic(),
                                      name ? std::optional<std::string>(*name) : std::nullopt, true,
                                      vision, structured, "api");
    model.contextWindow = intAt(element, "max_input_tokens");
    model.maxOutputTokens = intAt(element, "max_tokens");
    return model;
}

// The host of the address for descriptions; "?" when it has none.
std::string hostOf(const std::string& url) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    char* host = nullptr;
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return "?";
    const std::unique_ptr<char, decltype(&curl_free)> owned(host, &curl_free);
    return *host ? std::string(host) : "?";
}

[[noreturn]] void throwUnexpectedModelList() {
    throw LLMError::decoding("The model list was not in the expected format.");
}

} // namespace

struct AnthropicProvider::Shared {
    std::string apiKey;
    std::string baseURL;
    AnthropicOptions options;
    Transport transport;
    std::shared_ptr<ThinkingStore> thinking = std::make_shared<ThinkingStore>();

    std::string scrub(std::string_view text) const {
        return vendorErrorText(text,
                               [&](std::string_view raw) { return replacingSecret(raw, apiKey); });
    }

    HTTPHeaders authHeaders() const {
        return {{"x-api-key", apiKey}, {"anthropic-version", options.apiVersion}};
    }

    HTTPRequest messagesCall(const JSONValue& body) const {
        HTTPRequest request;
        request.method = "POST";
        request.url = appendingPathComponent(baseURL, "v1/messages");
        request.headers = authHeaders();
        request.headers.add("Accept", "text/event-stream");
        request.headers.add("Content-Type", "application/json");
        request.body = body.serialized();
        request.idleTimeout = kMessagesIdleTimeout;
        return request;
    }

    HTTPRequest modelsCall(const std::optional<std::string>& afterID) const {
        std::string url =
            appendingPathComponent(baseURL, "v1/models") + "?limit=" + std::string(kModelPageSize);
        if (afterID)
            url += "&after_id=" + percentEncoded(*afterID);
        HTTPRequest request = HTTPRequest::get(std::move(url));
        request.headers = authHeaders();
        request.idleTimeout = kModelsIdleTimeout;
        return request;
    }
};

// One streamed reply: opened on the first pull, read as the consumer pulls.
class AnthropicProvider::EventStream : public LLMEventStream {
public:
    EventStream(std::shared_ptr<const Shared> shared, LLMRequest request, std::stop_token stop)
        : m_shared(std::move(shared)), m_request(std::move(request)), m_stop(std::move(stop)) {}

    std::optional<LLMStreamEvent> next() override {
        if (!m_failure && m_stop.stop_requested()) {
            m_failure = LLMError::canceled();
            m_ready.clear();
        }
        while (m_ready.empty()) {
            if (m_failure) {
                m_bytes.reset(); // aborts a transfer still running
                throw *m_failure;
            }
            if (m_ended)
                return std::nullopt;
            try {
                pump();
            } catch (...) {
                m_failure = Transport::llmError(std::current_exception());
            }
        }
        LLMStreamEvent event = std::move(m_ready.front());
        m_ready.pop_front();
        return event;
    }

private:
    // Opens the call, or reads the next bytes and decodes the events they end.
    void pump() {
        if (!m_bytes) {
            open();
            return;
        }
        const auto chunk = m_bytes->next(m_stop);
        if (!chunk)
            throw LLMError::network("The response stream ended before the message was complete.");
        m_parser.feed(*chunk, [&](SSEEvent&& event) {
            try {
                m_decoder->handle(event, m_decoded);
            } catch (const LLMError& error) {
                m_failure = error; // delivered after the events before it
                return false;
            }
            for (auto& decoded : m_decoded)
                m_ready.push_back(std::move(decoded));
            m_decoded.clear();
            if (!m_decoder->finished())
                return true;
            if (!m_decoder->thinkingByToolUse().empty())
                m_shared->thinking->remember(m_decoder->thinkingByToolUse());
            m_ended = true;
            m_bytes.reset(); // the rest of the answer is not read
            return false;
        });
    }

    void open() {
        const Shared& shared = *m_shared;
        const auto mapFailure = [&](const ProviderFailure& failure) {
            return AnthropicProvider::mapFailure(failure, m_request.model, scrubber());
        };
        const AnthropicRequestBody first =
            AnthropicRequestBody::make(m_request, shared.options, shared.thinking.get());
        try {
            m_bytes = shared.transport.open(shared.messagesCall(first.body), mapFailure, m_stop);
        } catch (const LLMError& error) {
            const auto* invalid = error.as<LLMError::InvalidRequest>();
            if (!first.injected || !invalid || !isThinkingBlockRejection(invalid->message))
                throw;
            // The vendor refused the thinking sent back: forget it, ask once more without.
            std::vector<std::string> toolUseIDs;
            for (const auto& message : m_request.messages)
                for (const auto& use : message.toolUses())
                    toolUseIDs.push_back(use.id);
            shared.thinking->forget(toolUseIDs);
            const AnthropicRequestBody second =
                AnthropicRequestBody::make(m_request, shared.options, nullptr);
            m_bytes = shared.transport.open(shared.messagesCall(second.body), mapFailure, m_stop);
        }
        m_decoder.emplace(m_request.model, scrubber());
    }

    Scrub scrubber() const {
        return [shared = m_shared](std::string_view text) { return shared->scrub(text); };
    }

    std::shared_ptr<const Shared> m_shared;
    LLMRequest m_request;
    std::stop_token m_stop;
    std::optional<ByteStream> m_bytes; // while the answer is being read
    SSEParser m_parser;
    std::optional<AnthropicStreamDecoder> m_decoder; // made once the call is open
    std::deque<LLMStreamEvent> m_ready;              // decoded, not yet pulled
    std::vector<LLMStreamEvent> m_decoded;           // one event's, on their way to m_ready
    std::optional<LLMError> m_failure;               // thrown once m_ready is empty, and again
    bool m_ended = false;
};

const std::string& AnthropicProvider::defaultBaseURL() {
    static const std::string url = "https://api.anthropic.com";
    return url;
}

AnthropicProvider::AnthropicProvider(std::string apiKey, std::string baseURL,
                                     AnthropicOptions options) {
    Transport::requireSecureAddress(baseURL);
    Redactor::shared().registerSecret(apiKey);
    auto shared = std::make_shared<Shared>();
    shared->transport = Transport(apiKey);
    shared->apiKey = std::move(apiKey);
    shared->baseURL = std::move(baseURL);
    shared->options = std::move(options);
    m_shared = std::move(shared);
}

AnthropicProvider::~AnthropicProvider() = default;

const AnthropicOptions& AnthropicProvider::options() const noexcept {
    return m_shared->options;
}

std::string AnthropicProvider::description() const {
    return fmt::format("AnthropicProvider({}, key: {})", hostOf(m_shared->baseURL),
                       Redactor::placeholder);
}

ThinkingStore& AnthropicProvider::thinkingStore() noexcept {
    return *m_shared->thinking;
}

std::string AnthropicProvider::scrub(std::string_view text) const {
    return m_shared->scrub(text);
}

AnthropicRequestBody AnthropicProvider::requestBody(const LLMRequest& request,
                                                    bool includeThinking) const {
    return AnthropicRequestBody::make(request, m_shared->options,
                                      includeThinking ? m_shared->thinking.get() : nullptr);
}

std::unique_ptr<LLMEventStream> AnthropicProvider::stream(const LLMRequest& request,
                                                          std::stop_token stop) {
    return std::make_unique<EventStream>(m_shared, request, std::move(stop));
}

std::vector<ModelInfo> AnthropicProvider::listModels(std::stop_token stop) {
    try {
        std::vector<ModelInfo> models;
        std::optional<std::string> afterID;
        for (std::size_t page = 0;; ++page) {
            const HTTPResponse response =
                m_shared->transport.send(m_shared->modelsCall(afterID), stop);
            if (response.head.status < 200 || response.head.status > 299)
                throw mapFailure(ProviderFailure::from(response.head, response.body), std::nullopt);
            JSONValue json;
            try {
                json = JSONValue::parse(response.body);
            } catch (const JSONParseError&) {
                throwUnexpectedModelList();
            }
            const JSONValue* data = json.find("data");
            if (!data || !data->isArray())
                throwUnexpectedModelList();
            for (const auto& element : *data->asArray())
                if (auto model = listedModel(element))
                    models.push_back(std::move(*model));

            const JSONValue* lastID = json.find("last_id");
            const bool more = boolAt(json, {"has_more"}) == true;
            if (!more || !lastID || !lastID->isString() || page + 1 >= kMaxModelPages)
                break;
            afterID = *lastID->asString();
        }
        return ModelRegistry::merge(std::move(models));
    } catch (...) {
        throw Transport::llmError(std::current_exception());
    }
}

} // namespace tarq::providers
