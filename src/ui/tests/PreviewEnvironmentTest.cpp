#include "ui/PreviewEnvironment.h"

#include "persistence/TARQStore.h"


#include <gtest/gtest.h>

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

TEST(PreviewEnvironmentTest, FolderNamesAreFreshAndUpperCase) {
    const std::string a = PreviewEnvironment::temporaryFolderName();
    EXPECT_NE(a, PreviewEnvironment::temporaryFolderName());
    EXPECT_EQ(a.size(), 21u);
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF", 13), std::string::npos) << a;
}

} // namespace
} // namespace tarq::ui
