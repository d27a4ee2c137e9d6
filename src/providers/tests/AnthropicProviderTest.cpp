#include "providers/AnthropicProvider.h"

#include "providers/ModelRegistry.h"
#include "providers/RetryingProvider.h"

#include "tests/support/Eventually.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/Printers.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tarq::providers {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHTTPServer;
using test::RecordedRequest;
using test::ScriptedResponse;
using Event = LLMStreamEvent;

const std::string kKey = "sk-ant-test-0123456789abcdef";
constexpr const char* kModel = "claude-opus-4-8";

std::string sse(std::string_view type, std::string_view data) {
    return fmt::format("event: {}\ndata: {}\n\n", type, data);
}

std::string messageStart(int inputTokens) {
    return sse(
        "message_start",
        fmt::format(
            R"({{"type":"message_start","message":{{"id":"msg_1","role":"assistant","content":[],"usage":{{"input_tokens":{},"output_tokens":1}}}}}})",
            inputTokens));
}
std::string blockStart(int index, std::string_view block) {
    return sse("content_block_start",
               fmt::format(R"({{"type":"content_block_start","index":{},"content_block":{}}})",
                           index, block));
}
std::string blockDelta(int index, std::string_view delta) {
    return sse(
        "content_block_delta",
        fmt::format(R"({{"type":"content_block_delta","index":{},"delta":{}}})", index, delta));
}
std::string textDelta(int index, std::string_view text) {
    return blockDelta(
        index, fmt::format(R"({{"type":"text_delta","text":{}}})", JSONValue(text).serialized()));
}
std::string blockStop(int index) {
    return sse("content_block_stop",
               fmt::format(R"({{"type":"content_block_stop","index":{}}})", index));
}
std::string messageDelta(std::string_view stopReason, int outputTokens) {
    return sse(
        "message_delta",
        fmt::format(
            R"({{"type":"message_delta","delta":{{"stop_reason":"{}"}},"usage":{{"output_tokens":{}}}}})",
            stopReason, outputTokens));
}
const std::string kPing = sse("ping", R"({"type":"ping"})");
const std::string kMessageStop = sse("message_stop", R"({"type":"message_stop"})");

// A recorded-style text answer, in parts cut at awkward places.
std::vector<std::string> textAnswer(std::string_view text) {
    const std::string whole = messageStart(25) + kPing +
                              blockStart(0, R"({"type":"text","text":""})") +
                              textDelta(0, text.substr(0, 1)) + textDelta(0, text.substr(1)) +
                              blockStop(0) + messageDelta("end_turn", 12) + kMessageStop;
    return {whole.substr(0, 7), whole.substr(7, 150), whole.substr(157)};
}

// Text, then a signed thinking block, then a tool call.
std::string toolAnswer(std::string_view toolID, bool withThinking) {
    std::string answer =
        messageStart(1000) + blockStart(0, R"({"type":"text","text":"Checking."})") + blockStop(0);
    if (withThinking)
        answer += blockStart(1, R"({"type":"thinking","thinking":""})") +
                  blockDelta(1, R"({"type":"thinking_delta","thinking":"Need the weather."})") +
                  blockDelta(1, R"({"type":"signature_delta","signature":"EqQBsig"})") +
                  blockStop(1);
    answer +=
        blockStart(
            2, fmt::format(R"({{"type":"tool_use","id":"{}","name":"weather__get","input":{{}}}})",
                           toolID)) +
        blockDelta(2, R"({"type":"input_json_delta","partial_json":"{\"city\": "})") +
        blockDelta(2, R"({"type":"input_json_delta","partial_json":"\"Oslo\"}"})") + blockStop(2) +
        messageDelta("tool_use", 500) + kMessageStop;
    return answer;
}

std::string errorBody(std::string_view type, std::string_view message) {
    return fmt::format(R"({{"type":"error","error":{{"type":"{}","message":"{}"}}}})", type,
                       message);
}

LLMRequest weatherRequest() {
    return {
        .model = kModel,
        .system = "You are terse.",
        .messages = {LLMMessage::user("Weather in Oslo?")},
        .tools =
            {{"weather__get", "Current weather",
              JSONSchema(JSONValue::parse(
                  R"({"type":"object","properties":{"city":{"type":"string"}},"required":["city"]})"))}},
        .maxOutputTokens = 1024,
        .temperature = 0.2,
    };
}

std::vector<Event> drain(LLMEventStream& stream) {
    std::vector<Event> events;
    while (auto event = stream.next())
        events.push_back(std::move(*event));
    return events;
}

class AnthropicProviderTest : public ::testing::Test {
protected:
    LoopbackHTTPServer server;
    AnthropicProvider provider{kKey, server.url("/")};

    RecordedRequest onlyRequest() {
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RecordedRequest{} : requests.front();
    }
};

TEST_F(AnthropicProviderTest, SendsTheMessagesCallAndStreamsText) {
    server.enqueue(ScriptedResponse::eventStream(textAnswer("Hello there.")));
    const LLMResponse response = provider.complete(weatherRequest(), nullptr, {});
    EXPECT_EQ(response.text(), "Hello there.");
    EXPECT_EQ(response.stopReason, LLMStopReason::endTurn);
    EXPECT_EQ(response.usage, (TokenUsage{.inputTokens = 25, .outputTokens = 12}));

    const RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), kKey);
    EXPECT_EQ(request.header("anthropic-version"), "2026-10-21");
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "TARQ-OS-Automation/1.0");
    EXPECT_EQ(JSONValue::parse(request.body), JSONValue::parse(R"({
        "model": "claude-opus-4-8",
        "max_tokens": 1024,
        "stream": true,
        "system": "You are terse.",
        "tools": [{"name":"weather__get","description":"Current weather","eager_input_streaming":true,
                   "input_schema":{"type":"object","properties":{"city":{"type":"string"}},"required":["city"]}}],
        "tool_choice": {"type":"auto"},
        "messages": [{"role":"user","content":[{"type":"text","text":"Weather in Oslo?"}]}]
    })"));
    EXPECT_EQ(request.body, JSONValue::parse(request.body).serialized()) << "compact, sorted keys";
}

TEST_F(AnthropicProviderTest, EndpointsSitUnderTheBaseAddressPath) {
    AnthropicProvider proxied(kKey, server.url("/proxy/anthropic"));
    server.enqueue(ScriptedResponse::eventStream(textAnswer("ok")));
    server.enqueue(ScriptedResponse::json(200, R"({"data":[],"has_more":false})"));
    drain(*proxied.stream({.model = kModel}, {}));
    proxied.listModels({});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/proxy/anthropic/v1/messages");
    EXPECT_EQ(requests[1].target, "/proxy/anthropic/v1/models?limit=1000");
}

TEST_F(AnthropicProviderTest, StreamsToolCallsWithUsageAndCost) {
    server.enqueue(ScriptedResponse::eventStream({toolAnswer("toolu_01", false)}));
    std::vector<Event> seen;
    const LLMResponse response =
        provider.complete(weatherRequest(), [&](const Event& event) { seen.push_back(event); }, {});
    EXPECT_EQ(response.content, (std::vector<LLMContent>{
                                    LLMContent::Text{"Checking."},
                                    LLMContent::ToolUse{{"toolu_01", "weather__get",
                                                         JSONValue::object({{"city", "Oslo"}})}}}));
    EXPECT_EQ(response.stopReason, LLMStopReason::toolUse);
    EXPECT_TRUE(
        std::ranges::count(seen, Event(Event::ToolUseStarted{0, "toolu_01", "weather__get"})));
    EXPECT_TRUE(std::ranges::count(seen, Event(Event::ToolUseInputDelta{0, R"({"city": )"})));
    EXPECT_EQ(response.usage, (TokenUsage{.inputTokens = 1000, .outputTokens = 500}));
    // At this model's prices of $5 and $25 per million tokens.
    const auto cost = response.usage.costUSD(ModelRegistry::info(ProviderID::anthropic(), kModel));
    ASSERT_TRUE(cost);
    EXPECT_DOUBLE_EQ(*cost, 0.0175);
    EXPECT_EQ(provider.thinkingStore().size(), 0u) << "no thinking came, nothing is stored";
}

TEST_F(AnthropicProviderTest, ARefusalReleasesNoToolCall) {
    const std::string refusal =
        messageStart(10) + blockStart(0, R"({"type":"text","text":"I can't help with that."})") +
        blockStop(0) +
        blockStart(
            1, R"({"type":"tool_use","id":"toolu_x","name":"shell__run","input":{"cmd":"rm"}})") +
        blockStop(1) + messageDelta("refusal", 9) + kMessageStop;
    server.enqueue(ScriptedResponse::eventStream({refusal}));
    const LLMResponse response = provider.complete(weatherRequest(), nullptr, {});
    EXPECT_EQ(response.stopReason, LLMStopReason::refusal);
    EXPECT_EQ(response.text(), "I can't help with that.");
    EXPECT_TRUE(response.toolUses().empty());
}

TEST_F(AnthropicProviderTest, ThinkingBeforeAToolCallReturnsWithTheNextTurn) {
    server.enqueue(ScriptedResponse::eventStream({toolAnswer("toolu_think", true)}));
    LLMRequest request = weatherRequest();
    const LLMResponse first = provider.complete(request, nullptr, {});
    EXPECT_EQ(first.reasoningSummary, "Need the weather.");
    EXPECT_EQ(provider.thinkingStore().size(), 1u);

    request.messages.push_back({LLMRole::assistant, first.content});
    request.messages.push_back(
        {LLMRole::user, {LLMContent::ToolResult{"toolu_think", "12 °C, rain", false}}});
    server.enqueue(ScriptedResponse::eventStream(textAnswer("Rainy, 12 °C.")));
    EXPECT_EQ(provider.complete(request, nullptr, {}).text(), "Rainy, 12 °C.");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(*JSONValue::parse(requests[1].body).find("messages")->at(1),
              JSONValue::parse(R"({"role":"assistant","content":[
                  {"type":"text","text":"Checking."},
                  {"type":"thinking","thinking":"Need the weather.","signature":"EqQBsig"},
                  {"type":"tool_use","id":"toolu_think","name":"weather__get","input":{"city":"Oslo"}}]})"));
}

TEST_F(AnthropicProviderTest, RefusedThinkingIsForgottenAndTheCallSentOnceMoreWithout) {
    provider.thinkingStore().remember(
        {{"toolu_old",
          {{JSONValue::object({{"type", "thinking"}, {"thinking", "t"}, {"signature", "stale"}}),
            0}}},
         {"toolu_other",
          {{JSONValue::object({{"type", "redacted_thinking"}, {"data", "d"}}), 0}}}});
    LLMRequest request = weatherRequest();
    request.messages.push_back(
        {LLMRole::assistant,
         {LLMContent::ToolUse{{"toolu_old", "weather__get", JSONValue::object()}}}});
    request.messages.push_back({LLMRole::user, {LLMContent::ToolResult{"toolu_old", "sunny"}}});

    server.enqueue(ScriptedResponse::json(
        400, errorBody("invalid_request_error",
                       "messages.1.content.0: Invalid `signature` in `thinking` block")));
    server.enqueue(ScriptedResponse::eventStream(textAnswer("Sunny.")));
    EXPECT_EQ(provider.complete(request, nullptr, {}).text(), "Sunny.");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("stale"), std::string::npos);
    EXPECT_EQ(requests[1].body.find("thinking"), std::string::npos);
    EXPECT_TRUE(provider.thinkingStore().stored("toolu_old").empty());
    EXPECT_FALSE(provider.thinkingStore().stored("toolu_other").empty())
        << "only the request's tool uses are forgotten";

    // Refused again, or refused when nothing was sent back: the error ends the stream.
    provider.thinkingStore().remember(
        {{"toolu_old", {{JSONValue::object({{"type", "redacted_thinking"}, {"data", "x"}}), 0}}}});
    const std::string refusal = errorBody("invalid_request_error", "thinking blocks are invalid");
    server.enqueue(ScriptedResponse::json(400, refusal));
    server.enqueue(ScriptedResponse::json(400, refusal));
    server.enqueue(ScriptedResponse::json(400, refusal));
    const LLMError expected = LLMError::invalidRequest("thinking blocks are invalid");
    EXPECT_EQ(test::thrown<LLMError>([&] { drain(*provider.stream(request, {})); }), expected);
    EXPECT_EQ(server.requests().size(), 4u) << "never a third attempt";
    EXPECT_EQ(test::thrown<LLMError>([&] { drain(*provider.stream(request, {})); }), expected);
    EXPECT_EQ(server.requests().size(), 5u) << "no retry when no thinking was sent back";
}

TEST_F(AnthropicProviderTest, FailedAnswersMapToErrors) {
    const struct {
        const char* label;
        ScriptedResponse response;
        LLMError expected;
    } rows[] = {
        {"401",
         ScriptedResponse::json(401,
                                errorBody("authentication_error", "invalid x-api-key " + kKey)),
         LLMError::authentication("invalid x-api-key \u00abredacted\u00bb")},
        {"500", ScriptedResponse::json(500, errorBody("api_error", "Internal server error")),
         LLMError::server(500, "Internal server error")},
        {"404", ScriptedResponse::json(404, errorBody("not_found_error", "model: nope")),
         LLMError::modelNotFound("claude-opus-4-8 \u2014 model: nope")},
        {"429",
         ScriptedResponse::json(429, errorBody("rate_limit_error", "slow down"))
             .header("retry-after", "17"),
         LLMError::rateLimited(17)},
        {"not HTTP", ScriptedResponse{.raw = "SSH-2.0-OpenSSH\r\n"},
         LLMError::network("The server did not answer with HTTP.")},
    };
    for (const auto& row : rows) {
        server.enqueue(row.response);
        const auto stream = provider.stream(weatherRequest(), {});
        EXPECT_EQ(test::thrown<LLMError>([&] { drain(*stream); }), row.expected) << row.label;
    }
}

TEST_F(AnthropicProviderTest, BrokenStreamsFailAfterWhatTheyDelivered) {
    const std::string opening =
        messageStart(5) + blockStart(0, R"({"type":"text","text":""})") + textDelta(0, "Partial");
    ScriptedResponse cut = ScriptedResponse::eventStream({opening});
    cut.cutShort = true;
    const struct {
        const char* label;
        ScriptedResponse response;
        LLMError expected;
    } rows[] = {
        {"ended before message_stop", ScriptedResponse::eventStream({opening + blockStop(0)}),
         LLMError::network("The response stream ended before the message was complete.")},
        {"connection cut", cut, LLMError::network("the connection was lost (URLError -1005)")},
        {"malformed event",
         ScriptedResponse::eventStream(
             {opening + "event: content_block_delta\ndata: {\"index\":0,\n\n"}),
         LLMError::decoding("A stream event was not valid JSON (content_block_delta).")},
        {"error event",
         ScriptedResponse::eventStream(
             {opening + sse("error", errorBody("overloaded_error", "Overloaded"))}),
         LLMError::overloaded()},
    };
    for (const auto& row : rows) {
        server.enqueue(row.response);
        const auto stream = provider.stream(weatherRequest(), {});
        EXPECT_EQ(stream->next(), Event(Event::Usage{{.inputTokens = 5, .outputTokens = 1}}))
            << row.label;
        EXPECT_EQ(stream->next(), Event(Event::TextDelta{"Partial"})) << row.label;
        EXPECT_EQ(test::thrown<LLMError>([&] { stream->next(); }), row.expected) << row.label;
        EXPECT_EQ(test::thrown<LLMError>([&] { stream->next(); }), row.expected)
            << row.label << ": the failure stays";
    }
}

TEST_F(AnthropicProviderTest, AStopEndsTheStreamPromptly) {
    server.enqueue(ScriptedResponse::eventStream({messageStart(1), kMessageStop}, 60s));
    std::stop_source stop;
    const auto stream = provider.stream(weatherRequest(), stop.get_token());
    ASSERT_TRUE(stream->next());
    std::jthread stopper([&] {
        ASSERT_TRUE(server.waitForRequests(1, 30s));
        stop.request_stop();
    });
    EXPECT_EQ(test::thrown<LLMError>([&] { stream->next(); }), LLMError::canceled());
    EXPECT_TRUE(server.waitForHangups(1, 30s)) << "the transfer is aborted";
}

TEST_F(AnthropicProviderTest, RetryingProviderRetriesRateLimitsEndToEnd) {
    server.enqueue(ScriptedResponse::json(429, errorBody("rate_limit_error", "slow"))
                       .header("retry-after-ms", "20"));
    server.enqueue(ScriptedResponse::json(529, errorBody("overloaded_error", "busy")));
    server.enqueue(ScriptedResponse::eventStream(textAnswer("Finally.")));
    std::vector<LLMError> retried;
    RetryingProvider retrying(
        std::make_shared<AnthropicProvider>(kKey, server.url("/")),
        RetryPolicy::make(4, 0.01, 2, 0.05, 0.25, 5),
        [&](std::int64_t, const LLMError& error, double) { retried.push_back(error); });
    EXPECT_EQ(retrying.complete(weatherRequest(), nullptr, {}).text(), "Finally.");
    EXPECT_EQ(retried, (std::vector{LLMError::rateLimited(0.02), LLMError::overloaded()}));
    EXPECT_EQ(server.requests().size(), 3u);
}

// A vendor whose catalogue spans pages of two models each.
ScriptedResponse modelsPage(const RecordedRequest& request, int pages) {
    // The previous page's last id is "model <page>", sent as "model%20<page>".
    const auto after = request.target.rfind("%20");
    const int page = after == std::string::npos ? 0 : std::stoi(request.target.substr(after + 3));
    JSONValue::Array data;
    for (int slot = 0; slot < 2; ++slot)
        data.push_back(JSONValue::object(
            {{"id", fmt::format("claude-page-{}-{}", page, slot)}, {"type", "model"}}));
    return ScriptedResponse::json(
        200, JSONValue::object({{"data", data},
                                {"has_more", page + 1 < pages},
                                {"last_id", fmt::format("model {}", page + 1)}})
                 .serialized());
}

TEST_F(AnthropicProviderTest, ListsModelsPageByPage) {
    server.setHandler([](const RecordedRequest& request) { return modelsPage(request, 3); });
    const std::vector<ModelInfo> models = provider.listModels({});
    EXPECT_EQ(models.size(), 6u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/v1/models?limit=1000");
    EXPECT_EQ(requests[1].target, "/v1/models?limit=1000&after_id=model%201");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("x-api-key"), kKey);
    EXPECT_EQ(requests[0].header("anthropic-version"), "2026-10-21");
    EXPECT_EQ(requests[0].header("User-Agent"), "TARQ-OS-Automation/1.0");

    // A vendor that always says there is more is asked twenty times.
    LoopbackHTTPServer endless;
    endless.setHandler([](const RecordedRequest& request) { return modelsPage(request, 1000); });
    EXPECT_EQ(AnthropicProvider(kKey, endless.url("/")).listModels({}).size(), 40u);
    EXPECT_EQ(endless.requests().size(), AnthropicProvider::kMaxModelPages);
}

TEST_F(AnthropicProviderTest, ListedModelsAreCompletedFromTheTable) {
    server.enqueue(ScriptedResponse::json(200, R"({"data":[
        {"id":"claude-haiku-4-5-20251001","display_name":"Claude Haiku 4.5","max_input_tokens":150000,
         "capabilities":{"image_input":{"supported":false}}},
        {"id":"claude-opus-4-8"},
        {"display_name":"no id"},
        {"id":"claude-new","max_tokens":4096.0,"capabilities":{"structured_outputs":{"supported":true}}}
    ],"has_more":true})"));
    const std::vector<ModelInfo> models = provider.listModels({});
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0], (ModelInfo{.id = "claude-haiku-4-5-20251001",
                                    .provider = ProviderID::anthropic(),
                                    .displayName = "Claude Haiku 4.5",
                                    .contextWindow = 150000,
                                    .maxOutputTokens = 64000,
                                    .supportsTools = true,
                                    .supportsVision = false,
                                    .supportsStructuredOutput = true,
                                    .inputPricePerMTok = 1,
                                    .outputPricePerMTok = 5,
                                    .source = "api"}));
    EXPECT_EQ(models[1].displayName, "Claude Opus 4.8");
    EXPECT_TRUE(models[1].supportsVision);
    EXPECT_EQ(models[2], (ModelInfo{.id = "claude-new",
                                    .provider = ProviderID::anthropic(),
                                    .displayName = "claude-new",
                                    .maxOutputTokens = 4096,
                                    .supportsTools = true,
                                    .supportsStructuredOutput = true,
                                    .source = "api"}));
    EXPECT_EQ(server.requests().size(), 1u) << "has_more without last_id ends the listing";
}

TEST_F(AnthropicProviderTest, FailedListingsMapToErrors) {
    const struct {
        const char* label;
        ScriptedResponse response;
        LLMError expected;
    } rows[] = {
        {"data is an object", ScriptedResponse::json(200, R"({"data":{}})"),
         LLMError::decoding("The model list was not in the expected format.")},
        {"not JSON", ScriptedResponse::text(200, "<html>"),
         LLMError::decoding("The model list was not in the expected format.")},
        {"not HTTP", ScriptedResponse{.raw = "hello\r\n"},
         LLMError::network("The server did not answer with HTTP.")},
        {"404 not about a model",
         ScriptedResponse::json(404, errorBody("not_found_error", "Not found")),
         LLMError::invalidRequest("Not found")},
        {"401", ScriptedResponse::json(401, errorBody("authentication_error", "bad key")),
         LLMError::authentication("bad key")},
    };
    for (const auto& row : rows) {
        server.enqueue(row.response);
        EXPECT_EQ(test::thrown<LLMError>([&] { provider.listModels({}); }), row.expected)
            << row.label;
    }
}

TEST(AnthropicProviderAddressTest, BaseAddressMustBeSecureUnlessLoopback) {
    EXPECT_EQ(AnthropicProvider::defaultBaseURL(), "https://api.anthropic.com");
    EXPECT_NO_THROW(AnthropicProvider{kKey});
    EXPECT_NO_THROW((AnthropicProvider{kKey, "http://localhost:8080/"}));
    const auto refused =
        test::thrown<LLMError>([] { AnthropicProvider(kKey, "http://api.example.com"); });
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->is<LLMError::Unsupported>());
}

} // namespace
} // namespace tarq::providers
