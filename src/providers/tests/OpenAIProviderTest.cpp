#include "providers/OpenAIProvider.h"

#include "providers/ModelRegistry.h"
#include "providers/tests/ChatCompletionsTestSupport.h"

#include "core/Redactor.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tarq::providers {
namespace {

using namespace std::chrono_literals;
using namespace test;
using tarq::test::LoopbackHTTPServer;
using tarq::test::RecordedRequest;
using tarq::test::ScriptedResponse;
using E = LLMStreamEvent;

const std::string kKey = "sk-openai-test-0123456789abcdef";

// A text answer as the vendor streams it, metadata and null members included.
const std::string kRecordedText =
    R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1731000000,"model":"gpt-4o-2024-08-06","system_fingerprint":"fp_1","choices":[{"index":0,"delta":{"role":"assistant","content":"","refusal":null},"logprobs":null,"finish_reason":null}],"usage":null})"
    "\n\n"
    R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1731000000,"model":"gpt-4o-2024-08-06","system_fingerprint":"fp_1","choices":[{"index":0,"delta":{"content":"Hello"},"logprobs":null,"finish_reason":null}],"usage":null})"
    "\n\n"
    R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1731000000,"model":"gpt-4o-2024-08-06","system_fingerprint":"fp_1","choices":[{"index":0,"delta":{"content":" there."},"logprobs":null,"finish_reason":null}],"usage":null})"
    "\n\n"
    R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1731000000,"model":"gpt-4o-2024-08-06","system_fingerprint":"fp_1","choices":[{"index":0,"delta":{},"logprobs":null,"finish_reason":"stop"}],"usage":null})"
    "\n\n"
    R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1731000000,"model":"gpt-4o-2024-08-06","system_fingerprint":"fp_1","choices":[],"usage":{"prompt_tokens":1200,"completion_tokens":40,"total_tokens":1240,"prompt_tokens_details":{"cached_tokens":200,"audio_tokens":0},"completion_tokens_details":{"reasoning_tokens":0,"audio_tokens":0},"cost":9.5}})"
    "\n\n"
    "data: [DONE]\n\n";

// Splits a body into parts so that events straddle the server's writes.
ScriptedResponse streamed(const std::string& body) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < body.size(); at += 97)
        parts.push_back(body.substr(at, 97));
    return ScriptedResponse::eventStream(std::move(parts));
}

ScriptedResponse errorAnswer(int status, std::string message, std::string code = "",
                             std::string param = "") {
    JSONValue error =
        JSONValue::object({{"message", std::move(message)}, {"type", "invalid_request_error"}});
    error.set("code", code.empty() ? JSONValue() : JSONValue(code));
    error.set("param", param.empty() ? JSONValue() : JSONValue(param));
    return ScriptedResponse::json(status, JSONValue::object({{"error", error}}).serialized());
}

LLMRequest request(std::string model, std::optional<double> temperature = std::nullopt) {
    return LLMRequest{.model = std::move(model),
                      .messages = {LLMMessage::user("Say hello.")},
                      .maxOutputTokens = 256,
                      .temperature = temperature};
}

std::optional<JSONValue> sentTemperature(const RecordedRequest& recorded) {
    const JSONValue body = JSONValue::parse(recorded.body);
    const JSONValue* temperature = body.find("temperature");
    return temperature ? std::optional(*temperature) : std::nullopt;
}

struct OpenAIProviderTest : ::testing::Test {
    LoopbackHTTPServer server;
    OpenAIProvider provider{kKey, server.url("/v1")};

    Drained run(const LLMRequest& asked, std::stop_token stop = {}) {
        const auto stream = provider.stream(asked, std::move(stop));
        return drain(*stream);
    }
};

TEST_F(OpenAIProviderTest, SendsTheRequestAndFoldsTheText) {
    OpenAIProvider configured(kKey, server.url("/v1"),
                              {.reasoningEffort = "low", .organization = "org-1", .project = ""});
    server.enqueue(streamed(kRecordedText));
    LLMRequest asked = request("gpt-4o", 0.2);
    asked.system = "You are terse.";
    asked.tools = {LLMToolSpec{"files__read", "Reads a file.",
                               JSONSchema(JSONValue::object({{"type", "object"}}))}};

    const LLMResponse response = configured.complete(asked, nullptr, {});
    EXPECT_EQ(response.text(), "Hello there.");
    EXPECT_EQ(response.stopReason, LLMStopReason::endTurn);
    EXPECT_EQ(response.usage,
              (TokenUsage{.inputTokens = 1000, .outputTokens = 40, .cacheReadTokens = 200}))
        << "the cost OpenAI sends is not read";

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1/chat/completions");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + kKey);
    EXPECT_EQ(sent.header("OpenAI-Organization"), "org-1");
    EXPECT_EQ(sent.header("OpenAI-Project"), "") << "an empty project is still sent";
    EXPECT_EQ(sent.header("Accept"), "text/event-stream");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("User-Agent"), "TARQ-OS-Automation/1.0");
    EXPECT_EQ(JSONValue::parse(sent.body), JSONValue::parse(R"({
        "model": "gpt-4o",
        "stream": true,
        "stream_options": {"include_usage": true},
        "max_completion_tokens": 256,
        "messages": [{"role": "system", "content": "You are terse."},
                     {"role": "user", "content": "Say hello."}],
        "tools": [{"type": "function", "function": {"name": "files__read",
                   "description": "Reads a file.", "parameters": {"type": "object"}}}],
        "tool_choice": "auto",
        "temperature": 0.2,
        "reasoning_effort": "low"
    })"));

    server.enqueue(streamed(kRecordedText));
    run(request("gpt-4o"));
    const RecordedRequest plain = server.requests().back();
    EXPECT_FALSE(plain.header("OpenAI-Organization"));
    EXPECT_FALSE(plain.header("OpenAI-Project"));
    EXPECT_FALSE(JSONValue::parse(plain.body).find("reasoning_effort"));
}

TEST_F(OpenAIProviderTest, StreamsToolCallsFromArgumentPieces) {
    server.enqueue(streamed(sse({
        toolChunk(0, "call_Q1", "files__read", ""),
        toolChunk(0, std::nullopt, std::nullopt, "{\"path\":"),
        toolChunk(1, "call_Q2", "shell__run", "{\"command\":\"ls\"}"),
        toolChunk(0, std::nullopt, std::nullopt, "\"/etc/hosts\"}"),
        finishChunk("tool_calls"),
        usageChunk(JSONValue::object({{"prompt_tokens", 50}, {"completion_tokens", 30}})),
        "[DONE]",
    })));
    std::vector<LLMStreamEvent> seen;
    const LLMResponse response = provider.complete(
        request("gpt-4o"), [&](const LLMStreamEvent& event) { seen.push_back(event); }, {});
    const std::vector<LLMStreamEvent> expected{
        E::ToolUseStarted{0, "call_Q1", "files__read"},
        E::ToolUseInputDelta{0, "{\"path\":"},
        E::ToolUseStarted{1, "call_Q2", "shell__run"},
        E::ToolUseInputDelta{1, "{\"command\":\"ls\"}"},
        E::ToolUseInputDelta{0, "\"/etc/hosts\"}"},
        E::ToolUse{{"call_Q1", "files__read", JSONValue::object({{"path", "/etc/hosts"}})}},
        E::ToolUse{{"call_Q2", "shell__run", JSONValue::object({{"command", "ls"}})}},
        E::Usage{TokenUsage{.inputTokens = 50, .outputTokens = 30}},
        E::Stop{LLMStopReason::toolUse},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(response.toolUses().size(), 2u);
    EXPECT_EQ(response.stopReason, LLMStopReason::toolUse);
}

TEST_F(OpenAIProviderTest, RefusalIsShownAndEndsAsRefusal) {
    server.enqueue(streamed(sse({
        deltaChunk(
            JSONValue::object({{"role", "assistant"}, {"content", nullptr}, {"refusal", ""}})),
        deltaChunk(JSONValue::object({{"refusal", "I can't help "}})),
        deltaChunk(JSONValue::object({{"refusal", "with that."}})),
        finishChunk("stop"),
        "[DONE]",
    })));
    const LLMResponse response = provider.complete(request("gpt-4o"), nullptr, {});
    EXPECT_EQ(response.text(), "I can't help with that.");
    EXPECT_EQ(response.stopReason, LLMStopReason::refusal);
}

TEST_F(OpenAIProviderTest, UsageIsChargedAtTheRegistryPrices) {
    server.enqueue(streamed(kRecordedText));
    const LLMResponse response = provider.complete(request("gpt-4o-2024-08-06"), nullptr, {});
    // 1,000 uncached input tokens at $2.50, 200 cache reads at a tenth of it
    // and 40 output tokens at $10 per million.
    const auto cost =
        response.usage.costUSD(ModelRegistry::info(ProviderID::openai(), "gpt-4o-2024-08-06"));
    ASSERT_TRUE(cost);
    EXPECT_DOUBLE_EQ(*cost, (1000 * 2.5 + 200 * 0.25 + 40 * 10) / 1e6);
}

TEST_F(OpenAIProviderTest, RetriesOnceWithoutARefusedTemperature) {
    server.enqueue(errorAnswer(400,
                               "Unsupported value: 'temperature' does not support 0.2 with "
                               "this model. Only the default (1) value is supported.",
                               "unsupported_value", "temperature"));
    server.enqueue(streamed(kRecordedText));
    ASSERT_TRUE(provider.acceptsTemperature("gpt-4o"));
    const Drained first = run(request("gpt-4o", 0.2));
    ASSERT_FALSE(first.error) << first.error->what();
    EXPECT_EQ(first.events.back(), E{E::Stop{LLMStopReason::endTurn}});
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(sentTemperature(requests[0]), JSONValue(0.2));
    EXPECT_EQ(sentTemperature(requests[1]), std::nullopt);
    EXPECT_FALSE(provider.acceptsTemperature("gpt-4o")) << "the model is remembered";
    EXPECT_TRUE(provider.acceptsTemperature("gpt-4o-mini")) << "only that model";

    server.enqueue(streamed(kRecordedText));
    EXPECT_FALSE(run(request("gpt-4o", 0.7)).error);
    requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(sentTemperature(requests[2]), std::nullopt) << "no temperature from the start";

    OpenAIProvider fresh(kKey, server.url("/v1"));
    EXPECT_TRUE(fresh.acceptsTemperature("gpt-4o")) << "a new instance starts afresh";
}

TEST_F(OpenAIProviderTest, OtherRefusalsAreNotRetried) {
    const struct {
        const char* label;
        std::string model;
        std::vector<ScriptedResponse> answers;
        std::size_t requests;
        LLMError error;
        bool remembered;
    } rows[] = {
        {"mentions temperature without saying it is unsupported",
         "gpt-4o",
         {errorAnswer(400, "temperature must be at most 2")},
         1,
         LLMError::invalidRequest("temperature must be at most 2"),
         false},
        {"no temperature was sent",
         "o3",
         {errorAnswer(400, "temperature is not supported")},
         1,
         LLMError::invalidRequest("temperature is not supported"),
         false},
        {"the parameter names temperature",
         "gpt-4.1",
         {errorAnswer(400, "Unsupported value", "", "temperature"),
          errorAnswer(400, "messages must not be empty")},
         2,
         LLMError::invalidRequest("messages must not be empty"),
         true},
        {"a rate limit is not a temperature refusal",
         "gpt-4o-mini",
         {errorAnswer(429, "temperature unsupported")},
         1,
         LLMError::rateLimited(),
         false},
    };
    for (const auto& row : rows) {
        const std::size_t before = server.requests().size();
        for (const auto& answer : row.answers)
            server.enqueue(answer);
        const Drained drained = run(request(row.model, 0.2));
        EXPECT_EQ(drained.error, row.error) << row.label;
        EXPECT_EQ(server.requests().size() - before, row.requests) << row.label;
        EXPECT_EQ(provider.acceptsTemperature(row.model), !row.remembered && row.model != "o3")
            << row.label;
    }
}

TEST(OpenAIProviderRulesTest, AcceptsTemperatureByModel) {
    const OpenAIProvider provider(kKey);
    const std::pair<const char*, bool> rows[] = {
        {"gpt-4o", true},           {"gpt-4o-2024-08-06", true},
        {"gpt-6-sol", true},        {"gpt-5", false},
        {"gpt-5.4-mini", false},    {"o3", false},
        {"gpt-5.9-preview", false}, {"GPT-5-turbo", false},
        {"o7-mini", false},         {"O1", false},
        {"omni-moderation", true},  {"gpt-3.5-turbo", true},
    };
    for (const auto& [model, accepts] : rows)
        EXPECT_EQ(provider.acceptsTemperature(model), accepts) << model;
}

TEST(OpenAIProviderRulesTest, RecognisesChatModels) {
    const std::pair<const char*, bool> rows[] = {
        {"gpt-4o", true},
        {"GPT-4O", true},
        {"chatgpt-4o-latest", true},
        {"o3", true},
        {"o4-mini", true},
        {"omni-moderation-latest", false},
        {"gpt-4o-search-preview", false},
        {"gpt-4o-mini-tts", false},
        {"gpt-5-pro", false},
        {"gpt-4o-realtime-preview", false},
        {"gpt-image-1", false},
        {"text-embedding-3-large", false},
        {"whisper-1", false},
        {"dall-e-3", false},
        {"gpt-3.5-turbo-instruct", false},
        {"codex-mini-latest", false},
        {"o3-deep-research", false},
        {"computer-use-preview", false},
        {"davinci-002", false},
        {"chatgpt-audio", false},
        {"ft:gpt-4o", false},
    };
    for (const auto& [id, chat] : rows)
        EXPECT_EQ(OpenAIProvider::isChatModel(id), chat) << id;

    EXPECT_TRUE(OpenAIProvider::isTemperatureRejection("Temperature is NOT SUPPORTED here"));
    EXPECT_TRUE(OpenAIProvider::isTemperatureRejection("only the default temperature"));
    EXPECT_FALSE(OpenAIProvider::isTemperatureRejection("top_p is unsupported"));
    EXPECT_FALSE(OpenAIProvider::isTemperatureRejection("temperature too high"));
}

TEST(OpenAIProviderRulesTest, MapsFailures) {
    const auto body = [](JSONValue error) {
        return std::optional(JSONValue::object({{"error", std::move(error)}}));
    };
    const auto failure = [](std::int64_t status, std::optional<JSONValue> json,
                            std::string text = "", std::optional<double> retry = std::nullopt) {
        return ProviderFailure{status, retry, std::move(json), std::move(text)};
    };
    const auto message = [](std::string text) { return JSONValue::object({{"message", text}}); };
    const std::string longText(700, 'x');
    expectMappings(
        &OpenAIProvider::mapFailure, kKey,
        {
            {"code invalid_api_key",
             failure(400, body(JSONValue::object(
                              {{"message", "bad key"}, {"code", "invalid_api_key"}}))),
             std::nullopt, LLMError::authentication("bad key")},
            {"401", failure(401, body(message("no"))), std::nullopt,
             LLMError::authentication("no")},
            {"model_not_found with a model",
             failure(400,
                     body(JSONValue::object({{"message", "gone"}, {"code", "model_not_found"}}))),
             "gpt-x", LLMError::modelNotFound("gpt-x \u2014 gone")},
            {"403", failure(403, body(message("region"))), std::nullopt,
             LLMError::authentication("region")},
            {"404 mentioning a model", failure(404, body(message("The Model is gone"))),
             std::nullopt, LLMError::modelNotFound("The Model is gone")},
            {"404 without model or word", failure(404, body(message("no route"))), std::nullopt,
             LLMError::invalidRequest("no route")},
            {"404 with a model", failure(404, body(message("no route"))), "gpt-4o",
             LLMError::modelNotFound("gpt-4o \u2014 no route")},
            {"402", failure(402, body(message("pay up"))), std::nullopt,
             LLMError::invalidRequest(
                 "The provider account has no remaining quota or credit. pay up")},
            {"insufficient_quota type",
             failure(429, body(JSONValue::object(
                              {{"message", "quota"}, {"type", "insufficient_quota"}}))),
             std::nullopt,
             LLMError::invalidRequest(
                 "The provider account has no remaining quota or credit. quota")},
            {"429 carries the wait", failure(429, body(message("slow")), "", 7.5), std::nullopt,
             LLMError::rateLimited(7.5)},
            {"rate_limit_exceeded code",
             failure(400,
                     body(JSONValue::object({{"message", "m"}, {"code", "rate_limit_exceeded"}}))),
             std::nullopt, LLMError::rateLimited()},
            {"529", failure(529, std::nullopt, "busy"), std::nullopt, LLMError::overloaded()},
            {"503 overloaded", failure(503, body(message("Engine Overloaded"))), std::nullopt,
             LLMError::overloaded()},
            {"503", failure(503, body(message("down"))), std::nullopt,
             LLMError::server(503, "down")},
            {"context_length_exceeded",
             failure(400, body(JSONValue::object(
                              {{"message", "m"}, {"code", "context_length_exceeded"}}))),
             std::nullopt, LLMError::contextTooLong("m")},
            {"context phrase",
             failure(400, body(message("This model's maximum context length is 8k"))), std::nullopt,
             LLMError::contextTooLong("This model's maximum context length is 8k")},
            {"408", failure(408, body(message("whatever"))), std::nullopt,
             LLMError::network("the provider timed out (HTTP 408)")},
            {"JSON without error", failure(500, JSONValue::object({{"detail", "x"}})), std::nullopt,
             LLMError::server(500, "HTTP 500")},
            {"not JSON, empty", failure(502, std::nullopt, ""), std::nullopt,
             LLMError::server(502, "HTTP 502")},
            {"not JSON, text", failure(400, std::nullopt, "<html>bad</html>"), std::nullopt,
             LLMError::invalidRequest("<html>bad</html>")},
            {"param appended",
             failure(400, body(JSONValue::object(
                              {{"message", "Unsupported value"}, {"param", "top_p"}}))),
             std::nullopt, LLMError::invalidRequest("Unsupported value (parameter: top_p)")},
            {"param already named",
             failure(400, body(JSONValue::object({{"message", "Bad TOP_P"}, {"param", "top_p"}}))),
             std::nullopt, LLMError::invalidRequest("Bad TOP_P")},
            {"the key is scrubbed",
             failure(401, body(message("Incorrect API key provided: " + kKey))), std::nullopt,
             LLMError::authentication("Incorrect API key provided: " +
                                      std::string(Redactor::placeholder))},
            {"long texts are cut", failure(400, body(message(longText))), std::nullopt,
             LLMError::invalidRequest(std::string(600, 'x') + "\u2026")},
        });
}

TEST_F(OpenAIProviderTest, FailedAndBrokenStreams) {
    const auto cut = [] {
        ScriptedResponse response = ScriptedResponse::eventStream({sse({textChunk("par")})});
        response.cutShort = true;
        return response;
    };
    expectStreams(
        server, provider, request("gpt-4o"),
        {
            {"429 with a wait",
             errorAnswer(429, "Rate limit reached").header("retry-after", "7"),
             {},
             LLMError::rateLimited(7)},
            {"500",
             errorAnswer(500, "The server had an error"),
             {},
             LLMError::server(500, "The server had an error")},
            {"401 names the key only as redacted",
             errorAnswer(401, "Incorrect API key provided: " + kKey + ".", "invalid_api_key"),
             {},
             LLMError::authentication(
                 "Incorrect API key provided: " + std::string(Redactor::placeholder) + ".")},
            {"404 for the model",
             errorAnswer(404, "not here"),
             {},
             LLMError::modelNotFound("gpt-4o \u2014 not here")},
            {"a malformed event",
             streamed(sse({textChunk("a"), "{oops"})),
             {E::TextDelta{"a"}},
             LLMError::decoding("A stream chunk was not valid JSON.")},
            {"an error inside the stream",
             streamed(sse({textChunk("a"), R"({"error":{"message":"overloaded","code":"503"}})"})),
             {E::TextDelta{"a"}},
             LLMError::overloaded()},
            {"a JSON error with a success status",
             ScriptedResponse::json(200, R"({"error":{"message":"quota","code":"402"}})"),
             {},
             LLMError::invalidRequest(
                 "The provider account has no remaining quota or credit. quota")},
            {"the answer ends early",
             streamed(sse({textChunk("a")})),
             {E::TextDelta{"a"}},
             LLMError::network("The response stream ended before the completion was finished.")},
        });

    server.enqueue(cut());
    const Drained broken = run(request("gpt-4o"));
    EXPECT_EQ(broken.events, std::vector<LLMStreamEvent>{E::TextDelta{"par"}});
    ASSERT_TRUE(broken.error);
    EXPECT_TRUE(broken.error->is<LLMError::Network>()) << broken.error->what();
}

TEST_F(OpenAIProviderTest, AStopEndsTheStreamAsCanceled) {
    // Waiting for the answer's head: the server stops the client as it receives the request.
    std::stop_source whileWaiting;
    server.setHandler([&](const RecordedRequest&) {
        whileWaiting.request_stop();
        ScriptedResponse response = streamed(kRecordedText);
        response.headDelay = 60s;
        return response;
    });
    EXPECT_EQ(run(request("gpt-4o"), whileWaiting.get_token()).error, LLMError::canceled());

    // Mid-body, with the rest of the answer far away.
    server.setHandler(nullptr);
    server.enqueue(
        ScriptedResponse::eventStream({sse({textChunk("a")}), sse({finishChunk("stop")})}, 60s));
    std::stop_source midway;
    const auto stream = provider.stream(request("gpt-4o"), midway.get_token());
    ASSERT_EQ(stream->next(), E{E::TextDelta{"a"}});
    std::jthread stopper([&] { midway.request_stop(); });
    const auto error = tarq::test::thrown<LLMError>([&] { stream->next(); });
    EXPECT_EQ(error, LLMError::canceled());
    EXPECT_EQ(tarq::test::thrown<LLMError>([&] { stream->next(); }), LLMError::canceled())
        << "the stream stays failed";
    EXPECT_TRUE(server.waitForHangups(2, 30s)) << "both exchanges were aborted";

    // Stopped before the first pull: nothing is sent.
    std::stop_source early;
    early.request_stop();
    const std::size_t sent = server.requests().size();
    EXPECT_EQ(run(request("gpt-4o"), early.get_token()).error, LLMError::canceled());
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(OpenAIProviderTest, ListsChatModelsCompletedFromTheRegistry) {
    server.enqueue(ScriptedResponse::json(200, R"({"object": "list", "data": [
        {"id": "gpt-4o-2024-08-06", "object": "model", "owned_by": "system"},
        {"id": "text-embedding-3-small", "object": "model"},
        {"id": "o3", "object": "model"},
        {"object": "model"},
        {"id": 7},
        {"id": "GPT-Future", "object": "model"},
        {"id": "gpt-4o-mini-tts"},
        {"id": "chatgpt-4o-latest"}
    ]})"));
    const auto models = provider.listModels({});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1/models");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kKey);
    EXPECT_NE(requests[0].header("Accept"), "text/event-stream") << "the client's default";
    EXPECT_FALSE(requests[0].header("Content-Type"));

    std::vector<std::string> ids;
    for (const auto& model : models) {
        ids.push_back(model.id);
        EXPECT_EQ(model.source, "api") << model.id;
        EXPECT_EQ(model.provider, ProviderID::openai()) << model.id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"GPT-Future", "chatgpt-4o-latest", "gpt-4o-2024-08-06",
                                             "o3"}));
    ModelInfo dated = *ModelRegistry::info(ProviderID::openai(), "gpt-4o-2024-08-06");
    dated.source = "api";
    EXPECT_EQ(models[2], dated) << "a dated id takes its base row";
    EXPECT_EQ(models[0], ModelInfo::make("GPT-Future", ProviderID::openai(), std::nullopt, true,
                                         false, false, "api"));
}

TEST_F(OpenAIProviderTest, ModelListFailures) {
    const LLMError format = LLMError::decoding("The model list was not in the expected format.");
    const struct {
        const char* label;
        ScriptedResponse answer;
        std::optional<LLMError> error;
    } rows[] = {
        {"empty list", ScriptedResponse::json(200, R"({"data": []})"), std::nullopt},
        {"data is an object", ScriptedResponse::json(200, R"({"data": {}})"), format},
        {"not JSON", ScriptedResponse::text(200, "<html></html>"), format},
        {"401", errorAnswer(401, "bad key"), LLMError::authentication("bad key")},
        {"404 without a model", errorAnswer(404, "no route"), LLMError::invalidRequest("no route")},
    };
    for (const auto& row : rows) {
        server.enqueue(row.answer);
        const auto error = tarq::test::thrown<LLMError>(
            [&] { EXPECT_TRUE(provider.listModels({}).empty()) << row.label; });
        EXPECT_EQ(error, row.error) << row.label;
    }
}

TEST(OpenAIProviderSetupTest, BaseAddressMustBeSecure) {
    EXPECT_NO_THROW(OpenAIProvider{kKey});
    EXPECT_NO_THROW((OpenAIProvider{kKey, "http://localhost:8080/v1"}));
    EXPECT_NO_THROW((OpenAIProvider{kKey, "http://[::1]:8080/v1"}));
    const auto refused = tarq::test::thrown<LLMError>([] {
        OpenAIProvider{kKey, "http://api.example.com/v1"};
    });
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->is<LLMError::Unsupported>()) << refused->what();

    const OpenAIProvider provider(kKey);
    EXPECT_EQ(provider.description(), "OpenAIProvider(api.openai.com, key: \u00ABredacted\u00BB)");
    EXPECT_EQ(provider.id(), ProviderID::openai());
    EXPECT_EQ(Redactor::shared().redact("key " + kKey), "key \u00ABredacted\u00BB")
        << "the key is registered with the redactor";
}

} // namespace
} // namespace tarq::providers
