#include "ui/PreviewEnvironment.h"

#include "ui/AppModel.h"
#include "ui/tests/FakeAppServices.h"

#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "workflow/document/BuiltInWorkflows.h"

#include "persistence/TARQStore.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace tarq::ui {
namespace {

TEST(PreviewEnvironmentTest, SeedsSixFinishedRunsWithTheirEventsAndReceipts) {
    auto store = persistence::TARQStore::inMemory();
    const Date base = Date::now();
    PreviewEnvironment::seedRuns(*store, base);
    EXPECT_EQ(store->runs(100, 0).size(), 6u);
    EXPECT_TRUE(store->activeRuns().empty());
    for (int i = 0; i < 6; ++i) {
        const auto run = store->run("sample-" + std::to_string(i));
        ASSERT_TRUE(run) << i;
        EXPECT_EQ(run->trigger, i % 2 ? "schedule" : "manual") << i;
        EXPECT_EQ(run->errorSummary.has_value(), i == 3) << i;
        EXPECT_EQ(run->model.has_value(), run->kind == "agent") << i;
        const auto events = store->events(run->id, 0, 100);
        ASSERT_EQ(events.size(), 6u) << i;
        EXPECT_EQ(events.back().text, enumName(run->status)) << i;
        EXPECT_EQ(events[3].data.find("durationMs")->intValue(), 12);
        const auto receipt = store->receipt(run->id);
        ASSERT_TRUE(receipt) << i;
        EXPECT_EQ(receipt->verifications.at(0).passed, i == 0 || i == 1 || i == 4) << i;
        EXPECT_EQ(receipt->toolCalls.at(0).id, "c" + std::to_string(i));
    }
    EXPECT_EQ(store->run("sample-3")->errorSummary, "documents.csvRead: file not found");
}

TEST(PreviewEnvironmentTest, MakesAStartedModelOverFreshServices) {
    for (const bool seed : {false, true}) {
        tarq::test::TempDir folder;
        const std::shared_ptr<services::TARQServices> services = test::bootContainer(folder / "data");
        const auto model = PreviewEnvironment::make(services, seed);
        EXPECT_FALSE(model->showOnboarding()) << seed;
        EXPECT_EQ(model->revision(), 1) << "started";
        EXPECT_TRUE(model->activeRuns().empty()) << "the samples are all finished";
        EXPECT_TRUE(model->pendingApprovals().empty());
        EXPECT_EQ(model->settings().onboardingCompleted, seed);
        EXPECT_EQ(services->store().runs(100, 0).size(), seed ? 6u : 0u);
        EXPECT_EQ(services->policy().activeGrants().size(), seed ? 2u : 0u);
        // The samples this build's examples carry; the others are skipped.
        const auto known = std::ranges::count_if(
            std::array{"system-health-report", "smart-downloads-organizer", "folder-backup-and-verify"},
            [](const char* slug) { return workflow::BuiltInWorkflows::workflow(slug).has_value(); });
        EXPECT_EQ(services->workflows().list().size(), seed ? static_cast<std::size_t>(known) : 0u);
        if (seed) {
            EXPECT_EQ(model->settings().defaultModel,
                      ModelRef(ProviderID::anthropic(), "claude-haiku-5-5"));
        }
    }
}

TEST(PreviewEnvironmentTest, FolderNamesAreFreshAndUpperCase) {
    const std::string a = PreviewEnvironment::temporaryFolderName();
    EXPECT_NE(a, PreviewEnvironment::temporaryFolderName());
    EXPECT_EQ(a.size(), 21u);
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF", 13), std::string::npos) << a;
}

} // namespace
} // namespace tarq::ui
