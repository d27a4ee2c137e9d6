#include "browser/BrowserSessionManager.h"
#include "browser/BrowserTools.h"
#include "browser/tests/FakeEngine.h"

#include "core/ToolError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

namespace tarq::browser {
namespace {

using test::FakeEngine;
using test::FakeView;
using test::finishingLoad;

struct SessionTest : ::testing::Test {
    FakeEngine engine;
    BrowserConfiguration configuration;
    std::unique_ptr<BrowserSession> session;

    void SetUp() override {
        configuration.settleQuietSeconds = 0.05;
        session = std::make_unique<BrowserSession>("run-1", configuration, engine);
        session->setAllowedHosts({"Shop.test", "", "shop.TEST", "127.0.0.1"});
    }
    FakeView& view() { return engine.last(); }
};

TEST_F(SessionTest, AllowedHostsAreNormalised) {
    EXPECT_EQ(session->allowedHosts(), (std::vector<std::string>{"shop.test", "127.0.0.1"}));
}

TEST_F(SessionTest, LoadSettlesAfterQuietPeriod) {
    view().onLoad = finishingLoad(view(), 404, "Missing");
    const auto outcome = session->load("https://shop.test/x", 5, {});
    EXPECT_TRUE(outcome.navigated);
    EXPECT_EQ(outcome.url, "https://shop.test/x");
    EXPECT_EQ(outcome.title, "Missing");
    EXPECT_EQ(outcome.httpStatus, 404);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_FALSE(outcome.blocked);
}

TEST_F(SessionTest, RefusedNavigationEndsTheWaitWithItsBlock) {
    view().onLoad = [&](const std::string&) {
        view().events.decideNavigation({"https://evil.test/", true});
        view().events.failed(false, "interrupted by policy");
    };
    const auto outcome = session->load("https://shop.test/", 5, {});
    ASSERT_TRUE(outcome.blocked);
    EXPECT_EQ(outcome.blocked->reason, "host_not_allowed");
    EXPECT_EQ(session->failedCount(), 0); // a cancelled decision is no failure
}

TEST_F(SessionTest, FramesAndResponsesFollowTheirRules) {
    auto& events = view().events;
    EXPECT_TRUE(events.decideNavigation({"about:blank", true}));
    EXPECT_TRUE(events.decideNavigation({"data:text/html,hi", false}));
    EXPECT_FALSE(events.decideNavigation({"ftp://shop.test/x", false}));
    // Frames of ungranted hosts are cancelled without a record.
    EXPECT_FALSE(events.decideNavigation({"https://ads.test/", false}));
    EXPECT_TRUE(session->blocks().empty());
    EXPECT_FALSE(events.decideResponse({"https://shop.test/f", 200, "ATTACHMENT; filename=a.pdf", true}));
    EXPECT_TRUE(events.decideResponse({"https://shop.test/p", 200, "inline", true}));
    EXPECT_FALSE(events.decideResponse({"https://shop.test/bin", 200, "", false}));
    EXPECT_FALSE(events.decideResponse({"https://other.test/", 200, "", true}));
    const auto blocks = session->blocks();
    ASSERT_EQ(blocks.size(), 3U);
    EXPECT_EQ(blocks[0].reason, "download_refused");
    EXPECT_EQ(blocks[0].message, "The server answered with a file to download, not a page; downloads only "
                                 "happen through browser.download.");
    EXPECT_EQ(blocks[2].reason, "host_not_allowed");
    events.downloadRefused("https://shop.test/file.zip");
    EXPECT_EQ(session->blocks().back().message,
              "The page tried to start a download; downloads only happen through browser.download.");
}

TEST_F(SessionTest, FailureIsReportedOnlySinceTheMarker) {
    view().events.failed(true, "old failure");
    view().onLoad = [&](const std::string&) {
        view().events.provisionalStarted();
        view().events.decideResponse({"https://shop.test/", 502, "", true});
        view().events.failed(true, "connection reset");
    };
    const auto outcome = session->load("https://shop.test/", 5, {});
    EXPECT_EQ(outcome.error, "connection reset");
    EXPECT_EQ(outcome.httpStatus, 502);
    EXPECT_FALSE(outcome.navigated);
}

TEST_F(SessionTest, HungLoadTimesOutAndIsStopped) {
    view().onLoad = [&](const std::string&) {
        view().events.provisionalStarted();
        view().setURL(std::nullopt, "", true);
    };
    const auto outcome = session->load("https://shop.test/", 0.2, {});
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_GE(view().stops, 1);
}

TEST_F(SessionTest, FragmentChangeSettles) {
    view().setURL("https://shop.test/a");
    const auto since = session->marker();
    view().setURL("https://shop.test/a#b");
    view().events.urlChanged();
    const auto outcome = session->settle(since, true, 5, {});
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_TRUE(outcome.navigated);
    EXPECT_EQ(outcome.url, "https://shop.test/a#b");
}

TEST_F(SessionTest, QuietPageWithoutActivityReportsNothing) {
    view().setURL("https://shop.test/a");
    const auto outcome = session->settle(session->marker(), false, 5, {});
    EXPECT_FALSE(outcome.navigated);
    EXPECT_FALSE(outcome.httpStatus);
    EXPECT_FALSE(outcome.error);
}

TEST_F(SessionTest, CloseWakesWaitersAndCancelsTheirWork) {
    std::vector<std::optional<std::string>> published;
    session->setOnURLChange([&](const std::optional<std::string>& url) { published.push_back(url); });
    std::promise<void> started;
    view().onLoad = [&](const std::string&) {
        view().events.provisionalStarted();
        started.set_value();
    };
    auto waiting = std::async(std::launch::async, [&] { return session->load("https://shop.test/", 30, {}); });
    started.get_future().wait();
    session->close();
    EXPECT_THROW(waiting.get(), ToolError);
    session->close();
    EXPECT_EQ(std::ranges::count(published, std::optional<std::string>()), 1);
    EXPECT_TRUE(view().closed);
    EXPECT_THROW(session->evaluate("return 1", JSONValue::object(), {}), ToolError);
    EXPECT_THROW(session->snapshotPNG({}), ToolError);
}

TEST_F(SessionTest, EvaluationAnswers) {
    view().onEvaluate = [](const std::string& body, const JSONValue&) -> std::optional<std::string> {
        if (body == "object")
            return R"({"a":1})";
        if (body == "text")
            return "not json";
        return std::nullopt;
    };
    EXPECT_EQ(session->evaluate("object", JSONValue::object(), {}), JSONValue::object({{"a", 1}}));
    EXPECT_TRUE(session->evaluate("nothing", JSONValue::object(), {}).isNull());
    EXPECT_THROW(session->evaluate("text", JSONValue::object(), {}), PageScriptError);
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(session->evaluate("object", JSONValue::object(), stopped.get_token()), ToolError);
}

TEST_F(SessionTest, DialogsAreTrimmedAndTaken) {
    view().events.dialog("alert", std::string(5000, 'x'));
    view().events.dialog("confirm", "Sure?");
    view().events.dialog("fileChooser", "");
    const auto dialogs = session->takeDialogs();
    ASSERT_EQ(dialogs.size(), 3U);
    EXPECT_EQ(dialogs[0].message.size(), 2000U);
    EXPECT_EQ(dialogs[0].response, "dismissed");
    EXPECT_EQ(dialogs[1].response, "canceled");
    EXPECT_EQ(dialogs[2].message, "The page asked to choose a file.");
    EXPECT_TRUE(session->takeDialogs().empty());
}

template <class Predicate> void waitUntil(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!predicate() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(predicate());
}

TEST_F(SessionTest, ExclusiveAccessIsFirstInFirstOut) {
    std::promise<void> entered, release;
    auto held = release.get_future().share();
    std::mutex orderMutex;
    std::vector<int> order;
    auto first = std::async(std::launch::async, [&] {
        session->withExclusiveAccess({}, [&] {
            entered.set_value();
            held.wait();
            throw std::runtime_error("first fails");
        });
    });
    entered.get_future().wait();
    const auto queued = [&](int number, std::stop_token stop) {
        return std::async(std::launch::async, [&, number, stop] {
            session->withExclusiveAccess(stop, [&] {
                std::lock_guard lock(orderMutex);
                order.push_back(number);
            });
        });
    };
    std::stop_source cancelSecond;
    auto second = queued(2, cancelSecond.get_token());
    waitUntil([&] { return session->waitingForAccess() == 1; });
    auto third = queued(3, {});
    waitUntil([&] { return session->waitingForAccess() == 2; });
    auto fourth = queued(4, {});
    waitUntil([&] { return session->waitingForAccess() == 3; });
    cancelSecond.request_stop();
    EXPECT_THROW(second.get(), ToolError); // left the queue and never ran
    release.set_value();
    EXPECT_THROW(first.get(), std::runtime_error); // a throwing body still releases
    third.get();
    fourth.get();
    EXPECT_EQ(order, (std::vector<int>{3, 4}));
}

TEST(BrowserSessionManager, OwnsOneSessionPerRun) {
    auto engine = std::make_shared<FakeEngine>();
    BrowserSessionManager manager(BrowserConfiguration{}, engine);
    EXPECT_FALSE(manager.close("run-x"));
    auto b = manager.openSession("run-b");
    auto a = manager.openSession("run-a");
    EXPECT_EQ(manager.openSession("run-a"), a);
    EXPECT_EQ(manager.activeRunIDs(), (std::vector<std::string>{"run-a", "run-b"}));
    a->setAllowedHosts({"shop.test"});
    engine->views[1]->onLoad = finishingLoad(*engine->views[1]);
    a->load("https://SHOP.test/Page", 5, {});
    EXPECT_EQ(manager.currentHost("run-a"), "shop.test");
    EXPECT_FALSE(manager.currentHost("run-c"));
    EXPECT_TRUE(manager.close("run-a"));
    EXPECT_TRUE(a->isClosed());
    EXPECT_FALSE(manager.session("run-a"));
    EXPECT_FALSE(manager.currentURL("run-a"));
    manager.closeAll();
    EXPECT_TRUE(b->isClosed());
    EXPECT_TRUE(manager.activeRunIDs().empty());
}

TEST(BrowserSessionManager, ConcurrentOpensKeepTheFirstStored) {
    auto engine = std::make_shared<FakeEngine>();
    BrowserSessionManager manager(BrowserConfiguration{}, engine);
    std::vector<std::future<std::shared_ptr<BrowserSession>>> opens;
    for (int i = 0; i < 4; ++i)
        opens.push_back(std::async(std::launch::async, [&] { return manager.openSession("run"); }));
    std::set<BrowserSession*> distinct;
    for (auto& open : opens)
        distinct.insert(open.get().get());
    EXPECT_EQ(distinct.size(), 1U);
    EXPECT_FALSE((*distinct.begin())->isClosed());
    EXPECT_EQ(engine->closedViews.load(), static_cast<int>(engine->views.size()) - 1);
}

TEST(BrowserSessionManager, NoDisplayIsUnsupported) {
    auto engine = std::make_shared<FakeEngine>();
    engine->unsupported = true;
    auto manager = std::make_shared<BrowserSessionManager>(BrowserConfiguration{}, engine);
    BrowserOpenTool open(manager);
    ToolExecutionContext context;
    context.runID = "run";
    try {
        open.execute(ToolInput{JSONValue::object({{"url", "https://shop.test/"}})}, context);
        FAIL();
    } catch (const ToolError& error) {
        ASSERT_TRUE(error.as<ToolError::Unsupported>());
        EXPECT_EQ(error.failure().message, kNoDisplayMessage);
    }
}

} // namespace
} // namespace tarq::browser

namespace tarq::browser {
namespace {

struct ToolInputTest : ::testing::Test {
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<BrowserSessionManager> manager =
        std::make_shared<BrowserSessionManager>(BrowserConfiguration{}, engine);
    std::map<std::string, std::shared_ptr<const TARQTool>> tools;

    void SetUp() override {
        for (const auto& tool : TARQBrowserAutomationTools::all(manager))
            tools[tool->identifier()] = tool;
    }
    ToolExecutionContext context() {
        ToolExecutionContext context;
        context.runID = "run";
        context.callID = "call 7/a";
        context.workingDirectory = "/tmp/work";
        context.artifactsDirectory = "/tmp/work/artifacts";
        return context;
    }
    ToolRequirements requirements(const std::string& tool, JSONValue arguments) {
        return tools.at(tool)->requirements(ToolInput{std::move(arguments)}, context());
    }
    std::string refusal(const std::string& tool, JSONValue arguments) {
        try {
            requirements(tool, std::move(arguments));
        } catch (const ToolError& error) {
            return error.failure().message;
        }
        return "accepted";
    }
};

TEST_F(ToolInputTest, TheFamilyInRegistrationOrder) {
    std::vector<std::string> ids;
    for (const auto& tool : TARQBrowserAutomationTools::all(manager)) {
        ids.push_back(tool->identifier());
        EXPECT_TRUE(tool->manifest().problems().empty()) << tool->identifier();
        EXPECT_EQ(dynamic_cast<const BrowserTool&>(*tool).manager(), manager);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"browser.open", "browser.read", "browser.fill", "browser.click",
                                             "browser.waitFor", "browser.screenshot", "browser.download",
                                             "browser.close"}));
}

TEST_F(ToolInputTest, RefusalsBeforeApproval) {
    struct Case { const char* tool; JSONValue arguments; const char* message; };
    for (const auto& c : std::vector<Case>{
             {"browser.fill", JSONValue::object({{"selector", "#a"}, {"value", "x"}, {"checked", true}}),
              "give exactly one of value, secretRef or checked"},
             {"browser.fill", JSONValue::object({{"selector", "#a"}}), "give exactly one of value, secretRef or checked"},
             {"browser.fill", JSONValue::object({{"selector", "#a"}, {"secretRef", "   "}}), "secretRef is empty"},
             {"browser.waitFor", JSONValue::object(), "give at least one of selector, text or urlMatches"},
             {"browser.waitFor", JSONValue::object({{"selector", "  "}, {"urlMatches", "("}}), "selector is empty"},
             {"browser.waitFor", JSONValue::object({{"text", ""}}), "text is empty"},
             {"browser.waitFor", JSONValue::object({{"text", "x"}, {"state", "visible"}}), "state needs a selector"},
             {"browser.waitFor", JSONValue::object({{"urlMatches", "(["}}), "urlMatches is not a valid regular expression"},
             {"browser.waitFor", JSONValue::object({{"text", "x"}, {"timeoutSeconds", 0}}), "timeoutSeconds must be positive"},
             {"browser.screenshot", JSONValue::object({{"path", "shot.jpg"}}), "path must end in .png"},
         })
        EXPECT_EQ(refusal(c.tool, c.arguments), c.message) << c.arguments.serialized();
    EXPECT_EQ(refusal("browser.waitFor", JSONValue::object({{"text", " "}})), "accepted");
}

TEST_F(ToolInputTest, SummariesAndCapabilities) {
    const auto fill = requirements("browser.fill", JSONValue::object({{"selector", "#pw"}, {"secretRef", "shop.test/password"}}));
    EXPECT_EQ(fill.summary, "Fill #pw on the current page with the secret shop.test/password");
    ASSERT_EQ(fill.capabilities.size(), 1U);
    EXPECT_EQ(fill.capabilities[0], Capability(Capability::Secret{"shop.test/password"}));
    EXPECT_EQ(requirements("browser.fill", JSONValue::object({{"selector", "#a"}, {"value", "héllo"}})).summary,
              "Fill #a on the current page with a value of 5 characters");
    const auto wait = requirements("browser.waitFor", JSONValue::object({{"selector", "#r"}, {"text", std::string(100, 't')},
                                                                         {"urlMatches", "/done"}}));
    EXPECT_EQ(wait.summary, "Wait on the current page for #r to be present, the text \u201c" + std::string(80, 't') +
                                "\u201d, the URL to match /done");
    EXPECT_TRUE(wait.capabilities.empty());

    const auto inside = requirements("browser.screenshot", JSONValue::object());
    EXPECT_EQ(inside.tier, ApprovalTier::readOnly);
    EXPECT_EQ(inside.capabilities.at(0).scope(), "/tmp/work/artifacts/screenshots/browser-call_7_a.png");
    EXPECT_EQ(requirements("browser.screenshot", JSONValue::object({{"path", "/tmp/work/artifacts-other/x.PNG"}})).tier,
              ApprovalTier::reversibleWrite);

    auto session = manager->openSession("run");
    session->setAllowedHosts({"shop.test"});
    engine->last().onLoad = finishingLoad(engine->last());
    session->load("https://Shop.Test/", 5, {});
    const auto read = requirements("browser.read", JSONValue::object());
    EXPECT_EQ(read.summary, "Read the page open on shop.test");
    EXPECT_EQ(read.capabilities, std::vector<Capability>{Capability(Capability::Browser{"shop.test"})});
}

} // namespace
} // namespace tarq::browser
