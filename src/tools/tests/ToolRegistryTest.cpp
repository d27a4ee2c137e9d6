#include "tools/ToolRegistry.h"

#include "tools/TARQToolRegistryTools.h"
#include "tools/tests/ExecutorTestSupport.h"

#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace tarq::tools {
namespace {

using support::manifestFor;
using support::TestTool;
using tarq::test::thrown;

std::shared_ptr<const TARQTool> toolNamed(const std::string& identifier) {
    return std::make_shared<TestTool>(manifestFor(identifier));
}

std::vector<std::string> identifiersOf(const std::vector<ToolManifest>& manifests) {
    std::vector<std::string> identifiers;
    for (const auto& manifest : manifests)
        identifiers.push_back(manifest.identifier);
    return identifiers;
}

TEST(ToolRegistryTest, RegistersLooksUpAndListsByIdentifier) {
    ToolRegistry registry;
    for (const char* identifier : {"system.info", "filesystem.read", "git.diff", "git.log"})
        registry.registerTool(toolNamed(identifier));
    EXPECT_EQ(registry.count(), 4u);
    EXPECT_EQ(identifiersOf(registry.manifests()),
              (std::vector<std::string>{"filesystem.read", "git.diff", "git.log", "system.info"}));
    EXPECT_EQ(identifiersOf(registry.manifests("git")),
              (std::vector<std::string>{"git.diff", "git.log"}));
    EXPECT_TRUE(registry.manifests("Git").empty());
    ASSERT_TRUE(registry.tool("git.diff"));
    EXPECT_EQ(registry.tool("git.diff")->identifier(), "git.diff");
    EXPECT_FALSE(registry.tool("git.push"));

    EXPECT_FALSE(registry.unregister("git.push"));
    EXPECT_EQ(registry.count(), 4u);
    EXPECT_TRUE(registry.unregister("git.diff"));
    EXPECT_FALSE(registry.tool("git.diff"));
}

// The list is kept between changes; each change must drop it, and a list
// handed out earlier stays as it was.
TEST(ToolRegistryTest, ManifestSnapshotFollowsEveryChange) {
    ToolRegistry registry;
    EXPECT_TRUE(registry.manifestSnapshot()->empty());
    registry.registerTool(toolNamed("git.log"));
    const auto first = registry.manifestSnapshot();
    EXPECT_EQ(registry.manifestSnapshot(), first);
    EXPECT_EQ(identifiersOf(*first), (std::vector<std::string>{"git.log"}));

    registry.registerAll({toolNamed("git.diff"), toolNamed("system.info")});
    EXPECT_EQ(identifiersOf(*registry.manifestSnapshot()),
              (std::vector<std::string>{"git.diff", "git.log", "system.info"}));
    EXPECT_EQ(identifiersOf(*first), (std::vector<std::string>{"git.log"}));

    EXPECT_THROW(registry.registerAll({toolNamed("git.push"), toolNamed("git.log")}),
                 ToolRegistryError);
    EXPECT_FALSE(registry.unregister("git.push"));
    EXPECT_TRUE(registry.unregister("git.log"));
    EXPECT_EQ(identifiersOf(*registry.manifestSnapshot()),
              (std::vector<std::string>{"git.diff", "system.info"}));
    EXPECT_EQ(identifiersOf(registry.manifests()),
              (std::vector<std::string>{"git.diff", "system.info"}));
}

TEST(ToolRegistryTest, RefusesDuplicatesAndKeepsTheFirst) {
    ToolRegistry registry;
    auto first = toolNamed("git.status");
    registry.registerTool(first);
    const auto error = thrown<ToolRegistryError>([&] { registry.registerTool(toolNamed("git.status")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, ToolRegistryError(ToolRegistryError::DuplicateIdentifier{"git.status"}));
    EXPECT_STREQ(error->what(), "A tool named git.status is already registered");
    EXPECT_EQ(registry.tool("git.status"), first);
}

TEST(ToolRegistryTest, AdmitsAListWholeOrNotAtAll) {
    ToolRegistry registry;
    auto invalid = manifestFor("git.diff");
    invalid.name = "";
    invalid.summary = "short";
    struct Row {
        const char* label;
        std::vector<std::shared_ptr<const TARQTool>> tools;
        ToolRegistryError error;
    };
    const std::vector<Row> rows = {
        {"repeat within the list",
         {toolNamed("git.log"), toolNamed("git.diff"), toolNamed("git.log")},
         ToolRegistryError(ToolRegistryError::DuplicateIdentifier{"git.log"})},
        {"second manifest invalid",
         {toolNamed("git.log"), std::make_shared<TestTool>(invalid), toolNamed("git.push")},
         ToolRegistryError(ToolRegistryError::InvalidManifest{
             "git.diff", {"name is empty", "summary is too short to guide a model"}})},
        // The registry is checked before the rest of the list, tool by tool.
        {"registered before an invalid one",
         {toolNamed("system.info"), std::make_shared<TestTool>(invalid)},
         ToolRegistryError(ToolRegistryError::DuplicateIdentifier{"system.info"})},
    };
    registry.registerTool(toolNamed("system.info"));
    for (const auto& row : rows) {
        const auto error = thrown<ToolRegistryError>([&] { registry.registerAll(row.tools); });
        ASSERT_TRUE(error) << row.label;
        EXPECT_EQ(*error, row.error) << row.label;
        EXPECT_EQ(registry.count(), 1u) << row.label;
    }
    EXPECT_STREQ(thrown<ToolRegistryError>([&] { registry.registerAll(rows[1].tools); })->what(),
                 "Manifest of git.diff is invalid: name is empty; summary is too short to guide a "
                 "model");
    registry.registerAll({});
    EXPECT_EQ(registry.count(), 1u);
}

// Skill tools are swapped as a family: what fails its checks is left out and
// reported, the others go in, and no reader ever sees the family missing.
TEST(ToolRegistryTest, ReplacesAPrefixedFamilyInOneStep) {
    ToolRegistry registry;
    registry.registerAll({toolNamed("system.info"), toolNamed("skill.old"), toolNamed("skill.keep")});
    const auto before = registry.manifestSnapshot();
    auto invalid = manifestFor("skill.bad");
    invalid.name = "";
    const auto errors = registry.replacePrefixed(
        "skill.", {toolNamed("skill.keep"), std::make_shared<TestTool>(invalid), toolNamed("system.info"),
                   toolNamed("skill.new"), toolNamed("skill.new")});
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], ToolRegistryError(ToolRegistryError::InvalidManifest{"skill.bad", {"name is empty"}}));
    EXPECT_EQ(errors[1], ToolRegistryError(ToolRegistryError::DuplicateIdentifier{"system.info"}));
    EXPECT_EQ(errors[2], ToolRegistryError(ToolRegistryError::DuplicateIdentifier{"skill.new"}));
    EXPECT_EQ(identifiersOf(registry.manifests()),
              (std::vector<std::string>{"skill.keep", "skill.new", "system.info"}));
    EXPECT_EQ(identifiersOf(*before), (std::vector<std::string>{"skill.keep", "skill.old", "system.info"}));

    std::atomic<bool> done = false;
    std::atomic<int> missing = 0;
    std::jthread reader([&] {
        while (!done) {
            const auto ids = identifiersOf(registry.manifests());
            if (std::ranges::find(ids, "skill.keep") == ids.end())
                ++missing;
        }
    });
    for (int round = 0; round < 2000; ++round)
        registry.replacePrefixed("skill.", {toolNamed("skill.keep")});
    done = true;
    reader.join();
    EXPECT_EQ(missing, 0);
    EXPECT_TRUE(registry.replacePrefixed("skill.", {}).empty());
    EXPECT_EQ(identifiersOf(registry.manifests()), (std::vector<std::string>{"system.info"}));
}

TEST(ToolRegistryTest, RefusesAToolWhoseIdentifierDiffersFromItsManifest) {
    auto tool = std::make_shared<TestTool>(manifestFor("git.log"));
    tool->setIdentifier("git.status");
    auto bad = manifestFor("git.log");
    bad.maxOutputBytes = 0;
    auto both = std::make_shared<TestTool>(bad);
    both->setIdentifier("git.status");
    ToolRegistry registry;
    EXPECT_EQ(thrown<ToolRegistryError>([&] { registry.registerTool(tool); }),
              ToolRegistryError(ToolRegistryError::InvalidManifest{
                  "git.status", {"identifier differs from manifest.identifier"}}));
    EXPECT_EQ(thrown<ToolRegistryError>([&] { registry.registerTool(both); }),
              ToolRegistryError(ToolRegistryError::InvalidManifest{
                  "git.status",
                  {"maxOutputBytes must be positive", "identifier differs from manifest.identifier"}}));
}

TEST(TARQToolRegistryToolsTest, CatalogueRegistersAsOneBatch) {
    const auto& identifiers = TARQToolRegistryTools::canonicalIdentifiers();
    ASSERT_EQ(identifiers.size(), 44u);
    EXPECT_EQ(identifiers.front(), "filesystem.list");
    EXPECT_EQ(identifiers[14], "filesystem.waitForChange");
    EXPECT_EQ(identifiers[15], "shell.run");
    EXPECT_EQ(identifiers[24], "http.request");
    EXPECT_EQ(identifiers[33], "documents.xlsxRead");
    EXPECT_EQ(identifiers[37], "script.swift");
    EXPECT_EQ(identifiers.back(), "system.networkState");

    std::vector<std::shared_ptr<const TARQTool>> tools;
    for (const auto& identifier : identifiers)
        tools.push_back(toolNamed(identifier));
    ToolRegistry registry;
    registry.registerAll(tools);
    EXPECT_EQ(registry.count(), 44u);
    EXPECT_EQ(thrown<ToolRegistryError>([&] { registry.registerAll(tools); }),
              ToolRegistryError(ToolRegistryError::DuplicateIdentifier{"filesystem.list"}));
    EXPECT_EQ(registry.count(), 44u);
}

} // namespace
} // namespace tarq::tools
