#include "ui/AppSection.h"
#include "ui/Icons.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace tarq::ui {
namespace {

TEST(AppSectionTest, IdentifiersAreExactAndDistinct) {
    EXPECT_EQ(appSection("runs"), AppSection::runs);
    for (const char* text : {"Runs", " runs", "run", ""})
        EXPECT_FALSE(appSection(text)) << text;
    EXPECT_EQ(kAllSections[4], AppSection::runs);
    EXPECT_EQ(title(kAllSections[8]), "Watch & Learn");
    std::set<std::string_view> ids;
    for (AppSection section : kAllSections) {
        ids.insert(rawValue(section));
        EXPECT_EQ(appSection(rawValue(section)), section);
        EXPECT_TRUE(Icons::isMapped(symbol(section))) << rawValue(section);
    }
    EXPECT_EQ(ids.size(), 11u);
}

TEST(AppSectionTest, TargetsDifferByCaseAndValue) {
    using T = NavigationTarget;
    const T workflow{T::Workflow{"w"}}, code{T::WorkflowCode{"w"}};
    const T runsSection{T::Section{AppSection::runs}}, runNamedRuns{T::Run{"runs"}};
    EXPECT_NE(workflow, code);
    EXPECT_NE(runsSection, runNamedRuns);
    EXPECT_EQ(workflow, (T{T::Workflow{"w"}}));
    std::unordered_set<T> set{workflow, code, runsSection, runNamedRuns, T{T::Workflow{"w"}}};
    EXPECT_EQ(set.size(), 4u);
}

} // namespace
} // namespace tarq::ui
