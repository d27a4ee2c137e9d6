#include "features/skills/SkillsModel.h"

#include "features/skills/SkillReviewLists.h"
#include "features/skills/tests/SkillsFixture.h"

#include "skills/SkillManifest.h"

#include <gmock/gmock.h>

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>

namespace tarq::features::skills::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class SkillsModelTest : public SkillsFixture {
protected:
    void SetUp() override {
        SkillsFixture::SetUp();
        model = std::make_unique<SkillsModel>(*services);
        wait([&](auto done) { model->reload(done); });
    }
    QString banner() const { return model->message() ? model->message()->text : QString(); }
    ui::BannerKind bannerKind() const { return model->message()->kind; }
    // The form proposed through the model, once its proposal has ended.
    std::optional<SkillDraft> propose(const SkillForm& form) {
        std::optional<SkillDraft> proposed;
        wait([&](auto done) {
            model->propose(form, [&, done](std::optional<SkillDraft> draft) {
                proposed = draft;
                done();
            });
        });
        return proposed;
    }

    std::unique_ptr<SkillsModel> model;
};

TEST_F(SkillsModelTest, WordsWhatAManifestAllows) {
    SkillManifest none;
    none.runtime = "bash";
    EXPECT_THAT(SkillsModel::permissionLines(none),
                ElementsAre(PermissionLine{"scroll", "Run a bash script, confined to what is listed here"},
                            PermissionLine{"network.slash", "No network access"}));
    SkillManifest some;
    some.runtime = "python";
    some.permissions.fileRead = {"$input.path", std::string(std::getenv("HOME")) + "/notes"};
    some.permissions.fileWrite = {"/tmp/out"};
    some.permissions.network = {"example.org", "api.example.org"};
    EXPECT_THAT(SkillsModel::permissionLines(some),
                ElementsAre(PermissionLine{"scroll", "Run a python script, confined to what is listed here"},
                            PermissionLine{"doc.text.magnifyingglass", "Read the path given in \u201cpath\u201d"},
                            PermissionLine{"doc.text.magnifyingglass", "Read ~/notes"},
                            PermissionLine{"square.and.pencil", "Create or change files in /tmp/out"},
                            PermissionLine{"network", "Connect to example.org"},
                            PermissionLine{"network", "Connect to api.example.org"}));
}

TEST_F(SkillsModelTest, InstallIsAuditedAndRegistersTheTool) {
    EXPECT_TRUE(model->loaded());
    const SkillDraft proposed = draft();
    wait([&](auto done) { model->reload(done); });
    ASSERT_EQ(model->drafts().size(), 1u);
    QSignalSpy busy(model.get(), &SkillsModel::busyChanged);
    std::optional<InstalledSkill> result;
    wait([&](auto done) {
        model->install(proposed.id, [&, done](std::optional<InstalledSkill> skill) {
            result = skill;
            done();
        });
        EXPECT_EQ(model->busy(), proposed.id);
    });
    ASSERT_TRUE(result);
    EXPECT_EQ(model->busy(), std::nullopt);
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(bannerKind(), ui::BannerKind::success);
    EXPECT_EQ(banner(), "Echo 1.0.0 is installed and available as skill.echo.");
    ASSERT_EQ(model->installed().size(), 1u);
    EXPECT_THAT(model->drafts(), IsEmpty());
    EXPECT_TRUE(registered("skill.echo"));
    // A tool now, but the person's own: not one of the built-in tools the
    // catalogue lists and counts.
    wait([&](auto done) { model->reload(done); });
    EXPECT_FALSE(std::ranges::any_of(model->manifests(),
                                     [](const ToolManifest& m) { return m.identifier.starts_with("skill."); }));
    EXPECT_GT(model->manifests().size(), 50u);
    const AuditEntry entry = audit().back();
    EXPECT_EQ(entry.kind, AuditEntry::Kind::skillInstalled);
    EXPECT_EQ(entry.toolID, "skill.echo");
    EXPECT_EQ(entry.tier, ApprovalTier::readOnly);
    EXPECT_EQ(entry.runID, std::nullopt);
    const std::string& digest = result->package.digest;
    EXPECT_EQ(entry.detail, "Skill skill.echo 1.0.0 installed by the user (digest " + digest.substr(0, 12) + ")");
    EXPECT_EQ(entry.data, JSONValue::object({{"digest", JSONValue(digest)}, {"version", JSONValue("1.0.0")}}));

    // Installing what is gone fails without a trace in the audit log.
    const auto before = audit().size();
    std::optional<InstalledSkill> again = InstalledSkill{};
    wait([&](auto done) {
        model->install(proposed.id, [&, done](std::optional<InstalledSkill> skill) {
            again = skill;
            done();
        });
    });
    EXPECT_EQ(again, std::nullopt);
    EXPECT_EQ(model->busy(), std::nullopt);
    EXPECT_EQ(bannerKind(), ui::BannerKind::error);
    EXPECT_EQ(banner(), "Skill not found: " + QString::fromStdString(proposed.id));
    EXPECT_EQ(audit().size(), before);
}

TEST_F(SkillsModelTest, UninstallDropsTheToolAndTheResults) {
    installDirectly("1.0.0");
    wait([&](auto done) { model->reload(done); });
    wait([&](auto done) { model->test(model->installed().at(0), done); });
    ASSERT_EQ(model->testResults().at("skill.echo").size(), 1u);
    EXPECT_TRUE(model->testResults().at("skill.echo")[0].passed) << model->testResults().at("skill.echo")[0].detail;

    wait([&](auto done) { model->uninstall("skill.missing", done); });
    EXPECT_EQ(bannerKind(), ui::BannerKind::error);
    EXPECT_EQ(banner(), "Skill not found: skill.missing");
    EXPECT_TRUE(model->testResults().contains("skill.echo"));

    wait([&](auto done) { model->uninstall("skill.echo", done); });
    EXPECT_EQ(banner(), "skill.echo was uninstalled.");
    EXPECT_FALSE(model->testResults().contains("skill.echo"));
    EXPECT_THAT(model->installed(), IsEmpty());
    EXPECT_FALSE(registered("skill.echo"));
    const AuditEntry entry = audit().back();
    EXPECT_EQ(entry.kind, AuditEntry::Kind::skillRemoved);
    EXPECT_EQ(entry.toolID, "skill.echo");
    EXPECT_EQ(entry.tier, std::nullopt);
    EXPECT_EQ(entry.detail, "Skill skill.echo uninstalled by the user");
    EXPECT_EQ(entry.data, JSONValue(nullptr));
}

TEST_F(SkillsModelTest, SwitchesVersionsAndTheToolFollows) {
    installDirectly("1.0.0");
    installDirectly("1.1.0");
    const auto before = audit().size();
    wait([&](auto done) { model->rollback("skill.echo", done); });
    EXPECT_EQ(banner(), "skill.echo is back on version 1.0.0.");
    EXPECT_EQ(model->installed().at(0).package.manifest.version, "1.0.0");
    wait([&](auto done) { model->rollback("skill.echo", done); });
    EXPECT_EQ(bannerKind(), ui::BannerKind::error);
    EXPECT_EQ(banner(), "Invalid skill: skill.echo has no earlier version to return to");
    wait([&](auto done) { model->activate("skill.echo", "1.1.0", done); });
    EXPECT_EQ(bannerKind(), ui::BannerKind::success);
    EXPECT_EQ(banner(), "skill.echo now uses version 1.1.0.");
    EXPECT_EQ(model->installed().at(0).package.manifest.version, "1.1.0");

    QSignalSpy messages(model.get(), &SkillsModel::messageChanged);
    wait([&](auto done) { model->setEnabled(false, "skill.echo", done); });
    EXPECT_FALSE(model->installed().at(0).enabled);
    EXPECT_FALSE(registered("skill.echo"));
    wait([&](auto done) { model->setEnabled(true, "skill.echo", done); });
    EXPECT_TRUE(registered("skill.echo"));
    EXPECT_EQ(messages.count(), 0) << "switching sets no banner";
    EXPECT_EQ(audit().size(), before) << "only installs and uninstalls are audited";
}

TEST_F(SkillsModelTest, ImportsAFolderAsADraftAndSeesOutsideChanges) {
    std::optional<SkillDraft> imported;
    wait([&](auto done) {
        model->importFolder(packageFolder(), [&, done](std::optional<SkillDraft> draft) {
            imported = draft;
            done();
        });
        EXPECT_EQ(model->busy(), "import");
    });
    ASSERT_TRUE(imported);
    EXPECT_EQ(model->busy(), std::nullopt);
    EXPECT_EQ(bannerKind(), ui::BannerKind::info);
    EXPECT_EQ(banner(), "\u201cEcho\u201d was imported as a draft. It is untrusted until you review its source, "
                        "findings and tests below.");
    ASSERT_EQ(model->drafts().size(), 1u);
    EXPECT_TRUE(model->drafts()[0].testsPassed());
    EXPECT_THAT(model->installed(), IsEmpty());

    std::optional<SkillDraft> missing = SkillDraft{};
    wait([&](auto done) {
        model->importFolder(folder / "nowhere", [&, done](std::optional<SkillDraft> draft) {
            missing = draft;
            done();
        });
    });
    EXPECT_EQ(missing, std::nullopt);
    EXPECT_EQ(bannerKind(), ui::BannerKind::error);

    // Another hand (an agent's tool) changes the store: the model follows.
    services->skills().discardDraft(imported->id);
    ASSERT_TRUE(eventually([&] { return model->drafts().empty(); }));
}

TEST_F(SkillsModelTest, AStoreChangeOnAWorkerReachesOnlyALiveModel) {
    // The store calls its listeners on the changing thread, after the model's.
    std::atomic<int> heard = 0;
    services->skills().onChange([&heard] { ++heard; });
    QSignalSpy drafts(model.get(), &SkillsModel::draftsChanged);
    ui::backgroundPool().start([this] { draft(); });
    ASSERT_TRUE(eventually([&] { return drafts.count() > 0; })) << "a change on a worker reloads the model";
    ASSERT_EQ(model->drafts().size(), 1u);

    // A pane that closes while a change is on the store's thread: a listener
    // registered before its model's holds that thread until the model is
    // deleted, so the model's listener posts after it is gone. The post
    // reaches nothing of it (a reload of the deleted model is a use after
    // free, which the sanitizer stops), and the live model still hears.
    struct Hold {
        std::atomic<bool> armed = false;
        std::promise<void> reached;
        std::promise<void> released;
        std::shared_future<void> release = released.get_future().share();
    };
    auto hold = std::make_shared<Hold>();
    services->skills().onChange([hold] {
        if (hold->armed.exchange(false)) {
            hold->reached.set_value();
            hold->release.wait();
        }
    });
    auto closing = std::make_unique<SkillsModel>(*services);
    const int before = drafts.count();
    auto reached = hold->reached.get_future();
    hold->armed = true;
    ui::backgroundPool().start([this] { draft("1.0.1"); });
    reached.wait();
    closing.reset();
    hold->released.set_value();
    ui::backgroundPool().waitForDone();
    QCoreApplication::processEvents();
    ASSERT_TRUE(eventually([&] { return drafts.count() > before; })) << "the live model reloads";
    EXPECT_EQ(heard, 2);
}

TEST_F(SkillsModelTest, ProposesTheFormOnlyWhenItBuilds) {
    SkillForm blank = SkillForm::wordCountTemplate();
    blank.name = "   ";
    std::optional<SkillDraft> refused = SkillDraft{};
    model->propose(blank, [&](std::optional<SkillDraft> draft) { refused = draft; });
    EXPECT_EQ(refused, std::nullopt);
    EXPECT_EQ(banner(), "Give the skill a name.");
    EXPECT_EQ(model->busy(), std::nullopt);
    EXPECT_THAT(services->skills().allDrafts(), IsEmpty());

    std::optional<SkillDraft> proposed;
    wait([&](auto done) {
        model->propose(SkillForm::wordCountTemplate(), [&, done](std::optional<SkillDraft> draft) {
            proposed = draft;
            done();
        });
    });
    ASSERT_TRUE(proposed);
    EXPECT_EQ(banner(), "\u201cWord count\u201d was analysed and tested. Review the draft, then install it.");
    EXPECT_EQ(proposed->source, "user");
    EXPECT_TRUE(proposed->testsPassed()) << (proposed->tests.empty() ? "" : proposed->tests[0].detail);
    EXPECT_EQ(model->drafts().size(), 1u);
}

// A second "Analyse and test" of the same skill replaces the form's draft of
// it; a draft of it that an agent proposed stays beside it, named by its source.
TEST_F(SkillsModelTest, ASecondProposalOfTheSameSkillReplacesTheFormsDraft) {
    const SkillForm form = SkillForm::wordCountTemplate();
    const auto first = propose(form);
    ASSERT_TRUE(first);
    const SkillDraft byAgent =
        services->skills().propose(first->package.manifest, first->sources, "agent");
    SkillForm changed = form;
    changed.summary = "Counts the words of a text file.";
    const auto second = propose(changed);
    ASSERT_TRUE(second);
    EXPECT_EQ(banner(), "\u201cWord count\u201d was analysed and tested. Review the draft, then install it. "
                        "It replaces the earlier draft of this skill.");
    std::vector<std::string> ids;
    for (const SkillDraft& draft : services->skills().allDrafts())
        ids.push_back(draft.id);
    EXPECT_THAT(ids, UnorderedElementsAre(second->id, byAgent.id));
    ASSERT_TRUE(eventually([&] { return model->drafts().size() == 2u; }));
    EXPECT_EQ(services->skills().draft(first->id), std::nullopt);

    SkillForm other = form;
    other.name = "Line count";
    ASSERT_TRUE(propose(other));
    EXPECT_EQ(services->skills().allDrafts().size(), 3u) << "another skill's draft replaces nothing";
}

// A source that does not parse, and a version taken by other content: the
// banner and the card give the one verdict, with the reason, at analysis.
TEST_F(SkillsModelTest, AnalysisGivesOneVerdictWithItsReason) {
    SkillForm broken = SkillForm::wordCountTemplate();
    broken.source = "def oops(:\n    pass\n";
    const auto syntax = propose(broken);
    ASSERT_TRUE(syntax);
    ASSERT_FALSE(syntax->tests.empty());
    const DraftVerdict verdict = model->verdict(*syntax);
    ASSERT_TRUE(verdict.isBlocked());
    EXPECT_EQ(*verdict.blockedReason, "The source review found a blocker: main.py (line 1) is not valid Python: invalid syntax. Fix the source and propose it again.")
        << syntax->tests[0].detail;
    EXPECT_EQ(model->message()->kind, ui::BannerKind::warning);
    EXPECT_EQ(banner(), "\u201cWord count\u201d cannot be installed. " + *verdict.blockedReason);
    EXPECT_TRUE(SkillTestList::cutToThreeLines(QString::fromStdString(syntax->tests[0].detail))
                    .endsWith("\nSyntaxError: invalid syntax"))
        << syntax->tests[0].detail;

    installDirectly("1.0.0");
    // The same name and version as the installed skill, with another script.
    const SkillDraft taken =
        services->skills().propose(echoManifest("1.0.0"), echoSources("echo '{\"ok\": true}'"), "user");
    const SkillDraft raised = services->skills().propose(echoManifest("1.1.0"), echoSources(), "user");
    const SkillDraft same = draft("1.0.0");
    wait([&](auto done) { model->reload(done); });
    EXPECT_TRUE(model->verdict(taken).versionTaken);
    EXPECT_EQ(model->verdict(taken).blockedReason,
              "Version 1.0.0 of skill.echo is already installed with different content. Raise the version number "
              "and propose it again.");
    EXPECT_FALSE(model->verdict(raised).isBlocked());
    // The very package of the version in use: installing it again would
    // change nothing, so it is told, and pressing Install records nothing.
    EXPECT_FALSE(model->verdict(same).versionTaken);
    EXPECT_EQ(model->verdict(same).blockedReason,
              "Version 1.0.0 of skill.echo is already installed with this content. Discard this draft.");
    const auto audited = audit().size();
    const auto provenance = services->skills().skill("skill.echo")->provenance;
    wait([&](auto done) { model->install(same.id, [done](auto) { done(); }); });
    EXPECT_EQ(bannerKind(), ui::BannerKind::error);
    EXPECT_EQ(banner(), *model->verdict(same).blockedReason);
    EXPECT_EQ(audit().size(), audited);
    EXPECT_EQ(services->skills().skill("skill.echo")->provenance, provenance);
    // The live model follows the store's changes.
    services->skills().setEnabled(false, "skill.echo");
    const QString turnedOff = "Version 1.0.0 of skill.echo is already installed with this content, turned off. "
                              "Turn it on under Installed, and discard this draft.";
    EXPECT_TRUE(eventually([&] { return model->verdict(same).blockedReason == turnedOff; }))
        << model->verdict(same).blockedReason.value_or("ready").toStdString();
    // Not the version in use: installing it makes it current again.
    services->skills().setEnabled(true, "skill.echo");
    services->skills().install(raised.id);
    EXPECT_TRUE(eventually([&] { return !model->verdict(same).isBlocked(); }))
        << model->verdict(same).blockedReason->toStdString();
}

TEST_F(SkillsModelTest, TestsSeveralSkillsAtOnce) {
    installDirectly("1.0.0");
    SkillManifest other = echoManifest("1.0.0");
    other.id = "skill.other";
    other.name = "Other";
    services->skills().install(services->skills().propose(other, echoSources(), "user").id);
    wait([&](auto done) { model->reload(done); });
    ASSERT_EQ(model->installed().size(), 2u);
    int finished = 0;
    model->test(model->installed()[0], [&] { ++finished; });
    model->test(model->installed()[1], [&] { ++finished; });
    EXPECT_EQ(model->testing(), (std::set<std::string>{"skill.echo", "skill.other"}));
    ASSERT_TRUE(eventually([&] { return finished == 2; }));
    EXPECT_THAT(model->testing(), IsEmpty());
    EXPECT_EQ(model->testResults().size(), 2u);
}

TEST_F(SkillsModelTest, KnowsAPackageChangedAfterItsInstall) {
    installDirectly("1.0.0");
    const std::filesystem::path version = services->skills().dir("skill.echo") / "1.0.0";
    tarq::skills::SkillPackage::write(echoManifest("1.0.0"), echoSources("echo '{\"ok\":false}'"), version);
    services->refreshSkillTools();
    wait([&](auto done) { model->reload(done); });
    ASSERT_EQ(model->installed().size(), 1u);
    EXPECT_TRUE(model->installed()[0].modified);
    EXPECT_EQ(SkillsModel::modifiedWarning(model->installed()[0]),
              "Checksum mismatch for skill.echo: the package was modified after it was described.");
    EXPECT_FALSE(registered("skill.echo"));
}

TEST_F(SkillsModelTest, SearchesTheCatalogue) {
    installDirectly("1.0.0");
    wait([&](auto done) { model->reload(done); });
    const std::vector<CatalogGroup> all = model->catalog(" \t ");
    std::size_t total = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(all[i - 1].family, all[i].family);
        }
        for (std::size_t j = 1; j < all[i].tools.size(); ++j)
            EXPECT_LT(all[i].tools[j - 1]->identifier, all[i].tools[j]->identifier);
        for (const ToolManifest* tool : all[i].tools)
            EXPECT_EQ(SkillsModel::familyOf(tool->identifier), all[i].family);
        total += all[i].tools.size();
    }
    EXPECT_EQ(total, model->manifests().size());
    EXPECT_GT(total, 50u);

    const auto read = model->catalog("  FILESYSTEM.READ ");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].family, "filesystem");
    EXPECT_EQ(read[0].tools[0]->identifier, "filesystem.read");
    EXPECT_EQ(read, model->catalog("filesystem.read"));

    // Words only a summary holds find the tool.
    const auto summaryOnly = model->catalog("Password MANAGER");
    const auto clipboard = std::ranges::find(summaryOnly, std::string("clipboard"), &CatalogGroup::family);
    ASSERT_NE(clipboard, summaryOnly.end());
    EXPECT_TRUE(std::ranges::any_of(clipboard->tools,
                                    [](const ToolManifest* tool) { return tool->identifier == "clipboard.read"; }));
    // The installed skill is the person's own, not a built-in tool.
    EXPECT_THAT(model->catalog("ZebraFinch"), IsEmpty());
    EXPECT_THAT(model->catalog("no tool is called this"), IsEmpty());

    for (const auto& [identifier, family] : std::vector<std::pair<std::string, std::string>>{
             {"files.read", "files"}, {"solo", "solo"}, {"..", ".."}, {".x.y", "x"}})
        EXPECT_EQ(SkillsModel::familyOf(identifier), family) << identifier;
}

} // namespace
} // namespace tarq::features::skills::test
