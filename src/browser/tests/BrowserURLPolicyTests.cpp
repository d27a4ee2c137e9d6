#include "browser/BrowserSupport.h"
#include "browser/BrowserURLPolicy.h"

#include "core/ToolError.h"

#include <gtest/gtest.h>

namespace tarq::browser {
namespace {

NavigationBlock blockOf(std::string_view url, const std::vector<std::string>& hosts = {"*"}) {
    const auto checked = BrowserURLPolicy::check(url, hosts);
    EXPECT_FALSE(checked.has_value()) << url;
    return checked ? NavigationBlock{} : checked.error();
}

TEST(BrowserURLPolicy, LoopbackHosts) {
    struct Case { const char* host; bool loopback; };
    for (const auto& [host, loopback] : std::vector<Case>{
             {"localhost", true}, {"LocalHost", true}, {"app.localhost", true}, {"::1", true},
             {"127.0.0.1", true}, {"127.255.0.9", true}, {"127.+1.0.1", true}, {"127.-0.0.1", true},
             {"127.-1.0.1", false}, {"127.1", false}, {"127.0.0.256", false}, {"localhost.", false},
             {"127.0.0.1.", false}, {"128.0.0.1", false}, {"127.0..1", false}, {"example.com", false}})
        EXPECT_EQ(BrowserURLPolicy::isLoopback(host), loopback) << host;
}

TEST(BrowserURLPolicy, ValidateAcceptsHTTPSAndLoopbackHTTP) {
    struct Case { const char* url; const char* host; };
    for (const auto& [url, host] : std::vector<Case>{
             {"HTTPS://Example.COM/Path", "example.com"},
             {"http://localhost:8080/x", "localhost"},
             {"http://api.localhost/", "api.localhost"},
             {"http://127.0.0.1/", "127.0.0.1"},
             {"http://[::1]:9000/", "::1"},
             {"https://ex%61mple.com/", "example.com"}}) {
        const auto parsed = ParsedURL::parse(url);
        ASSERT_TRUE(parsed) << url;
        const auto validated = BrowserURLPolicy::validate(*parsed);
        ASSERT_TRUE(validated) << url;
        EXPECT_EQ(*validated, host);
    }
}

TEST(BrowserURLPolicy, ValidateRefusals) {
    struct Case { const char* url; const char* reason; const char* blockURL; const char* host; const char* message; };
    const std::string longData = "data:text/plain," + std::string(300, 'a');
    for (const auto& c : std::vector<Case>{
             {"http://127.1/", "scheme_not_allowed", "http://127.1/", "127.1",
              "Plain http is only allowed for loopback hosts; 127.1 must be reached over https."},
             {"http://localhost./", "scheme_not_allowed", "http://localhost./", "localhost.", nullptr},
             {"http://127.0.0.256/", "scheme_not_allowed", "http://127.0.0.256/", "127.0.0.256", nullptr},
             {"http://example.com/", "scheme_not_allowed", "http://example.com/", "example.com", nullptr},
             {"https://user:pw@example.com:8443/a?b=c", "invalid_url", "https://example.com/\u2026",
              "example.com", "URLs that embed credentials are refused."},
             {"https://user@example.com/", "invalid_url", "https://example.com/\u2026", "example.com", nullptr},
             {"ftp://files.example.com/x", "scheme_not_allowed", "ftp://files.example.com/x", "",
              "ftp: URLs are refused; the browser only opens https pages (and http on this computer's loopback)."},
             {"https:relative", "invalid_url", "https:relative", "", "The URL has no host."},
             {"example.com/page", "invalid_url", "example.com/page", "", "The URL has no scheme."}}) {
        const auto block = blockOf(c.url);
        EXPECT_EQ(block.reason, c.reason) << c.url;
        EXPECT_EQ(block.url, c.blockURL) << c.url;
        EXPECT_EQ(block.host, c.host) << c.url;
        if (c.message) {
            EXPECT_EQ(block.message, c.message) << c.url;
        }
    }
    EXPECT_EQ(blockOf(longData).url, longData.substr(0, 200));
}

TEST(BrowserURLPolicy, GrantsCoverHosts) {
    const std::vector<std::string> wildcard{"*.example.com"};
    EXPECT_TRUE(BrowserURLPolicy::check("https://a.example.com/", wildcard));
    EXPECT_TRUE(BrowserURLPolicy::check("https://b.a.example.com/", wildcard));
    EXPECT_EQ(blockOf("https://example.com/", wildcard).message,
              "Navigation to example.com was blocked: this run has no browser grant for that host.");
    EXPECT_TRUE(BrowserURLPolicy::check("https://shop.test/", {"SHOP.test"}));
    // Loopback has no exemption, and a grant with a port or path matches nothing.
    EXPECT_EQ(blockOf("http://127.0.0.1:80/", {}).reason, "host_not_allowed");
    EXPECT_EQ(blockOf("https://shop.test/", {"shop.test:443"}).reason, "host_not_allowed");
    EXPECT_EQ(blockOf("https://shop.test/", {"shop.test/path"}).reason, "host_not_allowed");
}

TEST(BrowserURLPolicy, HostsMustStayHostNamesOnceDecoded) {
    const std::vector<std::string> granted{"*.granted.example", "::1"};
    // Decoded, these read as subdomains of the grant; the engine goes elsewhere.
    EXPECT_TRUE(BrowserURLPolicy::hostIsCoveredBy("evil.example/.granted.example", granted));
    for (const auto* url :
         {"https://evil.example%2f.granted.example/", "https://evil.example%2F.granted.example/",
          "https://evil.example%23.granted.example/", "https://evil.example%3f.granted.example/",
          "https://evil.example%40x.granted.example/", "https://evil.example%5c.granted.example/",
          "https://evil%3a443.granted.example/", "https://evil%20x.granted.example/",
          "https://evil%00.granted.example/", "https://evil%25.granted.example/",
          "https://%c3%a9vil.granted.example/", "https://a].granted.example/",
          "https://[evil.granted.example]/"}) {
        const auto block = blockOf(url, granted);
        EXPECT_EQ(block.reason, "invalid_url") << url;
        EXPECT_EQ(block.url, url);
        EXPECT_EQ(block.host, "") << url;
        EXPECT_EQ(block.message, "The URL's host is not a valid host name.") << url;
    }
    for (const auto* url : {"https://a.granted.example/", "https://ex%61mple.granted.example/",
                            "https://under_score.granted.example/", "http://[::1]:9000/"})
        EXPECT_TRUE(BrowserURLPolicy::check(url, granted)) << url;
}

TEST(BrowserURLPolicy, BlocksBecomeDeniedResults) {
    const NavigationBlock host{"host_not_allowed", "https://x.test/", "x.test", "Navigation blocked."};
    const auto result = host.toolResult();
    EXPECT_EQ(result.status, ToolStatus::denied);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->code, "navigation_blocked");
    EXPECT_EQ(result.failure->recovery,
              "Ask the user to grant browser access to x.test; do not look for another route.");
    EXPECT_FALSE(result.failure->retryable);
    EXPECT_TRUE(result.untrusted);
    EXPECT_EQ(result.output, JSONValue::object({{"blocked", JSONValue::object({{"reason", "host_not_allowed"},
                                                                             {"url", "https://x.test/"},
                                                                             {"host", "x.test"},
                                                                             {"message", "Navigation blocked."}})}}));
    const auto download = NavigationBlock{"download_refused", "", "", "No."}.toolResult();
    EXPECT_EQ(download.failure->code, "download_refused");
    EXPECT_EQ(download.failure->recovery, "Use browser.download to save a file.");
    const auto scheme = NavigationBlock{"scheme_not_allowed", "", "", "No."}.toolResult();
    EXPECT_EQ(scheme.failure->code, "navigation_blocked");
    EXPECT_FALSE(scheme.failure->recovery);
}

ToolError thrown(const std::function<void()>& body) {
    try {
        body();
    } catch (const ToolError& error) {
        return error;
    }
    ADD_FAILURE() << "nothing thrown";
    return ToolError::canceled();
}

ToolInput input(JSONValue arguments) { return ToolInput{std::move(arguments)}; }

TEST(BrowserSupport, ParsesToolURLs) {
    const auto parsed = BrowserSupport::parseURL(input(JSONValue::object({{"url", "  https://Shop.Test/a \n"}})));
    EXPECT_EQ(parsed.host, "shop.test");
    EXPECT_EQ(parsed.url.text, "https://Shop.Test/a");
    struct Case { const char* url; std::string message; bool unsupported; };
    for (const auto& c : std::vector<Case>{
             {"example", "url is not a valid absolute URL", false},
             {"https://exa mple.com/", "url is not a valid absolute URL", false},
             {"ftp://x.test/", "ftp: URLs are refused; the browser only opens https pages (and http on this computer's loopback).", true},
             {"https://me@x.test/", "URLs that embed credentials are refused.", false}}) {
        const auto error = thrown([&] { BrowserSupport::parseURL(input(JSONValue::object({{"url", c.url}}))); });
        EXPECT_EQ(error.failure().message, c.message) << c.url;
        EXPECT_EQ(error.as<ToolError::Unsupported>() != nullptr, c.unsupported) << c.url;
    }
}

TEST(BrowserSupport, SelectorsAreBoundedInBytes) {
    const auto select = [](std::string text) { return BrowserSupport::selector(input(JSONValue::object({{"selector", text}}))); };
    EXPECT_EQ(select(std::string(2000, 'a')).size(), 2000U);
    EXPECT_EQ(thrown([&] { select(std::string(2001, 'a')); }).failure().message, "selector is longer than 2000 bytes");
    std::string wide;
    for (int i = 0; i < 700; ++i)
        wide += "\u20ac";
    EXPECT_EQ(thrown([&] { select(wide); }).failure().message, "selector is longer than 2000 bytes");
    EXPECT_EQ(thrown([&] { select("   "); }).failure().message, "selector is empty");
}

TEST(BrowserSupport, FormatsBudgetsAndSchemas) {
    EXPECT_EQ(BrowserSupport::format(10), "10");
    EXPECT_EQ(BrowserSupport::format(2.5), "2.5");
    EXPECT_EQ(BrowserSupport::format(0.05), "0.1");
    const auto budget = [](double limit, JSONValue arguments, std::optional<double> fallback) {
        ToolExecutionContext context;
        context.timeoutSeconds = limit;
        return BrowserSupport::waitBudget(input(std::move(arguments)), context, fallback);
    };
    EXPECT_EQ(budget(0.5, JSONValue::object(), std::nullopt), 1.0);
    EXPECT_EQ(budget(30, JSONValue::object({{"timeoutSeconds", 90}}), std::nullopt), 30.0);
    EXPECT_EQ(budget(30, JSONValue::object({{"timeoutSeconds", 0}}), std::nullopt), 0.05);
    EXPECT_EQ(budget(60, JSONValue::object(), 10.0), 10.0);
    const auto schema = BrowserSupport::schema({{"a", JSONValue::object()}, {"b", JSONValue::object()}}, {"b", "a"});
    EXPECT_EQ(*schema.raw().find("required"), JSONValue::array({"a", "b"}));
    EXPECT_EQ(*schema.raw().find("additionalProperties"), JSONValue(true));
    const auto timedOut = BrowserSupport::timedOut(5, "loading x.test");
    EXPECT_EQ(timedOut.status, ToolStatus::timedOut);
    EXPECT_EQ(timedOut.failure->message, "Timed out after 5 s loading x.test.");
    EXPECT_TRUE(timedOut.failure->retryable);
    EXPECT_FALSE(BrowserSupport::selectorFailure("not_found", "#x"));
    EXPECT_EQ(BrowserSupport::selectorFailure("disabled", "#x")->failure->code, "not_interactable");
}

} // namespace
} // namespace tarq::browser
