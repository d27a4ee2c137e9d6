#include "desktop/NotificationTools.h"

#include "core/Redactor.h"
#include "core/ToolError.h"
#include "tests/support/NotificationServer.h"
#include "tests/support/PrivateKeyring.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarq::desktop {
namespace {

class NotificationsPostToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tarq::test::PrivateKeyring::isAvailable())
            GTEST_SKIP() << "dbus-daemon is not installed";
        m_bus.emplace();
        m_address.emplace(m_bus->address());
        m_context.callID = "c1";
        m_context.runID = "run-1";
    }
    ToolResult post(const NotificationsPostTool& tool, JSONValue arguments, bool dryRun = false) {
        return tool.execute({std::move(arguments), dryRun, {}}, m_context);
    }

    std::optional<tarq::test::PrivateSessionBus> m_bus;
    std::optional<tarq::test::SessionBusAddress> m_address;
    ToolExecutionContext m_context;
};

TEST_F(NotificationsPostToolTest, PostsWithoutButtonsToTheSessionServer) {
    tarq::test::NotificationServer server(m_bus->address());
    NotificationsPostTool tool(std::make_shared<platform::DBusNotificationCenter>());
    const std::string title(300, 't');
    auto result = post(tool, JSONValue::object({{"title", title},
                                                {"subtitle", "Step <b>2</b>"},
                                                {"body", "Done & dusted"},
                                                {"approvalID", ""},
                                                {"sound", false}}));
    ASSERT_EQ(result.status, ToolStatus::succeeded);
    EXPECT_EQ(*result.output.find("id"), JSONValue("tarq-c1"));
    EXPECT_EQ(*result.output.find("category"), JSONValue("tarq.approval"));
    EXPECT_EQ(result.summary, "Posted the notification \"" + std::string(80, 't') + "\"");
    ASSERT_TRUE(server.waitForNotifications(1));
    auto received = server.received().front();
    EXPECT_EQ(received.summary, std::string(200, 't'));
    EXPECT_EQ(received.body, "Step &lt;b&gt;2&lt;/b&gt;\nDone &amp; dusted");
    EXPECT_TRUE(received.actions.empty()) << "no buttons";
    EXPECT_EQ(received.hints["urgency"], "2");
    EXPECT_EQ(received.hints["suppress-sound"], "true");

    result = post(tool, JSONValue::object({{"title", "Plain"}, {"body", "x"}}));
    EXPECT_EQ(*result.output.find("category"), JSONValue("tarq.info"));
    ASSERT_TRUE(server.waitForNotifications(2));
    EXPECT_EQ(server.received()[1].hints.at("urgency"), "1");
}

TEST_F(NotificationsPostToolTest, RedactsSecretsAndNeedsAServer) {
    const std::string secret = "sk-ant-api03-" + std::string(40, 'a');
    {
        tarq::test::NotificationServer server(m_bus->address(), {"body"});
        NotificationsPostTool tool(std::make_shared<platform::DBusNotificationCenter>());
        post(tool, JSONValue::object({{"title", "Key " + secret}, {"body", "is " + secret}}));
        ASSERT_TRUE(server.waitForNotifications(1));
        const auto received = server.received().front();
        EXPECT_EQ(received.summary.find(secret), std::string::npos);
        EXPECT_EQ(received.body.find(secret), std::string::npos);
    }
    NotificationsPostTool tool(std::make_shared<platform::DBusNotificationCenter>());
    try {
        post(tool, JSONValue::object({{"title", "x"}, {"body", ""}}));
        FAIL() << "posted without a server";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.status(), ToolStatus::unsupported);
    }
    const auto dry = post(tool, JSONValue::object({{"title", "x"}, {"body", ""}}), true);
    EXPECT_EQ(dry.status, ToolStatus::simulated);
    EXPECT_EQ(dry.output.find("category"), nullptr);
    EXPECT_THROW(tool.requirements({JSONValue::object({{"title", " \n"}, {"body", ""}}), false, {}}, m_context),
                 ToolError);
    EXPECT_THROW(tool.requirements({JSONValue::object({{"title", "t"}}), false, {}}, m_context), ToolError);
}

} // namespace
} // namespace tarq::desktop
