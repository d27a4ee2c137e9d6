// Text typed into the studio that its document does not hold, as a person
// meets it: in the field it was typed into, in the quit question's list,
// and after an end of the session that could not ask. Everything runs
// through the real studio screen over a real data folder.
#include "features/workflow/studio/WorkflowStudioView.h"
#include "features/workflow/tests/StudioFixture.h"

#include "ui/drafts/TypedText.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WindowActivation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <filesystem>

namespace tarq::features::workflow::test {
namespace {

namespace wf = tarq::workflow;

WorkflowDocument writesAndShapes() {
    const auto made = [](const std::string& id, wf::WorkflowStepKind kind) {
        WorkflowStep step;
        step.id = id;
        step.kind = std::move(kind);
        return step;
    };
    const auto write = [](const std::string& path) {
        return wf::ToolStep{"filesystem.write", {{"path", JSONValue(path)}, {"content", JSONValue("x")}}};
    };
    return document("untaken", {made("shape", wf::TransformStep{"${{ 1 }}", std::nullopt}),
                                made("write", write("out.txt")), made("write2", write("other.txt"))});
}

constexpr auto kRefusedExpression = "${{ upper(vars.greting) }} on ${{ params.when }}";
constexpr auto kRefusedPath = "${{ params.when }}/out.txt";

class StudioUntakenTest : public StudioTest {
protected:
    StudioUntakenTest() { ui::typed::follow(); }
    ~StudioUntakenTest() override { ui::typed::dropHeld(); }

    std::unique_ptr<StudioContent> shown(WorkflowStudioModel& studio) {
        auto content = std::make_unique<StudioContent>(studio);
        content->resize(1280, 800);
        content->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(content.get()));
        EXPECT_TRUE(ui::test::activate(*content));
        return content;
    }
    // The names the quit question gives for typed text, read as the
    // application's quit guard reads them: the fields in view that nothing
    // else counts, then what is held for fields out of view.
    QStringList quitNames(const QWidget* screen) const {
        const std::vector<const QObject*> roots{screen, app.get()};
        QStringList names;
        for (const auto& field : ui::typed::typedFields(roots))
            names << ui::typed::nameOf(field);
        for (const auto& held : ui::typed::heldOutOfView(roots))
            names << held.name;
        return names;
    }
    // The text box of the inspector's field named `name`, once the inspector shows it.
    template <class T> static T* box(QWidget& screen, const char* name) {
        T* found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (found = screen.findChild<T*>(name)) && found->isVisible(); }))
            << name;
        return found;
    }
    // The shown button of a parameter's card whose name begins with `name`.
    static QAbstractButton* removing(QWidget& screen, const QString& name) {
        QAbstractButton* found = nullptr;
        for (auto* button : screen.findChildren<QAbstractButton*>())
            if (button->isVisible() && button->accessibleName().startsWith(name))
                found = button;
        return found;
    }
    // The refusal shown under the field whose text box is `editor`.
    static QString refusalUnder(QWidget* editor) {
        const auto* label = editor->parentWidget()->findChild<QLabel*>("workflow.field.error");
        return label && label->isVisibleTo(editor->parentWidget()) ? label->text() : QString();
    }
    static void typeAndSubmit(QWidget* editor, const QString& text) {
        editor->setFocus(Qt::MouseFocusReason);
        ui::typed::typeInto(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    }
    // Selects the transform and submits an expression its check refuses.
    QPlainTextEdit* refuseExpression(QWidget& screen) {
        model->selectNodes({"shape"});
        auto* expression = box<QPlainTextEdit>(screen, "workflow.inspector.transform.expression");
        if (expression)
            typeAndSubmit(expression, kRefusedExpression);
        return expression;
    }
    std::string stored(const std::string& step) const {
        const auto found = model->document()->step(step);
        if (const auto* shape = std::get_if<wf::TransformStep>(&found->kind))
            return shape->expression;
        return std::get<wf::ToolStep>(found->kind).arguments.at("path").stringValue().value_or("");
    }
};

// A refused text stays with its own step and field: shown again, with its
// refusal, when the step is selected again, never in the same-named field
// of another step, named once at Quit by the field and the step, and gone
// once it is fixed or its step is removed.
TEST_F(StudioUntakenTest, ARefusedTextStaysWithItsStepUntilFixedOrRemoved) {
    opened(writesAndShapes());
    const auto content = shown(*model);
    auto* expression = refuseExpression(*content);
    ASSERT_TRUE(expression);
    EXPECT_FALSE(refusalUnder(expression).isEmpty()) << "the red note shows";
    EXPECT_EQ(stored("shape"), "${{ 1 }}");
    EXPECT_EQ(quitNames(content.get()), QStringList{"the text typed in “Expression” of the step “shape”"});

    model->selectNodes({"write"});
    auto* path = box<QPlainTextEdit>(*content, "workflow.inspector.arg.path");
    ASSERT_TRUE(path);
    typeAndSubmit(path, kRefusedPath);
    EXPECT_FALSE(refusalUnder(path).isEmpty());
    EXPECT_EQ(stored("write"), "out.txt");

    // Another step of the same tool shows its own path, and the section
    // going out of view and back holds nothing of its own.
    model->selectNodes({"write2"});
    path = box<QPlainTextEdit>(*content, "workflow.inspector.arg.path");
    EXPECT_EQ(path->toPlainText(), "other.txt");
    EXPECT_TRUE(refusalUnder(path).isEmpty());
    content->hide();
    content->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(content.get()));
    EXPECT_EQ(path->toPlainText(), "other.txt");
    const QStringList both{"the text typed in “Expression” of the step “shape”",
                           "the text typed in “path” of the step “write”"};
    EXPECT_EQ(quitNames(content.get()), both);

    // Back on each step, its text and refusal are where they were left.
    model->selectNodes({"write"});
    path = box<QPlainTextEdit>(*content, "workflow.inspector.arg.path");
    EXPECT_EQ(path->toPlainText(), kRefusedPath);
    EXPECT_FALSE(refusalUnder(path).isEmpty()) << "the field says the workflow does not hold it";
    model->selectNodes({"shape"});
    expression = box<QPlainTextEdit>(*content, "workflow.inspector.transform.expression");
    EXPECT_EQ(expression->toPlainText(), kRefusedExpression);
    EXPECT_FALSE(refusalUnder(expression).isEmpty());
    EXPECT_EQ(quitNames(content.get()), both) << "each named once, in view or not";
    std::filesystem::create_directories(ui::test::shotsFolder());
    EXPECT_TRUE(content->grab().save(
        QString::fromStdString((ui::test::shotsFolder() / "studio-refused-again.png").string())));

    typeAndSubmit(expression, "${{ 2 }}");
    EXPECT_EQ(stored("shape"), "${{ 2 }}");
    EXPECT_TRUE(refusalUnder(expression).isEmpty());
    EXPECT_EQ(quitNames(content.get()), QStringList{"the text typed in “path” of the step “write”"});

    model->selectNodes({"write"});
    model->removeSelection();
    EXPECT_FALSE(model->document()->step("write"));
    EXPECT_EQ(quitNames(content.get()), QStringList{});
    EXPECT_TRUE(model->untakenTexts().empty());
}

// Discarding the unsaved changes lets a refused text go with them: the
// field shows the document again and nothing is asked about.
TEST_F(StudioUntakenTest, DiscardingTheChangesLetsARefusedTextGo) {
    opened(writesAndShapes());
    const auto content = shown(*model);
    auto* expression = refuseExpression(*content);
    ASSERT_TRUE(expression);
    ASSERT_EQ(quitNames(content.get()).size(), 1);
    model->discardUnsaved();
    describe("another edit"); // the form follows the document
    EXPECT_EQ(expression->toPlainText(), "${{ 1 }}");
    EXPECT_TRUE(refusalUnder(expression).isEmpty());
    EXPECT_EQ(quitNames(content.get()), QStringList{});
}

// An end of the session that cannot ask keeps a refused text with the
// studio's drafts, and the next start shows it in its own step once, also
// where the typed text the quit guard stored gives it back as well.
TEST_F(StudioUntakenTest, AnEndThatCannotAskKeepsARefusedTextForItsStep) {
    opened(writesAndShapes());
    std::vector<ui::typed::Held> keptByTheGuard;
    {
        const auto content = shown(*model);
        ASSERT_TRUE(refuseExpression(*content));
        model->selectNodes({"write"});
        std::optional<std::optional<std::string>> written;
        model->storeUnsavedDrafts([&](auto failure) { written = failure; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return written.has_value(); }, 30000));
        ASSERT_EQ(*written, std::nullopt);
        keptByTheGuard = ui::typed::held();
    }
    model.reset();
    ASSERT_TRUE(ui::typed::held().empty()) << "the held list goes with its studio";

    // The next start: the quit guard's typed text is held again, and the
    // studio takes back its drafts.
    for (const auto& held : keptByTheGuard)
        ui::typed::hold(held);
    model = std::make_unique<WorkflowStudioModel>(StudioServices{
        *app, services->workflows(), services->executor(), services->agents(), services->store(),
        services->runs()});
    await([&](auto done) { model->adoptStoredDrafts(done); });
    ASSERT_EQ(model->untakenTexts().size(), 1);
    EXPECT_EQ(model->untakenTexts().front().stepID, "shape");
    reload("untaken");
    const auto content = shown(*model);
    EXPECT_EQ(quitNames(content.get()), QStringList{"the text typed in “Expression” of the step “shape”"});
    model->selectNodes({"shape"});
    auto* expression = box<QPlainTextEdit>(*content, "workflow.inspector.transform.expression");
    ASSERT_TRUE(expression);
    EXPECT_EQ(expression->toPlainText(), kRefusedExpression);
    EXPECT_FALSE(refusalUnder(expression).isEmpty());
    EXPECT_EQ(quitNames(content.get()).size(), 1);
}

// The canvas's name field counts while a rename is typed, named by the step
// it renames, and not once Return has taken the name; a removed
// parameter's name field leaves nothing to ask about.
TEST_F(StudioUntakenTest, ATakenRenameAndARemovedParameterLeaveNothingTyped) {
    opened(writesAndShapes());
    const auto content = shown(*model);
    model->selectNodes({"shape"});
    auto* canvas = content->findChild<QWidget*>("workflow.canvas");
    ASSERT_TRUE(canvas);
    canvas->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(canvas, Qt::Key_Return);
    auto* rename = box<QLineEdit>(*content, "workflow.canvas.rename");
    ASSERT_TRUE(rename);
    QTest::keyClicks(rename, "Tidy");
    EXPECT_EQ(quitNames(content.get()), QStringList{"the name typed for the step “shape”"});
    QTest::keyClick(rename, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rename->isVisible(); }));
    EXPECT_EQ(model->document()->step("shape")->name, "Tidy");
    EXPECT_EQ(quitNames(content.get()), QStringList{});

    model->selectNodes({});
    auto* add = content->findChild<QAbstractButton*>("workflow.settings.addParameter");
    ASSERT_TRUE(add);
    add->click();
    auto* name = box<QLineEdit>(*content, "workflow.settings.parameter.1.name");
    ASSERT_TRUE(name);
    typeAndSubmit(name, "1 when");
    ASSERT_EQ(model->document()->spec.parameters.size(), 1);
    EXPECT_EQ(quitNames(content.get()).size(), 1) << "refused: the person's";
    auto* remove = removing(*content, "Remove parameter");
    ASSERT_TRUE(remove);
    remove->click();
    ASSERT_TRUE(model->document()->spec.parameters.empty());
    QApplication::processEvents();
    EXPECT_EQ(quitNames(content.get()), QStringList{});
}

// A parameter's name the settings refused stays with its workflow: the
// pane of another workflow shows that one's own parameter, the pane of the
// first shows the text and its refusal again, the quit question names it
// once by the field and the workflow, and removing the parameter lets it go.
TEST_F(StudioUntakenTest, ARefusedParameterNameStaysWithItsWorkflow) {
    const auto withParameter = [](WorkflowDocument document, const std::string& name) {
        wf::WorkflowParameter parameter;
        parameter.name = name;
        document.spec.parameters.push_back(parameter);
        return document;
    };
    store(withParameter(document("other", {setStep("first")}), "city"));
    opened(withParameter(writesAndShapes(), "when"));
    const auto content = shown(*model);
    model->selectNodes({});
    auto* name = box<QLineEdit>(*content, "workflow.settings.parameter.1.name");
    ASSERT_TRUE(name);
    const QString refused = "1 when";
    typeAndSubmit(name, refused);
    EXPECT_EQ(name->text(), refused);
    EXPECT_FALSE(refusalUnder(name).isEmpty());
    EXPECT_EQ(model->document()->spec.parameters.at(0).name, "when");
    const QStringList named{"the text typed in “Parameter name” in the settings of “Workflow untaken”"};
    EXPECT_EQ(quitNames(content.get()).join("|").toStdString(), named.join("|").toStdString());

    open("other");
    ASSERT_EQ(model->workflowID(), "other");
    model->selectNodes({});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        name = content->findChild<QLineEdit*>("workflow.settings.parameter.1.name");
        return name && name->isVisible() && name->text() == "city";
    })) << (name ? name->text().toStdString() : "no field");
    EXPECT_TRUE(refusalUnder(name).isEmpty());
    EXPECT_EQ(model->document()->spec.parameters.at(0).name, "city") << "nothing typed into the other";
    EXPECT_EQ(quitNames(content.get()).join("|").toStdString(), named.join("|").toStdString());

    open("untaken");
    model->selectNodes({});

    ASSERT_TRUE(QTest::qWaitFor([&] {
        name = content->findChild<QLineEdit*>("workflow.settings.parameter.1.name");
        return name && name->isVisible() && name->text() == refused;
    })) << (name ? name->text().toStdString() : "no field");
    EXPECT_FALSE(refusalUnder(name).isEmpty()) << "the field says the workflow does not hold it";
    EXPECT_EQ(quitNames(content.get()), named) << "named once, in view";

    auto* remove = removing(*content, "Remove parameter when");
    ASSERT_TRUE(remove);
    remove->click();
    ASSERT_TRUE(model->document()->spec.parameters.empty());
    QApplication::processEvents();
    EXPECT_EQ(quitNames(content.get()), QStringList{});
    EXPECT_TRUE(model->untakenTexts().empty());
}

} // namespace
} // namespace tarq::features::workflow::test
