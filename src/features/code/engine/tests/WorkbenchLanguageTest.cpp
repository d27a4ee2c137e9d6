#include "features/code/engine/WorkbenchLanguage.h"

#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

TEST(WorkbenchLanguageTest, RawValuesAreExactlyTheCaseNames) {
    for (const auto language : allWorkbenchLanguages())
        EXPECT_EQ(workbenchLanguage(rawValue(language)), language);
    EXPECT_EQ(workbenchLanguage("jxa"), WorkbenchLanguage::jxa);
    for (const auto* text : {"JXA", "shell", "", "ruby"})
        EXPECT_EQ(workbenchLanguage(text), std::nullopt) << text;
}

TEST(WorkbenchLanguageTest, DescribesEachLanguage) {
    struct Row {
        WorkbenchLanguage language;
        const char* name;
        CodeLanguage code;
        const char* tool;
        std::optional<std::string_view> runtime;
        bool targets;
    };
    const Row rows[] = {
        {WorkbenchLanguage::bash, "Bash", CodeLanguage::bash, "shell.script", "bash", false},
        {WorkbenchLanguage::python, "Python", CodeLanguage::python, "python.run", "python", false},
        {WorkbenchLanguage::applescript, "AppleScript", CodeLanguage::applescript,
         "applescript.run", std::nullopt, true},
        {WorkbenchLanguage::jxa, "JXA", CodeLanguage::javascript, "jxa.run", std::nullopt, true},
        {WorkbenchLanguage::swift, "Swift", CodeLanguage::swift, "script.swift", std::nullopt,
         false},
        {WorkbenchLanguage::javascript, "JavaScript", CodeLanguage::javascript,
         "script.javascript", std::nullopt, false},
    };
    ASSERT_EQ(allWorkbenchLanguages().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(allWorkbenchLanguages()[i], row.language) << "declaration order";
        EXPECT_EQ(displayName(row.language), row.name);
        EXPECT_EQ(codeLanguage(row.language), row.code);
        EXPECT_EQ(toolID(row.language), row.tool);
        EXPECT_EQ(skillRuntime(row.language), row.runtime);
        EXPECT_EQ(usesTargets(row.language), row.targets);
    }
}

TEST(WorkbenchLanguageTest, BuildsTheArgumentsOfItsTool) {
    const std::vector<std::string> targets{"com.apple.finder", "com.apple.mail"};
    EXPECT_EQ(arguments(WorkbenchLanguage::applescript, "return 1", "/w", 30, targets),
              JSONValue::object({{"script", "return 1"},
                                 {"targets", JSONValue::array({"com.apple.finder", "com.apple.mail"})},
                                 {"timeoutSeconds", 30.0}}));
    EXPECT_EQ(arguments(WorkbenchLanguage::jxa, "1", "/w", 5, {}),
              JSONValue::object({{"script", "1"},
                                 {"targets", JSONValue::array()},
                                 {"timeoutSeconds", 5.0}}));
    EXPECT_EQ(arguments(WorkbenchLanguage::python, "print(1)", "/w", 1.5, targets),
              JSONValue::object({{"code", "print(1)"}, {"cwd", "/w"}, {"timeoutSeconds", 1.5}}));
    for (const auto language :
         {WorkbenchLanguage::bash, WorkbenchLanguage::swift, WorkbenchLanguage::javascript})
        EXPECT_EQ(arguments(language, "x", "/w", 120, targets),
                  JSONValue::object({{"script", "x"}, {"cwd", "/w"}, {"timeoutSeconds", 120.0}}))
            << rawValue(language);
}

} // namespace
} // namespace tarq::features::code
