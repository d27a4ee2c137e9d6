#include "providers/Transport.h"

#include "providers/URLError.h"

#include "core/Cancellation.h"
#include "core/JSONValue.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarq::providers {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHTTPServer;
using test::ScriptedResponse;

// Opens the request and keeps the failure handed to the vendor mapping.
struct Opened {
    std::optional<std::string> body; // set for a success
    std::optional<ProviderFailure> failure;
    std::optional<LLMError> error;
};

Opened openAndRead(const HTTPRequest& request) {
    Opened opened;
    const Transport transport("sk-test-secret");
    opened.error = test::thrown<LLMError>([&] {
        ByteStream stream = transport.open(request,
                                           [&](const ProviderFailure& failure) {
                                               opened.failure = failure;
                                               return LLMError::server(failure.status, "mapped");
                                           },
                                           {});
        opened.body.emplace();
        while (const auto chunk = stream.next({}))
            *opened.body += *chunk;
    });
    return opened;
}

TEST(TransportTest, SendsJSONAndReadsTheAnswer) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedResponse::json(200, R"({"id":"msg_1"})"));
    HTTPRequest request = HTTPRequest::postJSON(
        server.url("/v1/messages"), JSONValue::object({{"model", "m"}, {"stream", true}}));
    request.headers.add("Accept", "text/event-stream");
    const Opened opened = openAndRead(request);
    ASSERT_FALSE(opened.error) << opened.error->what();
    EXPECT_EQ(JSONValue::parse(*opened.body), JSONValue::object({{"id", "msg_1"}}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/messages");
    EXPECT_EQ(requests[0].body, R"({"model":"m","stream":true})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(requests[0].header("User-Agent"), "TARQ-OS-Automation/1.0");
    const auto position = [&](std::string_view name) {
        return std::ranges::find_if(requests[0].headers,
                                    [&](const auto& field) { return field.first == name; }) -
               requests[0].headers.begin();
    };
    EXPECT_LT(position("User-Agent"), position("Accept"))
        << "the User-Agent goes before the adapter's headers";
}

TEST(TransportTest, OnlyTwoHundredsReturnTheBody) {
    const struct {
        int status;
        bool success;
    } rows[] = {{200, true},  {204, true},  {299, true},  {300, false}, {302, false},
                {400, false}, {401, false}, {429, false}, {500, false}, {529, false}};
    LoopbackHTTPServer server;
    for (const auto& row : rows) {
        ScriptedResponse response =
            ScriptedResponse::json(row.status, row.status == 204 ? "" : R"({"n":1})");
        if (row.status == 302)
            response.header("Location", server.url("/elsewhere")); // never followed
        server.enqueue(response);
        const Opened opened = openAndRead(HTTPRequest::get(server.url("/x")));
        EXPECT_EQ(opened.body.has_value(), row.success) << row.status;
        if (row.success)
            continue;
        ASSERT_TRUE(opened.failure) << row.status;
        EXPECT_EQ(opened.failure->status, row.status);
        EXPECT_EQ(opened.failure->json, JSONValue::object({{"n", 1}})) << row.status;
        EXPECT_EQ(opened.failure->text, R"({"n":1})");
        EXPECT_EQ(opened.error, LLMError::server(row.status, "mapped"))
            << "the mapping's error is thrown";
    }
    EXPECT_EQ(server.requests().size(), std::size(rows)) << "a redirect was followed";
}

TEST(TransportTest, CollectsAtMostSixtyFourKibibytesOfAnErrorBody) {
    // A JSON text of exactly `size` bytes.
    const auto document = [](std::size_t size) {
        return R"({"e":")" + std::string(size - 8, 'x') + R"("})";
    };
    const struct {
        const char* label;
        std::string body;
        bool parses;
    } rows[] = {
        {"exactly the limit", document(65'536), true}, {"one byte over", document(65'537), false},
        {"70,000 bytes", document(70'000), false},     {"empty", "", false},
        {"HTML", "<html>Bad gateway</html>", false},
    };
    LoopbackHTTPServer server;
    for (const auto& row : rows) {
        server.enqueue(ScriptedResponse::json(500, row.body).header("Retry-After", "7"));
        const Opened opened = openAndRead(HTTPRequest::get(server.url()));
        ASSERT_TRUE(opened.failure) << row.label;
        EXPECT_EQ(opened.failure->json.has_value(), row.parses) << row.label;
        EXPECT_EQ(opened.failure->text, row.body.substr(0, 4096)) << row.label;
        EXPECT_EQ(opened.failure->retryAfterSeconds, 7.0) << row.label;
    }
}

TEST(TransportTest, AFailureWhileReadingTheErrorBodySkipsTheVendorMapping) {
    LoopbackHTTPServer server;
    ScriptedResponse response = ScriptedResponse::json(500, R"({"error":)");
    response.cutShort = true;
    server.enqueue(response);
    const Opened opened = openAndRead(HTTPRequest::get(server.url()));
    EXPECT_FALSE(opened.failure);
    ASSERT_TRUE(opened.error);
    EXPECT_EQ(opened.error->what(),
              std::string("Network error: the connection was lost (URLError -1005)"));
}

TEST(TransportTest, SendReadsWholeAnswersOfAnyStatusWithinItsBound) {
    LoopbackHTTPServer server;
    server.enqueue(ScriptedResponse::json(404, R"({"error":"no"})"));
    server.enqueue(ScriptedResponse::text(200, std::string(1001, 'x')));
    const Transport transport;
    const HTTPResponse response = transport.send(HTTPRequest::get(server.url("/v1/models")), {});
    EXPECT_EQ(response.head.status, 404);
    EXPECT_EQ(response.head.headers.value("content-type"), "application/json");
    EXPECT_EQ(response.body, R"({"error":"no"})");
    const auto error =
        test::thrown<LLMError>([&] { transport.send(HTTPRequest::get(server.url()), {}, 1000); });
    ASSERT_TRUE(error);
    EXPECT_EQ(
        error->what(),
        std::string(
            "Could not read the provider's response: the response is larger than 1000 bytes."));
}

TEST(TransportTest, RequiresHTTPSExceptForLoopbackHosts) {
    const struct {
        const char* url;
        bool allowed;
    } rows[] = {
        {"https://api.example.com/v1", true},
        {"HTTPS://API.EXAMPLE.COM/v1", true},
        {"http://127.0.0.1:8080/v1", true},
        {"http://127.9.9.9/", true},
        {"http://localhost:1234", true},
        {"http://LocalHost/", true},
        {"http://[::1]:8080/v1", true},
        {"http://api.example.com/v1", false},
        {"http://128.0.0.1/", false},
        {"http://localhost.example.com/", false},
        {"http://10.0.0.1/", false},
        {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& row : rows) {
        const auto error =
            test::thrown<LLMError>([&] { Transport::requireSecureAddress(row.url); });
        EXPECT_EQ(!error, row.allowed) << row.url;
        if (error) {
            EXPECT_TRUE(error->is<LLMError::Unsupported>()) << row.url;
        }
    }
    const auto error = test::thrown<LLMError>(
        [] { Transport::requireSecureAddress("http://api.example.com/v1"); });
    EXPECT_EQ(error->what(), std::string("Not supported by this model or provider: the address "
                                         "http://api.example.com must use https; http is allowed "
                                         "only for a loopback host"));
    const Opened opened = openAndRead(HTTPRequest::get("http://api.example.com/v1/models"));
    EXPECT_EQ(opened.error, error) << "open() checks the address before sending";
}

TEST(TransportTest, RetryAfterReadsTheWaitHeaders) {
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    const auto httpDate = [&](std::chrono::seconds offset) {
        const std::time_t time = std::chrono::system_clock::to_time_t(now + offset);
        std::tm parts{};
        gmtime_r(&time, &parts);
        char text[64];
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        return std::string(text);
    };
    const struct {
        const char* label;
        HTTPHeaders headers;
        std::optional<double> seconds;
    } rows[] = {
        {"milliseconds", {{"retry-after-ms", "1500"}}, 1.5},
        {"milliseconds before seconds", {{"retry-after", "9"}, {"retry-after-ms", "250"}}, 0.25},
        {"negative milliseconds fall back", {{"retry-after-ms", "-1"}, {"retry-after", "7"}}, 7.0},
        {"infinite milliseconds fall back", {{"retry-after-ms", "inf"}, {"retry-after", "3"}}, 3.0},
        {"unparsable milliseconds, nothing else", {{"retry-after-ms", "soon"}}, std::nullopt},
        {"seconds", {{"Retry-After", "120"}}, 120.0},
        {"zero", {{"retry-after", "0"}}, 0.0},
        {"fraction", {{"retry-after", "2.5"}}, 2.5},
        {"spaces around", {{"retry-after", "  12 \t"}}, 12.0},
        {"unicode spaces around", {{"retry-after", "\u00A012\u3000"}}, 12.0},
        {"line break not trimmed", {{"retry-after", "12\n"}}, std::nullopt},
        {"empty", {{"retry-after", "  "}}, std::nullopt},
        {"word", {{"retry-after", "later"}}, std::nullopt},
        {"negative seconds", {{"retry-after", "-5"}}, std::nullopt},
        {"NaN", {{"retry-after", "nan"}}, std::nullopt},
        {"infinity", {{"retry-after", "inf"}}, std::nullopt},
        {"huge seconds clamped", {{"retry-after", "1e300"}}, 86'400.0},
        {"huge milliseconds clamped", {{"retry-after-ms", "1e12"}}, 86'400.0},
        {"date ahead", {{"retry-after", httpDate(90s)}}, 90.0},
        {"date passed", {{"retry-after", httpDate(-90s)}}, 0.0},
        {"date far ahead clamped",
         {{"retry-after", httpDate(std::chrono::hours(24 * 365))}},
         86'400.0},
        {"date with a bad weekday name",
         {{"retry-after", "Xyz, 14 Nov 2023 22:13:20 GMT"}},
         std::nullopt},
        {"no header", {{"content-type", "text/plain"}}, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Transport::retryAfter(row.headers, now), row.seconds) << row.label;
}

TEST(TransportTest, DescribesURLErrorCodes) {
    const struct {
        int code;
        const char* text;
    } rows[] = {
        {-1001, "the request timed out (URLError -1001)"},
        {-1009, "no internet connection (URLError -1009)"},
        {-1005, "the connection was lost (URLError -1005)"},
        {-1003, "the host could not be resolved (URLError -1003)"},
        {-1006, "the host could not be resolved (URLError -1006)"},
        {-1004, "could not connect to the host (URLError -1004)"},
        {-1202, "the secure connection failed (URLError -1202)"},
        {-1205, "the secure connection failed (URLError -1205)"},
        {-1017, "the server sent an unreadable response (URLError -1017)"},
        {-1020, "network access is not allowed right now (URLError -1020)"},
        {-999, "transport error (URLError -999)"},
        {12345, "transport error (URLError 12345)"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Transport::describe(row.code), row.text) << row.code;
}

class NamedCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "X"; }
    std::string message(int) const override { return "x"; }
};

TEST(TransportTest, MapsEveryErrorToAnLLMError) {
    static const NamedCategory category;
    struct NotAnException {};
    const struct {
        const char* label;
        std::exception_ptr error;
        LLMError mapped;
    } rows[] = {
        {"LLMError", std::make_exception_ptr(LLMError::overloaded()), LLMError::overloaded()},
        {"cancelled URL error", std::make_exception_ptr(URLError(URLErrorCode::cancelled)),
         LLMError::canceled()},
        {"other URL error", std::make_exception_ptr(URLError(URLErrorCode::timedOut)),
         LLMError::network("the request timed out (URLError -1001)")},
        {"stop of a wait", std::make_exception_ptr(CancellationError()), LLMError::canceled()},
        {"JSON parse error", std::make_exception_ptr(JSONParseError("bad")),
         LLMError::decoding("The response was not the expected JSON.")},
        {"system error", std::make_exception_ptr(std::system_error(7, category)),
         LLMError::network("Unexpected transport failure (X 7).")},
        {"other exception", std::make_exception_ptr(std::runtime_error("boom")),
         LLMError::network("Unexpected transport failure (std::runtime_error 0).")},
        {"not an exception", std::make_exception_ptr(NotAnException{}),
         LLMError::network("Unexpected transport failure (unknown 0).")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Transport::llmError(row.error), row.mapped) << row.label;
}

} // namespace
} // namespace tarq::providers
