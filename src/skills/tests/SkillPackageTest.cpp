#include "skills/SkillPackage.h"

#include "skills/SkillError.h"
#include "skills/tests/SkillTestSupport.h"

#include "core/JSONValue.h"
#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace tarq::skills {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

SkillManifest sampleManifest() {
    SkillManifest manifest = test::manifestFor("bash");
    manifest.id = "skill.echoInput";
    return manifest;
}

const std::map<std::string, std::string> kSources = {{"main.sh", "cat\n"},
                                                     {"lib/util.sh", "true\n"}};

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void rewriteManifest(const fs::path& folder, void (*change)(JSONValue&)) {
    JSONValue json = JSONValue::parse(*[&] {
        std::ifstream in(folder / "skill.json");
        return std::optional(std::string(std::istreambuf_iterator<char>(in), {}));
    }());
    change(json);
    writeFile(folder / "skill.json", json.serialized(true));
}

TEST(SkillPackageTest, WriteListsExactlyTheSourcesWhateverChecksumsAreGiven) {
    tarq::test::TempDir dir;
    SkillManifest manifest = sampleManifest();
    manifest.checksums = {{"stale.txt", "00"}};
    SkillPackage package = SkillPackage::write(manifest, kSources, dir / "pkg");
    EXPECT_EQ(package.directory, dir / "pkg");
    EXPECT_EQ(package.manifest.checksums.size(), 2u);
    EXPECT_EQ(package.manifest.checksums.at("main.sh"), SkillPackage::sha256("cat\n"));
    EXPECT_EQ(package.digest.size(), 64u);
    EXPECT_TRUE(fs::is_directory(dir / "pkg/lib"));
    EXPECT_EQ(SkillPackage::load(dir / "pkg"), package);
}

TEST(SkillPackageTest, Sha256IsLowerCaseHex) {
    EXPECT_EQ(SkillPackage::sha256("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SkillPackageTest, WriteRefusesSourcePathsOutsideThePackageOrHidden) {
    tarq::test::TempDir dir;
    for (const char* path : {"skill.json", "../x", "/tmp/x", ".hidden/x.sh", ".env", "a/../b"}) {
        auto sources = kSources;
        sources[path] = "x";
        auto error = tarq::test::thrown<SkillError>(
            [&] { SkillPackage::write(sampleManifest(), sources, dir / "pkg"); });
        ASSERT_TRUE(error) << path;
        EXPECT_EQ(error->description(), std::string("Invalid skill: invalid source path ") + path);
    }
}

TEST(SkillPackageTest, FilesSkipTopLevelHiddenEntriesButKeepNestedOnes) {
    tarq::test::TempDir dir;
    SkillPackage::write(sampleManifest(), kSources, dir / "pkg");
    writeFile(dir / "pkg/.DS_Store", "x");
    writeFile(dir / "pkg/.git/config", "x");
    writeFile(dir / "pkg/lib/skill.json", "{}");
    EXPECT_THAT(SkillPackage::files(dir / "pkg"),
                ElementsAre("lib/skill.json", "lib/util.sh", "main.sh"));
}

TEST(SkillPackageTest, HiddenTopLevelFilesDoNotChangeTheDigest) {
    tarq::test::TempDir dir;
    SkillPackage package = SkillPackage::write(sampleManifest(), kSources, dir / "pkg");
    writeFile(dir / "pkg/.DS_Store", "x");
    EXPECT_EQ(SkillPackage::load(dir / "pkg").digest, package.digest);
    writeFile(dir / "pkg/lib/.env", "x");
    auto error = tarq::test::thrown<SkillError>([&] { SkillPackage::load(dir / "pkg"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "Invalid skill: file lib/.env is not listed in checksums");
}

TEST(SkillPackageTest, SymbolicLinksAnywhereFailEveryWalk) {
    tarq::test::TempDir dir;
    SkillPackage::write(sampleManifest(), kSources, dir / "pkg");
    fs::create_directories(dir / "pkg/.venv");
    fs::create_symlink("/etc/hostname", dir / "pkg/.venv/python");
    const std::string sentence =
        "Invalid skill: the package contains a symbolic link (.venv/python); links are not allowed";
    for (auto walk : {+[](const fs::path& p) { SkillPackage::files(p); },
                      +[](const fs::path& p) { SkillPackage::checksums(p); },
                      +[](const fs::path& p) { SkillPackage::load(p); }}) {
        auto error = tarq::test::thrown<SkillError>([&] { walk(dir / "pkg"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description(), sentence);
    }
}

TEST(SkillPackageTest, PackageFolderReachedThroughALinkIsWalkedAtItsTarget) {
    tarq::test::TempDir dir;
    SkillPackage::write(sampleManifest(), kSources, dir / "pkg");
    fs::create_directory_symlink(dir / "pkg", dir / "alias");
    EXPECT_THAT(SkillPackage::files(dir / "alias"), ElementsAre("lib/util.sh", "main.sh"));
}

TEST(SkillPackageTest, MissingManifestIsNotFoundByFolderName) {
    tarq::test::TempDir dir;
    fs::create_directories(dir / "empty");
    auto error = tarq::test::thrown<SkillError>([&] { SkillPackage::load(dir / "empty"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "Skill not found: skill.json in empty");
}

struct LoadFailure {
    const char* label;
    void (*damage)(const fs::path& folder);
    std::string expected; // the description, or its beginning when it ends with "…"
};

TEST(SkillPackageTest, LoadFailures) {
    const std::vector<LoadFailure> cases = {
        {"not JSON", [](const fs::path& f) { writeFile(f / "skill.json", "{"); },
         "Invalid skill: skill.json cannot be read: …"},
        {"no tests key",
         [](const fs::path& f) { rewriteManifest(f, [](JSONValue& j) { j.remove("tests"); }); },
         "Invalid skill: skill.json cannot be read: …"},
        {"invalid manifest",
         [](const fs::path& f) {
             rewriteManifest(f, [](JSONValue& j) { j.set("version", "1.2"); });
         },
         "Invalid skill: version must be major.minor.patch"},
        {"unlisted file", [](const fs::path& f) { writeFile(f / "extra.sh", "x"); },
         "Invalid skill: file extra.sh is not listed in checksums"},
        {"listed file missing", [](const fs::path& f) { fs::remove(f / "lib/util.sh"); },
         "Invalid skill: listed file lib/util.sh is missing"},
        {"entry missing before the others",
         [](const fs::path& f) {
             fs::remove(f / "main.sh");
             writeFile(f / "extra.sh", "x");
         },
         "Invalid skill: entry file main.sh is missing"},
        {"changed byte", [](const fs::path& f) { writeFile(f / "main.sh", "cat \n"); },
         "Checksum mismatch for main.sh: the package was modified after it was described."},
        {"upper-case checksum",
         [](const fs::path& f) {
             rewriteManifest(f, [](JSONValue& j) {
                 std::string sum = *j.findAtPath("checksums")->find("main.sh")->asString();
                 for (char& c : sum) c = static_cast<char>(std::toupper(c));
                 JSONValue sums = *j.find("checksums");
                 sums.set("main.sh", sum);
                 j.set("checksums", sums);
             });
         },
         "Checksum mismatch for main.sh: the package was modified after it was described."},
    };
    for (const LoadFailure& c : cases) {
        tarq::test::TempDir dir;
        SkillPackage::write(sampleManifest(), kSources, dir / "pkg");
        c.damage(dir / "pkg");
        auto error = tarq::test::thrown<SkillError>([&] { SkillPackage::load(dir / "pkg"); });
        ASSERT_TRUE(error) << c.label;
        if (c.expected.ends_with("…")) {
            EXPECT_THAT(error->description(),
                        ::testing::StartsWith(c.expected.substr(0, c.expected.size() - 3)))
                << c.label;
        } else {
            EXPECT_EQ(error->description(), c.expected) << c.label;
        }
    }
}

TEST(SkillPackageTest, DigestCoversFilesIdVersionAndPermissionsOnly) {
    tarq::test::TempDir dir;
    SkillManifest base = sampleManifest();
    std::string digest = SkillPackage::write(base, kSources, dir / "a").digest;

    SkillManifest summary = base;
    summary.summary = "Another summary of this skill";
    summary.timeoutSeconds = 5;
    EXPECT_EQ(SkillPackage::write(summary, kSources, dir / "b").digest, digest);

    auto changedSources = kSources;
    changedSources["main.sh"] = "cat \n";
    EXPECT_NE(SkillPackage::write(base, changedSources, dir / "c").digest, digest);
    SkillManifest version = base;
    version.version = "1.0.1";
    EXPECT_NE(SkillPackage::write(version, kSources, dir / "d").digest, digest);
    SkillManifest host = base;
    host.permissions.network = {"example.com"};
    EXPECT_NE(SkillPackage::write(host, kSources, dir / "e").digest, digest);
}

TEST(SkillPackageTest, DigestTextLayout) {
    SkillManifest manifest = sampleManifest();
    manifest.permissions.fileRead = {"/tmp/a"};
    std::map<std::string, std::string> sums = {{"b", "2"}, {"a", "1"}};
    EXPECT_EQ(SkillPackage::digestOf(sums, manifest),
              SkillPackage::sha256("a=1\nb=2\nskill.echoInput@1.0.0\n"
                                   R"({"fileRead":["/tmp/a"],"fileWrite":[],"network":[]})"));
}

TEST(SkillPackageTest, WrittenManifestIsIndentedWithSortedKeys) {
    tarq::test::TempDir dir;
    SkillPackage::write(sampleManifest(), kSources, dir / "pkg");
    std::ifstream in(dir / "pkg/skill.json");
    std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_THAT(text, HasSubstr("\n  \"author\""));
    EXPECT_LT(text.find("\"author\""), text.find("\"version\""));
}

} // namespace
} // namespace tarq::skills
