#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/engine/CodeLanguage.h"
#include "features/code/studio/AssistantPanel.h"
#include "features/code/studio/DiffPanel.h"
#include "features/code/tests/AssistantFixture.h"
#include "features/code/tests/SourceFixture.h"

#include "ui/Badges.h"
#include "ui/PlaceRequests.h"
#include "ui/tests/Shots.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>

#include <fmt/format.h>

namespace tarq::features::code::test {
namespace {

using tarq::test::finishChunk;
using tarq::test::textChunk;
using tarq::test::usageChunk;

class PanelFixture : public AssistantFixture {
protected:
    void SetUp() override {
        AssistantFixture::SetUp();
        if (IsSkipped())
            return;
        startApp();
    }
    void TearDown() override {
        panel.reset();
        AssistantFixture::TearDown();
    }

    AssistantPanel& show() {
        panel = std::make_unique<AssistantPanel>(*studio, *app, *m_services);
        panel->resize(300, 720);
        panel->show();
        return *panel;
    }

    template <class T = QWidget> T* find(const QString& name) const {
        return panel->findChild<T*>(name);
    }
    bool isEnabled(AssistantAction action) const {
        return find<QPushButton>(QStringLiteral("code.assistant.") +
                                 QString::fromUtf8(rawValue(action).data()))
            ->isEnabled();
    }
    bool shows(const QString& name) const {
        auto* widget = find(name);
        return widget && widget->isVisible();
    }
    QString pillText(const char* name) const {
        return find<ui::Pill>(QStringLiteral("code.assistant.usage.") + name)->text();
    }

    // 1,000 uncached and 500 cached input tokens, 710 output: $0.0046 at the model's prices.
    void answerWithUsage(const std::string& text, const std::string& finish = "stop") {
        answerWith({textChunk(text), finishChunk(finish),
                    usageChunk(JSONValue::object({{"prompt_tokens", 1500},
                                                  {"completion_tokens", 710},
                                                  {"prompt_tokens_details",
                                                   JSONValue::object({{"cached_tokens", 500}})}}))});
    }

    void renderPanel(const std::string& name) {
        ui::test::renderBoth(name, {300, 720}, [&] {
            auto* made = new AssistantPanel(*studio, *app, *m_services);
            made->setMinimumSize(300, 720);
            return made;
        });
    }

    std::unique_ptr<AssistantPanel> panel;
};

TEST_F(PanelFixture, ButtonsFollowTheBufferPromptProblemsAndSelection) {
    show();
    auto& scripts = studio->scripts();
    studio->setTab(CodeStudioModel::Tab::scripts);
    scripts.setText("   ");
    EXPECT_TRUE(isEnabled(AssistantAction::explain)); // spaces are content
    EXPECT_FALSE(isEnabled(AssistantAction::generate));
    EXPECT_FALSE(isEnabled(AssistantAction::fix)); // never for a script
    EXPECT_FALSE(isEnabled(AssistantAction::refactor));
    scripts.setText("");
    EXPECT_FALSE(isEnabled(AssistantAction::explain));

    find<QPlainTextEdit>("code.assistant.prompt")->setPlainText(" \n ");
    EXPECT_FALSE(isEnabled(AssistantAction::generate));
    find<QPlainTextEdit>("code.assistant.prompt")->setPlainText("a greeting");
    EXPECT_EQ(assistant().prompt(), "a greeting");
    EXPECT_TRUE(isEnabled(AssistantAction::generate));

    CodeEditorContainer editor(CodeLanguage::bash);
    scripts.editor().attach(&editor);
    editor.loadText("echo one\n");
    scripts.setText("echo one\n");
    editor.select({0, 4});
    EXPECT_TRUE(isEnabled(AssistantAction::refactor));
    const auto input = studio->assistantInput();
    EXPECT_EQ(input.selection, "echo");
    EXPECT_EQ(input.selectionRange, (TextRange{0, 4}));
    scripts.editor().attach(nullptr);

    studio->setTab(CodeStudioModel::Tab::workflows);
    studio->workflow().reload(*m_services);
    studio->workflow().setDebounceMilliseconds(20);
    studio->workflow().setText(workflowText("two", "Two", "    - id: b\n      tool: nowhere.at.all\n"));
    EXPECT_FALSE(isEnabled(AssistantAction::fix));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !studio->workflow().diagnostics().empty(); }, 30000));
    EXPECT_TRUE(isEnabled(AssistantAction::fix));
    EXPECT_FALSE(isEnabled(AssistantAction::refactor));
}

TEST_F(PanelFixture, AStreamedAnswerKeepsItsEndInView) {
    show();
    studio->setTab(CodeStudioModel::Tab::scripts);
    studio->scripts().setText("print(1)\n");
    std::vector<std::string> lines;
    for (int line = 0; line < 80; ++line)
        lines.push_back(fmt::format("line {} of the answer\n", line));
    const auto expected = answerInPieces(lines, 1ms);
    find<QPushButton>("code.assistant.explain")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !assistant().isRunning(); }, 30000));
    QApplication::processEvents();
    auto* answer = find<QPlainTextEdit>("code.assistant.answer");
    EXPECT_EQ(answer->toPlainText().toStdString(), expected);
    const auto* bar = answer->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The last line is on screen.
    const auto last = answer->document()->lastBlock().previous();
    EXPECT_TRUE(answer->viewport()->rect().intersects(
        answer->cursorRect(QTextCursor(last))));
}

TEST_F(PanelFixture, AnswerStreamsInWithItsPillsAndReview) {
    show();
    EXPECT_FALSE(shows("code.assistant.waiting"));
    EXPECT_FALSE(shows("code.assistant.answer"));
    EXPECT_FALSE(shows("code.assistant.review"));
    EXPECT_FALSE(shows("code.assistant.usage"));
    EXPECT_FALSE(shows("code.assistant.error"));
    EXPECT_EQ(find<QLabel>("code.assistant.modelID")->text(), "gpt-6.1-terra");
    EXPECT_EQ(find<QLabel>("code.assistant.hint")->text(),
              "Nothing is sent until you press a button. The file, the selection and the listed "
              "problems go to the model above; the answer is limited to 2,000 tokens.");

    studio->setTab(CodeStudioModel::Tab::scripts);
    answerWithUsage("Here:\n```python\nprint('hi')\n```\n", "length");
    find<QPlainTextEdit>("code.assistant.prompt")->setPlainText("say hi");
    find<QPushButton>("code.assistant.generate")->click();
    EXPECT_TRUE(shows("code.assistant.waiting"));
    for (const auto action : kAllAssistantActions)
        EXPECT_FALSE(isEnabled(action));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !assistant().isRunning(); }, 30000));
    EXPECT_FALSE(shows("code.assistant.waiting"));
    EXPECT_TRUE(shows("code.assistant.answer"));
    EXPECT_EQ(find<QPlainTextEdit>("code.assistant.answer")->toPlainText(), assistant().answer());
    EXPECT_TRUE(shows("code.assistant.review"));
    EXPECT_EQ(pillText("input"), "in 1.5k");
    EXPECT_EQ(pillText("output"), "out 710");
    EXPECT_EQ(pillText("cost"), "$0.0046");
    EXPECT_TRUE(shows("code.assistant.truncated"));
    EXPECT_EQ(find<QLabel>("code.assistant.truncated")->text(), "The answer stopped at the output limit.");

    find<QPushButton>("code.assistant.review")->click();
    ASSERT_TRUE(studio->diff());
    studio->acceptDiff();
    EXPECT_FALSE(shows("code.assistant.review"));
    EXPECT_EQ(studio->scripts().text(), "print('hi')\n");
}

TEST_F(PanelFixture, WithoutAPriceTheCostIsUnknown) {
    settings.defaultModel = ModelRef{ProviderID::openai(), "gpt-unlisted"};
    app->setSettings(settings);
    show();
    answerWithUsage("Fine.");
    studio->setTab(CodeStudioModel::Tab::scripts);
    find<QPushButton>("code.assistant.explain")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !assistant().isRunning(); }, 30000));
    EXPECT_EQ(pillText("cost"), "cost unknown");
    EXPECT_FALSE(shows("code.assistant.truncated"));
    EXPECT_FALSE(shows("code.assistant.review"));
}

TEST_F(PanelFixture, NoDefaultModelOffersSettings) {
    settings.defaultModel.reset();
    app->setSettings(settings);
    studio->setTab(CodeStudioModel::Tab::scripts);
    show();
    EXPECT_FALSE(shows("code.assistant.model"));
    QSignalSpy requested(panel.get(), &AssistantPanel::settingsRequested);
    find<QPushButton>("code.assistant.explain")->click();
    ASSERT_TRUE(shows("code.assistant.error"));
    auto* action = find("code.assistant.error")->findChild<QPushButton*>("banner.action");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), "Open Settings");
    action->click();
    EXPECT_EQ(app->section(), ui::AppSection::settings);
    const auto pane = ui::PlaceRequests::of(*app).takeSettingsPane();
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->pane, "providers");
    EXPECT_EQ(requested.count(), 1);
    EXPECT_TRUE(vendor.requests().empty());
}

TEST_F(PanelFixture, StopHidesTheWaitingRowAndKeepsThePartialAnswer) {
    using tarq::test::ScriptedResponse;
    using tarq::test::sse;
    vendor.setHandler([](const tarq::test::RecordedRequest&) {
        return ScriptedResponse::eventStream({sse({textChunk("The script ")})})
            .part(sse({textChunk("never finishes.")}), 60s);
    });
    show();
    studio->setTab(CodeStudioModel::Tab::scripts);
    find<QPushButton>("code.assistant.explain")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !assistant().answer().isEmpty(); }, 30000));
    find<QPushButton>("code.assistant.stop")->click();
    EXPECT_FALSE(shows("code.assistant.waiting"));
    EXPECT_TRUE(isEnabled(AssistantAction::explain));
    EXPECT_EQ(find<QPlainTextEdit>("code.assistant.answer")->toPlainText(), "The script ");
    EXPECT_FALSE(shows("code.assistant.error"));
}

TEST_F(PanelFixture, RendersItsStates) {
    studio->setTab(CodeStudioModel::Tab::scripts);
    renderPanel("code-assistant-idle");

    answerWithUsage("The script prints a greeting and exits.\n\nHere is a clearer version:\n"
                    "```python\nimport sys\n\ndef main() -> int:\n    print('hello')\n    return 0\n\n"
                    "sys.exit(main())\n```\nIt keeps the output the same.",
                    "length");
    assistant().setPrompt("Make it exit with the status of main()");
    assistant().run(AssistantAction::generate, studio->assistantInput(), settings, *m_services);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !assistant().isRunning(); }, 30000));
    renderPanel("code-assistant-answer");
    studio->reviewProposal();
    ASSERT_TRUE(studio->diff());
    ui::test::renderBoth("code-assistant-proposal", {900, 520}, [&] {
        auto* made = new DiffPanel(*studio, *studio->diff());
        made->setMinimumSize(900, 520);
        return made;
    });
    EXPECT_EQ(studio->diff()->title, "Assistant proposal");
    studio->closeDiff();

    using tarq::test::ScriptedResponse;
    using tarq::test::sse;
    vendor.setHandler([](const tarq::test::RecordedRequest&) {
        return ScriptedResponse::eventStream({sse({textChunk("Reading the script…")})})
            .part(sse({textChunk(" more")}), 60s);
    });
    assistant().run(AssistantAction::explain, studio->assistantInput(), settings, *m_services);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !assistant().answer().isEmpty(); }, 30000));
    renderPanel("code-assistant-waiting");
    assistant().stop();

    settings.defaultModel.reset();
    app->setSettings(settings);
    assistant().run(AssistantAction::explain, studio->assistantInput(), settings, *m_services);
    renderPanel("code-assistant-error");
}

} // namespace
} // namespace tarq::features::code::test
