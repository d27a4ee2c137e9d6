#include "features/skills/DraftCard.h"
#include "features/skills/InstalledSkillCard.h"
#include "features/skills/SideBySide.h"
#include "features/skills/SkillReviewLists.h"

#include "features/skills/tests/SkillsFixture.h"

#include "ui/Banner.h"
#include "ui/SwitchToggle.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/ManageLabels.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>

namespace tarq::features::skills::test {
namespace {

using tarq::skills::SkillFinding;
using Severity = SkillFinding::Severity;

std::vector<QString> texts(QWidget& root, const char* name) {
    std::vector<QString> out;
    for (auto* label : root.findChildren<QLabel*>(name))
        out.push_back(label->text());
    return out;
}

SkillTestResult result(bool passed, std::int64_t ms, std::string detail = "ok") {
    return {"case", passed, std::move(detail), ms};
}

class SkillCardsTest : public SkillsFixture {
protected:
    void SetUp() override {
        SkillsFixture::SetUp();
        model = std::make_unique<SkillsModel>(*services);
    }
    void reload() { wait([&](auto done) { model->reload(done); }); }
    std::unique_ptr<SkillsModel> model;
};

TEST_F(SkillCardsTest, ListsFindingsMostSevereFirstWithTheirPlace) {
    const std::vector<SkillFinding> findings{{Severity::info, "a.py", 1, "note"},
                                             {Severity::blocker, "main.py", 7, "first blocker"},
                                             {Severity::warning, "b.py", 2, "warning"},
                                             {Severity::blocker, "main.py", 9, "second blocker"}};
    FindingList list(findings);
    EXPECT_EQ(texts(list, "skills.findings.message"),
              (std::vector<QString>{"first blocker", "second blocker", "warning", "note"}));
    EXPECT_EQ(texts(list, "skills.findings.location")[0], "main.py:7");
    EXPECT_EQ(texts(list, "skills.findings.severity"), (std::vector<QString>{"Blocker", "Blocker", "Warning", "Note"}));
    for (auto* label : list.findChildren<QWidget*>("skills.findings.label"))
        EXPECT_EQ(label->width(), 84);

    FindingList none({});
    EXPECT_TRUE(none.findChild<QWidget*>("skills.findings.none"));
    EXPECT_FALSE(none.findChild<QWidget*>("skills.findings.row"));
}

TEST_F(SkillCardsTest, ListsTestsWithTheirDurations) {
    SkillTestList list({result(true, 250), result(false, 1500, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10")});
    EXPECT_EQ(texts(list, "skills.tests.duration"), (std::vector<QString>{"250 ms", "1.5 s"}));
    EXPECT_EQ(texts(list, "skills.tests.status"), (std::vector<QString>{"Passed", "Failed"}));
    EXPECT_EQ(texts(list, "skills.tests.detail")[1], "1\n…\n10");
    EXPECT_FALSE(list.findChild<QWidget*>("skills.tests.none"));
    SkillTestList empty({});
    EXPECT_TRUE(empty.findChild<QWidget*>("skills.tests.none"));
    EXPECT_FALSE(empty.findChild<QWidget*>("skills.tests.row"));
}

TEST_F(SkillCardsTest, SaysWhyADraftIsBlocked) {
    SkillDraft draft;
    const SkillFinding blocker{Severity::blocker, "main.sh", 3, "no"};
    const SkillFinding warning{Severity::warning, "main.sh", 4, "careful"};
    const std::string traceback = "expected ok, got failed \u2014   File \"/tmp/x/main.py\", line 1\n"
                                  "    def oops(:\n             ^\nSyntaxError: invalid syntax\n";
    const struct {
        const char* label;
        std::vector<SkillFinding> findings;
        std::vector<SkillTestResult> tests;
        InstalledVersion installed;
        std::optional<QString> reason; // none: ready
    } cases[] = {
        {"blocker and a failed test", {blocker}, {result(false, 1)}, InstalledVersion::otherContent,
         "The source review found a blocker: main.sh (line 3) no. Fix the source and propose it again."},
        {"its version taken", {warning}, {result(true, 1)}, InstalledVersion::otherContent,
         "Version 1.0.0 of skill.echo is already installed with different content. Raise the version number and "
         "propose it again."},
        {"installed as it is", {warning}, {result(true, 1)}, InstalledVersion::inUse,
         "Version 1.0.0 of skill.echo is already installed with this content. Discard this draft."},
        {"no test", {}, {}, InstalledVersion::none, "It has no test. Add at least one test case."},
        {"a failed test", {warning}, {result(true, 1), result(false, 1, "output.count is 3, expected 2")},
         InstalledVersion::none, "The test \u201Ccase\u201D failed: output.count is 3, expected 2"},
        {"a syntax error", {}, {result(false, 1, traceback)}, InstalledVersion::none,
         "The test \u201Ccase\u201D failed: SyntaxError: invalid syntax"},
        {"warnings do not block", {warning}, {result(true, 1)}, InstalledVersion::none, std::nullopt},
    };
    for (const auto& c : cases) {
        draft.id = "draft-0000000a";
        draft.package.manifest.id = "skill.echo";
        draft.package.manifest.version = "1.0.0";
        draft.findings = c.findings;
        draft.tests = c.tests;
        const DraftVerdict verdict = SkillsModel::verdict(draft, c.installed);
        EXPECT_EQ(verdict.blockedReason, c.reason) << c.label;
        DraftCard card(draft, verdict, false, true, nullptr, nullptr);
        EXPECT_EQ(card.findChild<ui::StatePill*>("skills.draft.draft-0000000a.state")->text(),
                  c.reason ? "Cannot be installed" : "Ready to install")
            << c.label;
        EXPECT_EQ(card.findChild<QLabel*>("skills.card.versionProblem") != nullptr,
                  c.installed == InstalledVersion::otherContent)
            << c.label;
        EXPECT_EQ(card.findChild<QPushButton*>("skills.draft.draft-0000000a.install") != nullptr, !c.reason) << c.label;
        EXPECT_TRUE(card.findChild<QPushButton*>("skills.draft.draft-0000000a.discard")) << c.label;
    }
}

TEST_F(SkillCardsTest, TheDraftCardFoldsItsSourcesInNameOrder) {
    SkillDraft draft = this->draft();
    draft.sources = {{"b.py", "b"}, {"a.py", "a"}, {"A.py", "A"}};
    int installs = 0;
    DraftCard busy(draft, SkillsModel::verdict(draft, InstalledVersion::none), true, true, [&] { ++installs; }, nullptr);
    EXPECT_EQ(texts(busy, "skills.draft.file"), (std::vector<QString>{"A.py", "a.py", "b.py"}));
    auto* install = busy.findChild<QPushButton*>(QString::fromStdString("skills.draft." + draft.id + ".install"));
    ASSERT_TRUE(install);
    EXPECT_FALSE(install->isEnabled());
    EXPECT_TRUE(busy.findChild<QPushButton*>(QString::fromStdString("skills.draft." + draft.id + ".discard"))->isEnabled());
    busy.show();
    auto* toggle = busy.findChild<QAbstractButton*>(QString::fromStdString("skills.draft." + draft.id + ".source"));
    QSignalSpy folded(&busy, &DraftCard::sourceShown);
    EXPECT_TRUE(busy.findChild<QWidget*>("skills.draft.code")->isVisible());
    toggle->click();
    EXPECT_FALSE(busy.findChild<QWidget*>("skills.draft.code")->isVisible());
    EXPECT_EQ(folded.count(), 1);
}

TEST_F(SkillCardsTest, TheInstallSheetNeverInstallsOnReturn) {
    const SkillDraft ready = draft();
    InstallConfirmation sheet(ready);
    EXPECT_EQ(sheet.width(), 560);
    EXPECT_EQ(sheet.findChild<QLabel*>("skills.install.title")->text(), "Install Echo 1.0.0?");
    EXPECT_EQ(sheet.findChild<QLabel*>("skills.install.tests")->text(), "1 of 1 passed");
    EXPECT_EQ(sheet.findChild<QLabel*>("skills.install.digest")->text(),
              QString::fromStdString("sha256 " + ready.package.digest.substr(0, 24) + "…"));
    EXPECT_TRUE(sheet.findChild<QLabel*>("skills.install.explanation")->text().contains("call skill.echo."));
    auto* install = sheet.findChild<QPushButton*>("skills.install.confirm");
    ASSERT_TRUE(install->isEnabled());
    QSignalSpy finished(&sheet, &QDialog::finished);
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    for (auto* button : sheet.findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }
    install->setFocus();
    QTest::keyClick(&sheet, Qt::Key_Return);
    QTest::keyClick(install, Qt::Key_Return);
    EXPECT_EQ(finished.count(), 0);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), QDialog::Rejected);

    SkillDraft blocked = ready;
    blocked.tests.clear();
    InstallConfirmation refused(blocked);
    EXPECT_FALSE(refused.findChild<QPushButton*>("skills.install.confirm")->isEnabled());
    EXPECT_EQ(refused.findChild<QLabel*>("skills.install.tests")->text(), "0 of 0 passed");
}

TEST_F(SkillCardsTest, TheInstalledCardOffersItsOtherVersions) {
    installDirectly("1.0.0");
    installDirectly("1.1.0");
    reload();
    const InstalledSkill skill = model->installed().at(0);
    int uninstalls = 0;
    InstalledSkillCard card(skill, nullptr, false, *model, [&] { ++uninstalls; });
    EXPECT_EQ(card.findChild<ui::StatePill*>("skills.installed.skill.echo.current")->text(), "1.1.0 in use");
    EXPECT_EQ(card.findChild<QPushButton*>("skills.installed.skill.echo.activate.1.0.0")->text(), "Use 1.0.0");
    EXPECT_TRUE(card.findChild<QPushButton*>("skills.installed.skill.echo.rollback"));
    EXPECT_FALSE(card.findChild<QWidget*>("skills.tests"));
    const auto values = texts(card, "keyValue.value");
    EXPECT_THAT(values, ::testing::Contains(QString::fromStdString(skill.package.digest.substr(0, 16)) + "…"));
    EXPECT_THAT(values, ::testing::Contains(QString("1 of 1 passed, 0 warnings")));
    card.findChild<QPushButton*>("skills.installed.skill.echo.uninstall")->click();
    EXPECT_EQ(uninstalls, 1);
    EXPECT_EQ(model->installed().size(), 1u) << "Uninstall only asks the screen";

    InstalledSkill first = skill;
    first.package.manifest.version = "1.0.0";
    first.provenance.reset();
    const std::vector<SkillTestResult> noResults;
    InstalledSkillCard older(first, &noResults, true, *model, nullptr);
    EXPECT_EQ(older.findChild<ui::StatePill*>("skills.installed.skill.echo.current")->text(), "1.0.0 in use");
    EXPECT_TRUE(older.findChild<QPushButton*>("skills.installed.skill.echo.activate.1.1.0"));
    EXPECT_FALSE(older.findChild<QPushButton*>("skills.installed.skill.echo.rollback"));
    EXPECT_TRUE(older.findChild<QWidget*>("skills.installed.skill.echo.noProvenance"));
    EXPECT_TRUE(older.findChild<QWidget*>("skills.tests.none"));
    EXPECT_FALSE(older.findChild<QPushButton*>("skills.installed.skill.echo.test")->isEnabled());
    EXPECT_TRUE(older.findChild<QPushButton*>("skills.installed.skill.echo.reveal")->isEnabled());
}

TEST_F(SkillCardsTest, TheSwitchShowsTheStoredStateAndRefusesAChangedPackage) {
    installDirectly("1.0.0");
    wait([&](auto done) { model->setEnabled(false, "skill.echo", done); });
    InstalledSkill off = model->installed().at(0);
    InstalledSkillCard card(off, nullptr, false, *model, nullptr);
    auto* toggle = card.findChild<ui::SwitchToggle*>("skills.installed.skill.echo.enabled");
    EXPECT_EQ(toggle->text(), "Disabled");
    toggle->click();
    EXPECT_FALSE(toggle->isChecked()) << "the switch waits for the reloaded skill";
    ASSERT_TRUE(eventually([&] { return model->installed().at(0).enabled; }));

    InstalledSkill changed = off;
    changed.modified = true;
    InstalledSkillCard warned(changed, nullptr, false, *model, nullptr);
    EXPECT_FALSE(warned.findChild<ui::SwitchToggle*>("skills.installed.skill.echo.enabled")->isEnabled());
    EXPECT_EQ(warned.findChild<ui::Banner*>("skills.installed.skill.echo.modified")->findChild<QLabel*>("banner.text")->text(),
              "Checksum mismatch for skill.echo: the package was modified after it was described.");
}

TEST(SideBySideTest, StacksWhenAColumnWouldBeTooNarrow) {
    SideBySide pair(new QLabel("left"), new QLabel("right"), 280, 24, 12);
    pair.show();
    EXPECT_FALSE(pair.stacksAt(584));
    EXPECT_TRUE(pair.stacksAt(583));
    pair.resize(600, pair.heightForWidth(600));
    EXPECT_EQ(pair.findChildren<QLabel*>()[0]->y(), pair.findChildren<QLabel*>()[1]->y());
    pair.resize(400, pair.heightForWidth(400));
    EXPECT_LT(pair.findChildren<QLabel*>()[0]->y(), pair.findChildren<QLabel*>()[1]->y());
    EXPECT_GT(pair.heightForWidth(400), pair.heightForWidth(600));
}

} // namespace
} // namespace tarq::features::skills::test
