#include "tools/dev/DeveloperTools.h"

#include "tools/ProcessRunner.h"
#include "tools/TARQToolRegistryTools.h"
#include "tools/ToolRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarq::tools::dev {
namespace {

// Every tool is admitted by the registry (manifests without problems) and
// appears in the catalogue in the catalogue's order.
TEST(DeveloperToolsTest, RegisterAsOneBatchInCatalogueOrder) {
    ProcessRunner runner;
    const auto tools = DeveloperTools::all(std::nullopt, runner);
    ToolRegistry registry;
    ASSERT_NO_THROW(registry.registerAll(tools));
    const auto& catalogue = TARQToolRegistryTools::canonicalIdentifiers();
    std::vector<std::string> expected;
    for (const auto& identifier : catalogue) {
        if (!identifier.starts_with("filesystem.") && !identifier.starts_with("documents."))
            expected.push_back(identifier);
    }
    std::vector<std::string> identifiers;
    for (const auto& tool : tools) {
        identifiers.push_back(tool->identifier());
        EXPECT_TRUE(tool->manifest().problems().empty()) << tool->identifier();
    }
    EXPECT_EQ(identifiers, expected);
}

} // namespace
} // namespace tarq::tools::dev
