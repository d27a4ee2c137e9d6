// A person's way through the Agents section, with nothing faked but the
// model vendor: make an agent, hand it tools and memory, save with Ctrl+S,
// add a case with two checks, run the evaluation for real, open its run,
// delete the agent through its confirmation, and look at the memory tab.
#include "features/agents/AgentEvaluationCard.h"
#include "features/agents/AgentsView.h"
#include "features/agents/TriStateBox.h"
#include "features/agents/tests/EvaluationFixture.h"
#include "features/settings/MemoryPanel.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/PreviewEnvironment.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/NumberFields.h"
#include "ui/tests/WindowActivation.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tarq::features::agents {
namespace {

using test::eventually;

template <class T = QWidget> T* find(const QWidget& root, const QString& name) {
    auto* found = root.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// Presses the confirming button of the next modal dialog once it shows.
void confirmNextDialog() {
    auto press = std::make_shared<std::function<void()>>();
    *press = [weak = std::weak_ptr<std::function<void()>>(press)] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* button = modal ? modal->findChild<QAbstractButton*>("confirm.confirm") : nullptr;
        if (!button) {
            QTimer::singleShot(10, [again = weak.lock()] {
                if (again)
                    (*again)();
            });
            return;
        }
        button->click();
    };
    QTimer::singleShot(0, [press] { (*press)(); });
}

using AgentsDriveTest = test::EvaluationFixture;

TEST_F(AgentsDriveTest, MakeSaveEvaluateAndDeleteAnAgent) {
    std::shared_ptr<services::TARQServices> shared(m_services.get(), [](services::TARQServices*) {});
    auto app = ui::PreviewEnvironment::make(shared, false);
    auto panels = std::make_shared<ui::ScriptedFilePanels>();
    {
        AgentsView view(*app, *m_services, panels);
        view.resize(1180, 900);
        view.show();
        ASSERT_TRUE(ui::test::activate(view));
        ASSERT_TRUE(eventually([&] { return view.model() && view.model()->isLoaded() && view.editor(); }));

        find<QPushButton>(view, "agents.new")->click();
        ASSERT_TRUE(eventually([&] { return view.editor() && view.editor()->copy().name == "my-agent"; }));
        auto* editor = view.editor();
        auto* name = find<QLineEdit>(*editor, "agents.editor.name");
        name->selectAll();
        QTest::keyClicks(name, "drive-bot");
        auto* instructions = find<QPlainTextEdit>(*editor, "agents.editor.instructions");
        instructions->setFocus();
        QTest::keyClicks(instructions, "Look, never touch.");
        // Everything on and off again, then git off, clipboard.read alone of its family.
        auto* everything = find<QCheckBox>(*editor, "agents.editor.tools.everything");
        everything->click();
        everything->click();
        find<TriStateBox>(*editor, "agents.editor.tools.family.git")->click();
        find<TriStateBox>(*editor, "agents.editor.tools.family.clipboard")->click();
        find<QAbstractButton>(*editor, "agents.editor.tools.expand.clipboard")->click();
        find<TriStateBox>(*editor, "agents.editor.tools.tool.clipboard.read")->click();
        auto* concurrency = find<ui::IntField>(*editor, "agents.editor.concurrency");
        concurrency->setValue(3);
        find<QCheckBox>(*editor, "agents.editor.memory.user")->click();
        find<QCheckBox>(*editor, "agents.editor.memory.agent")->click();

        const std::string id = editor->copy().id;
        ASSERT_TRUE(find<QPushButton>(*editor, "agents.editor.save")->isEnabled());
        QTest::keyClick(name, Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(eventually([&] { return m_services->store().get<AgentProfile>("agents", id).has_value(); }))
            << view.model()->error().value_or("");
        const auto stored = *m_services->store().get<AgentProfile>("agents", id);
        EXPECT_EQ(stored.name, "drive-bot");
        EXPECT_EQ(stored.maxConcurrency, 3);
        EXPECT_EQ(stored.memoryScopes, (std::vector<std::string>{"session", "agent", "user"}));
        EXPECT_TRUE(std::ranges::find(stored.toolPatterns, "clipboard.read") != stored.toolPatterns.end());
        EXPECT_TRUE(std::ranges::find(stored.toolPatterns, "git.*") == stored.toolPatterns.end());
        EXPECT_TRUE(std::ranges::find(stored.toolPatterns, "filesystem.*") != stored.toolPatterns.end());
        EXPECT_TRUE(std::ranges::is_sorted(stored.toolPatterns));
        ASSERT_TRUE(eventually([&] { return view.model()->isListed(id) && !view.model()->isDirty(); }));
        const auto rows = view.findChildren<ProfileRow*>();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back()->objectName(), "agents.row.drive-bot");
        EXPECT_EQ(rows.size(), static_cast<qsizetype>(view.model()->profiles().size()));

        // A case with two checks, run for real.
        auto* card = view.editor()->findChild<AgentEvaluationCard*>("agents.eval");
        ASSERT_TRUE(eventually([&] { return (card = view.editor()->findChild<AgentEvaluationCard*>("agents.eval")); }));
        find<QToolButton>(*card, "agents.eval.add")->click();
        QTest::keyClicks(find<QPlainTextEdit>(*card, "agents.eval.objective"), "Look at the folder");
        find<QToolButton>(*card, "agents.eval.addCheck")->click();
        find<QToolButton>(*card, "agents.eval.addCheck")->click();
        const auto paths = card->findChildren<QLineEdit*>("agents.eval.check.path");
        ASSERT_EQ(paths.size(), 2);
        QTest::keyClicks(paths[0], "report.md");
        QTest::keyClicks(paths[1], "notes.md");
        find<QPushButton>(*card, "agents.eval.saveCase")->click();
        ASSERT_TRUE(eventually([&] { return card->findChild<QPushButton*>("agents.eval.run") &&
                                            card->findChild<QPushButton*>("agents.eval.run")->isVisibleTo(card); }));
        find<QPushButton>(*card, "agents.eval.run")->click();
        ASSERT_TRUE(eventually([&] { return card->findChild<QLabel*>("agents.eval.case.result") != nullptr; }, 60000));
        auto* result = card->findChild<QLabel*>("agents.eval.case.result");
        EXPECT_TRUE(result->text().contains("/2 checks")) << result->text().toStdString();
        EXPECT_TRUE(card->findChild<QLabel*>("agents.eval.summary")->text().startsWith("Last result: "));
        auto* openRun = find<QToolButton>(*card, "agents.eval.case.openRun");
        openRun->click();
        EXPECT_EQ(app->section(), ui::AppSection::runs);
        EXPECT_EQ(app->selectedRunID(), m_services->store().get<AgentEvalProfile>("agent-evals", id)->results[0].runID);

        // Deleted through its confirmation, with its evaluation record.
        confirmNextDialog();
        find<QPushButton>(*view.editor(), "agents.editor.delete")->click();
        ASSERT_TRUE(eventually([&] { return !m_services->store().get<AgentProfile>("agents", id); }));
        EXPECT_TRUE(eventually([&] { return !view.findChild<QWidget*>("agents.row.drive-bot"); }));
        EXPECT_FALSE(m_services->store().get<AgentEvalProfile>("agent-evals", id));

        find<QAbstractButton>(view, "agents.tab.memory")->click();
        EXPECT_EQ(view.tab(), AgentsTab::memory);
        auto* memory = view.findChild<settings::MemoryPanel*>();
        ASSERT_TRUE(memory);
        EXPECT_TRUE(eventually([&] { return memory->isVisible(); }));
    }
    ui::backgroundPool().waitForDone();
}

} // namespace
} // namespace tarq::features::agents
