#include "platform/ModuleLoader.h"
#include "platform/TextRecognitionModule.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace tarq::platform {
namespace {

std::string loadError(const std::string& name, const char* entry) {
    try {
        ModuleLoader::entry(name, entry);
    } catch (const ModuleLoadError& error) {
        return error.what();
    }
    return "loaded";
}

TEST(ModuleLoaderTest, OpensAModuleBuiltBesideTheExecutable) {
    const auto& table = moduleTable<TextRecognitionModule>("tarq-ocr", "tarqTextRecognitionModule");
    EXPECT_NE(table.recognize, nullptr);
    // Opened once: the same table again.
    EXPECT_EQ(&moduleTable<TextRecognitionModule>("tarq-ocr", "tarqTextRecognitionModule"), &table);
}

TEST(ModuleLoaderTest, SaysWhichModuleOrEntryIsMissing) {
    const struct {
        const char* label;
        std::string module;
        const char* entry;
        std::string expected;
    } cases[] = {
        {"no such module", "tarq-absent", "tarqAbsentModule",
         "The tarq-absent module is not installed (looked for "},
        {"no such entry", "tarq-ocr", "tarqNoSuchEntry", "The tarq-ocr module has no entry tarqNoSuchEntry"},
    };
    for (const auto& row : cases)
        EXPECT_TRUE(loadError(row.module, row.entry).starts_with(row.expected))
            << row.label << ": " << loadError(row.module, row.entry);
}

// A module is looked for only relative to the executable: one placed in the
// working folder, as a search path would find it, is never opened.
TEST(ModuleLoaderTest, IgnoresAModuleInTheWorkingFolder) {
    test::TempDir folder;
    std::filesystem::create_directories(folder.path() / "libexec" / "tarq");
    folder.write("libexec/tarq/tarq-planted.so", "not a shared object");
    std::filesystem::create_directories(folder.path() / "bin");
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(folder.path() / "bin");
    const auto error = loadError("tarq-planted", "tarqPlantedModule");
    std::filesystem::current_path(before);
    EXPECT_TRUE(error.starts_with("The tarq-planted module is not installed")) << error;
    for (const auto& candidate : ModuleLoader::candidates("tarq-planted"))
        EXPECT_FALSE(candidate.starts_with(folder.path().string())) << candidate;
}

} // namespace
} // namespace tarq::platform
