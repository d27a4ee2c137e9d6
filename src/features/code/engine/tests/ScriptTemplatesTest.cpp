#include "features/code/engine/ScriptTemplates.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace tarq::features::code {
namespace {

TEST(ScriptTemplatesTest, EveryLanguageStartsWithItsFirstTemplate) {
    for (const auto language : allWorkbenchLanguages()) {
        const auto list = ScriptTemplates::templates(language);
        const bool hasFour =
            language == WorkbenchLanguage::bash || language == WorkbenchLanguage::python;
        SCOPED_TRACE(std::string(rawValue(language)));
        EXPECT_EQ(list.size(), hasFour ? 4u : 2u);
        EXPECT_EQ(ScriptTemplates::starter(language), list.front().body);
        std::set<std::string> ids;
        for (const auto& snippet : list) {
            EXPECT_TRUE(snippet.id.starts_with(std::string(rawValue(language)) + "."));
            EXPECT_TRUE(ids.insert(snippet.id).second) << snippet.id;
            EXPECT_TRUE(snippet.body.ends_with('\n')) << snippet.id;
            EXPECT_FALSE(snippet.title.empty());
        }
        EXPECT_EQ(ScriptTemplates::templates(language), list) << "built alike each time";
    }
}

// The escapes are where a copy goes wrong: a literal backslash before n, a
// Swift interpolation, the pipes and quotes of the shell lines.
TEST(ScriptTemplatesTest, KeepsBackslashesPipesAndQuotes) {
    const auto bash = ScriptTemplates::templates(WorkbenchLanguage::bash);
    EXPECT_EQ(bash[0].body,
              "#!/bin/bash\nset -euo pipefail\n\necho \"Working in $(pwd)\"\nls -la | head -n 20\n");
    EXPECT_NE(bash[3].body.find("printf '{\"bytes\": %s}\\n' \"$count\"\n"), std::string::npos);
    const auto swift = ScriptTemplates::templates(WorkbenchLanguage::swift);
    EXPECT_NE(swift[0].body.find("print(\"\\(entries.count) entries in \\(folder)\")"),
              std::string::npos);
    EXPECT_EQ(ScriptTemplates::templates(WorkbenchLanguage::jxa)[1].title,
              "Ask the file manager (needs the target org.gnome.Nautilus)");
}

// The shell and Python templates must at least parse with the real programs.
TEST(ScriptTemplatesTest, BashAndPythonTemplatesParse) {
    test::TempDir dir;
    std::string pythonFiles;
    for (const auto& snippet : ScriptTemplates::templates(WorkbenchLanguage::bash)) {
        const auto file = dir.write(snippet.id, snippet.body);
        EXPECT_EQ(std::system(("bash -n '" + file.string() + "'").c_str()), 0) << snippet.id;
    }
    for (const auto& snippet : ScriptTemplates::templates(WorkbenchLanguage::python))
        pythonFiles += " '" + dir.write(snippet.id, snippet.body).string() + "'";
    const std::string parseAll =
        "python3 -c 'import ast,sys\nfor f in sys.argv[1:]: ast.parse(open(f).read(), f)'";
    EXPECT_EQ(std::system((parseAll + pythonFiles).c_str()), 0);
}

} // namespace
} // namespace tarq::features::code
