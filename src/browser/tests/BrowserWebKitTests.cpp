// The browser tools against a real WebKitGTK view in the helper process, on a
// private Xvfb display, loading pages of a loopback server.

#include "browser/BrowserSessionManager.h"
#include "browser/BrowserTools.h"
#include "browser/HelperEngine.h"

#include "core/SHA256.h"
#include "core/ToolError.h"

#include "tests/support/DesktopSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/Missing.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace tarq::browser {
namespace {

using tarq::test::LoopbackHTTPServer;
using tarq::test::RecordedRequest;
using tarq::test::ScriptedResponse;
using namespace std::chrono_literals;

class FixedSecrets final : public SecretResolving {
public:
    std::string secret(const std::string& reference, std::stop_token) override {
        if (reference == "shop.test/password")
            return "hunter2-secret";
        throw std::runtime_error("no such secret");
    }
};

std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// A home, its XDG folders and a runtime folder of their own, in this process
// and so in the helpers it starts, for as long as it lives.
class PrivateHome {
public:
    PrivateHome() {
        variables.push_back(std::make_unique<tarq::test::ScopedVariable>("XDG_RUNTIME_DIR", runtime.path().string()));
        for (const auto& entry : tarq::test::ownFolders(home.path())) {
            const auto equals = entry.find('=');
            variables.push_back(
                std::make_unique<tarq::test::ScopedVariable>(entry.substr(0, equals), entry.substr(equals + 1)));
        }
    }
    // What is in the folder, as paths below it.
    static std::vector<std::string> contents(const std::filesystem::path& folder) {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            found.push_back(entry.path().lexically_relative(folder).string());
        std::ranges::sort(found);
        return found;
    }

    tarq::test::TempDir home;
    tarq::test::TempDir runtime;

private:
    std::vector<std::unique_ptr<tarq::test::ScopedVariable>> variables;
};

class BrowserWebKit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!tarq::test::PrivateDisplay::isAvailable() || !HelperEngine::locateHelper())
            return;
        home = new PrivateHome();
        display = new tarq::test::PrivateDisplay();
    }
    static void TearDownTestSuite() {
        delete display;
        display = nullptr;
        delete home;
        home = nullptr;
    }

    void SetUp() override {
        if (!display) {
            // A build without the helper passes nothing here: on CI that is a failure.
            TARQ_MISSING("Xvfb or the tarq-browser helper is missing");
        }
        manager = std::make_shared<BrowserSessionManager>(BrowserConfiguration{}, std::make_shared<HelperEngine>());
        for (const auto& tool : TARQBrowserAutomationTools::all(manager))
            tools[tool->identifier()] = tool;
        server.serveRoutes(routes());
    }

    std::map<std::string, LoopbackHTTPServer::Handler> routes() {
        const auto fixed = [](std::string body, int status = 200) {
            return [body, status](const RecordedRequest&) { return ScriptedResponse::html(body, status); };
        };
        std::string links;
        for (int i = 0; i < 250; ++i)
            links += "<a href=\"/page?" + std::to_string(i) + "\">Link " + std::to_string(i) + "</a> ";
        return {
            {"/page", fixed(page("Fixture page", "<h1>Hello</h1><p>Plain text here.</p>"))},
            {"/missing", fixed(page("Gone", "nothing"), 404)},
            {"/go", [](const RecordedRequest&) { return ScriptedResponse::redirect("/page"); }},
            {"/away", [this](const RecordedRequest&) {
                 return ScriptedResponse::redirect("http://localhost:" + std::to_string(server.port()) + "/page");
             }},
            {"/alert", fixed(page("Alerting", "<script>alert('Welcome!'); confirm('Sure?');"
                                             "document.title = 'answer ' + String(prompt('Name?', 'x'));</script>"))},
            {"/links", fixed(page("Links", links))},
            {"/form", fixed(page("Form", R"(
                <form id="login" action="/done" method="POST">
                  <label for="email">E-mail</label><input id="email" name="email">
                  <input id="password" type="password" name="password" value="hidden-value">
                  <input id="card" autocomplete="cc-number" value="4111">
                  <select id="country"><option value="de">Germany</option><option value="fr">France</option></select>
                  <input id="terms" type="checkbox">
                  <input id="secret-note" name="note">
                  <div id="plain">not editable</div>
                  <button id="later" type="button" onclick="document.title='Clicked'">Change title</button>
                  <button id="off" disabled>Off</button>
                  <a id="next" href="/page">Next page</a>
                  <a id="elsewhere" href="http://localhost:)" + std::to_string(server.port()) + R"(/page">Elsewhere</a>
                  <a id="jump" href="#section">Jump</a>
                  <div id="hidden" style="display:none"><a id="hiddenlink" href="/page">x</a></div>
                </form><p id="section">Section</p>)"))},
            {"/later", fixed(page("Later", R"(<script>
                setTimeout(() => { const p = document.createElement('p'); p.id = 'late'; p.textContent = 'Arrived late';
                  document.body.appendChild(p); }, 300);</script>)"))},
            {"/attachment", [](const RecordedRequest&) {
                 return ScriptedResponse::text(200, "a,b\n1,2\n", "text/csv").header("Content-Disposition", "attachment; filename=data.csv");
             }},
            {"/login", [](const RecordedRequest&) {
                 return ScriptedResponse::html(page("Logged in", "ok")).header("Set-Cookie", "session=abc123; Path=/");
             }},
            {"/whoami", [](const RecordedRequest& request) {
                 return ScriptedResponse::html(page("Who", "cookie=[" + request.header("Cookie").value_or("") + "]"));
             }},
            {"/file.bin", [](const RecordedRequest&) { return ScriptedResponse::text(200, std::string(5000, 'x'), "application/octet-stream"); }},
            {"/big.bin", [](const RecordedRequest&) {
                 auto response = ScriptedResponse::text(200, "", "application/octet-stream");
                 response.framing = ScriptedResponse::Framing::chunked;
                 response.parts.clear();
                 for (int i = 0; i < 8; ++i)
                     response.part(std::string(1000, 'y'));
                 return response;
             }},
            // A picture that never arrives keeps these pages loading until the
            // script's navigation has been decided.
            {"/leave", [this](const RecordedRequest&) {
                 return ScriptedResponse::html(page("Leaving", "<img src=\"/hang\"><script>setTimeout(() => "
                                                               "{ location.href = '" + elsewhere() + "'; }, 10);</script>"));
             }},
            {"/popup", [this](const RecordedRequest&) {
                 return ScriptedResponse::html(page("Pop-up", "<img src=\"/hang\"><script>setTimeout(() => "
                                                              "{ window.open('" + elsewhere() + "'); }, 10);</script>"));
             }},
            {"/framed", [this](const RecordedRequest&) {
                 return ScriptedResponse::html(
                     page("Framed", "<iframe src=\"" + elsewhere() + "\"></iframe><iframe src=\"/page\"></iframe>"));
             }},
            {"/hang", [](const RecordedRequest&) {
                 auto response = ScriptedResponse::html(page("Never", ""));
                 response.headDelay = std::chrono::seconds(60);
                 return response;
             }},
        };
    }

    // A page on a host the runs are not granted.
    std::string elsewhere() const { return "http://localhost:" + std::to_string(server.port()) + "/page"; }

    ToolExecutionContext context(std::string callID = "call-1") {
        ToolExecutionContext context;
        context.runID = "run-1";
        context.callID = std::move(callID);
        context.workingDirectory = folder.path();
        context.artifactsDirectory = (folder / "artifacts").string();
        context.timeoutSeconds = 30;
        context.confinement.browserHosts = {"127.0.0.1"};
        context.secrets = std::make_shared<FixedSecrets>();
        return context;
    }

    // requirements, then execute, as the tool executor calls them.
    ToolResult call(const std::string& tool, JSONValue arguments, ToolExecutionContext ctx) {
        const ToolInput input{std::move(arguments)};
        ToolResult result;
        try {
            tools.at(tool)->requirements(input, ctx);
            result = tools.at(tool)->execute(input, ctx);
        } catch (const ToolError& error) {
            result = ToolResult::fromFailure(error.status(), error.failure());
        }
        // An empty failure on success, so a check of a failure's code reads "" rather than nothing.
        if (!result.failure)
            result.failure = ToolFailure{"", "succeeded: " + result.summary};
        return result;
    }
    ToolResult call(const std::string& tool, JSONValue arguments) {
        return call(tool, std::move(arguments), context("call-" + std::to_string(++calls)));
    }
    ToolResult open(const std::string& path, JSONValue extra = JSONValue::object()) {
        extra.set("url", server.url(path));
        return call("browser.open", std::move(extra));
    }

    static inline PrivateHome* home = nullptr;
    static inline tarq::test::PrivateDisplay* display = nullptr;
    LoopbackHTTPServer server;
    tarq::test::TempDir folder;
    std::shared_ptr<BrowserSessionManager> manager;
    std::map<std::string, std::shared_ptr<const TARQTool>> tools;
    int calls = 0;
};

std::string text(const ToolResult& result, std::string_view key) {
    const auto* value = result.output.find(key);
    return value && value->isString() ? *value->asString() : "";
}

TEST_F(BrowserWebKit, OpenReportsStatusRedirectsBlocksAndDialogs) {
    auto opened = open("/page");
    ASSERT_EQ(opened.status, ToolStatus::succeeded) << opened.summary;
    EXPECT_EQ(text(opened, "title"), "Fixture page");
    EXPECT_EQ(*opened.output.find("status"), JSONValue(200));
    EXPECT_EQ(*opened.output.find("redirected"), JSONValue(false));
    EXPECT_TRUE(opened.untrusted);
    EXPECT_EQ(manager->currentHost("run-1"), "127.0.0.1");

    const auto missing = open("/missing");
    ASSERT_EQ(missing.status, ToolStatus::succeeded) << missing.summary;
    EXPECT_EQ(*missing.output.find("status"), JSONValue(404));
    EXPECT_TRUE(missing.summary.ends_with(" (HTTP 404)")) << missing.summary;

    const auto redirected = open("/go");
    EXPECT_EQ(*redirected.output.find("redirected"), JSONValue(true));
    EXPECT_EQ(text(redirected, "url"), server.url("/page"));

    const auto away = open("/away");
    ASSERT_EQ(away.status, ToolStatus::denied);
    EXPECT_EQ(away.failure->code, "navigation_blocked");
    EXPECT_EQ(away.output.findAtPath("blocked.reason")->displayString(), "host_not_allowed");
    EXPECT_TRUE(away.output.find("dialogs"));

    const auto alerting = open("/alert");
    const auto* dialogs = alerting.output.find("dialogs");
    ASSERT_TRUE(dialogs && dialogs->isArray());
    ASSERT_EQ(dialogs->asArray()->size(), 3U);
    EXPECT_EQ(dialogs->at(0)->find("message")->displayString(), "Welcome!");
    EXPECT_EQ(dialogs->at(1)->find("response")->displayString(), "canceled");
    EXPECT_EQ(dialogs->at(2)->find("kind")->displayString(), "prompt");
    EXPECT_EQ(text(alerting, "title"), "answer null"); // the prompt was cancelled
    const auto after = call("browser.read", JSONValue::object());
    EXPECT_EQ(*after.output.find("dialogs"), JSONValue::array());

    const auto attachment = open("/attachment");
    EXPECT_EQ(attachment.status, ToolStatus::denied);
    EXPECT_EQ(attachment.failure->code, "download_refused");

    const auto hung = open("/hang", JSONValue::object({{"timeoutSeconds", 1}}));
    EXPECT_EQ(hung.status, ToolStatus::timedOut);
    EXPECT_EQ(hung.failure->message, "Timed out after 1 s loading 127.0.0.1.");

    int closedPort = 0;
    {
        LoopbackHTTPServer gone;
        closedPort = gone.port();
    }
    const auto refused = call("browser.open", JSONValue::object({{"url", "http://127.0.0.1:" + std::to_string(closedPort) + "/"}}));
    EXPECT_EQ(refused.failure->code, "network") << refused.summary;
    // WebKit refuses some ports outright, with a blank page and no error: still a failure.
    EXPECT_EQ(call("browser.open", JSONValue::object({{"url", "http://127.0.0.1:1/"}})).status, ToolStatus::failed);
}

TEST_F(BrowserWebKit, ReadCapsListsAndHidesSecureValues) {
    ASSERT_EQ(open("/links").status, ToolStatus::succeeded);
    const auto capped = call("browser.read", JSONValue::object());
    EXPECT_EQ(capped.output.find("links")->asArray()->size(), 200U);
    EXPECT_EQ(*capped.output.find("truncated"), JSONValue(true));
    const auto all = call("browser.read", JSONValue::object({{"maxItems", 1000}, {"maxBytes", 200000}}));
    EXPECT_EQ(all.output.find("links")->asArray()->size(), 250U);
    EXPECT_EQ(*all.output.find("truncated"), JSONValue(false));

    ASSERT_EQ(open("/form").status, ToolStatus::succeeded);
    const auto read = call("browser.read", JSONValue::object());
    ASSERT_EQ(read.status, ToolStatus::succeeded) << read.summary;
    const auto serialized = read.output.serialized();
    EXPECT_EQ(serialized.find("hidden-value"), std::string::npos);
    EXPECT_EQ(serialized.find("4111"), std::string::npos);
    const auto& fields = *read.output.findAtPath("forms")->at(0)->find("fields");
    std::map<std::string, JSONValue> byID;
    for (const auto& field : *fields.asArray())
        byID[field.find("id")->displayString()] = field;
    EXPECT_EQ(byID["password"].find("value")->displayString(), "\u00absecure\u00bb");
    EXPECT_EQ(byID["card"].find("value")->displayString(), "\u00absecure\u00bb");
    EXPECT_EQ(byID["email"].find("label")->displayString(), "E-mail");
    EXPECT_EQ(byID["email"].find("selector")->displayString(), "#email");
    EXPECT_TRUE(read.summary.ends_with("links, 1 forms, 2 buttons")) << read.summary;
}

TEST_F(BrowserWebKit, FillAndClick) {
    ASSERT_EQ(open("/form").status, ToolStatus::succeeded);
    const auto email = call("browser.fill", JSONValue::object({{"selector", "#email"}, {"value", "ada@shop.test"}}));
    ASSERT_EQ(email.status, ToolStatus::succeeded) << email.summary;
    EXPECT_EQ(*email.output.find("valueLength"), JSONValue(13));

    const auto typed = call("browser.fill", JSONValue::object({{"selector", "#password"}, {"value", "oops"}}));
    EXPECT_EQ(typed.status, ToolStatus::denied);
    EXPECT_EQ(typed.failure->code, "secret_required");

    const auto secret = call("browser.fill", JSONValue::object({{"selector", "#secret-note"}, {"secretRef", "shop.test/password"}}));
    ASSERT_EQ(secret.status, ToolStatus::succeeded) << secret.summary;
    EXPECT_EQ(*secret.output.find("secure"), JSONValue(true));
    EXPECT_TRUE(secret.output.find("valueLength")->isNull());
    EXPECT_TRUE(secret.summary.ends_with(" from a stored secret"));
    const auto reread = call("browser.read", JSONValue::object());
    EXPECT_EQ(reread.output.serialized().find("hunter2"), std::string::npos);
    const auto plainAfter = call("browser.fill", JSONValue::object({{"selector", "#secret-note"}, {"value", "x"}}));
    EXPECT_EQ(plainAfter.failure->code, "secret_required");
    // A stored secret goes only into inputs and textareas.
    const auto intoDiv = call("browser.fill", JSONValue::object({{"selector", "#plain"}, {"secretRef", "shop.test/password"}}));
    EXPECT_EQ(intoDiv.status, ToolStatus::unsupported) << intoDiv.summary;

    const auto country = call("browser.fill", JSONValue::object({{"selector", "#country"}, {"value", "France"}}));
    EXPECT_EQ(*country.output.find("valueLength"), JSONValue(2));
    const auto terms = call("browser.fill", JSONValue::object({{"selector", "#terms"}, {"value", "Yes"}}));
    EXPECT_EQ(*terms.output.find("checked"), JSONValue(true));
    EXPECT_EQ(call("browser.fill", JSONValue::object({{"selector", "#nope"}, {"value", "x"}})).failure->code, "not_found");

    const auto changed = call("browser.click", JSONValue::object({{"selector", "#later"}}));
    ASSERT_EQ(changed.status, ToolStatus::succeeded) << changed.summary;
    EXPECT_EQ(*changed.output.find("navigated"), JSONValue(false));
    EXPECT_EQ(text(changed, "title"), "Clicked");
    EXPECT_EQ(changed.summary, "Clicked #later");
    EXPECT_EQ(call("browser.click", JSONValue::object({{"selector", "#off"}})).failure->code, "not_interactable");
    EXPECT_EQ(call("browser.click", JSONValue::object({{"selector", "#hiddenlink"}})).failure->message,
              "The element #hiddenlink exists but is not visible.");

    const auto jumped = call("browser.click", JSONValue::object({{"selector", "#jump"}, {"timeoutSeconds", 5}}));
    ASSERT_EQ(jumped.status, ToolStatus::succeeded) << jumped.summary;
    EXPECT_TRUE(text(jumped, "url").ends_with("#section"));

    const auto blocked = call("browser.click", JSONValue::object({{"selector", "#elsewhere"}}));
    ASSERT_EQ(blocked.status, ToolStatus::denied) << blocked.summary;
    EXPECT_EQ(*blocked.output.find("clicked"), JSONValue(true));
    EXPECT_TRUE(manager->session("run-1")->currentURL()->starts_with(server.url("/form")));

    const auto next = call("browser.click", JSONValue::object({{"selector", "#next"}}));
    ASSERT_EQ(next.status, ToolStatus::succeeded) << next.summary;
    EXPECT_EQ(*next.output.find("navigated"), JSONValue(true));
    EXPECT_EQ(text(next, "url"), server.url("/page"));
}

TEST_F(BrowserWebKit, ActionsOnlyOnTheApprovedHost) {
    ASSERT_EQ(open("/form").status, ToolStatus::succeeded);
    const ToolInput input{JSONValue::object({{"selector", "#later"}})};
    auto approval = context("approved-elsewhere");
    tools.at("browser.click")->requirements(input, approval); // approved for 127.0.0.1
    auto widened = context("move");
    widened.confinement.browserHosts.push_back("localhost");
    ASSERT_EQ(call("browser.open", JSONValue::object({{"url", "http://localhost:" + std::to_string(server.port()) + "/form"}}),
                   widened).status,
              ToolStatus::succeeded);
    try {
        tools.at("browser.click")->execute(input, approval);
        FAIL() << "clicked on another host";
    } catch (const ToolError& error) {
        EXPECT_TRUE(error.as<ToolError::PermissionDenied>());
    }
    // Without an approval seen, nothing is done either.
    EXPECT_THROW(tools.at("browser.fill")->execute(ToolInput{JSONValue::object({{"selector", "#email"}, {"value", "x"}})},
                                                   context("never-approved")),
                 ToolError);
}

TEST_F(BrowserWebKit, WaitForConditions) {
    ASSERT_EQ(open("/later").status, ToolStatus::succeeded);
    const auto late = call("browser.waitFor", JSONValue::object({{"selector", "#late"}, {"state", "visible"}}));
    ASSERT_EQ(late.status, ToolStatus::succeeded) << late.summary;
    EXPECT_EQ(late.summary, "Condition met: #late to be visible");
    EXPECT_EQ(call("browser.waitFor", JSONValue::object({{"text", "Arrived late"}, {"urlMatches", "/lat"}})).status,
              ToolStatus::succeeded);
    const auto never = call("browser.waitFor", JSONValue::object({{"text", "arrived late"}, {"timeoutSeconds", 0.5}}));
    EXPECT_EQ(never.status, ToolStatus::timedOut);
    EXPECT_EQ(never.failure->message, "Timed out after 0.5 s waiting for the text \u201carrived late\u201d.");
    EXPECT_EQ(call("browser.waitFor", JSONValue::object({{"selector", "a[["}})).failure->message,
              "a[[ is not a valid CSS selector.");
    EXPECT_EQ(call("browser.waitFor", JSONValue::object({{"text", "x"}, {"state", "visible"}})).failure->message,
              "state needs a selector");
}

TEST_F(BrowserWebKit, ScreenshotIsTheViewportOverWhite) {
    ASSERT_EQ(open("/page").status, ToolStatus::succeeded);
    const auto shot = call("browser.screenshot", JSONValue::object(), context("shot/1"));
    ASSERT_EQ(shot.status, ToolStatus::succeeded) << shot.summary;
    EXPECT_EQ(*shot.output.find("width"), JSONValue(1280));
    EXPECT_EQ(*shot.output.find("height"), JSONValue(800));
    const auto path = text(shot, "path");
    EXPECT_TRUE(path.ends_with("/artifacts/screenshots/browser-shot_1.png")) << path;
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    ASSERT_GT(bytes.size(), 24U);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    EXPECT_EQ(be32(16), 1280U);
    EXPECT_EQ(be32(20), 800U);
    EXPECT_EQ(text(shot, "sha256"), SHA256::hex(bytes));
    const auto again = call("browser.screenshot", JSONValue::object(), context("shot/1"));
    EXPECT_TRUE(again.failure->message.ends_with(" already exists; pass overwrite: true to replace it."));
}

TEST_F(BrowserWebKit, CookiesStayInTheSessionAndReachDownloads) {
    ASSERT_EQ(open("/login").status, ToolStatus::succeeded);
    ASSERT_EQ(open("/whoami").status, ToolStatus::succeeded);
    EXPECT_NE(call("browser.read", JSONValue::object()).output.find("text")->displayString().find("session=abc123"),
              std::string::npos);

    const auto downloaded = call("browser.download", JSONValue::object({{"url", server.url("/file.bin")}}));
    ASSERT_EQ(downloaded.status, ToolStatus::succeeded) << downloaded.summary;
    EXPECT_EQ(*downloaded.output.find("bytes"), JSONValue(5000));
    EXPECT_EQ(text(downloaded, "sha256"), SHA256::hex(std::string(5000, 'x')));
    const auto requests = server.requests();
    EXPECT_EQ(requests.back().header("Cookie"), "session=abc123");
    EXPECT_NE(requests.back().header("User-Agent").value_or("").find("TARQAutomation"), std::string::npos);

    const auto capped = call("browser.download", JSONValue::object({{"url", server.url("/big.bin")}, {"maxBytes", 3000}}));
    EXPECT_EQ(capped.failure->code, "too_large");
    EXPECT_FALSE(std::filesystem::exists(folder / "artifacts/downloads/big.bin"));
    for (const auto& entry : std::filesystem::directory_iterator(folder / "artifacts/downloads"))
        EXPECT_EQ(entry.path().filename().string().find(".tarq-new-"), std::string::npos);
    const auto away = call("browser.download", JSONValue::object({{"url", server.url("/away")}}));
    EXPECT_EQ(away.status, ToolStatus::denied);
    EXPECT_EQ(call("browser.download", JSONValue::object({{"url", server.url("/missing")}})).failure->code, "http_error");

    EXPECT_EQ(*call("browser.close", JSONValue::object()).output.find("closed"), JSONValue(true));
    EXPECT_EQ(*call("browser.close", JSONValue::object()).output.find("closed"), JSONValue(false));
    EXPECT_EQ(call("browser.read", JSONValue::object()).failure->message,
              "No browser page is open for this run. Call browser.open first.");
    ASSERT_EQ(open("/whoami").status, ToolStatus::succeeded);
    EXPECT_NE(call("browser.read", JSONValue::object()).output.find("text")->displayString().find("cookie=[]"),
              std::string::npos);
}

TEST_F(BrowserWebKit, ClosingEndsAWaitAndTheHelper) {
    ASSERT_EQ(open("/page").status, ToolStatus::succeeded);
    auto waiting = std::async(std::launch::async, [&] {
        return call("browser.waitFor", JSONValue::object({{"selector", "#never"}, {"timeoutSeconds", 30}}));
    });
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(5)));
    manager->closeAll();
    const auto ended = waiting.get();
    EXPECT_EQ(ended.failure->message, "No browser page is open for this run. Call browser.open first.");
}

// The helper processes this process started.
std::vector<pid_t> helpers() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.find("(tarq-browser)") == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid())
            found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

#ifdef TARQ_EXECUTABLE
// Where the built application finds the helper, as `tarq --helper-paths` says.
std::string helperOfTheApplication() {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(TARQ_EXECUTABLE " --helper-paths", "r"), ::pclose);
    if (!pipe)
        return {};
    char line[4096];
    const std::string prefix = "tarq-browser: ";
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string text(line);
        if (text.starts_with(prefix))
            return text.substr(prefix.size(), text.find_last_not_of('\n') + 1 - prefix.size());
    }
    return {};
}
#endif

TEST_F(BrowserWebKit, AHelperThatDiesFailsItsSession) {
    ASSERT_EQ(open("/page").status, ToolStatus::succeeded);
    const auto running = helpers();
    ASSERT_EQ(running.size(), 1U);
#ifdef TARQ_EXECUTABLE
    // The helper running is the very program the built application finds.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(running[0]) + "/exe").string(),
              helperOfTheApplication());
#endif
    const auto session = manager->session("run-1");
    const auto failures = session->failedCount();
    ::kill(running[0], SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (session->failedCount() == failures && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(session->failedCount(), failures + 1);
    EXPECT_EQ(call("browser.read", JSONValue::object()).failure->code, "io");
    const auto reopened = open("/page");
    EXPECT_EQ(reopened.failure->message, "Could not load " + server.url("/page") +
                                             ": The web content process ended unexpectedly.");
    EXPECT_TRUE(manager->close("run-1"));
    EXPECT_TRUE(helpers().empty());

    // The session opened next is a fresh one with a helper of its own, which
    // outlives the thread that opened it: tool calls run on threads that end.
    ToolResult reopenedFresh;
    std::thread([&] { reopenedFresh = open("/page"); }).join();
    ASSERT_EQ(reopenedFresh.status, ToolStatus::succeeded) << reopenedFresh.summary;
    const auto read = call("browser.read", JSONValue::object());
    ASSERT_EQ(read.status, ToolStatus::succeeded) << read.failure->message;
    EXPECT_EQ(text(read, "title"), "Fixture page");
    EXPECT_EQ(helpers().size(), 1U);
}

// A closed page session keeps nothing: neither its own folder nor the records
// of WebKit's sandbox in the runtime folder, and nothing in the home but
// Mesa's compiled shaders.
TEST_F(BrowserWebKit, AClosedSessionLeavesNothingBehind) {
    ASSERT_EQ(open("/login").status, ToolStatus::succeeded);
    const auto running = helpers();
    ASSERT_EQ(running.size(), 1U);
    const auto has = [](const std::vector<std::string>& entries, const std::string& start) {
        return std::ranges::any_of(entries, [&](const std::string& entry) { return entry.starts_with(start); });
    };
    const auto open = PrivateHome::contents(home->runtime.path());
    EXPECT_TRUE(has(open, "tarq-browser-")) << "the helper's own folder, in the runtime folder";
    EXPECT_TRUE(has(open, ".flatpak/webkit-" + std::to_string(running[0]) + "-")) << "WebKit's records";

    manager->closeAll();
    EXPECT_TRUE(helpers().empty());
    for (const auto& entry : PrivateHome::contents(home->runtime.path()))
        EXPECT_FALSE(entry.starts_with("tarq-browser-") || entry.starts_with(".flatpak/webkit-")) << entry;
    const std::vector<std::string> made{".cache", ".config", ".local", ".local/share", ".local/state"};
    for (const auto& entry : PrivateHome::contents(home->home.path()))
        EXPECT_TRUE(std::ranges::find(made, entry) != made.end() || entry.starts_with(".cache/mesa_shader_cache"))
            << entry;
}

TEST_F(BrowserWebKit, ScriptedNavigationsToUngrantedHostsAreReported) {
    for (const auto* path : {"/leave", "/popup"}) {
        const auto left = open(path);
        ASSERT_EQ(left.status, ToolStatus::denied) << path << ": " << left.summary;
        const auto* blocked = left.output.find("blocked");
        EXPECT_EQ(blocked->find("reason")->displayString(), "host_not_allowed") << path;
        EXPECT_EQ(blocked->find("host")->displayString(), "localhost") << path;
        // The page stays (a refused pop-up's address shows only while it is decided).
        const auto session = manager->session("run-1");
        EXPECT_TRUE(tarq::test::eventually([&] { return session->currentURL().value_or("").ends_with(path); }, 10s))
            << path;
    }
    // Frames of ungranted hosts stay out without a report: the page itself opened.
    const auto framed = open("/framed");
    ASSERT_EQ(framed.status, ToolStatus::succeeded) << framed.summary;
    EXPECT_EQ(text(framed, "title"), "Framed");
}

TEST(BrowserHelper, NoDisplayIsUnsupported) {
    if (!HelperEngine::locateHelper())
        GTEST_SKIP() << "the tarq-browser helper is missing";
    struct Events final : EngineEvents {
        bool decideNavigation(const NavigationRequest&) override { return false; }
        bool decideResponse(const NavigationResponse&) override { return false; }
        void provisionalStarted() override {}
        void committed() override {}
        void finished() override {}
        void failed(bool, const std::string&) override {}
        void contentProcessEnded() override {}
        void urlChanged() override {}
        void dialog(const std::string&, const std::string&) override {}
        void downloadRefused(const std::string&) override {}
    } events;
    tarq::test::ScopedVariable wayland("WAYLAND_DISPLAY", "");
    for (const char* display : {"", ":4711"}) { // none at all, and one that does not answer
        tarq::test::ScopedVariable variable("DISPLAY", display);
        HelperEngine engine;
        try {
            engine.makeView(BrowserConfiguration{}, events);
            ADD_FAILURE() << "a view without a display";
        } catch (const ToolError& error) {
            EXPECT_TRUE(error.as<ToolError::Unsupported>()) << display;
            EXPECT_EQ(error.failure().message, kNoDisplayMessage) << display;
        }
    }
}

} // namespace
} // namespace tarq::browser
