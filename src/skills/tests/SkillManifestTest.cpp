#include "skills/SkillManifest.h"

#include "skills/tests/SkillTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarq::skills {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

SkillManifest validManifest() {
    SkillManifest manifest = test::manifestFor(
        "python", JSONValue::object({{"path", JSONValue::object({{"type", "string"}})}}));
    manifest.id = "skill.wordCount";
    return manifest;
}

TEST(SkillManifestTest, ValidManifestHasNoProblems) {
    EXPECT_THAT(validManifest().problems(), IsEmpty());
}

struct ProblemCase {
    const char* label;
    void (*change)(SkillManifest&);
    std::vector<std::string> expected;
};

TEST(SkillManifestTest, ProblemsInTheirFixedOrder) {
    const std::string idSentence = "id must look like skill.camelCaseName";
    const std::string hostSentence = " must be a host name (\"*\" is not accepted)";
    const std::vector<ProblemCase> cases = {
        {"one letter name", [](SkillManifest& m) { m.id = "skill.a"; }, {idSentence}},
        {"underscore", [](SkillManifest& m) { m.id = "skill.my_tool"; }, {idSentence}},
        {"capital family",
         [](SkillManifest& m) { m.id = "Skill.foo"; },
         {"identifier must look like family.action (got Skill.foo)", idSentence}},
        {"two part version", [](SkillManifest& m) { m.version = "1.2"; },
         {"version must be major.minor.patch"}},
        {"python3 runtime", [](SkillManifest& m) { m.runtime = "python3"; },
         {"runtime must be one of python, bash"}},
        {"entry above", [](SkillManifest& m) { m.entry = "../x.py"; },
         {"entry must be a relative path inside the package"}},
        {"entry absolute", [](SkillManifest& m) { m.entry = "/x.py"; },
         {"entry must be a relative path inside the package"}},
        {"entry with dots", [](SkillManifest& m) { m.entry = "a..b.py"; },
         {"entry must be a relative path inside the package"}},
        {"entry empty", [](SkillManifest& m) { m.entry = ""; },
         {"entry must be a relative path inside the package"}},
        {"unknown input field", [](SkillManifest& m) { m.permissions.fileRead = {"$input.folder"}; },
         {"permission $input.folder refers to an input field that the schema does not define"}},
        {"bare input prefix", [](SkillManifest& m) { m.permissions.fileWrite = {"$input."}; },
         {"permission $input. refers to an input field that the schema does not define"}},
        {"known input field", [](SkillManifest& m) { m.permissions.fileRead = {"$input.path"}; }, {}},
        {"relative location", [](SkillManifest& m) { m.permissions.fileRead = {"Documents/x"}; },
         {"permission path Documents/x must be absolute, start with ~/, or be $input.<field>"}},
        {"other user's home", [](SkillManifest& m) { m.permissions.fileRead = {"~user/x"}; },
         {"permission path ~user/x must be absolute, start with ~/, or be $input.<field>"}},
        {"protected location", [](SkillManifest& m) { m.permissions.fileWrite = {"~/.ssh"}; },
         {"permission path ~/.ssh is a protected location"}},
        {"star host", [](SkillManifest& m) { m.permissions.network = {"*"}; },
         {"network permission *" + hostSentence}},
        {"host with path", [](SkillManifest& m) { m.permissions.network = {"example/path"}; },
         {"network permission example/path" + hostSentence}},
        {"host with space", [](SkillManifest& m) { m.permissions.network = {"two words"}; },
         {"network permission two words" + hostSentence}},
        {"wildcard and empty host", [](SkillManifest& m) { m.permissions.network = {"*.example", ""}; },
         {}},
        {"600 seconds", [](SkillManifest& m) { m.timeoutSeconds = 600; }, {}},
        {"601 seconds", [](SkillManifest& m) { m.timeoutSeconds = 601; },
         {"timeoutSeconds must not exceed 600"}},
        {"4000 seconds", [](SkillManifest& m) { m.timeoutSeconds = 4000; },
         {"defaultTimeoutSeconds must be in (0, 3600]", "timeoutSeconds must not exceed 600"}},
        {"no time", [](SkillManifest& m) { m.timeoutSeconds = 0; },
         {"defaultTimeoutSeconds must be in (0, 3600]"}},
        {"nine character summary", [](SkillManifest& m) { m.summary = "123456789"; },
         {"summary is too short to guide a model"}},
        {"ten character summary", [](SkillManifest& m) { m.summary = "1234567890"; }, {}},
        {"nine characters of more bytes", [](SkillManifest& m) { m.summary = "éééééééé\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"; },
         {"summary is too short to guide a model"}},
        {"schema not an object", [](SkillManifest& m) { m.inputSchema = JSONSchema::any(); },
         {"inputSchema must be an object schema"}},
    };
    for (const ProblemCase& c : cases) {
        SkillManifest manifest = validManifest();
        c.change(manifest);
        EXPECT_EQ(manifest.problems(), c.expected) << c.label;
    }
}

TEST(SkillManifestTest, SemverParsing) {
    using Parts = std::array<std::int64_t, 3>;
    EXPECT_EQ(SkillManifest::semver("1.2.3"), (Parts{1, 2, 3}));
    EXPECT_EQ(SkillManifest::semver("01.2.3"), (Parts{1, 2, 3}));
    EXPECT_EQ(SkillManifest::semver("+1.2.3"), (Parts{1, 2, 3}));
    EXPECT_EQ(SkillManifest::semver("1..2.3"), (Parts{1, 2, 3}));
    EXPECT_EQ(SkillManifest::semver(".1.2.3."), (Parts{1, 2, 3}));
    for (const char* bad : {"1.2", "1.2.3.4", "1.2.3-beta", "1.-2.3", "", "a.b.c", "1.2.+",
                            "1.2.99999999999999999999"}) {
        EXPECT_EQ(SkillManifest::semver(bad), std::nullopt) << bad;
    }
}

TEST(SkillManifestTest, SideEffectAndTierFollowPermissions) {
    SkillManifest manifest = validManifest();
    EXPECT_EQ(manifest.toolManifest().sideEffect, SideEffect::read);
    EXPECT_EQ(manifest.tier(), ApprovalTier::readOnly);
    EXPECT_TRUE(manifest.toolManifest().idempotent);
    manifest.permissions.fileWrite = {"/tmp/out"};
    EXPECT_EQ(manifest.sideEffect(), SideEffect::write);
    EXPECT_EQ(manifest.tier(), ApprovalTier::reversibleWrite);
    EXPECT_FALSE(manifest.toolManifest().idempotent);
    manifest.permissions.network = {"example.com"};
    ToolManifest tool = manifest.toolManifest();
    EXPECT_EQ(tool.sideEffect, SideEffect::external);
    EXPECT_EQ(tool.defaultTier, ApprovalTier::consequential);
    EXPECT_EQ(tool.identifier, "skill.wordCount");
    EXPECT_EQ(tool.family, "skill");
    EXPECT_EQ(tool.maxOutputBytes, 262144);
    EXPECT_TRUE(tool.outputIsUntrusted);
}

TEST(SkillManifestTest, JSONRoundTripWritesEveryKey) {
    SkillManifest manifest = validManifest();
    manifest.tests = {SkillTestCase{.name = "t"}};
    JSONValue json = manifest.toJSON();
    EXPECT_EQ(SkillManifest::fromJSON(json), manifest);
    const JSONValue* test = json.findAtPath("tests.0");
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->asObject()->size(), 6u);
    EXPECT_EQ(json.find("permissions")->serialized(), R"({"fileRead":[],"fileWrite":[],"network":[]})");
}

TEST(SkillManifestTest, ReadingRequiresManifestKeysButDefaultsInnerOnes) {
    JSONValue full = validManifest().toJSON();
    for (const char* key : {"tests", "checksums", "permissions", "author"}) {
        JSONValue json = full;
        json.remove(key);
        EXPECT_THROW(SkillManifest::fromJSON(json), std::runtime_error) << key;
    }
    JSONValue json = full;
    json.set("tests", JSONValue::array({JSONValue::object({{"input", JSONValue::object()}})}));
    EXPECT_THROW(SkillManifest::fromJSON(json), std::runtime_error);

    json.set("tests", JSONValue::array({JSONValue::object({{"name", "bare"}})}));
    json.set("permissions", JSONValue::object({{"network", JSONValue::array({"a.example"})}}));
    json.set("timeoutSeconds", 12);
    json.set("extra", true);
    SkillManifest read = SkillManifest::fromJSON(json);
    ASSERT_EQ(read.tests.size(), 1u);
    EXPECT_EQ(read.tests[0].input, JSONValue::object());
    EXPECT_EQ(read.tests[0].expectStatus, "succeeded");
    EXPECT_THAT(read.permissions.fileRead, IsEmpty());
    EXPECT_THAT(read.permissions.network, ElementsAre("a.example"));
    EXPECT_EQ(read.timeoutSeconds, 12.0);
}

} // namespace
} // namespace tarq::skills
