// The Agents section over a real container: the list, the editor and its
// cards driven as a user would, and every state drawn light and dark.
#include "features/agents/AgentEvaluationCard.h"
#include "features/agents/AgentsView.h"
#include "features/agents/ToolGrantTree.h"
#include "features/agents/ToolsCard.h"
#include "features/agents/TriStateBox.h"
#include "features/agents/tests/AgentsFixture.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Banner.h"
#include "ui/PreviewEnvironment.h"
#include "ui/drafts/UnsavedForm.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageTabBar.h"
#include "ui/tests/HeldPool.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WindowActivation.h"

#include "tests/support/ListedProvider.h"

#include "core/PathResolver.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

namespace tarq::features::agents {
namespace {

using test::eventually;
using test::profileNamed;

template <class T = QWidget> T* find(const QWidget& root, const QString& name) {
    auto* found = root.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

bool shows(const QWidget& root, const QString& name) {
    auto* widget = root.findChild<QWidget*>(name);
    return widget && widget->isVisibleTo(&root);
}

QString labelText(const QWidget& root, const QString& name) {
    auto* label = root.findChild<QLabel*>(name);
    return label ? label->text() : QString();
}

class AgentsViewTest : public test::AgentsFixture {
protected:
    void SetUp() override {
        AgentsFixture::SetUp();
        app = ui::PreviewEnvironment::make(services, false);
        auto stored = profileNamed("S", "stored-bot");
        stored.toolPatterns = {"clipboard.*", "filesystem.read"};
        services->agents().save(stored);
    }
    void TearDown() override {
        ui::backgroundPool().waitForDone();
        app.reset();
        AgentsFixture::TearDown();
    }

    std::unique_ptr<AgentsView> shown(AgentsView::Options options = {}) {
        auto view = std::make_unique<AgentsView>(*app, *services, panels, std::move(options));
        view->resize(1180, 900);
        view->show();
        EXPECT_TRUE(eventually([&] { return view->model() && view->model()->isLoaded() && view->editor(); }));
        return view;
    }
    bool selectIn(AgentsView& view, const std::string& id) {
        return test::finished([&](auto done) { view.model()->select(id, done); }) &&
               eventually([&] { return view.editor() && view.editor()->copy().id == id; });
    }

    std::unique_ptr<ui::AppModel> app;
    std::shared_ptr<ui::ScriptedFilePanels> panels = std::make_shared<ui::ScriptedFilePanels>();
};

TEST_F(AgentsViewTest, ListsTheUnsavedDraftFirstAndMarksTheSelection) {
    auto view = shown();
    auto& model = *view->model();
    EXPECT_EQ(view->editor()->copy().id, model.profiles().front().id);
    find<QPushButton>(*view, "agents.new")->click();
    ASSERT_TRUE(eventually([&] { return view->editor()->copy().name == "my-agent"; }));
    auto* list = find<QWidget>(*view, "agents.list");
    const auto rows = list->findChildren<ProfileRow*>();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front()->objectName(), "agents.row.my-agent");
    EXPECT_TRUE(shows(*rows.front(), "agents.row.unsaved"));
    auto* accessible = QAccessible::queryAccessibleInterface(rows.front());
    ASSERT_TRUE(accessible);
    EXPECT_TRUE(accessible->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(find<ProfileRow>(*list, "agents.row.general"))->state().selected);
    EXPECT_TRUE(shows(*find<QWidget>(*list, "agents.row.general"), "agents.row.builtIn"));
    EXPECT_EQ(labelText(*find<QWidget>(*list, "agents.row.general"), "agents.row.model"), "Default model");
    EXPECT_EQ(list->width(), 264);

    // Discarding the new draft closes it: the empty card shows.
    find<QPushButton>(*view, "agents.editor.revert")->click();
    ASSERT_TRUE(eventually([&] { return !view->editor() && shows(*view, "agents.empty"); }));
    EXPECT_EQ(view->findChildren<ProfileRow*>().front()->objectName(), "agents.row.general");
    view->setTab(AgentsTab::memory);
    find<QPushButton>(*view, "agents.new")->click();
    EXPECT_EQ(view->tab(), AgentsTab::profiles);
}

// Too narrow for the list beside the editor, the editor shows alone with
// "All agents", which shows the list alone until a profile is chosen; with the
// room back both stand side by side again, and the editor never scrolls sideways.
TEST_F(AgentsViewTest, ANarrowViewShowsTheListOrTheEditorAndBothWhenTheRoomComesBack) {
    auto view = shown();
    auto* list = find<QWidget>(*view, "agents.list");
    auto* back = find<QPushButton>(*view, "agents.back");
    const auto sideways = [&] {
        auto* scroll = view->editor()->findChild<QScrollArea*>("agents.editor.scroll");
        return scroll->widget()->width() > scroll->viewport()->width();
    };
    EXPECT_FALSE(view->isFolded());
    EXPECT_FALSE(back->isVisible());

    view->resize(560, 900);
    ASSERT_TRUE(eventually([&] { return view->isFolded(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(back->isVisible());
    EXPECT_TRUE(view->editor()->isVisible());
    EXPECT_FALSE(sideways());
    EXPECT_LE(view->minimumSizeHint().width(), 560);

    back->click();
    // Also once the layouts have settled with the editor hidden.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_TRUE(view->isFolded());
    EXPECT_TRUE(list->isVisible());
    EXPECT_GT(list->width(), 264) << "alone, the list takes the width";
    EXPECT_FALSE(view->editor()->isVisible());
    EXPECT_FALSE(back->isVisible());

    // A profile chosen from the keyboard shows its editor alone again, the
    // focus on the way back to the list.
    ASSERT_TRUE(ui::test::activate(*view));
    auto* stored = find<ProfileRow>(*list, "agents.row.stored-bot");
    stored->setFocus(Qt::TabFocusReason);
    QTest::keyClick(stored, Qt::Key_Space);
    ASSERT_TRUE(
        eventually([&] { return view->editor() && view->editor()->copy().name == "stored-bot"; }));
    EXPECT_TRUE(eventually([&] { return view->editor()->isVisible() && !list->isVisible(); }));
    EXPECT_EQ(QApplication::focusWidget(), back);

    view->resize(1180, 900);
    ASSERT_TRUE(eventually([&] { return !view->isFolded(); }));
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(view->editor()->isVisible());
    EXPECT_FALSE(back->isVisible());
    EXPECT_EQ(list->width(), 264);
}

TEST_F(AgentsViewTest, ABuiltInProfileCanBeBrowsedAndDuplicatedOnly) {
    auto view = shown();
    ASSERT_TRUE(selectIn(*view, "builtin.general"));
    auto* editor = view->editor();
    EXPECT_TRUE(shows(*editor, "agents.editor.builtInBanner"));
    for (const char* name : {"agents.editor.delete", "agents.editor.revert", "agents.editor.save"})
        EXPECT_FALSE(shows(*editor, name)) << name;
    EXPECT_TRUE(shows(*editor, "agents.editor.duplicate"));
    EXPECT_TRUE(shows(*editor, "agents.editor.try"));
    EXPECT_FALSE(find<QLineEdit>(*editor, "agents.editor.name")->isEnabled());
    EXPECT_FALSE(find<QToolButton>(*editor, "agents.editor.model")->isEnabled());
    EXPECT_FALSE(find<QCheckBox>(*editor, "agents.editor.tools.everything")->isEnabled());
    EXPECT_FALSE(find<TriStateBox>(*editor, "agents.editor.tools.family.filesystem")->isEnabled());
    find<QAbstractButton>(*editor, "agents.editor.tools.expand.filesystem")->click();
    EXPECT_TRUE(shows(*editor, "agents.editor.tools.row.filesystem.read"));
    EXPECT_FALSE(find<TriStateBox>(*editor, "agents.editor.tools.tool.filesystem.read")->isEnabled());

    find<QPushButton>(*editor, "agents.editor.duplicate")->click();
    ASSERT_TRUE(eventually([&] { return view->editor() && view->editor()->copy().name == "general-copy"; }));
    EXPECT_TRUE(shows(*view->editor(), "agents.editor.delete"));
}

TEST_F(AgentsViewTest, ToolBoxesWriteNormalisedPatternsIntoTheDraft) {
    auto view = shown({.expandedFamilies = {"clipboard"}});
    ASSERT_TRUE(selectIn(*view, "S"));
    auto& model = *view->model();
    auto* editor = view->editor();
    auto* filesystem = find<TriStateBox>(*editor, "agents.editor.tools.family.filesystem");
    EXPECT_EQ(filesystem->state(), TriState::mixed);
    EXPECT_EQ(filesystem->accessibleDescription(), "partly on");
    EXPECT_TRUE(shows(*editor, "agents.editor.tools.whole.clipboard"));
    EXPECT_TRUE(shows(*editor, "agents.editor.tools.row.clipboard.read")); // expanded by the screen

    filesystem->click(); // mixed turns on
    EXPECT_EQ(model.draft()->toolPatterns, (std::vector<std::string>{"clipboard.*", "filesystem.*"}));
    EXPECT_EQ(filesystem->state(), TriState::on);
    EXPECT_TRUE(shows(*editor, "agents.editor.tools.whole.filesystem"));
    EXPECT_TRUE(shows(*editor, "agents.editor.unsaved"));
    EXPECT_FALSE(find<QPushButton>(*editor, "agents.editor.try")->isEnabled());

    find<TriStateBox>(*editor, "agents.editor.tools.tool.clipboard.read")->click();
    EXPECT_EQ(find<TriStateBox>(*editor, "agents.editor.tools.family.clipboard")->state(), TriState::mixed);
    EXPECT_FALSE(shows(*editor, "agents.editor.tools.whole.clipboard"));
    EXPECT_EQ(labelText(*editor, "agents.editor.tools.patterns").toStdString().find("clipboard.read"), std::string::npos);

    auto* everything = find<QCheckBox>(*editor, "agents.editor.tools.everything");
    everything->click();
    EXPECT_EQ(model.draft()->toolPatterns, std::vector<std::string>{"*"});
    EXPECT_TRUE(labelText(*editor, "agents.editor.tools.subtitle").startsWith(QString("%1 of %1 tools").arg(model.toolIDs().size())));
    everything->click();
    EXPECT_FALSE(everything->isChecked());
    EXPECT_EQ(filesystem->state(), TriState::on);
    EXPECT_FALSE(shows(*editor, "agents.editor.tools.whole.filesystem") && everything->isChecked());

    find<QPushButton>(*editor, "agents.editor.revert")->click();
    EXPECT_EQ(model.draft()->toolPatterns, (std::vector<std::string>{"clipboard.*", "filesystem.read"}));
    EXPECT_FALSE(find<QPushButton>(*editor, "agents.editor.save")->isEnabled());
}

// The card asks again only the families a changed pattern reaches; after any
// edit of the draft every box, count and pill must still follow the patterns.
TEST_F(AgentsViewTest, ToolsCardFollowsEveryKindOfPatternEdit) {
    ASSERT_TRUE(reload());
    model->newProfile();
    const auto all = model->toolIDs();
    std::set<std::string> families;
    for (const auto& [family, tools] : ToolGrantTree::families(all))
        families.insert(family);
    ToolsCard card(*model, {}, false, families);
    const std::vector<std::vector<std::string>> edits{
        {"*"},
        {"filesystem.*", "clipboard.read"},
        {"clipboard.read", "filesystem.*"}, // the same, in another order
        {"filesystem.read", "filesystem.read", "clipboard.*"},
        {".*", "filesystem.write"},
        {},
        {"*", "clipboard.read"},
        {"filesystem.*"},
    };
    for (const auto& patterns : edits) {
        model->editDraft([&](AgentProfile& draft) { draft.toolPatterns = patterns; });
        std::size_t handed = 0;
        for (const auto& [family, tools] : ToolGrantTree::families(all)) {
            const auto* box = find<TriStateBox>(card, QString::fromStdString("agents.editor.tools.family." + family));
            EXPECT_EQ(box->state(), ToolGrantTree::state(family, tools, patterns)) << family;
            std::size_t inFamily = 0;
            for (const auto& tool : tools) {
                const bool on = ToolGrantTree::allows(tool, patterns);
                inFamily += on ? 1 : 0;
                EXPECT_EQ(find<TriStateBox>(card, QString::fromStdString("agents.editor.tools.tool." + tool))->state(),
                          on ? TriState::on : TriState::off)
                    << tool;
            }
            handed += inFamily;
            EXPECT_EQ(labelText(card, QString::fromStdString("agents.editor.tools.count." + family)),
                      QString("%1 / %2").arg(inFamily).arg(tools.size()));
            EXPECT_EQ(find(card, QString::fromStdString("agents.editor.tools.whole." + family))->isVisibleTo(&card),
                      std::ranges::count(patterns, "*") + std::ranges::count(patterns, family + ".*") > 0)
                << family;
        }
        EXPECT_TRUE(labelText(card, "agents.editor.tools.subtitle").startsWith(QString("%1 of %2 tools").arg(handed).arg(all.size())));
    }
}

TEST_F(AgentsViewTest, IdentityEditsShowProblemsAndBlockSaving) {
    auto view = shown();
    ASSERT_TRUE(selectIn(*view, "S"));
    auto* editor = view->editor();
    auto* name = find<QLineEdit>(*editor, "agents.editor.name");
    name->selectAll();
    QTest::keyClicks(name, "Bad Name");
    EXPECT_EQ(view->model()->draft()->name, "Bad Name");
    auto problems = editor->findChildren<QWidget*>("agents.editor.problem");
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems.front()->accessibleName().startsWith("The name must be"));
    EXPECT_FALSE(find<QPushButton>(*editor, "agents.editor.save")->isEnabled());
    EXPECT_TRUE(find<QPushButton>(*editor, "agents.editor.revert")->isEnabled());
    // The row of a stored profile keeps its stored name while the draft changes.
    EXPECT_TRUE(view->findChild<ProfileRow*>("agents.row.stored-bot"));

    view->model()->editDraft([](AgentProfile& draft) { draft.role = "boss"; });
    EXPECT_EQ(find<QComboBox>(*editor, "agents.editor.role")->currentIndex(), -1);
    view->model()->revert();
    EXPECT_EQ(name->text(), "stored-bot");
    EXPECT_EQ(find<QComboBox>(*editor, "agents.editor.role")->currentData().toString(), "worker");
    EXPECT_TRUE(editor->findChildren<QWidget*>("agents.editor.problem").isEmpty());

    // Choosing the default model stores anthropic with no model name.
    view->model()->editDraft([](AgentProfile& draft) { draft.model = {ProviderID::openai(), "gpt-long-model-name"}; });
    EXPECT_EQ(labelText(*editor, "agents.editor.model.id"), "gpt-long-model-name");
    editor->modelMenu()->actions().front()->trigger();
    EXPECT_EQ(view->model()->draft()->model, (ModelRef{ProviderID::anthropic(), ""}));
    EXPECT_EQ(labelText(*editor, "agents.editor.model.default"), "none chosen in Settings yet");
    EXPECT_TRUE(shows(*editor, "agents.editor.model.noProvider"));
}

TEST_F(AgentsViewTest, TheModelMenuListsTheCatalogueOnceLoaded) {
    services->providers().registerProvider(std::make_shared<tarq::test::ListedProvider>(
        ProviderID::openai(),
        std::vector<ModelInfo>{ModelInfo::make("gpt-a", ProviderID::openai(), "GPT A", true, false, false, "api"),
                               ModelInfo::make("gpt-b", ProviderID::openai(), "GPT B", true, false, false, "api")}));
    ASSERT_TRUE(test::finished([&](auto done) { app->refreshShared(done); }));
    ASSERT_EQ(app->configuredProviders(), std::vector<ProviderID>{ProviderID::openai()});
    auto view = shown();
    ASSERT_TRUE(selectIn(*view, "S"));
    auto* editor = view->editor();
    const auto catalogue = [&]() -> QMenu* {
        for (auto* action : editor->modelMenu()->actions())
            if (action->menu() && action->menu()->objectName() == "agents.editor.model.provider.openai")
                return action->menu();
        return nullptr;
    };
    ASSERT_TRUE(eventually([&] { return catalogue() && catalogue()->actions().size() == 2; }));
    QStringList titles;
    for (auto* action : catalogue()->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"GPT A", "GPT B"}));

    catalogue()->actions()[1]->trigger();
    EXPECT_EQ(view->model()->draft()->model, (ModelRef{ProviderID::openai(), "gpt-b"}));

    // A newer catalogue replaces the provider's menu, leaving no old one behind.
    editor->setCatalogs({{ProviderID::openai(),
                          {{ModelInfo::make("gpt-c", ProviderID::openai(), "GPT C", true, false, false, "api")}}}});
    ASSERT_TRUE(catalogue());
    ASSERT_EQ(catalogue()->actions().size(), 1);
    EXPECT_EQ(catalogue()->actions()[0]->text(), "GPT C");
    EXPECT_EQ(editor->modelMenu()->findChildren<QMenu*>().size(), 1);
}

TEST_F(AgentsViewTest, AVendorThatRefusedItsKeyIsToldSoInTheModelMenu) {
    services->providers().registerProvider(std::make_shared<tarq::test::RefusingProvider>(ProviderID::openrouter()));
    services->providers().models(ProviderID::openrouter(), true);
    ASSERT_TRUE(test::finished([&](auto done) { app->refreshShared(done); }));
    ASSERT_TRUE(app->isKeyRefused(ProviderID::openrouter()));
    auto view = shown();
    ASSERT_TRUE(selectIn(*view, "S"));
    auto* editor = view->editor();
    QMenu* submenu = nullptr;
    for (auto* action : editor->modelMenu()->actions())
        if (action->menu() && action->menu()->objectName() == "agents.editor.model.provider.openrouter")
            submenu = action->menu();
    ASSERT_TRUE(submenu);
    EXPECT_EQ(submenu->title(), "OpenRouter (key refused)");
    const auto texts = [&] {
        QStringList shown;
        for (auto* action : submenu->actions())
            if (!action->isSeparator())
                shown << action->text() + (action->isEnabled() ? "" : " [off]");
        return shown;
    };
    // The list could not be had: the submenu says why instead of opening empty.
    ASSERT_TRUE(eventually([&] {
        for (auto* action : editor->modelMenu()->actions())
            if (action->menu() && action->menu()->objectName() == "agents.editor.model.provider.openrouter")
                submenu = action->menu();
        return texts().size() == 2 && !texts()[1].startsWith("Loading");
    })) << texts().join(" | ").toStdString();
    EXPECT_EQ(texts(), (QStringList{
                           "OpenRouter refused the stored key. Replace it in Settings \u203A Providers. [off]",
                           "No model could be listed: The provider rejected the API key. Invalid API key. [off]"}));
    for (bool dark : {false, true})
        ui::ShotRenderer::render(*submenu, submenu->sizeHint(), dark, 0,
                                 ui::test::shotsFolder() / (std::string("agents-model-menu-key-refused") +
                                                            (dark ? "-dark.png" : "-light.png")));
    // The renderer leaves the picture's widget without a parent: nothing else deletes it now.
    delete submenu;
}

TEST_F(AgentsViewTest, TabWalksTheEditorTopToBottom) {
    auto view = shown({.expandedFamilies = {"clipboard"}});
    ASSERT_TRUE(selectIn(*view, "S"));
    auto* editor = view->editor();
    auto* card = find<AgentEvaluationCard>(*editor, "agents.eval");
    ASSERT_TRUE(eventually([&] { return view->model()->evaluation().has_value(); }));
    // Made after the rest: a family's tools on expanding, a check in the case form.
    editor->toolsCard()->toggleExpanded("filesystem");
    find<QToolButton>(*card, "agents.eval.add")->click();
    find<QToolButton>(*card, "agents.eval.addCheck")->click();
    ASSERT_TRUE(ui::test::activate(*view));

    auto* name = find<QLineEdit>(*editor, "agents.editor.name");
    name->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(eventually([&] { return QApplication::focusWidget() == name; }));
    QStringList visited{name->objectName()};
    while (visited.size() < 1000) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (!now || !editor->isAncestorOf(now))
            break;
        visited << now->objectName();
    }
    QStringList stops;
    for (auto* stop : editor->tabStops())
        stops << stop->objectName();
    EXPECT_EQ(visited.join(' ').toStdString(), stops.join(' ').toStdString())
        << "every control once, then out of the editor";

    const auto at = [&](const QString& name) {
        const auto index = visited.indexOf(name);
        EXPECT_GE(index, 0) << name.toStdString();
        return index;
    };
    const QStringList topToBottom{
        "agents.editor.name", "agents.editor.role", "agents.editor.instructions", "agents.editor.model",
        "agents.editor.tools.everything", "agents.editor.tools.family.clipboard",
        "agents.editor.tools.tool.clipboard.read", "agents.editor.tools.family.filesystem",
        "agents.editor.tools.tool.filesystem.read", "agents.editor.memory.session", "agents.eval.objective",
        "agents.eval.check.kind", "agents.eval.cancel", "agents.editor.delete"};
    for (qsizetype i = 1; i < topToBottom.size(); ++i)
        EXPECT_LT(at(topToBottom[i - 1]), at(topToBottom[i])) << topToBottom[i].toStdString();
    // Shift+Tab walks back.
    auto* family = find<QWidget>(*editor, "agents.editor.tools.family.filesystem");
    family->setFocus(Qt::TabFocusReason);
    QTest::keyClick(family, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(),
              visited[at("agents.editor.tools.family.filesystem") - 1].toStdString());
}

// The folder is checked off the window's thread and off the shared pool (a
// hung network mount must neither freeze the window nor hold the pool), and
// an answer for a folder typed over is dropped.
TEST_F(AgentsViewTest, TheEvaluationFormChecksTheFolderOnItsOwnThreadNewestOnly) {
    auto view = shown();
    ASSERT_TRUE(selectIn(*view, "S"));
    auto* card = find<AgentEvaluationCard>(*view->editor(), "agents.eval");
    ASSERT_TRUE(eventually([&] { return view->model()->evaluation().has_value(); }));
    find<QToolButton>(*card, "agents.eval.add")->click();
    find<QPlainTextEdit>(*card, "agents.eval.objective")->setPlainText("Write a report");
    auto* workspace = find<QLineEdit>(*card, "agents.eval.workspace");
    auto* add = find<QPushButton>(*card, "agents.eval.saveCase");
    auto* problem = find<QLabel>(*card, "agents.eval.workspace.problem");
    const std::string work = (folder / "work").string();
    std::filesystem::create_directory(work);
    // Every time the problem line shows, with what it said.
    struct Shown : QObject {
        QStringList texts;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show)
                texts << static_cast<QLabel*>(watched)->text();
            return false;
        }
    } shown;
    problem->installEventFilter(&shown);

    // Every thread of the shared pool held, as checks stuck on a hung mount would.
    ui::test::HeldPool held(ui::backgroundPool());
    const QString missing = QString::fromStdString(work + "/missing");
    workspace->setText(missing);
    EXPECT_FALSE(add->isEnabled()) << "a folder not checked yet adds no case";
    workspace->setText(QString::fromStdString(work));
    ASSERT_TRUE(eventually([&] { return add->isEnabled(); }));
    EXPECT_TRUE(shown.texts.isEmpty())
        << "the older folder's answer is shown: " << shown.texts.join(" | ").toStdString();
    workspace->setText(missing);
    ASSERT_TRUE(eventually([&] { return problem->isVisible(); }));
    EXPECT_FALSE(add->isEnabled());
    held.letGo();
}

TEST_F(AgentsViewTest, TheEvaluationFormAddsCasesWithTheirChecks) {
    auto view = shown();
    ASSERT_TRUE(selectIn(*view, "S"));
    auto* card = find<AgentEvaluationCard>(*view->editor(), "agents.eval");
    ASSERT_TRUE(eventually([&] { return view->model()->evaluation().has_value(); }));
    EXPECT_TRUE(shows(*card, "agents.eval.empty"));
    find<QToolButton>(*card, "agents.eval.add")->click();
    EXPECT_FALSE(shows(*card, "agents.eval.empty"));
    auto* objective = find<QPlainTextEdit>(*card, "agents.eval.objective");
    auto* add = find<QPushButton>(*card, "agents.eval.saveCase");
    objective->setPlainText("  \n ");
    EXPECT_FALSE(add->isEnabled());
    objective->setPlainText("  Write a report \n");
    EXPECT_TRUE(add->isEnabled());
    // Up to three lines the field grows to show them whole, without a scroll
    // bar a one-line field would be mistaken for a spin box by; past them it scrolls.
    for (const auto& [text, scrolls] : {std::pair{"Write a report", false}, std::pair{"One\nTwo", false},
                                        std::pair{"One\nTwo\nThree", false}, std::pair{"1\n2\n3\n4\n5", true}}) {
        objective->setPlainText(text);
        QCoreApplication::processEvents();
        EXPECT_EQ(objective->verticalScrollBar()->isVisible(), scrolls) << text;
    }
    objective->setPlainText("  Write a report \n");

    // Three checks; the first removed while the others keep their own values.
    for (int n = 0; n < 3; ++n)
        find<QToolButton>(*card, "agents.eval.addCheck")->click();
    const auto rows = card->findChildren<QWidget*>(QRegularExpression("^agents\\.eval\\.check\\.\\d+$"));
    ASSERT_EQ(rows.size(), 3);
    QTest::keyClicks(find<QLineEdit>(*rows[1], "agents.eval.check.path"), "report.md");
    auto* kind = find<QComboBox>(*rows[2], "agents.eval.check.kind");
    kind->setCurrentIndex(kind->findData("file_contains"));
    Q_EMIT kind->activated(kind->currentIndex());
    auto* text = find<QLineEdit>(*rows[2], "agents.eval.check.text");
    EXPECT_TRUE(eventually([&] { return text->isVisibleTo(card); }));
    QTest::keyClicks(find<QLineEdit>(*rows[2], "agents.eval.check.path"), "notes.md");
    QTest::keyClicks(text, "done");
    find<QToolButton>(*rows[0], "agents.eval.check.remove")->click();
    ASSERT_EQ(card->checks().size(), 2u);

    // Cancel keeps the form for the next opening.
    find<QPushButton>(*card, "agents.eval.cancel")->click();
    EXPECT_FALSE(shows(*card, "agents.eval.form"));
    find<QToolButton>(*card, "agents.eval.add")->click();
    EXPECT_EQ(objective->toPlainText(), "  Write a report \n");
    // A folder no run can use is told at its field, and the case waits for
    // one it can; the folder is stored trimmed.
    auto* workspace = find<QLineEdit>(*card, "agents.eval.workspace");
    const std::string work = (folder / "work").string();
    workspace->setText(QString::fromStdString(" " + work + "\t"));
    const QString missing =
        QString::fromStdString("The workspace folder " + PathResolver::shared().display(work) + " does not exist.");
    EXPECT_TRUE(eventually([&] { return shows(*card, "agents.eval.workspace.problem"); }));
    EXPECT_EQ(labelText(*card, "agents.eval.workspace.problem"), missing);
    EXPECT_EQ(workspace->accessibleDescription(), missing);
    EXPECT_FALSE(add->isEnabled());
    std::filesystem::create_directory(work);
    // Opening the form again looks again.
    find<QPushButton>(*card, "agents.eval.cancel")->click();
    find<QToolButton>(*card, "agents.eval.add")->click();
    ASSERT_TRUE(eventually([&] { return add->isEnabled(); }));
    EXPECT_FALSE(shows(*card, "agents.eval.workspace.problem"));
    EXPECT_TRUE(workspace->accessibleDescription().isEmpty());
    add->click();
    ASSERT_TRUE(eventually([&] { return services->store().get<AgentEvalProfile>("agent-evals", "S").has_value(); }));
    const auto stored = *services->store().get<AgentEvalProfile>("agent-evals", "S");
    ASSERT_EQ(stored.cases.size(), 1u);
    EXPECT_EQ(stored.cases[0].objective, "Write a report");
    EXPECT_EQ(stored.cases[0].workspace, work);
    EXPECT_EQ(stored.cases[0].expectations,
              (std::vector<Expectation>{{"file_exists", "report.md", std::nullopt}, {"file_contains", "notes.md", "done"}}));
    // The card hears of the stored case after the store has it.
    ASSERT_TRUE(eventually([&] { return !shows(*card, "agents.eval.form") && card->findChild<QWidget*>("agents.eval.case.state"); }));
    EXPECT_TRUE(objective->toPlainText().isEmpty());
    EXPECT_TRUE(card->checks().empty());
    EXPECT_EQ(find<QWidget>(*card, "agents.eval.case.state")->accessibleName(), "Not run");
    EXPECT_TRUE(shows(*card, "agents.eval.run"));

    view->model()->editDraft([](AgentProfile& draft) { draft.instructions = "Changed."; });
    EXPECT_FALSE(find<QPushButton>(*card, "agents.eval.run")->isEnabled());
    EXPECT_EQ(labelText(*card, "agents.eval.hint"), "Save the agent first.");
}

// A Quit's Save all of a typed case answers saved only once the case is
// stored: a failed write keeps the form's text and lists nothing, and an
// older error of the section does not turn a stored case into a failure.
TEST_F(AgentsViewTest, SaveAllOfATypedCaseAnswersWhatTheStoreKept) {
    auto view = shown();
    ASSERT_TRUE(selectIn(*view, "S"));
    auto* card = find<AgentEvaluationCard>(*view->editor(), "agents.eval");
    ASSERT_TRUE(eventually([&] { return view->model()->evaluation().has_value(); }));
    find<QToolButton>(*card, "agents.eval.add")->click();
    auto* objective = find<QPlainTextEdit>(*card, "agents.eval.objective");
    objective->setPlainText("Write a report");
    ASSERT_TRUE(eventually([&] { return find<QPushButton>(*card, "agents.eval.saveCase")->isEnabled(); }));
    const auto saveAll = [&] {
        const auto forms = ui::UnsavedForm::within(card);
        EXPECT_EQ(forms.size(), 1u);
        std::optional<bool> answer;
        if (!forms.empty())
            forms.front()->save([&](bool saved) { answer = saved; });
        EXPECT_TRUE(eventually([&] { return answer.has_value(); }));
        return answer.value_or(false);
    };
    const auto listedCases = [&] {
        return card->findChildren<QWidget*>(QRegularExpression("^agents\\.eval\\.case\\.[0-9a-fA-F-]+$")).size();
    };

    // The data folder is away: the store refuses the write.
    std::filesystem::rename(folder / "data", folder / "away");
    EXPECT_FALSE(saveAll());
    EXPECT_TRUE(view->model()->error().has_value());
    EXPECT_TRUE(shows(*card, "agents.eval.form"));
    EXPECT_EQ(objective->toPlainText(), "Write a report");
    EXPECT_EQ(listedCases(), 0) << "a case the store did not keep is listed";
    EXPECT_TRUE(view->model()->evaluation()->cases.empty());

    // Back in place, with that error still told.
    std::filesystem::rename(folder / "away", folder / "data");
    ASSERT_TRUE(view->model()->error().has_value());
    EXPECT_TRUE(saveAll());
    const auto stored = services->store().get<AgentEvalProfile>("agent-evals", "S");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->cases.size(), 1u);
    EXPECT_EQ(stored->cases[0].objective, "Write a report");
    EXPECT_EQ(listedCases(), 1);
    EXPECT_FALSE(shows(*card, "agents.eval.form"));
    EXPECT_TRUE(objective->toPlainText().isEmpty());
}

TEST_F(AgentsViewTest, APartRemovedByItsOwnClickLivesUntilTheClickHasEnded) {
    // Each of these clicks removes the part that holds its button. Qt is still
    // inside the click when the handler returns, so the part goes only once
    // control is back in the event loop.
    auto view = shown();
    const auto clickRemoves = [&](QAbstractButton* button, QWidget* part, const char* label) {
        ASSERT_TRUE(button && part) << label;
        QPointer<QWidget> held(part);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(held) << label << ": deleted inside its own click";
        // A case goes from the screen once the store has let it go.
        EXPECT_TRUE(eventually([&] { return !held || !held->parent(); })) << label << ": still in the screen";
        EXPECT_TRUE(eventually([&] { return !held; })) << label << ": never deleted";
    };
    auto* row = find<ProfileRow>(*view, "agents.row.stored-bot");
    clickRemoves(row, row, "a profile row rebuilding the list");
    ASSERT_TRUE(eventually([&] { return view->editor() && view->editor()->copy().id == "S"; }));

    find<QPushButton>(*view, "agents.new")->click();
    ASSERT_TRUE(eventually([&] { return view->editor()->copy().name == "my-agent"; }));
    clickRemoves(find<QPushButton>(*view->editor(), "agents.editor.revert"), view->editor(),
                 "Discard of a new agent");
    ASSERT_TRUE(eventually([&] { return shows(*view, "agents.empty"); }));

    ASSERT_TRUE(selectIn(*view, "S"));
    auto* card = find<AgentEvaluationCard>(*view->editor(), "agents.eval");
    ASSERT_TRUE(eventually([&] { return view->model()->evaluation().has_value(); }));
    find<QToolButton>(*card, "agents.eval.add")->click();
    find<QToolButton>(*card, "agents.eval.addCheck")->click();
    auto* check = card->findChildren<QWidget*>(QRegularExpression("^agents\\.eval\\.check\\.\\d+$")).value(0);
    ASSERT_TRUE(check);
    clickRemoves(find<QToolButton>(*check, "agents.eval.check.remove"), check, "removing a check");
    EXPECT_TRUE(card->checks().empty());

    find<QPlainTextEdit>(*card, "agents.eval.objective")->setPlainText("Write a report");
    find<QPushButton>(*card, "agents.eval.saveCase")->click();
    QWidget* caseRow = nullptr;
    ASSERT_TRUE(eventually([&] {
        caseRow = card->findChildren<QWidget*>(QRegularExpression("^agents\\.eval\\.case\\.[0-9a-fA-F-]{36}$")).value(0);
        return caseRow != nullptr;
    }));
    const QString caseID = caseRow->objectName().mid(QString("agents.eval.case.").size());
    clickRemoves(find<QToolButton>(*caseRow, "agents.eval.remove." + caseID), caseRow, "removing a case");
}

// The section as the main window makes it: dropped on a switch to another
// section and made again on the way back, over the same application state.
TEST_F(AgentsViewTest, AnUnsavedEditOutlivesASectionSwitchAndIsAskedAbout) {
    QWidget window;
    window.resize(1065, 800);
    auto* column = new QVBoxLayout(&window);
    const auto section = [&] {
        auto* made = static_cast<AgentsView*>(makeAgentsSection(*app, *services, panels, &window));
        column->addWidget(made);
        window.show();
        EXPECT_TRUE(eventually([&] { return made->model() && made->model()->isLoaded() && made->editor(); }));
        return made;
    };
    QPointer<AgentsView> view = section();
    find<ProfileRow>(*view, "agents.row.stored-bot")->click();
    ASSERT_TRUE(eventually([&] { return view->editor() && view->editor()->copy().id == "S"; }));
    auto* instructions = find<QPlainTextEdit>(*view->editor(), "agents.editor.instructions");
    instructions->setFocus();
    instructions->moveCursor(QTextCursor::End);
    QTest::keyClicks(instructions, " Keep a log.");
    ASSERT_TRUE(view->model()->isDirty());

    // Agents › Runs › Agents.
    delete view.data();
    view = section();
    EXPECT_EQ(view->model()->selectedID(), std::optional<std::string>("S"));
    ASSERT_EQ(view->editor()->copy().id, "S");
    EXPECT_EQ(find<QPlainTextEdit>(*view->editor(), "agents.editor.instructions")->toPlainText(),
              "Do careful work. Keep a log.");
    EXPECT_TRUE(shows(*view->editor(), "agents.editor.unsaved"));
    // A reload from a revision keeps the edit too.
    Q_EMIT app->revisionChanged();
    ASSERT_TRUE(test::finished([&](auto done) { view->model()->reload(done); }));
    EXPECT_EQ(view->model()->draft()->instructions, "Do careful work. Keep a log.");
    // The section at the window's usual and smallest sizes, the sidebar left out.
    for (const QSize size : {QSize(1065, 800), QSize(765, 620)}) {
        window.setFixedSize(size);
        for (bool dark : {false, true})
            ui::ShotRenderer::render(window, size, dark, 0.15,
                                     ui::test::shotsFolder() / ("agents-after-switch-" + std::to_string(size.width()) +
                                                                (dark ? "-dark.png" : "-light.png")));
    }
    window.show();
    // At the smallest size the footer's words stay whole: Revert and Save go below.
    for (const char* name : {"agents.editor.unsaved", "agents.editor.duplicate", "agents.editor.try",
                             "agents.editor.save"}) {
        auto* part = find<QWidget>(*view->editor(), name);
        EXPECT_TRUE(eventually([&] { return part->isVisible() && part->width() >= part->sizeHint().width(); }))
            << name << " is " << part->width() << " wide of " << part->sizeHint().width();
    }

    // Another agent, New agent, and the edited one itself: each asks first or keeps the edit.
    const auto question = [&] {
        QDialog* dialog = nullptr;
        EXPECT_TRUE(eventually([&] { return (dialog = view->findChild<QDialog*>("agents.discard")) && dialog->isVisible(); }));
        return dialog;
    };
    find<ProfileRow>(*view, "agents.row.stored-bot")->click();
    EXPECT_FALSE(view->findChild<QDialog*>("agents.discard"));
    find<ProfileRow>(*view, "agents.row.general")->click();
    auto* asked = question();
    ASSERT_TRUE(asked);
    EXPECT_EQ(find<QLabel>(*asked, "confirm.title")->text(), "Discard the unsaved changes to \u201Cstored-bot\u201D?");
    find<QPushButton>(*asked, "confirm.cancel")->click();
    ASSERT_TRUE(eventually([&] { return !view->findChild<QDialog*>("agents.discard"); }));
    EXPECT_EQ(view->model()->selectedID(), std::optional<std::string>("S"));
    EXPECT_TRUE(view->model()->isDirty());
    find<QPushButton>(*view, "agents.new")->click();
    asked = question();
    ASSERT_TRUE(asked);
    find<QPushButton>(*asked, "confirm.confirm")->click();
    ASSERT_TRUE(eventually([&] { return view->editor() && view->editor()->copy().name == "my-agent"; }));
    // Even a new agent's unsaved draft is asked about.
    find<ProfileRow>(*view, "agents.row.general")->click();
    asked = question();
    ASSERT_TRUE(asked);
    find<QPushButton>(*asked, "confirm.confirm")->click();
    ASSERT_TRUE(eventually([&] { return view->editor() && view->editor()->copy().id == "builtin.general"; }));
    EXPECT_EQ(storedAgent("S")->instructions, "Do careful work.");
}

// The hint of Try names the agent as it is called after its first save.
TEST_F(AgentsViewTest, TryNamesTheSavedName) {
    auto view = shown();
    view->newAgent();
    ASSERT_TRUE(eventually([&] { return view->editor()->copy().name == "my-agent"; }));
    auto* editor = view->editor();
    auto* name = find<QLineEdit>(*editor, "agents.editor.name");
    name->selectAll();
    QTest::keyClicks(name, "report-writer");
    find<QPlainTextEdit>(*editor, "agents.editor.instructions")->setPlainText("Write reports.");
    find<QPushButton>(*editor, "agents.editor.save")->click();
    ASSERT_TRUE(eventually([&] { return view->model()->isListed(editor->copy().id) && !view->model()->isDirty(); }))
        << view->model()->error().value_or("");
    ASSERT_EQ(view->editor(), editor);
    auto* tryIt = find<QPushButton>(*editor, "agents.editor.try");
    EXPECT_TRUE(tryIt->isVisibleTo(editor));
    EXPECT_EQ(tryIt->toolTip(), "Opens the Agent section. Choose \u201Creport-writer\u201D there to talk to it.");
    // Duplicate copies what is stored, so it waits while edits are unsaved.
    EXPECT_TRUE(find<QPushButton>(*editor, "agents.editor.duplicate")->isEnabled());
    QTest::keyClicks(name, "-2");
    EXPECT_FALSE(find<QPushButton>(*editor, "agents.editor.duplicate")->isEnabled());
}

TEST_F(AgentsViewTest, RendersEveryStateInBothAppearances) {
    AgentEvalResult failed{.id = "R1", .caseID = "C1", .objective = "Summarise the notes", .runID = "RUN-1",
                           .status = "SUCCEEDED", .checksPassed = 1, .checksTotal = 3,
                           .failedChecks = {"~/work/report.md exists \u2014 not found"}, .costUSD = 0.005,
                           .ranAt = Date::now()};
    AgentEvalResult broken{.id = "R2", .caseID = "C2", .objective = "List the folder", .status = "FAILED",
                           .checksTotal = 1, .error = "There is no agent named \u201Cstored-bot\u201D.",
                           .ranAt = Date::now()};
    services->store().put(
        AgentEvalProfile{"S",
                         {{"C1", "Summarise the notes in the work folder into report.md", "/tmp/work",
                           {{"file_exists", "report.md", std::nullopt}, {"file_contains", "report.md", "Summary"}}},
                          {"C2", "List the folder", "", {{"dir_nonempty", "out", std::nullopt}}},
                          {"C3", "A case that has not run yet", "", {}}},
                         {failed, broken}},
        "agent-evals", "S");
    const auto shot = [&](const std::string& name, AgentsView::Options options,
                          const std::function<void(AgentsView&)>& prepare, QSize size = {1180, 1500}) {
        for (bool dark : {false, true}) {
            auto view = shown(options);
            view->setMinimumSize(size);
            prepare(*view);
            QCoreApplication::processEvents();
            ui::ShotRenderer::render(*view, size, dark, 0.15,
                                     ui::test::shotsFolder() / ("agents-" + name + (dark ? "-dark.png" : "-light.png")));
        }
    };
    shot("builtin", {.expandedFamilies = {"filesystem"}}, [&](AgentsView& view) { selectIn(view, "builtin.general"); });
    shot("stored-results", {}, [&](AgentsView& view) {
        selectIn(view, "S");
        eventually([&] { return view.model()->evaluation() && !view.model()->evaluation()->results.empty(); });
    }, {1180, 2500});
    shot("stored-dirty-problems", {.expandedFamilies = {"clipboard"}}, [&](AgentsView& view) {
        selectIn(view, "S");
        eventually([&] { return view.model()->evaluation().has_value(); });
        view.model()->editDraft([](AgentProfile& draft) {
            draft.name = "Bad Name";
            draft.instructions = "";
        });
    });
    shot("tools-everything", {.expandedFamilies = {"git"}}, [&](AgentsView& view) {
        selectIn(view, "S");
        view.model()->editDraft([](AgentProfile& draft) { draft.toolPatterns = {"*"}; });
    });
    shot("case-form-problem", {}, [&](AgentsView& view) {
        selectIn(view, "S");
        eventually([&] { return view.model()->evaluation().has_value(); });
        auto* card = find<AgentEvaluationCard>(*view.editor(), "agents.eval");
        find<QToolButton>(*card, "agents.eval.add")->click();
        find<QPlainTextEdit>(*card, "agents.eval.objective")->setPlainText("Write a report");
        find<QLineEdit>(*card, "agents.eval.workspace")->setText("/nonexistent/Documents/Tset");
        eventually([&] { return shows(*card, "agents.eval.workspace.problem"); });
    }, {1180, 2500});
    shot("new", {}, [&](AgentsView& view) { view.newAgent(); });
    shot("choose", {}, [&](AgentsView& view) {
        view.newAgent();
        view.model()->revert();
    });
    shot("memory", {.tab = AgentsTab::memory}, [](AgentsView&) {});
    {
        // Before it is first shown there is no model: the skeleton card and no count.
        AgentsView waiting(*app, *services, panels);
        EXPECT_TRUE(shows(waiting, "agents.loading"));
        EXPECT_EQ(waiting.model(), nullptr);
        EXPECT_FALSE(waiting.findChild<ui::ManageTab*>("agents.tab.profiles")->item().count);
    }

    auto view = shown();
    selectIn(*view, "S");
    auto* card = find<AgentEvaluationCard>(*view->editor(), "agents.eval");
    ASSERT_TRUE(eventually([&] { return view->model()->evaluation() && !view->model()->evaluation()->cases.empty(); }));
    EXPECT_EQ(labelText(*card, "agents.eval.summary"), "Last result: 0 of 2 cases passed");
    const auto results = card->findChildren<QLabel*>("agents.eval.case.result");
    ASSERT_EQ(results.size(), 2);
    // The stored status names read as the status badges say them.
    EXPECT_TRUE(results[0]->text().startsWith("Succeeded \u00B7 1/3 checks \u00B7 $0.0050 \u00B7 "))
        << results[0]->text().toStdString();
    EXPECT_TRUE(results[1]->text().startsWith("Failed \u00B7 0/1 checks \u00B7 "))
        << results[1]->text().toStdString();
    const auto pills = card->findChildren<QWidget*>("agents.eval.case.state");
    ASSERT_EQ(pills.size(), 3);
    EXPECT_EQ(pills[0]->accessibleName(), "Failed");
    EXPECT_EQ(pills[2]->accessibleName(), "Not run");
    EXPECT_EQ(card->findChildren<QWidget*>("agents.eval.case.openRun").size(), 1);
    EXPECT_EQ(labelText(*card, "agents.eval.case.error"), "There is no agent named \u201Cstored-bot\u201D.");
    card->findChild<QToolButton*>("agents.eval.remove.C1")->click();
    ASSERT_TRUE(eventually([&] { return services->store().get<AgentEvalProfile>("agent-evals", "S")->cases.size() == 2; }));
    EXPECT_EQ(services->store().get<AgentEvalProfile>("agent-evals", "S")->results.size(), 1u);
}

} // namespace
} // namespace tarq::features::agents
