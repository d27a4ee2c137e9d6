#include "providers/OpenRouterProvider.h"

#include "providers/tests/ChatCompletionsTestSupport.h"

#include "core/CodingError.h"
#include "core/Redactor.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tarq::providers {
namespace {

using namespace test;
using tarq::test::LoopbackHTTPServer;
using tarq::test::RecordedRequest;
using tarq::test::ScriptedResponse;
using E = LLMStreamEvent;
using DataCollection = ProviderRouting::DataCollection;

const std::string kKey = "sk-or-v1-0123456789abcdef0123456789abcdef";

// As OpenRouter streams: keep-alive comments, a generation id, and the cost
// inside the usage of the last chunk.
const std::string kRecordedAnswer =
    ": OPENROUTER PROCESSING\n\n"
    R"(data: {"id":"gen-1","provider":"Anthropic","model":"anthropic/claude-sonnet-4.5","object":"chat.completion.chunk","created":1731000000,"choices":[{"index":0,"delta":{"role":"assistant","content":"Bonjour"},"finish_reason":null,"native_finish_reason":null,"logprobs":null}]})"
    "\n\n"
    ": OPENROUTER PROCESSING\n\n"
    R"(data: {"id":"gen-1","provider":"Anthropic","model":"anthropic/claude-sonnet-4.5","object":"chat.completion.chunk","created":1731000000,"choices":[{"index":0,"delta":{"role":"assistant","content":"!"},"finish_reason":"stop","native_finish_reason":"end_turn","logprobs":null}]})"
    "\n\n"
    R"(data: {"id":"gen-1","provider":"Anthropic","model":"anthropic/claude-sonnet-4.5","object":"chat.completion.chunk","created":1731000000,"choices":[{"index":0,"delta":{"role":"assistant","content":""},"finish_reason":null,"native_finish_reason":null,"logprobs":null}],"usage":{"prompt_tokens":900,"completion_tokens":12,"total_tokens":912,"cost":0.00291,"is_byok":false,"prompt_tokens_details":{"cached_tokens":800,"cache_write_tokens":0},"cost_details":{"upstream_inference_cost":null},"completion_tokens_details":{"reasoning_tokens":0}}})"
    "\n\n"
    "data: [DONE]\n\n";

LLMRequest request(std::string model) {
    return LLMRequest{.model = std::move(model),
                      .messages = {LLMMessage::user("Greet me in French.")},
                      .maxOutputTokens = 64};
}

ScriptedResponse errorAnswer(int status, JSONValue error) {
    return ScriptedResponse::json(status,
                                  JSONValue::object({{"error", std::move(error)}}).serialized());
}

struct OpenRouterProviderTest : ::testing::Test {
    LoopbackHTTPServer server;
    OpenRouterProvider provider{kKey, server.url("/api/v1")};

    Drained run(OpenRouterProvider& adapter, const LLMRequest& asked) {
        const auto stream = adapter.stream(asked, {});
        return drain(*stream);
    }
};

TEST_F(OpenRouterProviderTest, SendsItsHeadersRoutingAndReadsTheCost) {
    OpenRouterProvider routed(
        kKey, server.url("/api/v1"),
        ProviderRouting{.order = std::vector<std::string>{"anthropic", "google-vertex"},
                        .allowFallbacks = false,
                        .dataCollection = DataCollection::deny,
                        .requireParameters = true});
    server.enqueue(ScriptedResponse::eventStream({kRecordedAnswer}));
    LLMRequest asked = request("anthropic/claude-sonnet-4.5");
    asked.system = "Be warm.";
    asked.cacheSystemAndTools = true;
    asked.temperature = 0.3;

    const LLMResponse response = routed.complete(asked, nullptr, {});
    EXPECT_EQ(response.text(), "Bonjour!");
    EXPECT_EQ(response.stopReason, LLMStopReason::endTurn);
    EXPECT_EQ(response.usage, (TokenUsage{.inputTokens = 100,
                                          .outputTokens = 12,
                                          .cacheReadTokens = 800,
                                          .reportedCostUSD = 0.00291}));
    EXPECT_EQ(response.usage.costUSD(std::nullopt), 0.00291) << "the stated cost is the cost";

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/v1/chat/completions");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + kKey);
    EXPECT_EQ(sent.header("HTTP-Referer"), std::string(OpenRouterProvider::appReferer));
    EXPECT_EQ(sent.header("X-Title"), "TARQ OS Automation");
    EXPECT_EQ(sent.header("Accept"), "text/event-stream");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("User-Agent"), "TARQ-OS-Automation/1.0");
    EXPECT_EQ(JSONValue::parse(sent.body), JSONValue::parse(R"({
        "model": "anthropic/claude-sonnet-4.5",
        "stream": true,
        "stream_options": {"include_usage": true},
        "max_tokens": 64,
        "messages": [
            {"role": "system", "content": [{"type": "text", "text": "Be warm.",
                                            "cache_control": {"type": "ephemeral"}}]},
            {"role": "user", "content": "Greet me in French."}],
        "temperature": 0.3,
        "usage": {"include": true},
        "provider": {"order": ["anthropic", "google-vertex"], "allow_fallbacks": false,
                     "data_collection": "deny", "require_parameters": true}
    })"));
}

// As OpenRouter relays a tool call: keep-alive comments between chunks, the
// upstream's finish reason beside the normalised one.
TEST_F(OpenRouterProviderTest, StreamsToolCalls) {
    const auto chunk = [](std::string_view delta, std::string_view finish) {
        return fmt::format(
            R"(data: {{"id":"gen-3","provider":"OpenAI","model":"openai/gpt-5","object":"chat.completion.chunk","choices":[{{"index":0,"delta":{},"finish_reason":{},"native_finish_reason":{}}}]}})"
            "\n\n",
            delta, finish, finish);
    };
    server.enqueue(ScriptedResponse::eventStream(
        {": OPENROUTER PROCESSING\n\n",
         chunk(R"({"role":"assistant","content":"Reading."})", "null"),
         chunk(
             R"({"tool_calls":[{"index":0,"id":"call_R1","type":"function","function":{"name":"files__read","arguments":""}}]})",
             "null"),
         ": OPENROUTER PROCESSING\n\n",
         chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"path\":\"/tmp/a\"}"}}]})",
               "null"),
         chunk(R"({})", R"("tool_calls")"),
         R"(data: {"id":"gen-3","choices":[],"usage":{"prompt_tokens":40,"completion_tokens":9,"cost":0.0001}})"
         "\n\n",
         "data: [DONE]\n\n"}));
    LLMRequest asked = request("openai/gpt-5");
    asked.tools = {LLMToolSpec{"files__read", "Reads a file.",
                               JSONSchema(JSONValue::object({{"type", "object"}}))}};
    asked.toolChoice = LLMToolChoice::Required{};

    const Drained drained = run(provider, asked);
    EXPECT_FALSE(drained.error);
    const std::vector<LLMStreamEvent> expected{
        E::TextDelta{"Reading."},
        E::ToolUseStarted{0, "call_R1", "files__read"},
        E::ToolUseInputDelta{0, "{\"path\":\"/tmp/a\"}"},
        E::ToolUse{{"call_R1", "files__read", JSONValue::object({{"path", "/tmp/a"}})}},
        E::Usage{TokenUsage{.inputTokens = 40, .outputTokens = 9, .reportedCostUSD = 0.0001}},
        E::Stop{LLMStopReason::toolUse},
    };
    EXPECT_EQ(drained.events, expected);

    const JSONValue body = JSONValue::parse(server.requests().back().body);
    EXPECT_EQ(*body.find("tools"), JSONValue::parse(R"([{"type": "function", "function": {
        "name": "files__read", "description": "Reads a file.",
        "parameters": {"type": "object"}}}])"));
    EXPECT_EQ(*body.find("tool_choice"), JSONValue("required"));
}

TEST(OpenRouterProviderRulesTest, ShapesTheBody) {
    const auto body = [](std::optional<ProviderRouting> routing, LLMRequest asked) {
        return OpenRouterProvider(kKey, std::string(OpenRouterProvider::defaultBaseURL),
                                  std::move(routing))
            .requestBody(asked);
    };
    const auto systemContent = [&](std::string model, bool cache) {
        LLMRequest asked = request(std::move(model));
        asked.system = "S";
        asked.cacheSystemAndTools = cache;
        return *body(std::nullopt, asked).findAtPath("messages.0.content");
    };
    EXPECT_TRUE(systemContent("anthropic/claude-haiku-4.5", true).isArray());
    EXPECT_EQ(systemContent("anthropic/claude-haiku-4.5", false), JSONValue("S"));
    EXPECT_EQ(systemContent("Anthropic/claude-haiku-4.5", true), JSONValue("S"));
    EXPECT_EQ(systemContent("openai/gpt-4o", true), JSONValue("S"));

    LLMRequest warm = request("openai/o3");
    warm.temperature = 1.5;
    const JSONValue plain = body(std::nullopt, warm);
    EXPECT_EQ(plain.find("temperature")->doubleValue(), 1.5) << "always sent when asked";
    EXPECT_EQ(*plain.find("usage"), JSONValue::object({{"include", true}}));
    EXPECT_EQ(*plain.find("max_tokens"), JSONValue(64));
    EXPECT_FALSE(plain.find("max_completion_tokens"));

    const struct {
        const char* label;
        std::optional<ProviderRouting> routing;
        std::optional<JSONValue> provider;
    } rows[] = {
        {"no routing", std::nullopt, std::nullopt},
        {"routing with nothing set", ProviderRouting{}, std::nullopt},
        {"an empty order", ProviderRouting{.order = std::vector<std::string>{}},
         JSONValue::parse(R"({"order": []})")},
        {"data collection allowed", ProviderRouting{.dataCollection = DataCollection::allow},
         JSONValue::parse(R"({"data_collection": "allow"})")},
        {"fallbacks only", ProviderRouting{.allowFallbacks = true},
         JSONValue::parse(R"({"allow_fallbacks": true})")},
    };
    for (const auto& row : rows) {
        const JSONValue sent = body(row.routing, request("m"));
        const JSONValue* provider = sent.find("provider");
        EXPECT_EQ(provider ? std::optional(*provider) : std::nullopt, row.provider) << row.label;
    }
}

TEST(OpenRouterProviderRulesTest, RoutingIsStoredUnderItsFieldNames) {
    const ProviderRouting routing{.order = std::vector<std::string>{"a"},
                                  .dataCollection = DataCollection::deny,
                                  .requireParameters = false};
    const JSONValue stored = encode(routing);
    EXPECT_EQ(stored,
              JSONValue::parse(
                  R"({"order": ["a"], "dataCollection": "deny", "requireParameters": false})"));
    EXPECT_EQ(decode<ProviderRouting>(stored), routing);
    EXPECT_EQ(decode<ProviderRouting>(JSONValue::object()), ProviderRouting{});
    EXPECT_THROW(decode<ProviderRouting>(JSONValue::object({{"dataCollection", "maybe"}})),
                 DecodingError);
}

TEST(OpenRouterProviderRulesTest, ConvertsPricesPerToken) {
    const auto perMTok = [](JSONValue price) { return OpenRouterProvider::perMTok(&price); };
    const struct {
        const char* label;
        JSONValue price;
        std::optional<double> expected;
    } rows[] = {
        {"text", "0.000003", 3},
        {"number", 0.0000005, 0.5},
        {"rounded to six decimals", "0.0000001234567", 0.123457},
        {"integer zero", 0, 0},
        {"text zero", "0", 0},
        {"negative zero", "-0", 0},
        {"exponent", "3e-6", 3},
        {"negative text", "-1", std::nullopt},
        {"negative number", -0.000001, std::nullopt},
        {"a word", "free", std::nullopt},
        {"leading space", " 0.000003", std::nullopt},
        {"trailing space", "0.000003 ", std::nullopt},
        {"infinite", "inf", std::nullopt},
        {"not a number", "nan", std::nullopt},
        {"boolean", true, std::nullopt},
        {"null", JSONValue(), std::nullopt},
    };
    for (const auto& row : rows) {
        const auto value = perMTok(row.price);
        EXPECT_EQ(value, row.expected) << row.label;
        if (value) {
            EXPECT_FALSE(std::signbit(*value)) << row.label;
        }
    }
    EXPECT_EQ(OpenRouterProvider::perMTok(nullptr), std::nullopt) << "an absent price";
}

TEST_F(OpenRouterProviderTest, ListsTheCatalogue) {
    server.enqueue(ScriptedResponse::json(200, R"({"data": [
        {"id": "anthropic/claude-sonnet-4.5", "name": "Anthropic: Claude Sonnet 4.5",
         "context_length": 1000000,
         "architecture": {"input_modalities": ["text", "image", 3]},
         "pricing": {"prompt": "0.000003", "completion": "0.000015"},
         "top_provider": {"context_length": 200000, "max_completion_tokens": 64000},
         "supported_parameters": ["tools", "tool_choice", "structured_outputs", 7]},
        {"id": "meta/llama-free", "context_length": "big",
         "top_provider": {"context_length": 131072},
         "pricing": {"prompt": "0", "completion": "-1"},
         "supported_parameters": ["response_format"]},
        {"name": "no id"},
        {"id": "meta/llama-free", "name": "Again"}
    ]})"));
    const auto models = provider.listModels({});
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/api/v1/models");
    EXPECT_EQ(server.requests()[0].header("X-Title"), "TARQ OS Automation");

    ModelInfo sonnet = ModelInfo::make("anthropic/claude-sonnet-4.5", ProviderID::openrouter(),
                                       "Anthropic: Claude Sonnet 4.5", true, true, true, "api");
    sonnet.contextWindow = 1'000'000;
    sonnet.maxOutputTokens = 64'000;
    sonnet.inputPricePerMTok = 3;
    sonnet.outputPricePerMTok = 15;
    ModelInfo llama = ModelInfo::make("meta/llama-free", ProviderID::openrouter(), std::nullopt,
                                      false, false, false, "api");
    llama.contextWindow = 131'072;
    llama.inputPricePerMTok = 0;
    ModelInfo again = ModelInfo::make("meta/llama-free", ProviderID::openrouter(), "Again", false,
                                      false, false, "api");
    EXPECT_EQ(models, (std::vector<ModelInfo>{sonnet, llama, again}))
        << "the vendor's order, duplicates kept";
}

TEST_F(OpenRouterProviderTest, RefusesStructuredOutputWhereTheCatalogueLacksIt) {
    const auto listing = R"({"data": [
        {"id": "plain/model", "supported_parameters": ["tools"]},
        {"id": "format/model", "supported_parameters": ["response_format"]}
    ]})";
    const auto schemaRequest = [](std::string model) {
        LLMRequest asked = request(std::move(model));
        asked.responseSchema = JSONSchema(JSONValue::object({{"type", "object"}}));
        return asked;
    };
    const auto okAnswer = [] {
        return ScriptedResponse::eventStream(
            {sse({textChunk("{}"), finishChunk("stop"), "[DONE]"})});
    };
    const LLMError refused =
        LLMError::unsupported("plain/model does not offer structured outputs on OpenRouter.");

    // Before any listing nothing is known, so nothing is refused.
    server.enqueue(okAnswer());
    EXPECT_FALSE(run(provider, schemaRequest("plain/model")).error);
    server.enqueue(ScriptedResponse::json(200, listing));
    ASSERT_EQ(provider.listModels({}).size(), 2u);

    std::size_t sent = server.requests().size();
    EXPECT_EQ(run(provider, schemaRequest("plain/model")).error, refused);
    EXPECT_EQ(server.requests().size(), sent) << "nothing is sent";

    for (const char* model : {"format/model", "never/listed"}) {
        server.enqueue(okAnswer());
        EXPECT_FALSE(run(provider, schemaRequest(model)).error) << model;
    }
    server.enqueue(okAnswer());
    EXPECT_FALSE(run(provider, request("plain/model")).error) << "no schema, no check";

    // A failed listing keeps the catalogue.
    server.enqueue(ScriptedResponse::json(200, R"({"data": {}})"));
    EXPECT_EQ(tarq::test::thrown<LLMError>([&] { provider.listModels({}); }),
              LLMError::decoding("The model catalog was not in the expected format."));
    sent = server.requests().size();
    EXPECT_EQ(run(provider, schemaRequest("plain/model")).error, refused);
    EXPECT_EQ(server.requests().size(), sent);

    // An empty listing empties it.
    server.enqueue(ScriptedResponse::json(200, R"({"data": []})"));
    EXPECT_TRUE(provider.listModels({}).empty());
    server.enqueue(okAnswer());
    EXPECT_FALSE(run(provider, schemaRequest("plain/model")).error);
}

TEST(OpenRouterProviderRulesTest, MapsFailures) {
    const auto failure = [](std::int64_t status, JSONValue error,
                            std::optional<double> retry = std::nullopt) {
        return ProviderFailure{status, retry, JSONValue::object({{"error", std::move(error)}}), ""};
    };
    const auto message = [](std::string text) { return JSONValue::object({{"message", text}}); };
    const auto withMetadata = [](std::string text, JSONValue metadata) {
        return JSONValue::object({{"message", text}, {"metadata", std::move(metadata)}});
    };
    const std::string placeholder(Redactor::placeholder);
    expectMappings(
        &OpenRouterProvider::mapFailure, kKey,
        {
            {"403 with reasons",
             failure(403, withMetadata("Input rejected",
                                       JSONValue::object(
                                           {{"reasons", JSONValue::array({"violence", "hate"})},
                                            {"flagged_input", "x"}}))),
             std::nullopt,
             LLMError::invalidRequest(
                 "Blocked by moderation. Input rejected [flagged: violence, hate]")},
            {"403 with reasons of another type",
             failure(403, withMetadata("no", JSONValue::object({{"reasons", "text"}}))),
             std::nullopt, LLMError::invalidRequest("Blocked by moderation. no")},
            {"403 saying flagged", failure(403, message("Your input was FLAGGED")), std::nullopt,
             LLMError::invalidRequest("Blocked by moderation. Your input was FLAGGED")},
            {"403 otherwise", failure(403, message("Key disabled")), std::nullopt,
             LLMError::authentication("Key disabled")},
            {"402", failure(402, message("Insufficient credits")), std::nullopt,
             LLMError::invalidRequest(
                 "The OpenRouter account or key has insufficient credits. Insufficient credits")},
            {"401", failure(401, message("No auth credentials found")), std::nullopt,
             LLMError::authentication("No auth credentials found")},
            {"429 with the wait", failure(429, message("slow"), 2.5), std::nullopt,
             LLMError::rateLimited(2.5)},
            {"code 429 as text inside a 400",
             failure(400, JSONValue::object({{"code", "429"}, {"message", "Rate limit exceeded"}})),
             std::nullopt, LLMError::rateLimited()},
            {"error type rate_limit_exceeded",
             failure(400,
                     withMetadata("m", JSONValue::object({{"error_type", "rate_limit_exceeded"}}))),
             std::nullopt, LLMError::rateLimited()},
            {"529", failure(529, message("busy")), std::nullopt, LLMError::overloaded()},
            {"404 with a model", failure(404, message("No endpoints found")), "x/y",
             LLMError::modelNotFound("x/y \u2014 No endpoints found")},
            {"408", failure(408, message("slow upstream")), std::nullopt,
             LLMError::network("the provider timed out (HTTP 408)")},
            {"502 overloaded", failure(502, message("Upstream overloaded")), std::nullopt,
             LLMError::overloaded()},
            {"503", failure(503, message("down")), std::nullopt, LLMError::server(503, "down")},
            {"context", failure(400, message("This endpoint's maximum context length is 8192")),
             std::nullopt,
             LLMError::contextTooLong("This endpoint's maximum context length is 8192")},
            {"too many tokens", failure(400, message("Too many input tokens")), std::nullopt,
             LLMError::contextTooLong("Too many input tokens")},
            {"400 not a valid model", failure(400, message("foo is not a valid model ID")), "foo",
             LLMError::modelNotFound("foo \u2014 foo is not a valid model ID")},
            {"400 otherwise", failure(400, message("bad")), std::nullopt,
             LLMError::invalidRequest("bad")},
            {"provider and raw",
             failure(400,
                     withMetadata("M", JSONValue::object({{"provider_name", "P"}, {"raw", "R"}}))),
             std::nullopt, LLMError::invalidRequest("M [provider: P] R")},
            {"raw that is not text",
             failure(500, withMetadata(
                              "", JSONValue::object({{"raw", JSONValue::object({{"a/b", 1}})}}))),
             std::nullopt, LLMError::server(500, R"({"a/b":1})")},
            {"code from the error object", failure(200, JSONValue::object()), std::nullopt,
             LLMError::invalidRequest("HTTP 200")},
            {"neither message nor metadata", failure(500, JSONValue::object({{"code", 502}})),
             std::nullopt, LLMError::server(502, "HTTP 502")},
            {"JSON without error", ProviderFailure{500, std::nullopt, JSONValue::array(), "[]"},
             std::nullopt, LLMError::server(500, "HTTP 500")},
            {"not JSON, with text", ProviderFailure{502, std::nullopt, std::nullopt, "Bad gateway"},
             std::nullopt, LLMError::server(502, "Bad gateway")},
            {"the key is scrubbed", failure(401, message("key " + kKey + " is wrong")),
             std::nullopt, LLMError::authentication("key " + placeholder + " is wrong")},
            {"long details are cut", failure(400, message(std::string(700, 'y'))), std::nullopt,
             LLMError::invalidRequest(std::string(600, 'y') + "\u2026")},
        });
}

TEST_F(OpenRouterProviderTest, FailedAndBrokenStreams) {
    expectStreams(
        server, provider, request("z/model"),
        {
            {"402",
             errorAnswer(402,
                         JSONValue::object({{"code", 402}, {"message", "Insufficient credits"}})),
             {},
             LLMError::invalidRequest(
                 "The OpenRouter account or key has insufficient credits. Insufficient credits")},
            {"429 waits in milliseconds",
             errorAnswer(429, JSONValue::object({{"code", 429}, {"message", "slow"}}))
                 .header("retry-after-ms", "1500"),
             {},
             LLMError::rateLimited(1.5)},
            {"500",
             errorAnswer(500, JSONValue::object({{"message", "Internal Server Error"}})),
             {},
             LLMError::server(500, "Internal Server Error")},
            {"an upstream error mid-stream",
             ScriptedResponse::eventStream({sse({
                 textChunk("Bon"),
                 R"({"id":"gen-2","error":{"code":502,"message":"Upstream error","metadata":{"provider_name":"Anthropic","raw":"socket hang up"}},"choices":[{"index":0,"delta":{"content":""},"finish_reason":"error"}]})",
             })}),
             {E::TextDelta{"Bon"}},
             LLMError::server(502, "Upstream error [provider: Anthropic] socket hang up")},
            {"404 for the model",
             errorAnswer(404,
                         JSONValue::object({{"code", 404}, {"message", "No endpoints found"}})),
             {},
             LLMError::modelNotFound("z/model \u2014 No endpoints found")},
        });
}

TEST_F(OpenRouterProviderTest, TheRefererIsASetting) {
    const auto sentReferer = [&](std::string referer) {
        OpenRouterProvider adapter(kKey, server.url("/api/v1"), std::nullopt, std::move(referer));
        server.enqueue(ScriptedResponse::eventStream({kRecordedAnswer}));
        EXPECT_FALSE(run(adapter, request("m")).error);
        return server.requests().back().header("HTTP-Referer");
    };
    EXPECT_EQ(sentReferer("https://example.org/app"), "https://example.org/app");
    EXPECT_EQ(sentReferer(""), std::nullopt) << "an empty referer sends no header";

    const auto refused = tarq::test::thrown<LLMError>([] {
        OpenRouterProvider(kKey, std::string(OpenRouterProvider::defaultBaseURL), std::nullopt,
                           "https://example.org/\r\nX-Injected: 1");
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errorDescription(), "Not supported by this model or provider: the referer "
                                           "address holds a control character");
}

TEST(OpenRouterProviderSetupTest, DescriptionAndAddress) {
    const OpenRouterProvider provider(kKey);
    EXPECT_EQ(provider.description(),
              "OpenRouterProvider(openrouter.ai, key: \u00ABredacted\u00BB)");
    EXPECT_EQ(provider.id(), ProviderID::openrouter());
    EXPECT_FALSE(provider.routing());
    EXPECT_EQ(provider.referer(), "https://tarq.invalid/");
    const auto refused = tarq::test::thrown<LLMError>([] {
        OpenRouterProvider{kKey, "http://openrouter.example/api/v1"};
    });
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->is<LLMError::Unsupported>()) << refused->what();
}

} // namespace
} // namespace tarq::providers
