#include "skills/SkillStore.h"

#include "skills/SkillError.h"
#include "skills/tests/SkillTestSupport.h"

#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"
#include "tools/ProcessRunner.h"
#include "tools/SandboxProfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace tarq::skills {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

const std::string kScript = "echo '{\"ok\":true}'\n";

SkillManifest tested(const std::string& version = "1.0.0", bool withTest = true) {
    SkillManifest manifest = test::manifestFor("bash");
    manifest.version = version;
    if (withTest) {
        SkillTestCase check;
        check.name = "prints ok";
        check.expectOutput = {{"ok", true}};
        manifest.tests = {check};
    }
    return manifest;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SkillStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tools::SandboxProfile::isAvailable()) GTEST_SKIP() << "bubblewrap cannot confine here";
        m_store = std::make_unique<SkillStore>(m_dir / "skills", m_runner);
        m_store->onChange([this] { ++m_changes; });
    }

    InstalledSkill installVersion(const std::string& version, const std::string& script = kScript) {
        SkillDraft draft = m_store->propose(tested(version), {{"main.sh", script}}, "user");
        return m_store->install(draft.id);
    }

    template <class F> SkillError refusal(F&& call) {
        auto error = tarq::test::thrown<SkillError>(std::forward<F>(call));
        EXPECT_TRUE(error);
        return error.value_or(SkillError::io("no error"));
    }

    tarq::test::TempDir m_dir;
    tools::ProcessRunner m_runner;
    std::unique_ptr<SkillStore> m_store;
    std::atomic<int> m_changes = 0;
};

TEST_F(SkillStoreTest, ProposeAnalysesAndTestsADraft) {
    SkillDraft first = m_store->propose(tested(), {{"main.sh", kScript}}, "user");
    SkillDraft second = m_store->propose(tested(), {{"main.sh", "sudo true\n" + kScript}}, "agent:run-7");
    EXPECT_THAT(first.id, MatchesRegex("draft-[0-9a-f]{8}"));
    EXPECT_NE(first.id, second.id);
    EXPECT_TRUE(first.installable());
    EXPECT_EQ(first.tests.size(), 1u);
    EXPECT_TRUE(fs::exists(m_dir / "skills/drafts" / first.id / "skill.json"));
    EXPECT_FALSE(second.installable());
    EXPECT_EQ(m_changes, 2);
    EXPECT_EQ(m_store->allDrafts().front().id, second.id);
    EXPECT_EQ(m_store->index()->draft(first.id), first);

    // The review names a Python syntax error, as the failed test does.
    SkillDraft broken = m_store->propose(test::manifestFor("python"), {{"main.py", "def oops(:\n"}}, "user");
    EXPECT_THAT(broken.findings, ElementsAre(SkillFinding{SkillFinding::Severity::blocker, "main.py", 1,
                                                          "is not valid Python: invalid syntax"}));
    EXPECT_FALSE(broken.installable());
}

TEST_F(SkillStoreTest, RefusedProposalsLeaveNothing) {
    EXPECT_EQ(refusal([&] { m_store->propose(tested(), {{"main.sh", kScript}, {".git/hooks/x", "x"}}, "user"); })
                  .description(),
              "Invalid skill: invalid source path .git/hooks/x");
    SkillManifest invalid = tested();
    invalid.version = "1";
    refusal([&] { m_store->propose(invalid, {{"main.sh", kScript}}, "user"); });
    EXPECT_THAT(m_store->allDrafts(), IsEmpty());
    EXPECT_TRUE(fs::is_empty(m_dir / "skills/drafts"));
    EXPECT_EQ(m_changes, 0);
    m_store->discardDraft("draft-00000000");
    EXPECT_EQ(m_changes, 0);
}

TEST_F(SkillStoreTest, InstallWritesVersionStateAndProvenance) {
    SkillDraft draft = m_store->propose(tested(), {{"main.sh", kScript}}, "agent:run-1");
    std::ofstream(m_dir / "skills/drafts" / draft.id / ".DS_Store") << "stray";
    m_changes = 0;
    InstalledSkill skill = m_store->install(draft.id);
    EXPECT_EQ(m_changes, 1);
    EXPECT_EQ(skill.id(), "skill.sample");
    EXPECT_TRUE(skill.enabled);
    EXPECT_FALSE(skill.modified);
    EXPECT_THAT(skill.versions, ElementsAre("1.0.0"));
    ASSERT_TRUE(skill.provenance);
    EXPECT_EQ(skill.provenance->source, "agent:run-1");
    EXPECT_EQ(skill.provenance->digest, draft.package.digest);
    EXPECT_EQ(skill.provenance->testsPassed, 1);
    EXPECT_FALSE(fs::exists(m_dir / "skills/drafts" / draft.id));
    EXPECT_FALSE(fs::exists(m_dir / "skills/installed/skill.sample/1.0.0/.DS_Store"));
    EXPECT_THAT(m_store->allDrafts(), IsEmpty());
    EXPECT_FALSE(m_store->index()->draft(draft.id));

    JSONValue state = JSONValue::parse(readText(m_dir / "skills/installed/skill.sample/state.json"));
    EXPECT_THAT(*state.find("provenance")->find("1.0.0")->find("installedAt")->asString(),
                MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
    EXPECT_EQ(*state.find("current"), JSONValue("1.0.0"));
    EXPECT_EQ(m_store->tools().size(), 1u);
    EXPECT_EQ(m_store->tools().front()->identifier(), "skill.sample");
}

TEST_F(SkillStoreTest, InstallRefusals) {
    SkillDraft untested = m_store->propose(tested("1.0.0", false), {{"main.sh", kScript}}, "user");
    EXPECT_EQ(refusal([&] { m_store->install(untested.id); }).description(),
              "Invalid skill: the skill has no tests; at least one is required");

    SkillManifest failing = tested();
    failing.tests[0].expectOutput = {{"ok", false}};
    SkillDraft both = m_store->propose(failing, {{"main.sh", "sudo x\n" + kScript}}, "user");
    EXPECT_EQ(refusal([&] { m_store->install(both.id); }).description(),
              "Invalid skill: main.sh:1 asks for elevated privileges, which skills never get");
    SkillDraft failed = m_store->propose(failing, {{"main.sh", kScript}}, "user");
    EXPECT_EQ(refusal([&] { m_store->install(failed.id); }).description(),
              "Invalid skill: test prints ok: output.ok is true, expected false");

    SkillDraft edited = m_store->propose(tested(), {{"main.sh", kScript}}, "user");
    std::ofstream(m_dir / "skills/drafts" / edited.id / "main.sh", std::ios::app) << "#";
    EXPECT_TRUE(refusal([&] { m_store->install(edited.id); }).as<SkillError::ChecksumMismatch>());

    EXPECT_EQ(refusal([&] { m_store->install("draft-12345678"); }).description(),
              "Skill not found: draft-12345678");
    EXPECT_TRUE(refusal([&] { m_store->install("../../x"); }).as<SkillError::NotFound>());

    installVersion("1.0.0");
    const std::string state = readText(m_dir / "skills/installed/skill.sample/state.json");
    SkillDraft other = m_store->propose(tested(), {{"main.sh", "echo '{\"ok\":true}' # other\n"}}, "user");
    EXPECT_EQ(refusal([&] { m_store->install(other.id); }).description(),
              "Invalid skill: version 1.0.0 of skill.sample is already installed with different content; "
              "raise the version number");
    EXPECT_EQ(readText(m_dir / "skills/installed/skill.sample/state.json"), state);
}

TEST_F(SkillStoreTest, HistoryRollbackActivateAndEnabling) {
    installVersion("1.0.0");
    EXPECT_EQ(refusal([&] { m_store->rollback("skill.sample"); }).description(),
              "Invalid skill: skill.sample has no earlier version to return to");
    installVersion("1.1.0");
    installVersion("1.0.1");
    EXPECT_EQ(m_store->rollback("skill.sample"), "1.1.0");
    EXPECT_EQ(m_store->skill("skill.sample")->package.manifest.version, "1.1.0");
    EXPECT_EQ(refusal([&] { m_store->activate("skill.sample", "2.0.0"); }).description(),
              "Skill not found: skill.sample 2.0.0");
    m_store->activate("skill.sample", "1.0.0");
    EXPECT_EQ(m_store->state("skill.sample")->current, "1.0.0");

    m_store->setEnabled(false, "skill.sample");
    EXPECT_THAT(m_store->tools(), IsEmpty());
    ASSERT_EQ(m_store->installed().size(), 1u);
    EXPECT_FALSE(m_store->installed()[0].enabled);
    InstalledSkill again = installVersion("1.0.1");
    EXPECT_TRUE(again.enabled);
    EXPECT_THAT(again.versions, ElementsAre("1.0.0", "1.1.0", "1.0.1"));

    m_store->uninstall("skill.sample");
    EXPECT_THAT(m_store->installed(), IsEmpty());
    EXPECT_TRUE(refusal([&] { m_store->setEnabled(true, "skill.sample"); }).as<SkillError::NotFound>());
}

TEST_F(SkillStoreTest, EditsMadeWhileStoppedKeepTheSkillOutOfTheTools) {
    installVersion("1.0.0");
    fs::create_directories(m_dir / "skills/installed/stray");
    std::ofstream(m_dir / "skills/installed/README") << "x";
    const fs::path version = m_dir / "skills/installed/skill.sample/1.0.0";

    // Consistent again, but not what was installed.
    SkillManifest changed = tested();
    SkillPackage::write(changed, {{"main.sh", "echo '{\"ok\":true}'; echo changed >&2\n"}}, version);
    SkillStore reopened(m_dir / "skills", m_runner);
    ASSERT_EQ(reopened.installed().size(), 1u);
    EXPECT_TRUE(reopened.installed()[0].modified);
    EXPECT_THAT(reopened.tools(), IsEmpty());
    EXPECT_THAT(reopened.allDrafts(), IsEmpty());

    std::ofstream(version / "main.sh", std::ios::app) << "\n";
    EXPECT_THAT(reopened.installed(), IsEmpty());
    EXPECT_THAT(reopened.tools(), IsEmpty());
}

TEST_F(SkillStoreTest, UnreadableStateHidesTheSkill) {
    installVersion("1.0.0");
    const fs::path statePath = m_dir / "skills/installed/skill.sample/state.json";
    JSONValue state = JSONValue::parse(readText(statePath));
    JSONValue withOffset = state;
    JSONValue provenance = *withOffset.find("provenance");
    JSONValue record = *provenance.find("1.0.0");
    record.set("installedAt", "2025-03-01T09:30:00+01:00");
    provenance.set("1.0.0", record);
    withOffset.set("provenance", provenance);
    for (JSONValue broken : {[&] { JSONValue s = state; s.remove("history"); return s; }(), withOffset}) {
        std::ofstream(statePath) << broken.serialized(true);
        EXPECT_FALSE(m_store->state("skill.sample"));
        EXPECT_THAT(m_store->installed(), IsEmpty());
        EXPECT_TRUE(refusal([&] { m_store->setEnabled(true, "skill.sample"); }).as<SkillError::NotFound>());
    }
}

TEST_F(SkillStoreTest, ImportCopiesAFolderAsADraft) {
    SkillPackage::write(tested(), {{"main.sh", kScript}}, m_dir / "incoming");
    SkillDraft draft = m_store->importDraft(m_dir / "incoming");
    EXPECT_EQ(draft.source, "import:incoming");
    EXPECT_EQ(draft.sources, (std::map<std::string, std::string>{{"main.sh", kScript}}));
    EXPECT_TRUE(draft.installable());
}

} // namespace
} // namespace tarq::skills
