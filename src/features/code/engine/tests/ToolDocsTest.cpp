#include "features/code/engine/ToolDocs.h"

#include "core/Regex.h"

#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

std::vector<std::string> ids(std::u16string_view text) {
    std::vector<std::string> found;
    for (const auto& occurrence : ToolDocs::ranges(text))
        found.push_back(occurrence.id);
    return found;
}

TEST(ToolDocsTest, FindsDottedToolIdsAfterToolKeys) {
    struct Case {
        const char* label;
        std::u16string text;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"a list item", u"steps:\n  - tool: fs.read\n", {"fs.read"}},
        {"nested dashes", u"- - tool: a.b.c_d", {"a.b.c_d"}},
        {"an upper-case first letter", u"tool: Read.x", {}},
        {"no dot", u"tool: fs", {}},
        {"a segment starting with a digit", u"tool: fs.1x", {}},
        {"no white space after the colon", u"tool:fs.read", {}},
        {"not at a line's start", u"x tool: fs.read", {}},
        {"a JSON member", u"{\"steps\": [{\"tool\": \"fs.read\"}]}", {"fs.read"}},
        {"single-quoted in YAML", u"  tool: 'fs.read'", {"fs.read"}},
        {"double-quoted in YAML", u"  tool: \"fs.read\"", {"fs.read"}},
        {"a comment", u"# tool: fs.read", {}},
        {"two in text order", u"- tool: a.b\n- tool: c.d", {"a.b", "c.d"}},
        {"the id on the next line", u"tool:\n  fs.read", {"fs.read"}},
        {"a JSON member over lines", u"\"tool\"\n  :\n  \"fs.read\"", {"fs.read"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(c.text), c.ids) << c.label;

    const auto found = ToolDocs::ranges(u"{\"tool\": \"fs.read\"}");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].range, (TextRange{10, 7}));
    EXPECT_EQ(ToolDocs::ranges(u"- tool: 'x.y'")[0].range, (TextRange{9, 3}));
}

// Searching line by line must find exactly what one search over the whole
// text finds.
TEST(ToolDocsTest, LineByLineSearchAgreesWithAWholeTextSearch) {
    const auto whole = Regex::compile(
        R"re((?m)(?:^\s*(?:-\s+)*tool:\s+|"tool"\s*:\s*")["']?([a-z][A-Za-z0-9]*(?:\.[A-Za-z][A-Za-z0-9_]*)+))re");
    ASSERT_TRUE(whole);
    const std::u16string texts[] = {
        u"\n\n  tool: a.b\n\n- tool: c.d",
        u"tool:\n  a.b tool: c.d \"tool\": \"e.f\"",
        u"tool:\n  a.b\n tool: c.d",
        u"- \n  tool: a.b",
        u"# tools\n\"tool\":\"a.b\" \"tool\": 'c.d'\n\"tool\": \"x.y\"",
        u"a\rtool: a.b\r\n  tool: c.d\u2028tool: e.f\u0085- tool: g.h",
        u"x\u000btool: a.b\u000c- tool: c.d",
        u"tool: a.b tool: c.d\ntool: e.f",
        u"toolbox: a.b\n  tool:\u3000a.b",
        u"\"tool\": \"a.b\"\"tool\": \"c.d\"",
    };
    for (const auto& text : texts) {
        std::vector<ToolOccurrence> expected;
        const auto matches = whole->findAll(text);
        ASSERT_TRUE(matches);
        for (const auto& match : *matches) {
            const auto& id = *match.groups[0];
            expected.push_back({std::string(text.begin() + id.begin, text.begin() + id.end),
                                {static_cast<Offset>(id.begin), static_cast<Offset>(id.end - id.begin)}});
        }
        EXPECT_EQ(ToolDocs::ranges(text), expected) << std::string(text.begin(), text.end());
    }
}

TEST(ToolDocsTest, ToolAtAnOffsetIncludesTheIdsEnd) {
    const std::u16string text = u"- id: a\n  tool: fs.read\n";
    const Offset start = 16;
    const Offset end = start + 7;
    EXPECT_EQ(ToolDocs::toolID(text, start - 1), std::nullopt);
    EXPECT_EQ(ToolDocs::toolID(text, start)->id, "fs.read");
    EXPECT_EQ(ToolDocs::toolID(text, end)->id, "fs.read");
    EXPECT_EQ(ToolDocs::toolID(text, end + 1), std::nullopt);
    EXPECT_EQ(ToolDocs::toolID(u"id: x", 2), std::nullopt);
}

ToolManifest readManifest() {
    ToolManifest manifest;
    manifest.identifier = "fs.read";
    manifest.name = "Read file";
    manifest.summary = "Reads a text file.";
    manifest.inputSchema = JSONSchema(JSONValue::object({
        {"type", "object"},
        {"properties", JSONValue::object({
                           {"path", JSONValue::object({{"type", "string"}})},
                           {"encoding", JSONValue::object({{"type", "string"},
                                                           {"enum", JSONValue::array({"utf8", "latin1"})}})},
                           {"lines", JSONValue::object({{"type", "array"},
                                                        {"items", JSONValue::object({{"type", "integer"}})}})},
                           {"anything", JSONValue::object({})},
                       })},
        {"required", JSONValue::array({"path", "missing", 3, "anything"})},
    }));
    manifest.sideEffect = SideEffect::read;
    manifest.defaultTier = ApprovalTier::readOnly;
    manifest.macPermissions = {DesktopPermission::fullDiskAccess, DesktopPermission::accessibility};
    return manifest;
}

TEST(ToolDocsTest, DocumentationTextOfAManifest) {
    EXPECT_EQ(ToolDocs::text(readManifest()),
              "fs.read \u2014 Read file\n"
              "Reads a text file.\n"
              "Arguments: path*: string, anything*: any, encoding: utf8 | latin1, lines: [integer]\n"
              "Tier 0 \u00b7 Read-only \u00b7 side effect: read\n"
              "Linux permissions: fullDiskAccess, accessibility");

    struct Case {
        ApprovalTier tier;
        SideEffect effect;
        const char* line;
    };
    const Case cases[] = {
        {ApprovalTier::reversibleWrite, SideEffect::write, "Tier 1 \u00b7 Reversible write \u00b7 side effect: write"},
        {ApprovalTier::consequential, SideEffect::external, "Tier 2 \u00b7 Consequential \u00b7 side effect: external"},
        {ApprovalTier::highRisk, SideEffect::privileged, "Tier 3 \u00b7 High-risk \u00b7 side effect: privileged"},
    };
    for (const auto& c : cases) {
        ToolManifest bare;
        bare.identifier = "x.y";
        bare.name = "X";
        bare.summary = "Does x.";
        bare.inputSchema = JSONSchema(JSONValue::object({{"properties", "none"}}));
        bare.defaultTier = c.tier;
        bare.sideEffect = c.effect;
        EXPECT_EQ(ToolDocs::text(bare), std::string("x.y \u2014 X\nDoes x.\n") + c.line) << c.line;
    }
}

} // namespace
} // namespace tarq::features::code
