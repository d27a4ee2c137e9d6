#include "workflow/document/WorkflowDocument.h"

#include "workflow/validation/tests/ValidatorTesting.h"
#include "tests/support/TempDir.h"

#include "core/Capability.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarq::workflow {
namespace {

using Object = JSONValue::Object;
using testing::Lines;

Lines displayed(const std::vector<Capability>& capabilities) {
    Lines out;
    for (const auto& capability : capabilities)
        out.push_back(capability.displayString());
    return out;
}

WorkflowDocument withParameters() {
    return testing::validDocument(R"y(  parameters:
    - {name: out, type: path}
    - {name: name, type: string, default: Report}
    - {name: count, type: integer, default: 3}
    - {name: name, type: string, default: Later}
  steps: [{id: a, approval: ok}]
)y");
}

TEST(DeclaredPermissionsTest, ResolvesEntriesWithParametersOverDefaults) {
    const auto doc = withParameters();
    EXPECT_EQ(doc.parameterDefaults(), (Object{{"name", "Later"}, {"count", 3}}));
    struct Case {
        const char* entry;
        Object parameters;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"plain ${ text", {}, "plain ${ text"},
        {"${{ params.out }}/reports", {{"out", "/Users/me/out"}}, "/Users/me/out/reports"},
        {"${{ params.out }}/reports", {}, std::nullopt},
        {"${{ params.name }}", {}, "Later"},
        {"${{ params.name }}", {{"name", "Given"}}, "Given"},
        {"${{ upper(params.name) }}", {}, "LATER"},
        {"${{ params.count }}", {}, std::nullopt},
        {"n-${{ params.count }}", {}, "n-3"},
        {"${{ steps.fetch.output }}", {}, std::nullopt},
        {"${{ vars.x }}", {{"x", "1"}}, std::nullopt},
        {"${{ env.HOME }}", {}, std::nullopt},
        {"${{ secret('token') }}", {}, std::nullopt},
        {"${{ free }}", {}, std::nullopt},
        {"${{ params.name", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doc.resolvePermissionEntry(c.entry, c.parameters), c.expected) << c.entry;
}

class DeclaredCapabilitiesTest : public ::testing::Test {
protected:
    DeclaredCapabilitiesTest() {
        std::filesystem::create_directories(m_home / "Documents");
        std::filesystem::create_directory_symlink(m_home / "Documents", m_home / "link");
    }

    std::string home() const { return m_home.path().string(); }

    test::TempDir m_home;
};

TEST_F(DeclaredCapabilitiesTest, EveryPermissionFormInFieldOrder) {
    auto doc = withParameters();
    auto& permissions = doc.spec.permissions;
    permissions.filesystem.read = {"~",         "~/",     home(),        home() + "/",
                                   "Documents", "~bob/x", " ~/link/a\t", "${{ steps.x.output }}"};
    permissions.filesystem.write = {"${{ params.out }}/reports", "~/Documents/../out"};
    permissions.filesystem.remove = {"/", ""};
    permissions.processes = {"git", "", "/usr/bin/git"};
    permissions.scripts = {" bash", "bash"};
    permissions.apps = {{"com.a"}, {"com.b"}, {"com.c"}};
    permissions.network = {"Intranet", "intranet", "*.Example.com"};
    permissions.browser = {"Intranet"};
    permissions.secrets = {"token", "${{ params.name }}"};
    permissions.clipboard = {false, true};
    permissions.notifications = true;
    permissions.screen = {"display", "window:${{ params.name }}"};

    const auto capabilities = doc.declaredCapabilities(home(), {{"out", home()}});
    EXPECT_EQ(displayed(capabilities), (Lines{
                                           "file.read → " + home(),
                                           "file.read → " + home() + "/Documents/a",
                                           "file.write → " + home() + "/reports",
                                           "file.write → " + home() + "/out",
                                           "file.delete → /",
                                           "process.exec → git",
                                           "process.exec → /usr/bin/git",
                                           "script.runtime →  bash",
                                           "script.runtime → bash",
                                           "app.automation → com.a",
                                           "accessibility → com.b",
                                           "app.control → com.c",
                                           "network → intranet",
                                           "network → *.example.com",
                                           "browser → intranet",
                                           "secret → token",
                                           "secret → Later",
                                           "clipboard.write",
                                           "notify",
                                           "screen.capture → display",
                                           "screen.capture → window:Later",
                                       }));

    // Without a value for the parameter, the entry that needs it is left out.
    const auto withoutOut = displayed(doc.declaredCapabilities(home(), {}));
    EXPECT_EQ(
        std::count(withoutOut.begin(), withoutOut.end(), "file.write → " + home() + "/reports"), 0);
}

TEST_F(DeclaredCapabilitiesTest, NoPermissionsDeclareNothing) {
    const auto doc = withParameters();
    EXPECT_TRUE(doc.declaredCapabilities(home(), {}).empty());
    EXPECT_TRUE(doc.proposedGrants("daily-report", home(), {}, Date::now()).empty());
}

TEST_F(DeclaredCapabilitiesTest, ProposedGrantsForTheWorkflow) {
    auto doc = withParameters();
    doc.metadata.name = "Daily Report";
    doc.spec.permissions.filesystem.read = {"~/Documents"};
    doc.spec.permissions.filesystem.write = {"~/Documents"};
    doc.spec.permissions.network = {"example.com"};
    const auto now = Date::fromUnixSeconds(1'700'000'000);

    const auto grants = doc.proposedGrants("daily-report", home(), {}, now);
    ASSERT_EQ(grants.size(), 3u);
    const std::vector<ApprovalTier> tiers = {
        ApprovalTier::consequential, ApprovalTier::reversibleWrite, ApprovalTier::consequential};
    std::set<std::string> ids;
    for (std::size_t i = 0; i < grants.size(); ++i) {
        const auto& grant = grants[i];
        EXPECT_TRUE(isUUIDString(grant.id));
        EXPECT_EQ(grant.id, unicode::uppercased(grant.id));
        ids.insert(grant.id);
        EXPECT_EQ(grant.scope, GrantScope(GrantScope::Workflow{"daily-report"}));
        EXPECT_EQ(grant.maxTier, tiers[i]) << i;
        EXPECT_EQ(grant.createdAt, now);
        EXPECT_EQ(grant.expiresAt, std::nullopt);
        EXPECT_EQ(grant.revokedAt, std::nullopt);
        EXPECT_EQ(grant.source, "workflow:daily-report");
        EXPECT_EQ(grant.note, "Declared by Daily Report");
    }
    EXPECT_EQ(grants[0].capability, Capability(Capability::FileRead{home() + "/Documents"}));

    const auto again = doc.proposedGrants("daily-report", home(), {}, now);
    for (std::size_t i = 0; i < grants.size(); ++i) {
        EXPECT_FALSE(ids.contains(again[i].id));
        auto sameFields = again[i];
        sameFields.id = grants[i].id;
        EXPECT_EQ(sameFields, grants[i]);
    }
}

TEST(DeclaredPermissionsTest, ProposedTierOfEveryCapability) {
    using C = Capability;
    const std::pair<Capability, ApprovalTier> cases[] = {
        {C::FileRead{"/a"}, ApprovalTier::consequential},
        {C::FileWrite{"/a"}, ApprovalTier::reversibleWrite},
        {C::FileDelete{"/a"}, ApprovalTier::reversibleWrite},
        {C::ProcessExec{"git"}, ApprovalTier::consequential},
        {C::ScriptRuntime{"bash"}, ApprovalTier::consequential},
        {C::AppAutomation{"x"}, ApprovalTier::consequential},
        {C::Accessibility{"x"}, ApprovalTier::consequential},
        {C::ScreenCapture{"display"}, ApprovalTier::reversibleWrite},
        {C::Network{"h"}, ApprovalTier::consequential},
        {C::Browser{"h"}, ApprovalTier::consequential},
        {C::Secret{"s"}, ApprovalTier::consequential},
        {C::ClipboardRead{}, ApprovalTier::reversibleWrite},
        {C::ClipboardWrite{}, ApprovalTier::reversibleWrite},
        {C::Notify{}, ApprovalTier::reversibleWrite},
        {C::ExternalSend{"mail"}, ApprovalTier::consequential},
        {C::AppControl{"x"}, ApprovalTier::consequential},
        {C::Skill{"s"}, ApprovalTier::consequential},
    };
    for (const auto& [capability, tier] : cases)
        EXPECT_EQ(WorkflowDocument::proposedTier(capability), tier) << capability.displayString();
}

} // namespace
} // namespace tarq::workflow
