#include "core/ToolManifest.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tarq {
namespace {

ToolManifest validManifest() {
    return {
        .identifier = "filesystem.archive",
        .name = "Create zip archive",
        .version = "1.0.0",
        .summary = "Packs files and folders into one zip archive.",
        .family = "filesystem",
        .inputSchema = JSONSchema::object({{"path", JSONSchema::string()}}, {"path"}, false),
        .outputSchema = JSONSchema::any(),
        .sideEffect = SideEffect::write,
        .defaultTier = ApprovalTier::reversibleWrite,
        .macPermissions = {DesktopPermission::fullDiskAccess},
        .defaultTimeoutSeconds = 120,
        .maxOutputBytes = 65'536,
        .concurrency = ToolConcurrency::serial,
        .redactedInputKeys = {"password"},
        .examples = {JSONValue::object({{"path", "~/Downloads"}})},
    };
}

TEST(ToolManifestTest, IdentifierShape) {
    for (const char* good : {"filesystem.read", "documents.csvRead", "browser.waitFor", "a.b.c",
                             "x1.y_2", "a.b_"}) {
        ToolManifest manifest = validManifest();
        manifest.identifier = good;
        EXPECT_TRUE(manifest.problems().empty()) << good;
    }
    // The last three would not survive the "." <-> "__" round trip of vendor tool names.
    for (const char* bad : {"filesystem", "Filesystem.read", "file_system.read", "filesystem.2read",
                            "filesystem.read.", ".filesystem.read", "", "a.b__c", "a.b_.c",
                            "git.x__"}) {
        ToolManifest manifest = validManifest();
        manifest.identifier = bad;
        EXPECT_EQ(manifest.problems(), std::vector<std::string>{
                                           std::string("identifier must look like family.action (got ") +
                                           bad + ")"})
            << bad;
    }
}

TEST(ToolManifestTest, FieldRules) {
    struct Row {
        const char* label;
        std::function<void(ToolManifest&)> change;
        std::vector<std::string> problems;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Row> rows = {
        {"name of spaces", [](auto& m) { m.name = "  "; }, {}},
        {"empty name", [](auto& m) { m.name = ""; }, {"name is empty"}},
        {"summary of 10", [](auto& m) { m.summary = "0123456789"; }, {}},
        {"summary of 9", [](auto& m) { m.summary = "012345678"; },
         {"summary is too short to guide a model"}},
        // Ten letters, each with a combining accent: 10 characters, 30 bytes.
        {"combining marks", [](auto& m) { m.summary = "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"; }, {}},
        {"schema without type", [](auto& m) { m.inputSchema = JSONSchema::any(); },
         {"inputSchema must be an object schema"}},
        {"schema of a list type",
         [](auto& m) { m.inputSchema = JSONSchema(JSONValue::object({{"type", JSONValue::array({"object"})}})); },
         {"inputSchema must be an object schema"}},
        {"schema not an object", [](auto& m) { m.inputSchema = JSONSchema(JSONValue("object")); },
         {"inputSchema must be an object schema"}},
        {"timeout 3600", [](auto& m) { m.defaultTimeoutSeconds = 3600; }, {}},
        {"timeout 0", [](auto& m) { m.defaultTimeoutSeconds = 0; },
         {"defaultTimeoutSeconds must be in (0, 3600]"}},
        {"timeout -1", [](auto& m) { m.defaultTimeoutSeconds = -1; },
         {"defaultTimeoutSeconds must be in (0, 3600]"}},
        {"timeout 3600.5", [](auto& m) { m.defaultTimeoutSeconds = 3600.5; },
         {"defaultTimeoutSeconds must be in (0, 3600]"}},
        {"timeout NaN", [nan](auto& m) { m.defaultTimeoutSeconds = nan; },
         {"defaultTimeoutSeconds must be in (0, 3600]"}},
        {"bound 1", [](auto& m) { m.maxOutputBytes = 1; }, {}},
        {"bound 0", [](auto& m) { m.maxOutputBytes = 0; }, {"maxOutputBytes must be positive"}},
        {"bound -5", [](auto& m) { m.maxOutputBytes = -5; }, {"maxOutputBytes must be positive"}},
        {"read at tier 0",
         [](auto& m) { m.sideEffect = SideEffect::read; m.defaultTier = ApprovalTier::readOnly; }, {}},
        {"read at tier 1",
         [](auto& m) { m.sideEffect = SideEffect::read; m.defaultTier = ApprovalTier::reversibleWrite; },
         {"a read tool cannot default above tier 0"}},
        {"destructive at tier 0",
         [](auto& m) { m.sideEffect = SideEffect::destructive; m.defaultTier = ApprovalTier::readOnly; },
         {"destructive/privileged tools must default to tier 2 or 3",
          "a side-effecting tool cannot be tier 0"}},
        {"destructive at tier 2",
         [](auto& m) { m.sideEffect = SideEffect::destructive; m.defaultTier = ApprovalTier::consequential; }, {}},
        {"privileged at tier 1",
         [](auto& m) { m.sideEffect = SideEffect::privileged; },
         {"destructive/privileged tools must default to tier 2 or 3"}},
        {"idempotent write at tier 0",
         [](auto& m) { m.defaultTier = ApprovalTier::readOnly; m.idempotent = true; }, {}},
        {"rehearsable write at tier 0",
         [](auto& m) { m.defaultTier = ApprovalTier::readOnly; m.supportsDryRun = true; }, {}},
        {"write at tier 0", [](auto& m) { m.defaultTier = ApprovalTier::readOnly; },
         {"a side-effecting tool cannot be tier 0"}},
    };
    for (const auto& row : rows) {
        ToolManifest manifest = validManifest();
        row.change(manifest);
        EXPECT_EQ(manifest.problems(), row.problems) << row.label;
    }
}

TEST(ToolManifestTest, EightProblemsInTableOrder) {
    ToolManifest manifest = validManifest();
    manifest.identifier = "Bad";
    manifest.name = "";
    manifest.summary = "short";
    manifest.inputSchema = JSONSchema::any();
    manifest.defaultTimeoutSeconds = 0;
    manifest.maxOutputBytes = 0;
    manifest.sideEffect = SideEffect::destructive;
    manifest.defaultTier = ApprovalTier::readOnly;
    EXPECT_EQ(manifest.problems(),
              (std::vector<std::string>{"identifier must look like family.action (got Bad)",
                                        "name is empty", "summary is too short to guide a model",
                                        "inputSchema must be an object schema",
                                        "defaultTimeoutSeconds must be in (0, 3600]",
                                        "maxOutputBytes must be positive",
                                        "destructive/privileged tools must default to tier 2 or 3",
                                        "a side-effecting tool cannot be tier 0"}));
}

TEST(ToolManifestTest, JSONForm) {
    const ToolManifest manifest = validManifest();
    const JSONValue json = encode(manifest);
    EXPECT_EQ(json.asObject()->size(), 18u);
    EXPECT_EQ(*json.find("inputSchema"), manifest.inputSchema.raw());
    EXPECT_EQ(*json.find("defaultTier"), JSONValue(1));
    EXPECT_EQ(*json.find("concurrency"), JSONValue("serial"));
    EXPECT_EQ(*json.find("macPermissions"), JSONValue::array({"fullDiskAccess"}));
    EXPECT_EQ(*json.find("maxOutputBytes"), JSONValue(65'536));

    const ToolManifest back = decode<ToolManifest>(JSONValue::parse(json.serialized()));
    EXPECT_EQ(back, manifest);
    EXPECT_EQ(back.hash(), manifest.hash());

    JSONValue withoutExamples = json;
    withoutExamples.remove("examples");
    EXPECT_THROW(decode<ToolManifest>(withoutExamples), DecodingError);
    JSONValue otherConcurrency = json;
    otherConcurrency.set("concurrency", "parallel");
    EXPECT_THROW(decode<ToolManifest>(otherConcurrency), DecodingError);
    JSONValue extraKey = json;
    extraKey.set("color", "blue");
    EXPECT_EQ(decode<ToolManifest>(extraKey), manifest);
}

} // namespace
} // namespace tarq
