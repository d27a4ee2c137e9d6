#include "features/skills/SkillsView.h"

#include "features/skills/SkillAuthoringForm.h"
#include "features/skills/ToolCatalog.h"
#include "features/skills/tests/SkillsFixture.h"

#include "ui/Banner.h"
#include "ui/SegmentedControl.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/ManageTabBar.h"

#include <QAccessible>
#include <QAction>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace tarq::features::skills::test {
namespace {

class SkillsViewTest : public SkillsFixture {
protected:
    void SetUp() override {
        SkillsFixture::SetUp();
        panels = std::make_shared<ui::ScriptedFilePanels>();
    }
    std::unique_ptr<SkillsView> open(SkillsTab tab = SkillsTab::installed,
                                     std::optional<std::string> tool = std::nullopt) {
        auto view = std::make_unique<SkillsView>(*services, tab, std::move(tool), panels);
        view->resize(1180, 820);
        view->show();
        EXPECT_TRUE(eventually([&] { return view->model().loaded(); }));
        return view;
    }
    template <class W = QWidget> static W* find(QWidget& root, const QString& name) {
        auto* widget = root.findChild<W*>(name);
        EXPECT_TRUE(widget) << name.toStdString();
        return widget;
    }
    static QString banner(SkillsView& view) {
        auto* label = view.findChild<ui::Banner*>("skills.banner");
        return label ? label->findChild<QLabel*>("banner.text")->text() : QString();
    }
    std::shared_ptr<ui::ScriptedFilePanels> panels;
};

TEST_F(SkillsViewTest, ImportsInstallsRollsBackAndUninstalls) {
    auto view = open();
    EXPECT_TRUE(find(*view, "skills.installed.empty")->isVisible());
    EXPECT_EQ(view->findChild<ui::ManageTab*>("skills.tab.installed")->item().count, 0);

    panels->answer(std::monostate{});
    find<QPushButton>(*view, "skills.import")->click();
    EXPECT_EQ(view->tab(), SkillsTab::installed) << "a cancelled choice changes nothing";
    panels->answer(packageFolder("1.0.0"));
    find<QPushButton>(*view, "skills.import")->click();
    ASSERT_TRUE(eventually([&] { return view->tab() == SkillsTab::drafts; }));
    EXPECT_EQ(panels->questions().back().message,
              "Choose a skill folder (it contains skill.json). It is imported as a draft, never installed directly.");
    const std::string draftID = view->model().drafts().at(0).id;
    const QString card = QString::fromStdString("skills.draft." + draftID);
    EXPECT_EQ(find<ui::StatePill>(*view, card + ".state")->text(), "Ready to install");
    EXPECT_TRUE(banner(*view).contains("was imported as a draft"));

    find<QPushButton>(*view, card + ".install")->click();
    InstallConfirmation* sheet = view->installSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(view->installSheet() && view->installSheet()->isVisible()) << "Return never installs";
    find<QPushButton>(*sheet, "skills.install.confirm")->click();
    ASSERT_TRUE(eventually([&] { return view->tab() == SkillsTab::installed; }));
    EXPECT_EQ(banner(*view), "Echo 1.0.0 is installed and available as skill.echo.");
    EXPECT_TRUE(registered("skill.echo"));
    EXPECT_EQ(audit().back().kind, AuditEntry::Kind::skillInstalled);
    EXPECT_TRUE(find(*view, "skills.installed.skill.echo")->isVisible());

    panels->answer(packageFolder("1.1.0"));
    view->importFolder();
    ASSERT_TRUE(eventually([&] { return view->model().drafts().size() == 1; }));
    view->askToInstall(view->model().drafts()[0]);
    find<QPushButton>(*view->installSheet(), "skills.install.confirm")->click();
    ASSERT_TRUE(eventually([&] { return view->model().installed().at(0).versions.size() == 2; }));
    ASSERT_TRUE(eventually([&] { return view->findChild<QPushButton*>("skills.installed.skill.echo.rollback"); }));
    find<QPushButton>(*view, "skills.installed.skill.echo.rollback")->click();
    ASSERT_TRUE(eventually([&] { return banner(*view) == "skill.echo is back on version 1.0.0."; }));

    find<QPushButton>(*view, "skills.installed.skill.echo.uninstall")->click();
    ui::ConfirmDialog* dialog = view->uninstallDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(find<QLabel>(*dialog, "confirm.title")->text(), "Uninstall Echo?");
    EXPECT_TRUE(find<QLabel>(*dialog, "confirm.message")->text().startsWith(
        "Every installed version of this skill is removed from this computer."));
    dialog->confirmButton()->click();
    ASSERT_TRUE(eventually([&] { return banner(*view) == "skill.echo was uninstalled."; }));
    EXPECT_FALSE(registered("skill.echo"));
    EXPECT_EQ(audit().back().kind, AuditEntry::Kind::skillRemoved);
    EXPECT_TRUE(view->findChild<QWidget*>("skills.installed.empty"));
}

TEST_F(SkillsViewTest, ProposesTheExampleAndDiscardsTheDraft) {
    auto view = open();
    find<QPushButton>(*view, "skills.new")->click();
    EXPECT_EQ(view->tab(), SkillsTab::author);
    SkillAuthoringForm& form = view->author();
    auto* name = find<QLineEdit>(form, "skills.author.name");
    name->clear();
    QTest::keyClicks(name, "Broken one");
    find<QLineEdit>(form, "skills.author.summary")->clear();
    QTest::keyClicks(find<QLineEdit>(form, "skills.author.summary"), " ");
    find<QPushButton>(form, "skills.author.propose")->click();
    ASSERT_TRUE(eventually([&] { return !banner(*view).isEmpty(); }));
    EXPECT_EQ(banner(*view), "Describe in one sentence what the skill does.");
    EXPECT_EQ(view->tab(), SkillsTab::author);
    EXPECT_EQ(form.form().name, "Broken one") << "the form keeps what was typed";

    find<QToolButton>(form, "skills.author.start")->menu()->findChild<QAction*>("skills.author.start.example")->trigger();
    EXPECT_EQ(form.form().name, "Word count");
    find<QPushButton>(form, "skills.author.propose")->click();
    ASSERT_TRUE(eventually([&] { return view->tab() == SkillsTab::drafts; }));
    EXPECT_EQ(banner(*view), "\u201cWord count\u201d was analysed and tested. Review the draft, then install it.");
    const std::string draftID = view->model().drafts().at(0).id;
    EXPECT_EQ(find<ui::StatePill>(*view, QString::fromStdString("skills.draft." + draftID + ".state"))->text(),
              "Ready to install");

    find<QPushButton>(*view, QString::fromStdString("skills.draft." + draftID + ".discard"))->click();
    ui::ConfirmDialog* dialog = view->discardDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(find<QLabel>(*dialog, "confirm.title")->text(), "Discard this draft?");
    dialog->confirmButton()->click();
    ASSERT_TRUE(eventually([&] { return view->findChild<QWidget*>("skills.drafts.empty") != nullptr; }));
    EXPECT_TRUE(find(*view, "skills.drafts.note"));
    EXPECT_EQ(banner(*view), "\u201cWord count\u201d was analysed and tested. Review the draft, then install it.")
        << "discarding sets no banner";
}

TEST_F(SkillsViewTest, TheFormKeepsRowsByTheirIds) {
    SkillAuthoringForm form(SkillForm::wordCountTemplate());
    form.show();
    auto* name = find<QLineEdit>(form, "skills.author.name");
    EXPECT_EQ(form.identifierLine(), "skill.wordCount");
    name->clear();
    QTest::keyClicks(name, "!!");
    EXPECT_EQ(form.identifierLine(), "skill.value");

    auto* runtime = find<ui::SegmentedControl>(form, "skills.author.runtime");
    runtime->button(1)->click();
    EXPECT_EQ(find<QLabel>(form, "skills.author.entry")->text(), "main.sh");
    EXPECT_EQ(form.form().runtime, "bash");
    EXPECT_FALSE(form.form().source.empty());
    // A screen reader's press of a segment chooses it as a click does.
    QAccessibleInterface* python = QAccessible::queryAccessibleInterface(runtime->button(0));
    ASSERT_TRUE(python && python->actionInterface());
    python->actionInterface()->doAction(python->actionInterface()->actionNames().value(0));
    EXPECT_EQ(find<QLabel>(form, "skills.author.entry")->text(), "main.py");
    EXPECT_EQ(form.form().runtime, "python");

    auto* timeout = find<QDoubleSpinBox>(form, "skills.author.timeout");
    timeout->setValue(900);
    EXPECT_EQ(form.form().timeoutSeconds, 600);
    timeout->setValue(0);
    EXPECT_EQ(form.form().timeoutSeconds, 1);

    find<QToolButton>(form, "skills.author.start")->menu()->findChild<QAction*>("skills.author.start.empty")->trigger();
    EXPECT_TRUE(form.form().tests.empty());
    EXPECT_TRUE(find(form, "skills.author.noTests")->isVisible());
    auto* add = find<QPushButton>(form, "skills.author.addTest");
    add->click();
    add->click();
    add->click();
    ASSERT_EQ(form.form().tests.size(), 3u);
    EXPECT_FALSE(find(form, "skills.author.noTests")->isVisible());
    const std::string first = form.form().tests[0].id, second = form.form().tests[1].id, third = form.form().tests[2].id;
    auto* thirdName = form.testEditor(third)->findChild<QLineEdit*>("skills.author.test.name");
    thirdName->setFocus();
    form.testEditor(second)->findChild<QToolButton*>("skills.author.test.remove")->click();
    QTest::keyClicks(thirdName, "!");
    ASSERT_EQ(form.form().tests.size(), 2u);
    EXPECT_EQ(form.form().tests[0].name, "test 1");
    EXPECT_EQ(form.form().tests[1].name, "test 3!");
    EXPECT_EQ(form.form().tests[1].id, third);
    EXPECT_EQ(thirdName->accessibleName().toStdString(), "Test 2 name") << "a screen reader hears the place it now has";
    add->click();
    EXPECT_EQ(form.form().tests.back().name, "test 3") << "names are numbered by count, not kept unique";

    TestEditor* editor = form.testEditor(first);
    auto* addFixture = editor->findChild<QPushButton*>("skills.author.test.addFixture");
    addFixture->click();
    addFixture->click();
    addFixture->click();
    const auto fixtures = form.form().tests[0].fixtures;
    ASSERT_EQ(fixtures.size(), 3u);
    QTest::keyClicks(editor->fixtureRow(fixtures[2].id)->findChild<QLineEdit*>("skills.author.fixture.path"), "c.txt");
    editor->fixtureRow(fixtures[1].id)->findChild<QToolButton*>("skills.author.fixture.remove")->click();
    ASSERT_EQ(form.form().tests[0].fixtures.size(), 2u);
    EXPECT_EQ(form.form().tests[0].fixtures[1].path, "c.txt");
    EXPECT_EQ(editor->fixtureRow(fixtures[2].id)->findChild<QToolButton*>("skills.author.fixture.remove")->accessibleName().toStdString(),
              "Remove fixture 2 of test 1");

    auto* propose = find<QPushButton>(form, "skills.author.propose");
    EXPECT_TRUE(propose->isEnabled());
    form.setBusy(true);
    EXPECT_FALSE(propose->isEnabled());
    form.setBusy(false);
    EXPECT_TRUE(propose->isEnabled());
}

TEST_F(SkillsViewTest, TheCatalogueShowsThePickedOrTheFirstTool) {
    auto view = open(SkillsTab::catalog);
    ToolCatalog& catalog = view->catalog();
    const ToolManifest* first = catalog.shownTool();
    ASSERT_TRUE(first);
    EXPECT_EQ(catalog.selectedTool(), std::nullopt);
    auto* firstRow = find<QAbstractButton>(catalog, QString::fromStdString("skills.catalog.tool." + first->identifier));
    EXPECT_TRUE(firstRow->isVisible());

    auto* search = find<QLineEdit>(catalog, "skills.catalog.search");
    QTest::keyClicks(search, "filesystem.rea");
    auto* read = find<QAbstractButton>(catalog, "skills.catalog.tool.filesystem.read");
    EXPECT_TRUE(read->isVisible());
    EXPECT_FALSE(firstRow->isVisible() && first->identifier.find("filesystem.rea") == std::string::npos);
    read->click();
    EXPECT_EQ(catalog.selectedTool(), "filesystem.read");
    EXPECT_EQ(find<QLabel>(catalog, "skills.catalog.identity")->text().toStdString().substr(0, 15), "filesystem.read");

    search->clear();
    QTest::keyClicks(search, "no tool is called this");
    EXPECT_FALSE(read->isVisible());
    EXPECT_EQ(catalog.shownTool()->identifier, "filesystem.read") << "a picked tool stays in the detail";
    catalog.select(std::nullopt);
    EXPECT_EQ(catalog.shownTool(), nullptr);
    EXPECT_TRUE(find(catalog, "skills.catalog.empty")->isVisible());

    search->clear();
    catalog.list()->verticalScrollBar()->setValue(catalog.list()->verticalScrollBar()->maximum());
    ASSERT_TRUE(eventually([&] { return !catalog.pinnedFamily().isEmpty(); }));
    EXPECT_NE(catalog.pinnedFamily(), QString::fromStdString(SkillsModel::familyOf(first->identifier)));

    auto* marker = read->findChild<QLabel*>("skills.catalog.tier");
    EXPECT_EQ(marker->text(), "T0");
    EXPECT_EQ(marker->accessibleName(), "Tier 0 · Read-only");
}

// However narrow the catalogue (and at its usual width), neither its list
// nor the tool's detail scrolls sideways: the list gives width to the detail,
// whose tier goes under the tool's names where both do not fit beside them.
TEST_F(SkillsViewTest, TheCatalogueFoldsToItsWidthWithoutScrollingSideways) {
    auto view = open(SkillsTab::catalog);
    ToolCatalog& catalog = view->catalog();
    auto* detail = find<QScrollArea>(catalog, "skills.catalog.detail");
    const auto sideways = [](const QScrollArea& area) {
        return area.widget()->width() > area.viewport()->width();
    };
    const auto badgeBeside = [&] {
        auto* badge = find(catalog, "skills.catalog.badge");
        auto* name = find(catalog, "skills.catalog.name");
        return badge->mapTo(&catalog, QPoint()).y() <
               name->mapTo(&catalog, QPoint()).y() + name->height();
    };
    const int usual = catalog.list()->width();
    EXPECT_TRUE(badgeBeside());
    for (const int width : {1180, 574}) {
        view->resize(width, 820);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        ASSERT_TRUE(eventually([&] { return catalog.width() <= width; }));
        EXPECT_FALSE(sideways(*catalog.list())) << width;
        EXPECT_FALSE(sideways(*detail)) << width;
        EXPECT_LE(catalog.list()->width() + detail->width(), catalog.width()) << width;
    }
    EXPECT_LT(catalog.list()->width(), usual);
    EXPECT_FALSE(badgeBeside());
    view->resize(1180, 820);
    ASSERT_TRUE(eventually([&] { return catalog.list()->width() == usual; }));
    EXPECT_TRUE(eventually([&] { return badgeBeside(); }));
}

TEST_F(SkillsViewTest, TheManifestDetailStatesItsFacts) {
    ToolManifest manifest;
    manifest.identifier = "files.write";
    manifest.defaultTier = ApprovalTier::reversibleWrite;
    manifest.defaultTimeoutSeconds = 1.5;
    auto facts = ToolManifestDetail::facts(manifest);
    EXPECT_EQ(facts[3].second, "1.5 s");
    EXPECT_EQ(facts[4].second, "Produced by TARQ itself");
    EXPECT_EQ(facts[5], (std::pair<QString, QString>{"Linux permissions", "None"}));
    manifest.macPermissions = {DesktopPermission::screenRecording, DesktopPermission::accessibility};
    manifest.outputIsUntrusted = true;
    facts = ToolManifestDetail::facts(manifest);
    EXPECT_EQ(facts[5].second, "Screen recording, Accessibility");
    EXPECT_EQ(facts[4].second, "Treated as untrusted data");
}

} // namespace
} // namespace tarq::features::skills::test
