#include "tools/files/FileToolManifests.h"
#include "tools/files/FileTools.h"

#include "tools/TARQToolRegistryTools.h"
#include "tools/ToolRegistry.h"

#include "tests/support/Printers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarq::tools {
namespace {

std::vector<std::string> keys(const JSONValue& object) {
    std::vector<std::string> names;
    if (const auto* members = object.asObject())
        for (const auto& [name, value] : *members)
            names.push_back(name);
    return names;
}

std::vector<std::string> texts(const JSONValue* array) {
    std::vector<std::string> found;
    if (array && array->asArray())
        for (const auto& item : *array->asArray())
            found.push_back(*item.asString());
    return found;
}

struct Expected {
    const char* identifier;
    const char* name;
    SideEffect sideEffect;
    ApprovalTier tier;
    double timeout;
    std::int64_t maxOutput;
    bool dryRun, idempotent, untrusted;
    std::vector<std::string> inputs;         // property names, sorted
    std::vector<std::string> inputRequired;  // sorted
    std::vector<std::string> outputRequired; // sorted
};

using enum SideEffect;
constexpr auto r0 = ApprovalTier::readOnly;
constexpr auto r1 = ApprovalTier::reversibleWrite;
constexpr auto r3 = ApprovalTier::highRisk;

const std::vector<Expected>& expectedManifests() {
    static const std::vector<Expected> rows = {
        {"filesystem.list", "List directory", read, r0, 30, 262144, false, true, true,
         {"includeHidden", "limit", "maxDepth", "path", "recursive"}, {"path"},
         {"count", "entries", "path", "truncated"}},
        {"filesystem.search", "Search files", read, r0, 120, 262144, false, true, true,
         {"caseSensitive", "content", "includeHidden", "maxDepth", "maxFileBytes", "maxResults",
          "path", "pattern", "regex"},
         {"path"}, {"count", "matches", "truncated"}},
        {"filesystem.read", "Read file", read, r0, 30, 8000000, false, true, true,
         {"encoding", "maxBytes", "offset", "path"}, {"path"},
         {"bytesRead", "content", "encoding", "path", "totalBytes", "truncated"}},
        {"filesystem.write", "Write file", write, r1, 30, 262144, true, false, false,
         {"content", "createParents", "encoding", "mode", "overwrite", "path"}, {"content", "path"},
         {"bytesWritten", "created", "path"}},
        {"filesystem.mkdir", "Create directory", write, r1, 30, 262144, true, true, false,
         {"createParents", "path"}, {"path"}, {"created", "path"}},
        {"filesystem.copy", "Copy", write, r1, 300, 262144, true, false, false,
         {"destination", "overwrite", "source"}, {"destination", "source"},
         {"destination", "source"}},
        {"filesystem.move", "Move or rename", write, r1, 300, 262144, true, false, false,
         {"destination", "source"}, {"destination", "source"}, {"destination", "source"}},
        {"filesystem.metadata", "File metadata", read, r0, 30, 262144, false, true, false,
         {"path"}, {"path"}, {"path", "size", "type"}},
        {"filesystem.checksum", "Checksum", read, r0, 300, 262144, false, true, false,
         {"algorithm", "path"}, {"path"}, {"algorithm", "bytes", "digest", "path"}},
        {"filesystem.compare", "Compare", read, r0, 300, 262144, false, true, false,
         {"destination", "includeHidden", "limit", "source"}, {"destination", "source"},
         {"identical", "kind"}},
        {"filesystem.trash", "Move to Trash", write, r1, 30, 262144, true, false, false, {"path"},
         {"path"}, {"path"}},
        {"filesystem.delete", "Delete permanently", destructive, r3, 300, 262144, true, false,
         false, {"path", "recursive"}, {"path"}, {"deleted", "path"}},
        {"filesystem.archive", "Create zip archive", write, r1, 600, 262144, true, false, false,
         {"destination", "keepParent", "overwrite", "source"}, {"destination", "source"},
         {"bytes", "destination"}},
        {"filesystem.unarchive", "Extract zip archive", write, r1, 600, 262144, true, false, true,
         {"destination", "source"}, {"destination", "source"}, {"count", "destination"}},
        {"filesystem.waitForChange", "Wait for a file change", read, r0, 3060, 262144, false, true,
         false, {"path", "timeoutSeconds"}, {"path"}, {"changed", "events", "timedOut"}},
        {"documents.xlsxRead", "Read Excel workbook", read, r0, 120, 2000000, false, true, true,
         {"limit", "path", "sheet"}, {"path"},
         {"rowCount", "rows", "sheet", "sheets", "truncated", "unsupported"}},
    };
    return rows;
}

TEST(FileToolManifestsTest, MatchTheCatalogue) {
    const auto tools = fileTools();
    ASSERT_EQ(tools.size(), expectedManifests().size());
    for (std::size_t index = 0; index < tools.size(); ++index) {
        const auto& row = expectedManifests()[index];
        const auto& manifest = tools[index]->manifest();
        const auto label = std::string(row.identifier);
        EXPECT_EQ(manifest.identifier, row.identifier) << label;
        EXPECT_EQ(manifest.name, row.name) << label;
        EXPECT_EQ(manifest.version, "1.0.0") << label;
        EXPECT_EQ(manifest.family, label.substr(0, label.find('.'))) << label;
        EXPECT_EQ(manifest.sideEffect, row.sideEffect) << label;
        EXPECT_EQ(manifest.defaultTier, row.tier) << label;
        EXPECT_TRUE(manifest.macPermissions.empty()) << label;
        EXPECT_EQ(manifest.defaultTimeoutSeconds, row.timeout) << label;
        EXPECT_EQ(manifest.maxOutputBytes, row.maxOutput) << label;
        EXPECT_EQ(manifest.concurrency, ToolConcurrency::unlimited) << label;
        EXPECT_EQ(manifest.supportsDryRun, row.dryRun) << label;
        EXPECT_EQ(manifest.idempotent, row.idempotent) << label;
        EXPECT_TRUE(manifest.redactedInputKeys.empty()) << label;
        EXPECT_EQ(manifest.outputIsUntrusted, row.untrusted) << label;
        const auto& input = manifest.inputSchema.raw();
        EXPECT_EQ(keys(*input.find("properties")), row.inputs) << label;
        EXPECT_EQ(texts(input.find("required")), row.inputRequired) << label;
        EXPECT_EQ(*input.find("additionalProperties"), false) << label;
        const auto& output = manifest.outputSchema.raw();
        EXPECT_EQ(texts(output.find("required")), row.outputRequired) << label;
        EXPECT_EQ(*output.find("additionalProperties"), true) << label;
    }
    const auto& list = FileToolManifests::filesystem("filesystem.list");
    EXPECT_EQ(list.examples, std::vector<JSONValue>{JSONValue::object(
                                 {{"path", "~/Downloads"}, {"recursive", false}})});
    EXPECT_EQ(*FileToolManifests::filesystem("filesystem.waitForChange")
                   .inputSchema.raw()
                   .findAtPath("properties.timeoutSeconds"),
              JSONValue::object({{"type", "number"}, {"minimum", 0.1}, {"maximum", 3000}}));
    EXPECT_EQ(*FileToolManifests::filesystem("filesystem.read")
                   .inputSchema.raw()
                   .findAtPath("properties.maxBytes"),
              JSONValue::object({{"type", "integer"},
                                 {"description", "Default 100000."},
                                 {"minimum", 1},
                                 {"maximum", 5000000}}));
}

TEST(FileToolManifestsTest, RegisterInCatalogueOrder) {
    ToolRegistry registry;
    const auto tools = fileTools();
    EXPECT_NO_THROW(registry.registerAll(tools));
    const auto& catalogue = TARQToolRegistryTools::canonicalIdentifiers();
    for (std::size_t index = 0; index < 15; ++index)
        EXPECT_EQ(tools[index]->identifier(), catalogue[index]);
    EXPECT_NE(std::ranges::find(catalogue, "documents.xlsxRead"), catalogue.end());
}

} // namespace
} // namespace tarq::tools
