#include "features/workflow/studio/DraftSheet.h"

#include "features/workflow/tests/DraftingFixture.h"
#include "features/workflow/tests/StudioFixture.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Banner.h"
#include "ui/tests/Shots.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>

#include <future>

namespace tarq::features::workflow::test {
namespace {

using namespace tarq::test;

QAbstractButton* button(const GenerateSheet& sheet, const char* name) {
    return sheet.findChild<QAbstractButton*>(name);
}

void describeIn(GenerateSheet& sheet, const QString& text) {
    sheet.findChild<QPlainTextEdit*>("workflow.generate.prompt")->setPlainText(text);
}

bool settled(const GenerateSheet& sheet) {
    return QTest::qWaitFor([&] { return !sheet.state().working; }, 30000);
}

TEST(DraftingStateTest, EnablesDraftingAndSavingByTheRules) {
    DraftingState state;
    for (const auto& [objective, enabled] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {" \n\t ", false}, {" tidy ", true}}) {
        state.objective = objective;
        EXPECT_EQ(state.canGenerate(), enabled) << objective;
    }
    EXPECT_TRUE(state.blocked()) << "no draft";
    EXPECT_TRUE(state.showsHint());

    tarq::workflow::WorkflowDiagnostic warning{tarq::workflow::WorkflowDiagnostic::Severity::warning, "w",
                                               "Slow", 0, 0, std::nullopt, ""};
    tarq::workflow::WorkflowDiagnostic error{tarq::workflow::WorkflowDiagnostic::Severity::error, "e",
                                             "Unknown tool", 0, 0, std::string("fetch"), ""};
    state.draft = DraftRecord::from("metadata: [", {warning, error}, {});
    EXPECT_FALSE(state.draft->document);
    EXPECT_TRUE(state.blocked());
    EXPECT_FALSE(state.canAccept(false));
    EXPECT_EQ(state.acceptHelp(),
              "The draft has errors and cannot be saved. Write another draft or adjust the description.");
    EXPECT_EQ(diagnosticLine(error), "fetch: Unknown tool");
    EXPECT_EQ(diagnosticLine(warning), "Slow");

    state.draft->diagnostics = {warning};
    EXPECT_TRUE(state.canAccept(false)) << "warnings only";
    EXPECT_FALSE(state.canAccept(true)) << "the studio is busy";
    EXPECT_EQ(state.acceptHelp(), "Save the draft and open it");
}

TEST_F(StudioTest, DraftingWithoutAModelOffersSettings) {
    GenerateSheet sheet(*model);
    sheet.show();
    EXPECT_FALSE(button(sheet, "workflow.generate.go")->isEnabled());
    EXPECT_TRUE(sheet.findChild<QLabel*>("workflow.generate.hint")->isVisible());
    describeIn(sheet, "tidy my downloads");
    ASSERT_TRUE(button(sheet, "workflow.generate.go")->isEnabled());
    button(sheet, "workflow.generate.go")->click();
    EXPECT_FALSE(sheet.findChild<QPlainTextEdit*>("workflow.generate.prompt")->isEnabled());
    ASSERT_TRUE(settled(sheet));
    auto* banner = sheet.findChild<ui::Banner*>("workflow.generate.noModel");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(sheet.state().failure,
              "No model is selected. Add a provider key and choose a default model in Settings › Providers.");
    EXPECT_FALSE(sheet.findChild<QLabel*>("workflow.generate.hint")->isVisible());
    EXPECT_FALSE(button(sheet, "workflow.generate.accept")->isEnabled());

    model->setShowGenerate(true);
    auto* action = banner->findChild<QAbstractButton*>();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "Open Settings");
    action->click();
    EXPECT_FALSE(model->showGenerate());
    EXPECT_EQ(app->section(), ui::AppSection::settings);
}

TEST_F(DraftingTest, ADraftWithErrorsCannotBeSavedAndAnotherOneIsSaved) {
    auto broken = twoSteps("drafted");
    broken.spec.steps[0].kind = tarq::workflow::ToolStep{"nope.missing", {}};
    answer(WorkflowCodec::emit(broken, WorkflowFormat::yaml));
    GenerateSheet sheet(*model);
    sheet.show();
    describeIn(sheet, "  list my files  ");
    button(sheet, "workflow.generate.go")->click();
    ASSERT_TRUE(settled(sheet));
    ASSERT_TRUE(sheet.state().draft) << sheet.state().failure.value_or("");
    EXPECT_NE(vendor.requests().front().body.find("  list my files  "), std::string::npos)
        << "sent as typed";
    EXPECT_EQ(sheet.findChild<QLabel*>("workflow.generate.name")->text(), "Workflow drafted");
    EXPECT_NE(sheet.findChild<QWidget*>("workflow.generate.graph"), nullptr);
    EXPECT_GE(sheet.state().draft->errors().size(), 1u);
    EXPECT_TRUE(sheet.findChild<QLabel*>("workflow.generate.diagnostic.text")->text().startsWith("first: "));
    EXPECT_FALSE(button(sheet, "workflow.generate.accept")->isEnabled());
    EXPECT_EQ(button(sheet, "workflow.generate.accept")->toolTip(),
              "The draft has errors and cannot be saved. Write another draft or adjust the description.");
    EXPECT_EQ(button(sheet, "workflow.generate.go")->text(), "Write another draft");

    // A clean draft whose id is already taken is saved under a free one, as written.
    shared->workflows().save(WorkflowCodec::emit(twoSteps("drafted"), WorkflowFormat::yaml), WorkflowFormat::yaml,
                             "elsewhere");
    const std::string clean = "# drafted\n" + WorkflowCodec::emit(twoSteps("drafted"), WorkflowFormat::yaml);
    answer(clean);
    button(sheet, "workflow.generate.go")->click();
    ASSERT_TRUE(settled(sheet));
    EXPECT_TRUE(sheet.state().draft->errors().empty());
    EXPECT_EQ(sheet.findChild<QWidget*>("workflow.generate.diagnostics"), nullptr);
    ASSERT_TRUE(button(sheet, "workflow.generate.accept")->isEnabled());
    EXPECT_EQ(button(sheet, "workflow.generate.accept")->toolTip(), "Save the draft and open it");
    model->setShowGenerate(true);
    button(sheet, "workflow.generate.accept")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->showGenerate(); }, 30000)) << bannerText();
    EXPECT_EQ(model->workflowID(), "drafted-2");
    const auto stored = shared->workflows().versions("drafted-2");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().note, "Created from a description");

    // A failure after a draft keeps the draft, still savable.
    vendor.setHandler([](const RecordedRequest&) { return ScriptedResponse::text(400, "refused"); });
    button(sheet, "workflow.generate.go")->click();
    ASSERT_TRUE(settled(sheet));
    EXPECT_NE(sheet.findChild<ui::Banner*>("workflow.generate.failure"), nullptr);
    EXPECT_EQ(sheet.findChild<ui::Banner*>("workflow.generate.noModel"), nullptr);
    EXPECT_NE(sheet.findChild<QWidget*>("workflow.generate.draft"), nullptr);
    EXPECT_TRUE(button(sheet, "workflow.generate.accept")->isEnabled());
}

TEST_F(DraftingTest, Shots) {
    const auto render = [&](const std::string& name, const std::function<void(GenerateSheet&)>& prepare) {
        ui::test::renderBoth("generate-" + name, {720, 640}, [&]() -> QWidget* {
            auto* sheet = new GenerateSheet(*model);
            sheet->setWindowFlags(Qt::Widget);
            prepare(*sheet);
            return sheet;
        });
    };
    render("idle", [](GenerateSheet&) {});
    // Writing: the vendor holds its answer until the picture is taken.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    vendor.setHandler([gate](const RecordedRequest&) {
        gate.wait();
        return ScriptedResponse::text(400, "refused");
    });
    render("writing", [](GenerateSheet& sheet) {
        describeIn(sheet, "Every weekday at 9, list the PDFs added to ~/Documents/Inbox");
        sheet.generate();
    });
    release.set_value();
    ui::backgroundPool().waitForDone();
    render("failed", [](GenerateSheet& sheet) {
        describeIn(sheet, "Every weekday at 9, list the PDFs added to ~/Documents/Inbox");
        sheet.generate();
        settled(sheet);
    });
    auto drafted = document("weekday-pdfs", {setStep("list"), setStep("summarise", {"list"}), setStep("write", {"summarise"})}, 1);
    drafted.metadata.name = "Summarise new PDFs every weekday";
    drafted.spec.steps[2].kind = tarq::workflow::ToolStep{"nope.missing", {}};
    answer(WorkflowCodec::emit(drafted, WorkflowFormat::yaml));
    render("draft", [](GenerateSheet& sheet) {
        describeIn(sheet, "Every weekday at 9, list the PDFs added to ~/Documents/Inbox and write a summary");
        sheet.generate();
        settled(sheet);
    });
}

} // namespace
} // namespace tarq::features::workflow::test
