#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/engine/CodeLanguage.h"
#include "features/code/tests/AssistantFixture.h"

#include "ui/Background.h"

#include "services/RunManager.h"

#include "tests/support/RegisteredSecret.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <fmt/format.h>

namespace tarq::features::code::test {
namespace {

using tarq::test::finishChunk;
using tarq::test::textChunk;
using tarq::test::usageChunk;
using tarq::test::usageOf;

// Today's spending as one stored run of that cost.
void spend(services::TARQServices& services, double dollars) {
    RunRecord run;
    run.id = services::RunManager::newRunID();
    run.kind = "agent";
    run.title = "Earlier work";
    run.trigger = "manual";
    run.status = RunStatus::succeeded;
    run.queuedAt = Date::now();
    run.usage.costUSD = dollars;
    services.store().saveRun(run);
}

TEST_F(AssistantFixture, RefusalsSendNothing) {
    const QString cluster = QStringLiteral("e\u0301"); // two UTF-16 units, one cluster
    const struct {
        const char* label;
        std::function<void()> arrange;
        AssistantAction action;
        QString buffer;
        QString error;
        bool needsModel;
    } cases[] = {
        {"no default model", [&] { settings.defaultModel.reset(); }, AssistantAction::explain, "x",
         "No default model is selected. Add a provider key and choose a default model in Settings.", true},
        {"empty model id", [&] { settings.defaultModel = ModelRef{ProviderID::openai(), ""}; },
         AssistantAction::explain, "x",
         "No default model is selected. Add a provider key and choose a default model in Settings.", true},
        {"60,001 clusters", [] {}, AssistantAction::explain, cluster.repeated(60001),
         "This file is too large to send to a model. Select a smaller part and use Refactor selection.",
         false},
        {"generate without a prompt", [&] { assistant().setPrompt(" \n\t"); }, AssistantAction::generate,
         "x", "Describe what to generate first.", false},
        {"limit of 0", [&] { settings.dailySpendLimitUSD = 0; }, AssistantAction::explain, "x",
         "Today's spending limit is reached. Raise it in Settings or wait until tomorrow.", false},
        {"limit reached exactly", [&] { spend(*m_services, 5.0); }, AssistantAction::explain, "x",
         "Today's spending limit is reached. Raise it in Settings or wait until tomorrow.", false},
    };
    for (const auto& row : cases) {
        settings = m_services->runs().settings();
        row.arrange();
        ASSERT_TRUE(ask(row.action, scriptInput(row.buffer))) << row.label;
        EXPECT_EQ(assistant().error(), row.error) << row.label;
        EXPECT_EQ(assistant().needsModel(), row.needsModel) << row.label;
    }
    EXPECT_TRUE(vendor.requests().empty());
    EXPECT_EQ(storedRuns().size(), 1u); // only the spending stored above
}

TEST_F(AssistantFixture, SendsAtTheLimitsThatStillFit) {
    answerText("It prints.");
    spend(*m_services, 4.99);
    ASSERT_TRUE(ask(AssistantAction::explain, scriptInput(QStringLiteral("e\u0301").repeated(60000))));
    EXPECT_EQ(assistant().error(), std::nullopt);
    EXPECT_EQ(assistant().answer(), "It prints.");
    EXPECT_EQ(vendor.requests().size(), 1u);
}

TEST_F(AssistantFixture, StreamsAnAnswerWithUsageCostAndARecordedRun) {
    // 1,000 uncached and 500 cached input tokens, 600 output, at $1 and $5 per million.
    answerWith({textChunk("It prints "), textChunk("one."), finishChunk("stop"),
                usageChunk(JSONValue::object({{"prompt_tokens", 1500},
                                              {"completion_tokens", 600},
                                              {"prompt_tokens_details",
                                               JSONValue::object({{"cached_tokens", 500}})}}))});
    QSignalSpy pieces(&assistant(), &AssistantModel::answerAppended);
    ASSERT_TRUE(ask(AssistantAction::explain, scriptInput("print(1)\n")));
    EXPECT_EQ(assistant().answer(), "It prints one.");
    EXPECT_GE(pieces.count(), 1);
    ASSERT_TRUE(assistant().usage());
    EXPECT_EQ(assistant().usage()->inputTokens, 1000);
    EXPECT_EQ(assistant().usage()->cacheReadTokens, 500);
    ASSERT_TRUE(assistant().cost());
    EXPECT_NEAR(*assistant().cost(), 0.00405, 1e-9);
    EXPECT_FALSE(assistant().proposal()); // explain never proposes
    EXPECT_EQ(assistant().error(), std::nullopt);

    const auto runs = storedRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].kind, "agent");
    EXPECT_EQ(runs[0].title, "Code assistant · explain");
    EXPECT_EQ(runs[0].status, RunStatus::succeeded);
    EXPECT_EQ(runs[0].mode, ExecutionMode::review);
    EXPECT_EQ(runs[0].trigger, "manual");
    EXPECT_EQ(runs[0].model, settings.defaultModel);
    EXPECT_EQ(runs[0].usage.turns, 1);
    EXPECT_EQ(runs[0].usage.tokens.outputTokens, 600);
    EXPECT_NEAR(runs[0].usage.costUSD, 0.00405, 1e-9);
    EXPECT_TRUE(runs[0].usage.costIsComplete);
    EXPECT_TRUE(runs[0].startedAt && runs[0].endedAt);
}

TEST_F(AssistantFixture, AFastStreamReachesTheAnswerAtMostOncePerInterval) {
    // Forty pieces ten milliseconds apart: one delivery each without the interval.
    std::vector<std::string> words;
    for (int piece = 0; piece < 40; ++piece)
        words.push_back(fmt::format("w{} ", piece));
    const auto expected = answerInPieces(words, 10ms);
    QSignalSpy pieces(&assistant(), &AssistantModel::answerAppended);
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(ask(AssistantAction::explain, scriptInput("print(1)\n")));
    const auto intervals = elapsed.elapsed() / AssistantModel::deliveryInterval.count();
    // The first piece goes at once, each later one an interval after the one
    // before, and the end delivers whatever is left.
    EXPECT_LE(pieces.count(), intervals + 2);
    EXPECT_EQ(assistant().answer().toStdString(), expected);
}

TEST_F(AssistantFixture, AMissingKeyIsAFailedRunThatPointsToSettings) {
    m_services->providers().removeKey(ProviderID::openai());
    ASSERT_TRUE(ask(AssistantAction::explain, scriptInput("print(1)\n")));
    ASSERT_TRUE(assistant().error());
    EXPECT_TRUE(assistant().needsModel());
    EXPECT_TRUE(vendor.requests().empty());
    const auto runs = storedRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, RunStatus::failed);
    EXPECT_EQ(runs[0].usage.tokens, TokenUsage{});
    EXPECT_EQ(runs[0].errorSummary, assistant().error()->toStdString());
}

TEST_F(AssistantFixture, AnswersWithoutCodeExplainWhyNothingIsProposed) {
    const struct {
        const char* label;
        AssistantAction action;
        std::string answer;
        std::string finish;
        std::optional<QString> error;
    } cases[] = {
        {"no block", AssistantAction::fix, "I cannot see a problem.", "stop",
         "The answer did not contain a code block, so there is nothing to apply."},
        {"cut at the limit", AssistantAction::generate, "```python\nprint(", "length",
         "The answer was cut at the output limit before the code was complete. Ask for a smaller change."},
        {"explain never complains", AssistantAction::explain, "No code here.", "length", std::nullopt},
        {"code equal to the buffer", AssistantAction::fix, "```\nprint(1)\n```", "stop", std::nullopt},
    };
    assistant().setPrompt("a printer");
    for (const auto& row : cases) {
        answerText(row.answer, row.finish);
        ASSERT_TRUE(ask(row.action, scriptInput("print(1)\n"))) << row.label;
        EXPECT_EQ(assistant().error(), row.error) << row.label;
        EXPECT_FALSE(assistant().proposal()) << row.label;
        EXPECT_EQ(assistant().truncated(), row.finish == "length") << row.label;
    }
}

TEST_F(AssistantFixture, GenerateAcceptAndUndoAScriptProposalWhileItsEditorIsAway) {
    studio->setTab(CodeStudioModel::Tab::scripts);
    auto& scripts = studio->scripts();
    scripts.setLanguage(WorkbenchLanguage::bash);
    {
        // A view showed the buffer once, then went: its document stays with the handle.
        CodeEditorContainer shown(CodeLanguage::bash);
        scripts.editor().attach(&shown);
        shown.loadText(scripts.text());
        scripts.editor().attach(nullptr);
    }
    const QString before = scripts.text();
    answerText("```bash\necho generated\n```\nDone.");
    assistant().setPrompt("say generated");
    ASSERT_TRUE(ask(AssistantAction::generate, studio->assistantInput()));
    ASSERT_TRUE(assistant().proposal());

    // Switched to the Workflows tab and another language meanwhile: the proposal
    // still goes to the Bash buffer.
    studio->setTab(CodeStudioModel::Tab::workflows);
    studio->reviewProposal();
    ASSERT_TRUE(studio->diff());
    EXPECT_EQ(studio->diff()->title, "Assistant proposal");
    EXPECT_EQ(studio->diff()->old, before);
    EXPECT_EQ(studio->diff()->proposed, "echo generated\n");
    EXPECT_EQ(studio->diff()->acceptTitle, "Replace the editor text");
    EXPECT_TRUE(studio->diff()->changes.empty());
    studio->closeDiff();
    EXPECT_TRUE(assistant().proposal()); // kept for another look
    studio->reviewProposal();
    studio->acceptDiff();
    EXPECT_FALSE(studio->diff());
    EXPECT_FALSE(assistant().proposal());
    EXPECT_EQ(scripts.text(), "echo generated\n");
    scripts.editor().undo();
    EXPECT_EQ(scripts.text(), before);
}

TEST_F(AssistantFixture, AScriptProposalGoesToTheLanguageItWasMadeFor) {
    auto& scripts = studio->scripts();
    studio->setTab(CodeStudioModel::Tab::scripts);
    scripts.setLanguage(WorkbenchLanguage::python);
    answerText("```\nprint('new')\n```");
    assistant().setPrompt("print new");
    ASSERT_TRUE(ask(AssistantAction::generate, studio->assistantInput()));
    scripts.setLanguage(WorkbenchLanguage::bash);
    const QString bash = scripts.text();
    studio->reviewProposal();
    studio->acceptDiff();
    EXPECT_EQ(scripts.text(), bash);
    EXPECT_EQ(scripts.text(WorkbenchLanguage::python), "print('new')\n");
}

TEST_F(AssistantFixture, RefactorSplicesTheAnswerIntoTheWorkflowBuffer) {
    studio->workflow().setText("a: 1\nb: 2\nc: 3\n");
    AssistantInput input = studio->assistantInput();
    input.selection = "b: 2";
    input.selectionRange = {5, 4};
    answerText("```yaml\nb: 20\n```");
    ASSERT_TRUE(ask(AssistantAction::refactor, input));
    ASSERT_TRUE(assistant().proposal());
    EXPECT_EQ(assistant().proposal()->replacement, "a: 1\nb: 20\nc: 3\n");
    studio->reviewProposal();
    EXPECT_EQ(studio->diff()->acceptance, DiffPresentation::Acceptance::replaceWorkflowBuffer);
    studio->acceptDiff();
    EXPECT_EQ(studio->workflow().text(), "a: 1\nb: 20\nc: 3\n");
}

TEST_F(AssistantFixture, StopKeepsThePartialAnswerAndLeavesTheNextRequestAlone) {
    using tarq::test::ScriptedResponse;
    using tarq::test::sse;
    // The first answer stalls after its code block and usage; the second comes at once.
    auto served = std::make_shared<std::atomic<int>>(0);
    vendor.setHandler([served](const tarq::test::RecordedRequest&) {
        if ((*served)++ == 0) {
            return ScriptedResponse::eventStream({sse({textChunk("```\nprint(2)\n```\n")}),
                                                  sse({usageChunk(usageOf(100, 10))})})
                .part(sse({textChunk(" late words")}), 60s);
        }
        return tarq::test::streamOf({textChunk("Second answer."), finishChunk("stop"),
                                     usageChunk(usageOf(50, 5))});
    });
    assistant().run(AssistantAction::fix, scriptInput("print(1)\n"), settings, *m_services);
    ASSERT_TRUE(QTest::qWaitFor([&] { return assistant().usage().has_value(); }, 30000));
    assistant().stop();
    EXPECT_FALSE(assistant().isRunning());
    EXPECT_EQ(assistant().answer(), "```\nprint(2)\n```\n");
    EXPECT_EQ(assistant().error(), std::nullopt);
    ASSERT_TRUE(assistant().proposal()); // the complete block already there
    EXPECT_EQ(assistant().proposal()->replacement, "print(2)\n");

    ASSERT_TRUE(ask(AssistantAction::explain, scriptInput("print(1)\n")));
    EXPECT_EQ(assistant().answer(), "Second answer.");
    EXPECT_FALSE(assistant().proposal());
    // The stopped request still counts: both runs are recorded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedRuns().size() == 2; }, 30000));
    ui::backgroundPool().waitForDone();
    EXPECT_EQ(assistant().answer(), "Second answer.");
    EXPECT_FALSE(assistant().isRunning());
    EXPECT_EQ(assistant().error(), std::nullopt);
}

TEST_F(AssistantFixture, ARegisteredSecretNeverReachesTheVendor) {
    const tarq::test::RegisteredSecret secret("pw-Zq83kLmN2vX7rT");
    answerText("```\nTOKEN=changed\n```");
    AssistantInput input = scriptInput("TOKEN=pw-Zq83kLmN2vX7rT\n", WorkbenchLanguage::bash);
    input.selection = "pw-Zq83kLmN2vX7rT";
    input.selectionRange = {6, 17};
    input.diagnostics = {{EditorDiagnostic::Severity::error, "bad", "pw-Zq83kLmN2vX7rT leaked", 1, 1}};
    ASSERT_TRUE(ask(AssistantAction::fix, input));
    ASSERT_EQ(vendor.requests().size(), 1u);
    EXPECT_EQ(vendor.requests()[0].body.find("pw-Zq83kLmN2vX7rT"), std::string::npos);
    EXPECT_NE(vendor.requests()[0].body.find("«redacted»"), std::string::npos);
    // The splice works on the buffer as written.
    ASSERT_TRUE(assistant().proposal());
    EXPECT_EQ(assistant().proposal()->original, "TOKEN=pw-Zq83kLmN2vX7rT\n");
}

} // namespace
} // namespace tarq::features::code::test
