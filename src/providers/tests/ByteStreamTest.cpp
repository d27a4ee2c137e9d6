#include "providers/ByteStream.h"

#include "core/JSONValue.h"
#include "core/LLMError.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace tarq::providers {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHTTPServer;
using test::ScriptedResponse;

// Everything that is left of the body.
std::string readAll(ByteStream& stream, std::stop_token stop = {}) {
    std::string body;
    while (const auto chunk = stream.next(stop))
        body += *chunk;
    return body;
}

HTTPRequest requestTo(const LoopbackHTTPServer& server, std::chrono::milliseconds idle = 10s) {
    HTTPRequest request = HTTPRequest::get(server.url("/stream"));
    request.idleTimeout = idle;
    return request;
}

TEST(ByteStreamTest, DeliversHeadThenBodyInEveryFraming) {
    using Framing = ScriptedResponse::Framing;
    for (const auto framing : {Framing::contentLength, Framing::chunked, Framing::untilClose}) {
        LoopbackHTTPServer server;
        ScriptedResponse response;
        response.framing = framing;
        response.header("X-Trace", "abc")
            .part("first ")
            .part("second", 20ms)
            .part("", 5ms)
            .part(" third");
        server.enqueue(response);
        ByteStream stream = ByteStream::start(requestTo(server), {});
        EXPECT_EQ(stream.head().status, 200);
        EXPECT_EQ(stream.head().headers.value("x-trace"), "abc");
        EXPECT_EQ(readAll(stream), "first second third") << int(framing);
        EXPECT_EQ(stream.next({}), std::nullopt) << "the end stays the end";
    }
}

TEST(ByteStreamTest, ABodyThatKeepsFlowingIsNotCutByTheIdleLimit) {
    LoopbackHTTPServer server;
    ScriptedResponse response = ScriptedResponse::eventStream({});
    std::string expected;
    for (int i = 0; i < 12; ++i) { // 12 × 50 ms: twice the idle limit in all
        const std::string part = "data: " + std::to_string(i) + "\n\n";
        response.part(part, 50ms);
        expected += part;
    }
    server.enqueue(response);
    ByteStream stream = ByteStream::start(requestTo(server, 300ms), {});
    EXPECT_EQ(readAll(stream), expected);
}

TEST(ByteStreamTest, IdleLimitEndsAStalledExchange) {
    const std::string timedOut = "Network error: the request timed out (URLError -1001)";
    {
        LoopbackHTTPServer server; // the head never comes
        ScriptedResponse response = ScriptedResponse::text(200, "late");
        response.headDelay = 60s;
        server.enqueue(response);
        const auto error =
            test::thrown<LLMError>([&] { ByteStream::start(requestTo(server, 200ms), {}); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->what(), timedOut);
    }
    {
        LoopbackHTTPServer server; // the body stalls after its first part
        server.enqueue(ScriptedResponse::eventStream({"data: 1\n\n", "data: 2\n\n"}, 60s));
        ByteStream stream = ByteStream::start(requestTo(server, 200ms), {});
        EXPECT_EQ(stream.next({}), "data: 1\n\n");
        const auto error = test::thrown<LLMError>([&] { stream.next({}); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->what(), timedOut);
        const auto again = test::thrown<LLMError>([&] { stream.next({}); });
        EXPECT_EQ(again, error) << "a failed stream stays failed";
    }
}

TEST(ByteStreamTest, AStopAbortsTheExchangeWhileItWaits) {
    const struct {
        const char* label;
        bool stallHead; // else the body stalls after its first part
    } rows[] = {{"waiting for the head", true}, {"waiting for the body", false}};
    for (const auto& row : rows) {
        LoopbackHTTPServer server;
        ScriptedResponse response =
            ScriptedResponse::eventStream({"data: 1\n\n", "data: 2\n\n"}, 60s);
        if (row.stallHead)
            response.headDelay = 60s;
        server.enqueue(response);
        std::stop_source source;
        // The stop arrives while the call below waits (or, at worst, just before it).
        std::jthread stopper([&] {
            server.waitForRequests(1, 10s);
            std::this_thread::sleep_for(100ms);
            source.request_stop();
        });
        const auto error = test::thrown<LLMError>([&] {
            ByteStream stream = ByteStream::start(requestTo(server, 60s), source.get_token());
            EXPECT_EQ(stream.next(source.get_token()), "data: 1\n\n");
            stream.next(source.get_token());
        });
        ASSERT_TRUE(error) << row.label;
        EXPECT_EQ(*error, LLMError::canceled()) << row.label;
        EXPECT_TRUE(server.waitForHangups(1, 10s))
            << row.label << ": the connection was not closed";
    }
}

TEST(ByteStreamTest, ATokenStoppedBeforehandSendsNothing) {
    LoopbackHTTPServer server;
    std::stop_source source;
    source.request_stop();
    const auto error =
        test::thrown<LLMError>([&] { ByteStream::start(requestTo(server), source.get_token()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, LLMError::canceled());
    EXPECT_TRUE(server.requests().empty());
}

TEST(ByteStreamTest, BrokenConnectionsBecomeNetworkErrors) {
    using Framing = ScriptedResponse::Framing;
    for (const auto framing : {Framing::contentLength, Framing::chunked}) {
        LoopbackHTTPServer server;
        ScriptedResponse response;
        response.framing = framing;
        response.cutShort = true;
        response.part("partial");
        server.enqueue(response);
        ByteStream stream = ByteStream::start(requestTo(server), {});
        std::string body;
        const auto error = test::thrown<LLMError>([&] { body = readAll(stream); });
        ASSERT_TRUE(error) << int(framing);
        EXPECT_EQ(error->what(),
                  std::string("Network error: the connection was lost (URLError -1005)"));
    }

    LoopbackHTTPServer refused;
    const HTTPRequest request = requestTo(refused);
    refused.stop(); // nothing listens on the port any more
    const auto error = test::thrown<LLMError>([&] { ByteStream::start(request, {}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->what(),
              std::string("Network error: could not connect to the host (URLError -1004)"));
}

TEST(ByteStreamTest, AnAnswerThatIsNotHTTPIsRefused) {
    LoopbackHTTPServer server;
    ScriptedResponse response;
    response.raw = "hello, this is not HTTP\n";
    server.enqueue(response);
    const auto error = test::thrown<LLMError>([&] { ByteStream::start(requestTo(server), {}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, LLMError::network("The server did not answer with HTTP."));
}

TEST(ByteStreamTest, ASlowConsumerHoldsOnlyASmallBuffer) {
    LoopbackHTTPServer server;
    std::string body;
    for (int i = 0; body.size() < 8 * 1024 * 1024; ++i)
        body += std::to_string(i) + ',';
    server.enqueue(ScriptedResponse::text(200, body));
    ByteStream stream = ByteStream::start(requestTo(server), {});
    // Give the server time to fill every socket buffer before reading.
    std::this_thread::sleep_for(100ms);
    std::string received;
    std::size_t largest = 0;
    while (const auto chunk = stream.next({})) {
        largest = std::max(largest, chunk->size());
        received += *chunk;
    }
    EXPECT_EQ(received, body);
    EXPECT_LE(largest, 256u * 1024) << "the transfer ran ahead of its reader";
}

TEST(ByteStreamTest, SendsMethodHeadersAndBodyAsGiven) {
    LoopbackHTTPServer server;
    server.setHandler([](const test::RecordedRequest&) { return ScriptedResponse::text(204, ""); });
    const struct {
        const char* label;
        HTTPRequest request;
        std::string contentType; // "" when none may be sent
    } rows[] = {
        {"GET", HTTPRequest::get(server.url("/models?limit=5")), ""},
        {"POST", HTTPRequest::postJSON(server.url("/v1/messages"), JSONValue::object({{"a", 1}})),
         "application/json"},
        {"DELETE", HTTPRequest{"DELETE", server.url("/x"), {{"X-Empty", ""}}, "", 10s}, ""},
        {"PUT", HTTPRequest{"PUT", server.url("/x"), {{"User-Agent", "mine"}}, "raw", 10s}, ""},
    };
    for (const auto& row : rows) {
        ByteStream stream = ByteStream::start(row.request, {});
        EXPECT_EQ(stream.head().status, 204) << row.label;
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, "/models?limit=5");
    EXPECT_EQ(requests[0].header("User-Agent"), "TARQ-OS-Automation/1.0");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, R"({"a":1})");
    EXPECT_EQ(requests[1].header("Content-Length"), "7");
    EXPECT_EQ(requests[2].method, "DELETE");
    EXPECT_EQ(requests[2].header("X-Empty"), "");
    EXPECT_EQ(requests[3].header("User-Agent"), "mine");
    EXPECT_EQ(requests[3].body, "raw");
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].header("Content-Type").value_or(""), rows[i].contentType)
            << rows[i].label;
        EXPECT_FALSE(requests[i].header("Expect")) << rows[i].label;
    }
}

TEST(ByteStreamTest, RefusesHeadersThatWouldSplitTheRequest) {
    LoopbackHTTPServer server;
    HTTPRequest request = HTTPRequest::get(server.url());
    request.headers.add("Authorization", "Bearer key\r\nX-Injected: 1");
    const auto error = test::thrown<LLMError>([&] { ByteStream::start(request, {}); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is<LLMError::InvalidRequest>());
    EXPECT_EQ(std::string(error->what()).find("key"), std::string::npos) << "the value leaked";
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
} // namespace tarq::providers
