#include "tools/dev/HTTPRequestTool.h"

#include "tools/ToolExecutor.h"
#include "tools/ToolRegistry.h"
#include "tools/dev/tests/DevToolTestSupport.h"
#include "tools/tests/ExecutorTestSupport.h"

#include "core/Redactor.h"
#include "core/ToolError.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarq::tools::dev {
namespace {

using support::member;
using test::LoopbackHTTPServer;
using test::ScriptedResponse;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(HTTPRequestToolTest, AcceptsOnlyHTTPSAndLoopbackHTTP) {
    struct Row {
        std::string url;
        std::optional<ToolError> refusal;
    };
    const auto plainRefused = ToolError::unsupported("Plain http is only allowed for loopback addresses; use https");
    const std::vector<Row> table{
        {"  https://Example.ORG/a?b=1 ", std::nullopt},
        {"HTTPS://example.org", std::nullopt},
        {"http://localhost:8080/x", std::nullopt},
        {"http://127.0.0.1/x", std::nullopt},
        {"http://[::1]:9/x", std::nullopt},
        // Written short, it is still the loopback address it connects to.
        {"http://127.1/x", std::nullopt},
        {"http://127.a.b.c/x", plainRefused},
        {"http://example.org/", plainRefused},
        {"ftp://example.org/f", ToolError::unsupported("Unsupported URL scheme ftp")},
        {"mailto:ann@example.org", ToolError::invalidInput("url must be an absolute http(s) URL")},
        {"/relative", ToolError::invalidInput("url must be an absolute http(s) URL")},
        {"https://ann:pw@example.org/", ToolError::invalidInput("credentials in the URL are not allowed; use secretHeaders")},
    };
    for (const auto& row : table)
        EXPECT_EQ(test::thrown<ToolError>([&] { HTTPRequestTool::checked(row.url); }), row.refusal) << row.url;
    EXPECT_EQ(HTTPRequestTool::checked(" https://Example.ORG/a ").second, "example.org");
    EXPECT_EQ(HTTPRequestTool::checked("http://127.1/x").second, "127.0.0.1");
}

TEST(HTTPRequestToolTest, RefusesUnusableHeadersBeforeAnythingIsSent) {
    const auto refusal = [](JSONValue headers, JSONValue secretHeaders = JSONValue::object()) {
        return test::thrown<ToolError>([&] {
            HTTPRequestTool::plan(ToolInput{JSONValue::object(
                {{"url", "https://example.org"}, {"headers", headers}, {"secretHeaders", secretHeaders}})});
        });
    };
    EXPECT_EQ(refusal(JSONValue::object({{"HOST", "x"}})), ToolError::invalidInput("header HOST cannot be set"));
    EXPECT_EQ(refusal(JSONValue::object(), JSONValue::object({{"content-length", "ref"}})),
              ToolError::invalidInput("header content-length cannot be set"));
    EXPECT_EQ(refusal(JSONValue::object({{"a b", "x"}})), ToolError::invalidInput("invalid header name a b"));
    EXPECT_EQ(refusal(JSONValue::object({{"X-A", "1\r\nX-B: 2"}})),
              ToolError::invalidInput("header X-A contains a line break"));
    EXPECT_EQ(refusal(JSONValue::object(), JSONValue::object({{"Authorization", ""}})),
              ToolError::invalidInput("secretHeaders.Authorization is empty"));
}

TEST(HTTPRequestToolTest, AsksForTheHostAndTheSecretsByName) {
    HTTPRequestTool tool;
    support::ToolHarness harness;
    const auto requirements = harness.requirements(
        tool, JSONValue::object({{"url", "https://api.example.org/v1/items?page=2#top"},
                                 {"secretHeaders", JSONValue::object({{"X-B", "token-b"}, {"Authorization", "token-a"},
                                                                      {"X-C", "token-a"}})}}));
    EXPECT_EQ(requirements.capabilities,
              (std::vector<Capability>{Capability::Network{"api.example.org"}, Capability::Secret{"token-a"},
                                       Capability::Secret{"token-b"}}));
    EXPECT_EQ(requirements.tier, ApprovalTier::readOnly);
    EXPECT_EQ(requirements.summary, "GET https://api.example.org/v1/items with secret token-a, token-b");
    EXPECT_EQ(harness.requirements(tool, JSONValue::object({{"url", "https://a.org"}, {"method", "DELETE"}})).tier,
              ApprovalTier::consequential);
}

class HTTPExchangeTest : public ::testing::Test {
protected:
    ToolResult request(JSONValue arguments) { return harness.run(tool, arguments); }
    JSONValue get(const std::string& path, JSONValue extra = JSONValue::object()) {
        auto arguments = extra;
        arguments.set("url", server.url(path));
        return request(arguments).output;
    }

    LoopbackHTTPServer server;
    HTTPRequestTool tool;
    support::ToolHarness harness;
};

TEST_F(HTTPExchangeTest, SendsBodiesOnlyWithMethodsThatCarryThem) {
    server.setHandler([](const test::RecordedRequest&) { return ScriptedResponse::text(200, "ok"); });
    request(JSONValue::object({{"url", server.url("/a")}, {"body", "ignored"}}));
    const auto posted = request(JSONValue::object({{"url", server.url("/b")},
                                                   {"method", "POST"},
                                                   {"body", "payload"},
                                                   {"headers", JSONValue::object({{"X-Trace", "7"}})}}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, "payload");
    EXPECT_EQ(requests[1].header("x-trace"), "7");
    EXPECT_EQ(requests[1].header("content-type"), std::nullopt);
    EXPECT_EQ(posted.summary, "POST 127.0.0.1 → 200 (2 bytes)");
    EXPECT_EQ(member(posted.output, "headers").find("content-type")->displayString(), "text/plain");
}

TEST_F(HTTPExchangeTest, FollowsSameHostRedirectsAsTheirStatusSays) {
    server.setHandler([this](const test::RecordedRequest& request) {
        if (request.target == "/see-other")
            return ScriptedResponse::text(303, "").header("Location", "/landing");
        if (request.target == "/temporary")
            return ScriptedResponse::text(307, "").header("Location", server.url("/landing"));
        if (request.target.starts_with("/hop/")) {
            const int hop = std::stoi(request.target.substr(5));
            return ScriptedResponse::text(302, "").header("Location", "/hop/" + std::to_string(hop + 1));
        }
        if (request.target == "/away")
            return ScriptedResponse::text(301, "moved").header("Location", "http://localhost:" + std::to_string(server.port()) + "/x");
        return ScriptedResponse::text(200, request.method + ":" + request.body);
    });
    auto output = request(JSONValue::object({{"url", server.url("/see-other")}, {"method", "POST"}, {"body", "b"}})).output;
    EXPECT_EQ(member(output, "body"), JSONValue("GET:"));
    EXPECT_EQ(member(output, "url"), JSONValue(server.url("/landing")));
    output = request(JSONValue::object({{"url", server.url("/temporary")}, {"method", "POST"}, {"body", "b"}})).output;
    EXPECT_EQ(member(output, "body"), JSONValue("POST:b"));
    EXPECT_EQ(member(output, "redirectsFollowed"), JSONValue(1));

    output = get("/hop/0");
    EXPECT_EQ(member(output, "status"), JSONValue(302));
    EXPECT_EQ(member(output, "redirectsFollowed"), JSONValue(5));
    EXPECT_EQ(member(member(output, "redirect"), "note"), JSONValue("Redirect not followed."));

    output = get("/hop/0", JSONValue::object({{"followRedirects", false}}));
    EXPECT_EQ(member(output, "redirectsFollowed"), JSONValue(0));
    EXPECT_EQ(member(member(output, "redirect"), "followed"), JSONValue(false));

    output = get("/away");
    EXPECT_EQ(member(output, "status"), JSONValue(301));
    EXPECT_EQ(member(output, "body"), JSONValue("moved"));
    EXPECT_EQ(member(output, "redirect"),
              JSONValue::object({{"location", "http://localhost:" + std::to_string(server.port()) + "/x"},
                                 {"host", "localhost"},
                                 {"sameHost", false},
                                 {"followed", false},
                                 {"note", "Redirect to a different host: request it explicitly so it is "
                                          "authorised on its own."}}));
}

TEST_F(HTTPExchangeTest, BoundsAndDecodesTheBody) {
    server.setHandler([](const test::RecordedRequest& request) {
        if (request.target == "/ten")
            return ScriptedResponse::text(200, "0123456789");
        if (request.target == "/accent")
            return ScriptedResponse::text(200, "abcé");
        if (request.target == "/png")
            return ScriptedResponse::text(200, std::string("\x89PNG\r\n\x1a\n\xff", 9), "image/png");
        if (request.target == "/latin1")
            return ScriptedResponse::text(200, "caf\xe9", "text/plain; charset=iso-8859-1");
        return ScriptedResponse::text(404, "missing");
    });
    auto output = get("/ten", JSONValue::object({{"maxBytes", 10}}));
    EXPECT_EQ(member(output, "truncated"), JSONValue(false));
    const auto cut = request(JSONValue::object({{"url", server.url("/ten")}, {"maxBytes", 9}}));
    EXPECT_EQ(member(cut.output, "body"), JSONValue("012345678"));
    EXPECT_EQ(member(cut.output, "bytes"), JSONValue(9));
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.summary, "GET 127.0.0.1 → 200 (9 bytes, truncated)");

    output = get("/accent", JSONValue::object({{"maxBytes", 4}}));
    EXPECT_EQ(member(output, "body"), JSONValue("abc"));
    EXPECT_EQ(member(output, "bytes"), JSONValue(4));
    output = get("/png");
    EXPECT_EQ(member(output, "bodyEncoding"), JSONValue("base64"));
    EXPECT_EQ(member(output, "body"), JSONValue("iVBORw0KGgr/"));
    output = get("/latin1");
    EXPECT_EQ(member(output, "body"), JSONValue("café"));
    EXPECT_EQ(member(output, "bodyEncoding"), JSONValue("utf8"));
    output = get("/nothing-here");
    EXPECT_EQ(member(output, "status"), JSONValue(404));
    output = get("/ten", JSONValue::object({{"method", "HEAD"}}));
    EXPECT_EQ(member(output, "body"), JSONValue(""));
    EXPECT_EQ(member(output, "bytes"), JSONValue(0));
}

TEST_F(HTTPExchangeTest, NoListenerIsARetryableNetworkFailure) {
    const auto port = server.port();
    server.stop();
    const auto failure = harness.failure(tool, JSONValue::object({{"url", "http://127.0.0.1:" + std::to_string(port) + "/"}}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failure().code, "network");
    EXPECT_TRUE(failure->failure().retryable);
    EXPECT_THAT(failure->what(), HasSubstr("Request to 127.0.0.1 failed ("));
}

TEST_F(HTTPExchangeTest, AStopEndsAWaitingTransfer) {
    auto slow = ScriptedResponse::text(200, "late");
    slow.headDelay = std::chrono::seconds(30);
    server.enqueue(slow);
    std::jthread stopper([&] {
        server.waitForRequests(1, std::chrono::seconds(30));
        harness.stop();
    });
    EXPECT_EQ(harness.failure(tool, JSONValue::object({{"url", server.url("/")}})), ToolError::canceled());
}

// Through the executor: the secret goes out as a header, and what the server
// echoes of it comes back redacted.
TEST_F(HTTPExchangeTest, SecretHeadersAreResolvedByReferenceAndRedacted) {
    server.setHandler([](const test::RecordedRequest& request) {
        return ScriptedResponse::text(200, "you sent " + request.header("authorization").value_or("nothing"));
    });
    ToolRegistry registry;
    registry.registerTool(std::make_shared<HTTPRequestTool>());
    tools::support::FakePolicy policy;
    tools::support::FakeApprovals approvals;
    tools::support::MapSecrets secrets;
    secrets.values["api-token"] = "tok-4f9a8b7c6d5e";
    Redactor redactor;
    ToolExecutor executor({.registry = registry, .policy = policy, .approvals = approvals,
                           .secrets = &secrets, .redactor = redactor});
    auto context = tools::support::contextFor("run-1", harness.work().string());
    const auto result = executor.invoke(
        tools::support::callOf("c1", "http.request",
                               JSONValue::object({{"url", server.url("/")},
                                                  {"secretHeaders", JSONValue::object({{"Authorization", "api-token"}})},
                                                  {"secretPrefix", "Bearer "}})),
        context, {});
    ASSERT_EQ(result.status, ToolStatus::succeeded) << result.summary;
    EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer tok-4f9a8b7c6d5e");
    EXPECT_THAT(member(result.output, "body").displayString(), Not(HasSubstr("tok-4f9a8b7c6d5e")));
    EXPECT_THAT(member(result.output, "body").displayString(), HasSubstr("«redacted»"));
}

} // namespace
} // namespace tarq::tools::dev
