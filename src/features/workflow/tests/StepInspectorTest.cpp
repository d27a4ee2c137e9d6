#include "features/workflow/inspector/StepInspector.h"
#include "features/workflow/studio/InspectorPane.h"

#include "features/workflow/inspector/AssertionsEditor.h"
#include "features/workflow/inspector/InspectorSections.h"
#include "features/workflow/tests/StudioFixture.h"

#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/SegmentedControl.h"
#include "ui/tests/Shots.h"

#include "persistence/TARQStore.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QToolButton>

namespace tarq::features::workflow::test {
namespace {

using namespace tarq::workflow;

WorkflowStep step(const std::string& id, WorkflowStepKind kind) {
    WorkflowStep made;
    made.id = id;
    made.kind = std::move(kind);
    return made;
}

// One step of every kind the tests edit, a foreach body holding a
// condition, and a tool the data folder does not have.
WorkflowDocument everyKind() {
    ConditionStep condition{"true", {}, {"b"}};
    ForeachStep each;
    each.items = JSONValue(JSONValue::Array{"x", "y"});
    each.steps = {step("check", condition), setStep("a"), setStep("b")};
    LoopStep loop{"false", 3, {}};
    ParallelStep parallel{{{"branch1", {setStep("inside")}}, {"branch2", {}}}};
    SwitchStep switching{"1", {{JSONValue("a"), {}}, {JSONValue("b"), {}}}, {}};
    AgentStep agent;
    agent.agent = InlineAgent{"Summarise", std::nullopt, {}};
    agent.objective = "Write it up";
    return document("kinds", {step("fetch", ToolStep{"filesystem.search", {{"path", "~"}}}),
                              step("each1", each), step("wait", DelayStep{JSONValue(5)}),
                              step("gate", ApprovalStep{"Go on?"}), step("loop1", loop),
                              step("ask", agent), step("route", switching), step("fan", parallel),
                              step("say", NotifyStep{"Done", std::nullopt})},
                    1);
}

class StepInspectorTest : public StudioTest {
protected:
    void SetUp() override {
        opened(everyKind());
        // A tool this data folder lacks cannot be stored: it arrives as an
        // edit, as from a workflow whose skill was removed.
        auto edited = *model->document();
        edited.spec.steps.insert(edited.spec.steps.begin() + 1,
                                 step("ghost", ToolStep{"gone.tool", {{"zeta", 1}, {"alpha", "x"}}}));
        model->apply(edited);
    }

    std::unique_ptr<StepInspector> inspect(const std::string& id) {
        auto inspector = std::make_unique<StepInspector>(*model, id);
        inspector->resize(420, 900);
        return inspector;
    }
    static CommitField& field(QWidget& root, const QString& name) {
        for (auto* each : root.findChildren<CommitField*>())
            if (each->editor()->objectName() == name)
                return *each;
        ADD_FAILURE() << "no field " << name.toStdString();
        throw std::runtime_error("no field");
    }
    static NumberField& number(QWidget& root, const char* name) {
        auto* found = root.findChild<NumberField*>(name);
        if (!found)
            throw std::runtime_error(std::string("no number field ") + name);
        return *found;
    }
    // Types `text` into a field and submits it as Return would.
    static Refusal submit(CommitField& into, const QString& text) {
        if (auto* line = qobject_cast<QLineEdit*>(into.editor()))
            line->setText(text);
        else
            qobject_cast<QPlainTextEdit*>(into.editor())->setPlainText(text);
        into.apply();
        return into.error();
    }
    static void choose(QComboBox& picker, const QString& value) {
        const int index = picker.findData(value);
        ASSERT_GE(index, 0) << value.toStdString();
        picker.setCurrentIndex(index);
        Q_EMIT picker.activated(index);
    }
    WorkflowStep stored(const std::string& id) const { return *model->document()->step(id); }
};

// Whether the button draws its menu arrow: hiding the arrow changes its picture.
bool drawsMenuArrow(QToolButton& button) {
    button.resize(button.sizeHint());
    const QImage shown = button.grab().toImage();
    const QString sheet = button.styleSheet();
    button.setStyleSheet(sheet + " QToolButton::menu-indicator { image: none; }");
    const QImage hidden = button.grab().toImage();
    button.setStyleSheet(sheet);
    return shown != hidden;
}

TEST(AddMenuTest, AddAssertionShowsItsMenuArrowAndAStepListsPlusDoesNot) {
    const auto none = [](const auto&) { return Refusal(); };
    AssertionsEditor assertions({}, {"file_exists", "step_succeeded"}, none);
    StepListEditor needs("Needs (runs after)", {}, {"fetch"}, none);
    auto* addAssertion = assertions.findChild<QToolButton*>("workflow.assertions.add");
    ASSERT_TRUE(addAssertion);
    EXPECT_TRUE(drawsMenuArrow(*addAssertion));
    auto* addNeed = needs.findChild<QToolButton*>("workflow.stepList.add");
    ASSERT_TRUE(addNeed);
    EXPECT_FALSE(drawsMenuArrow(*addNeed));
}

TEST_F(StepInspectorTest, HeaderShowsThePlaceAndEditsIdentifierAndName) {
    auto check = inspect("check");
    EXPECT_EQ(check->findChild<QLabel*>("workflow.inspector.kind")->text(), "condition · in each1");
    EXPECT_EQ(check->findChild<QLabel*>("workflow.inspector.category")->text(),
              CategoryStyle::of(WorkflowGraph::Category::logic).label);
    EXPECT_EQ(inspect("wait")->findChild<QLabel*>("workflow.inspector.kind")->text(), "delay");

    auto& identifier = field(*check, "workflow.inspector.id");
    const auto undo = model->undoStack().size();
    const Refusal refused = submit(identifier, "a");
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains("a")) << refused->toStdString();
    EXPECT_EQ(identifier.text(), "a") << "the typed text stays";
    EXPECT_EQ(model->undoStack().size(), undo);
    EXPECT_EQ(submit(identifier, "  check "), std::nullopt) << "the same id changes nothing";
    EXPECT_EQ(model->undoStack().size(), undo);

    auto& name = field(*check, "workflow.inspector.name");
    EXPECT_EQ(submit(name, " Is it ok? "), std::nullopt);
    EXPECT_EQ(stored("check").name, "Is it ok?");
    ASSERT_TRUE(QTest::qWaitFor([&] { return name.text() == "Is it ok?"; }));
    EXPECT_EQ(submit(name, "   "), std::nullopt);
    EXPECT_EQ(stored("check").name, std::nullopt);

    auto* breakpoint = check->findChild<QToolButton*>("workflow.inspector.breakpoint");
    EXPECT_EQ(breakpoint->accessibleName(), "Add breakpoint");
    breakpoint->click();
    EXPECT_TRUE(model->breakpoints().contains("check"));
    EXPECT_EQ(breakpoint->accessibleName(), "Remove breakpoint");

    EXPECT_EQ(submit(identifier, "checked"), std::nullopt);
    EXPECT_TRUE(model->document()->step("checked"));
    EXPECT_TRUE(model->breakpoints().contains("checked")) << "the breakpoint follows the rename";
}

TEST_F(StepInspectorTest, FlowWritesTimeLimitRetryAndHandler) {
    auto wait = inspect("wait");
    auto& limit = number(*wait, "workflow.inspector.timeout").field();
    EXPECT_EQ(submit(limit, "0"), "Use a positive number of seconds.");
    EXPECT_EQ(stored("wait").timeoutSeconds, std::nullopt);
    EXPECT_EQ(submit(limit, "0,5"), std::nullopt);
    EXPECT_EQ(stored("wait").timeoutSeconds, 0.5);
    EXPECT_EQ(submit(limit, ""), std::nullopt);
    EXPECT_EQ(stored("wait").timeoutSeconds, std::nullopt) << "emptied removes the limit";

    auto* row = wait->findChild<QWidget*>("workflow.inspector.retryRow");
    EXPECT_TRUE(row->isHidden());
    wait->findChild<CommitToggle*>("workflow.inspector.retry")->box()->click();
    EXPECT_EQ(stored("wait").retry, (WorkflowRetryPolicy{3, 2, 2, false}));
    EXPECT_FALSE(row->isHidden());
    EXPECT_EQ(number(*wait, "workflow.inspector.retry.attempts").field().text(), "3");

    EXPECT_EQ(submit(number(*wait, "workflow.inspector.retry.attempts").field(), ""), "Use 1 or more.");
    EXPECT_EQ(stored("wait").retry->maxAttempts, 3);
    auto& multiplier = number(*wait, "workflow.inspector.retry.multiplier").field();
    EXPECT_EQ(submit(multiplier, "0.5"), "Use 1 or more.");
    EXPECT_EQ(submit(multiplier, "1"), std::nullopt);
    EXPECT_EQ(submit(number(*wait, "workflow.inspector.retry.wait").field(), "0"), std::nullopt);
    EXPECT_EQ(stored("wait").retry, (WorkflowRetryPolicy{3, 0, 1, false}));

    auto* onError = wait->findChild<QComboBox*>("workflow.inspector.onError");
    ASSERT_EQ(onError->count(), 10); // "Nothing" and the nine siblings
    EXPECT_EQ(onError->itemText(0), "Nothing");
    EXPECT_EQ(onError->findText("each1"), onError->findData("each1"));
    EXPECT_EQ(onError->findText("check"), -1) << "a nested step is in another list";
    choose(*onError, "say");
    EXPECT_EQ(stored("wait").onError, "say");
    EXPECT_EQ(wait->flowError(), std::nullopt);
    choose(*onError, "");
    EXPECT_EQ(stored("wait").onError, std::nullopt);
}

TEST_F(StepInspectorTest, KindFieldsRefuseBeforeTheModel) {
    auto wait = inspect("wait");
    auto& seconds = field(*wait, "workflow.inspector.delay.seconds");
    const auto undo = model->undoStack().size();
    EXPECT_EQ(submit(seconds, "-1"), "A delay cannot be negative.");
    EXPECT_EQ(submit(seconds, "soon"), "Enter a number of seconds, or an expression.");
    EXPECT_EQ(model->undoStack().size(), undo);
    EXPECT_EQ(submit(seconds, "2.0"), std::nullopt);
    EXPECT_EQ(std::get<DelayStep>(stored("wait").kind).seconds, JSONValue(2));
    EXPECT_EQ(submit(seconds, "${{ 2 }}"), std::nullopt);
    EXPECT_EQ(std::get<DelayStep>(stored("wait").kind).seconds, JSONValue("${{ 2 }}"));

    auto gate = inspect("gate");
    EXPECT_EQ(submit(field(*gate, "workflow.inspector.approval"), "  \n"), "Say what is being approved.");
    EXPECT_EQ(std::get<ApprovalStep>(stored("gate").kind).message, "Go on?");

    auto loop = inspect("loop1");
    EXPECT_EQ(submit(number(*loop, "workflow.inspector.loop.bound").field(), "0"),
              "A loop needs an upper bound of 1 or more.");
    EXPECT_EQ(loop->findChild<QLabel*>("workflow.inspector.bodyNote")->text(),
              "No step inside yet. Select this step and add one from the palette.");
    EXPECT_EQ(inspect("each1")->findChild<QLabel*>("workflow.inspector.bodyNote")->text(),
              "3 steps inside. Select this step and use Add to put another one in.");
}

TEST_F(StepInspectorTest, ChoosingABranchStepMovesItInOneUndoStep) {
    auto check = inspect("check");
    auto* then = check->findChild<StepListEditor*>("workflow.inspector.then");
    EXPECT_EQ(then->available(), (std::vector<std::string>{"a", "b"}));
    const auto undo = model->undoStack().size();
    then->add("b");
    const auto condition = std::get<ConditionStep>(stored("check").kind);
    EXPECT_EQ(condition.then, std::vector<std::string>{"b"});
    EXPECT_TRUE(condition.otherwise.empty());
    EXPECT_EQ(model->undoStack().size(), undo + 1);
    model->undo();
    EXPECT_EQ(std::get<ConditionStep>(stored("check").kind).otherwise, std::vector<std::string>{"b"});
    EXPECT_EQ(check->findChild<StepListEditor*>("workflow.inspector.otherwise")->ids(),
              std::vector<std::string>{"b"})
        << "the undo reaches the list in place";
}

TEST_F(StepInspectorTest, ToolSectionShowsAnUnknownToolAndItsArgumentsAsUndeclared) {
    auto ghost = inspect("ghost");
    auto* picker = ghost->findChild<QComboBox*>("workflow.inspector.tool");
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_EQ(picker->currentText(), "gone.tool");
    auto* banner = ghost->findChild<ui::Banner*>("workflow.inspector.tool.missing");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->findChild<QLabel*>() != nullptr);
    EXPECT_EQ(ghost->findChild<QWidget*>("workflow.inspector.arguments"), nullptr);
    EXPECT_EQ(ghost->findChild<QWidget*>("workflow.inspector.factsSection"), nullptr);
    std::vector<std::string> undeclared;
    for (auto* each : ghost->findChildren<CommitField*>())
        if (each->editor()->objectName().startsWith("workflow.inspector.undeclared."))
            undeclared.push_back(each->editor()->objectName().mid(30).toStdString());
    EXPECT_EQ(undeclared, (std::vector<std::string>{"alpha", "zeta"}));

    EXPECT_EQ(submit(field(*ghost, "workflow.inspector.undeclared.zeta"), "  "), std::nullopt);
    EXPECT_EQ(std::get<ToolStep>(stored("ghost").kind).arguments.at("zeta"), JSONValue())
        << "a blank undeclared argument stays, as null";
    EXPECT_NE(ghost->findChild<QLineEdit*>("workflow.inspector.undeclared.zeta"), nullptr);
}

TEST_F(StepInspectorTest, ToolPickerGroupsFamiliesAndChangesTheTool) {
    ASSERT_FALSE(model->manifests().empty());
    auto fetch = inspect("fetch");
    auto* picker = fetch->findChild<QComboBox*>("workflow.inspector.tool");
    auto* items = qobject_cast<QStandardItemModel*>(picker->model());
    ASSERT_NE(items, nullptr);
    std::vector<std::string> headers;
    for (int row = 0; row < items->rowCount(); ++row)
        if (!items->item(row)->isEnabled())
            headers.push_back(items->item(row)->text().toStdString());
    EXPECT_TRUE(std::ranges::is_sorted(headers));
    EXPECT_NE(std::ranges::find(headers, "filesystem"), headers.end());
    EXPECT_EQ(picker->currentText(), "filesystem.search");
    EXPECT_NE(fetch->findChild<QWidget*>("workflow.inspector.factsSection"), nullptr);
    EXPECT_NE(fetch->findChild<QWidget*>("workflow.inspector.arguments"), nullptr);

    choose(*picker, "filesystem.list");
    EXPECT_EQ(std::get<ToolStep>(stored("fetch").kind).tool, "filesystem.list");
    EXPECT_EQ(fetch->pickerError(), std::nullopt);
    auto* recursive = fetch->findChild<BooleanArgument*>("workflow.inspector.arg.recursive");
    ASSERT_NE(recursive, nullptr);
    EXPECT_EQ(recursive->segments()->count(), 3) << "optional: not set, true, false";
    recursive->segments()->setCurrentIndex(1);
    EXPECT_EQ(std::get<ToolStep>(stored("fetch").kind).arguments.at("recursive"), JSONValue(true));
    auto& limit = field(*fetch, "workflow.inspector.arg.limit");
    EXPECT_EQ(submit(limit, "ten"), "Enter a whole number, or an expression such as ${{ params.count }}.");
    EXPECT_EQ(submit(limit, "50"), std::nullopt);
    EXPECT_EQ(std::get<ToolStep>(stored("fetch").kind).arguments.at("limit"), JSONValue(50));
    // A boolean holding an expression becomes a text row.
    EXPECT_EQ(model->setField("fetch", StepField::ToolArgument{"recursive", JSONValue("${{ true }}")}),
              std::nullopt);
    EXPECT_EQ(fetch->findChild<BooleanArgument*>("workflow.inspector.arg.recursive"), nullptr);
    EXPECT_EQ(field(*fetch, "workflow.inspector.arg.recursive").text(), "${{ true }}");
}

// A stored value set from outside (undo, another step shown) is what a
// choice is compared with: choosing the old value again commits it.
TEST(EnumArgumentTest, ChoosingCommitsAgainstTheValueSetLast) {
    std::vector<std::optional<std::string>> committed;
    EnumArgument argument("workflow.inspector.arg.mode", "fast", {"fast", "slow"}, true,
                          [&](std::optional<std::string> chosen) {
                              committed.push_back(chosen);
                              return Refusal();
                          });
    argument.setValue("slow");
    QComboBox& picker = *argument.picker();
    EXPECT_EQ(picker.currentData().toString(), "slow");
    const int fast = picker.findData(QStringLiteral("fast"));
    ASSERT_GE(fast, 0);
    picker.setCurrentIndex(fast);
    Q_EMIT picker.activated(fast);
    EXPECT_EQ(committed, (std::vector<std::optional<std::string>>{"fast"}));
}

TEST(ToolFactsTest, ShowsPillsAndSchemaCounts) {
    ToolManifest manifest;
    manifest.identifier = "x.y";
    manifest.supportsDryRun = false;
    manifest.idempotent = true;
    manifest.sideEffect = SideEffect::external;
    manifest.outputIsUntrusted = true;
    manifest.macPermissions = {DesktopPermission::accessibility};
    std::unique_ptr<QWidget> facts(makeToolFacts(manifest));
    EXPECT_EQ(facts->findChild<ui::Pill*>("workflow.inspector.facts.dryRun")->text(), "not executed in a dry run");
    EXPECT_EQ(facts->findChild<ui::Pill*>("workflow.inspector.facts.retry")->text(), "safe to retry");
    EXPECT_EQ(facts->findChild<ui::Pill*>("workflow.inspector.facts.sideEffect")->text(),
              "sends outside this computer");
    EXPECT_EQ(facts->findChild<ui::Pill*>("workflow.inspector.facts.permission")->text(), "accessibility");
    auto toggles = facts->findChildren<QToolButton*>("workflow.inspector.schema.toggle");
    ASSERT_EQ(toggles.size(), 2);
    EXPECT_EQ(toggles[0]->text(), "Input  0");
    auto* content = facts->findChildren<QWidget*>("workflow.inspector.schema.content")[0];
    EXPECT_TRUE(content->isHidden()) << "collapsed at first";
    bool empty = false;
    for (auto* label : content->findChildren<QLabel*>())
        empty |= label->text() == "No declared fields";
    EXPECT_TRUE(empty);
}

TEST_F(StepInspectorTest, AgentSwitchAndParallelSections) {
    ASSERT_FALSE(model->agents().empty());
    const std::string profile = model->agents().front().name;
    auto ask = inspect("ask");
    EXPECT_EQ(submit(field(*ask, "workflow.inspector.agent.model"), "  a/b  "), std::nullopt);
    EXPECT_EQ(std::get<InlineAgent>(std::get<AgentStep>(stored("ask").kind).agent).model, "a/b");
    auto* agent = ask->findChild<QComboBox*>("workflow.inspector.agent");
    EXPECT_EQ(agent->currentData().toString().toStdString(), InspectorRules::inlineTag());
    choose(*agent, QString::fromStdString(profile));
    EXPECT_EQ(std::get<AgentStep>(stored("ask").kind).agent, AgentReference(ProfileAgentReference{profile}));
    EXPECT_EQ(std::get<AgentStep>(stored("ask").kind).objective, "Write it up");
    EXPECT_EQ(ask->findChild<QWidget*>("workflow.inspector.agent.instructions"), nullptr);
    // Back to written instructions: they start empty, which the validator
    // refuses; the refusal shows under the picker and the profile stays.
    choose(*agent, QString::fromStdString(InspectorRules::inlineTag()));
    EXPECT_EQ(ask->pickerError(), "inline agent instructions are empty");
    EXPECT_EQ(ask->findChild<InlineError*>("workflow.inspector.pickerError")->text(), ask->pickerError());
    EXPECT_EQ(std::get<AgentStep>(stored("ask").kind).agent, AgentReference(ProfileAgentReference{profile}));
    EXPECT_EQ(agent->currentData().toString().toStdString(), profile);

    auto route = inspect("route");
    route->findChild<QToolButton*>("workflow.inspector.switch.add")->click();
    const auto cases = std::get<SwitchStep>(stored("route").kind).cases;
    ASSERT_EQ(cases.size(), 3u);
    EXPECT_EQ(cases.back().value, JSONValue("value3"));
    EXPECT_EQ(route->findChildren<QWidget*>("workflow.inspector.switch.case").size(), 3);

    auto fan = inspect("fan");
    auto removes = fan->findChildren<QToolButton*>("workflow.inspector.parallel.remove");
    ASSERT_EQ(removes.size(), 2);
    EXPECT_FALSE(removes[0]->isEnabled());
    EXPECT_EQ(removes[0]->toolTip(), "Delete or move its steps first");
    fan->findChild<QToolButton*>("workflow.inspector.parallel.add")->click();
    ASSERT_EQ(std::get<ParallelStep>(stored("fan").kind).branches.size(), 3u);
    EXPECT_EQ(std::get<ParallelStep>(stored("fan").kind).branches[2].name, "branch3");
    auto names = fan->findChildren<CommitField*>();
    names.removeIf([](CommitField* f) { return f->editor()->objectName() != "workflow.inspector.parallel.name"; });
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(submit(*names[1], " branch1 "), "Another branch already has this name.");
    EXPECT_EQ(submit(*names[1], "\t"), "A branch needs a name.");
    EXPECT_EQ(submit(*names[1], " fast "), std::nullopt);
    EXPECT_EQ(std::get<ParallelStep>(stored("fan").kind).branches[1].name, "fast");
    removes = fan->findChildren<QToolButton*>("workflow.inspector.parallel.remove");
    ASSERT_EQ(removes.size(), 3);
    EXPECT_EQ(removes[1]->accessibleName(), "Remove branch fast") << "the row is kept, its name follows";
    EXPECT_EQ(removes[2]->accessibleName(), "Remove branch branch3");
}

TEST_F(StepInspectorTest, EachKindGetsItsSectionAndAnotherKindReplacesIt) {
    const std::map<std::string, const char*> sections{
        {"fetch", "workflow.inspector.toolSection"}, {"check", "workflow.inspector.condition"},
        {"each1", "workflow.inspector.foreach"},      {"wait", "workflow.inspector.delay"},
        {"gate", "workflow.inspector.approvalSection"}, {"loop1", "workflow.inspector.loop"},
        {"ask", "workflow.inspector.agentSection"},   {"route", "workflow.inspector.switch"},
        {"fan", "workflow.inspector.parallel"},       {"say", "workflow.inspector.notify"}};
    for (const auto& [id, name] : sections)
        EXPECT_NE(inspect(id)->findChild<QWidget*>(name), nullptr) << id;

    auto say = inspect("say");
    auto& title = field(*say, "workflow.inspector.notify.title");
    EXPECT_EQ(submit(title, "  "), std::nullopt);
    EXPECT_EQ(std::get<NotifyStep>(stored("say").kind).title, "  ");
    // Unsubmitted text of the old kind's form is dropped with it.
    qobject_cast<QPlainTextEdit*>(field(*say, "workflow.inspector.notify.message").editor())->setPlainText("late");
    EXPECT_EQ(model->setField("say", StepField::Kind{FailStep{"Stop"}}), std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(say->findChild<QWidget*>("workflow.inspector.notify"), nullptr);
    EXPECT_NE(say->findChild<QWidget*>("workflow.inspector.fail"), nullptr);
    EXPECT_EQ(std::get<FailStep>(stored("say").kind).message, "Stop");
}

// A kind's form replaced in the turn it was added still has its layout's
// show queued: retired, it must not come up as a window of its own.
TEST_F(StepInspectorTest, AFormReplacedInTheTurnItCameNeverShowsAsAWindow) {
    auto say = inspect("say");
    say->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(say.get()));
    EXPECT_EQ(model->setField("say", StepField::Kind{FailStep{"Stop"}}), std::nullopt);
    EXPECT_EQ(model->setField("say", StepField::Kind{NotifyStep{"Done", std::nullopt}}),
              std::nullopt);
    QCoreApplication::processEvents();
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window != say.get() && window->isVisible())
            << window->objectName().toStdString() << " came up as a window";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_NE(say->findChild<QWidget*>("workflow.inspector.notify"), nullptr);
}

// The stops Tab reaches inside `root`, in the order it reaches them.
std::vector<QWidget*> tabStops(QWidget& root) {
    std::vector<QWidget*> stops;
    for (QWidget* at = root.nextInFocusChain(); at && at != &root; at = at->nextInFocusChain())
        if (root.isAncestorOf(at) && at->isVisibleTo(&root) && at->isEnabled() &&
            (at->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
            stops.push_back(at);
    return stops;
}

QString spokenName(QWidget& widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// Tab goes through a step's form as it is drawn, down the column and along
// each row, also through parts made after the form (a variable added, the
// step turned into another kind), and every stop has a name.
TEST_F(StepInspectorTest, TabFollowsTheFormAsDrawnAndEveryStopIsNamed) {
    const std::vector<std::pair<std::string, std::function<void()>>> cases{
        {"a", [] {}},
        {"a",
         [this] {
             auto updated = *model->document()->step("a");
             std::get<SetStep>(updated.kind).values["later"] = JSONValue(2);
             EXPECT_EQ(model->setField("a", StepField::Kind{updated.kind}), std::nullopt);
         }},
        {"say", [this] { EXPECT_EQ(model->setField("say", StepField::Kind{SetStep{{{"x", JSONValue(1)}}}}), std::nullopt); }},
        {"fetch", [] {}},
        {"ask", [] {}},
        {"route", [] {}},
    };
    for (const auto& [id, change] : cases) {
        auto inspector = inspect(id);
        inspector->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(inspector.get()));
        change();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        inspector->layout()->activate();
        auto* content = inspector->findChild<QWidget*>("workflow.inspector.content");
        content->layout()->activate();
        const auto stops = tabStops(*inspector);
        ASSERT_GT(stops.size(), 3u) << id;
        for (std::size_t i = 0; i < stops.size(); ++i) {
            QWidget& stop = *stops[i];
            EXPECT_FALSE(spokenName(stop).trimmed().isEmpty())
                << id << ": an unnamed stop " << stop.metaObject()->className() << " "
                << stop.objectName().toStdString();
            if (i == 0)
                continue;
            const QRect before(stops[i - 1]->mapTo(content, QPoint()), stops[i - 1]->size());
            const QRect now(stop.mapTo(content, QPoint()), stop.size());
            const bool below = now.top() >= before.bottom() - 2;
            const bool besideInTheRow = now.top() <= before.bottom() && now.bottom() >= before.top() &&
                                        now.left() >= before.right() - 2;
            EXPECT_TRUE(below || besideInTheRow)
                << id << ": Tab goes from " << stops[i - 1]->objectName().toStdString() << " ("
                << spokenName(*stops[i - 1]).toStdString() << ") to " << stop.objectName().toStdString()
                << " (" << spokenName(stop).toStdString() << "), drawn above it";
        }
    }
}

// The pane's own scroll area (around the workflow's settings) is no stop:
// Tab goes from the header straight into the form it shows, each stop named.
TEST_F(StepInspectorTest, ThePaneTabsFromItsHeaderIntoTheFormAndEveryStopIsNamed) {
    const struct {
        std::set<std::string> selection;
        const char* firstStop;
        const char* form;
    } cases[] = {{{"a"}, "workflow.inspector.showSettings", "workflow.inspector.step"},
                 {{}, nullptr, "workflow.settings"}};
    for (const auto& each : cases) {
        const std::string shown = each.form;
        InspectorPane pane(*model);
        pane.resize(304, 800);
        model->setSelection(each.selection);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        QCoreApplication::processEvents();
        const auto stops = tabStops(pane);
        ASSERT_GT(stops.size(), 2u) << shown;
        std::size_t into = 0;
        if (each.firstStop) {
            EXPECT_EQ(stops[into++]->objectName().toStdString(), each.firstStop);
        }
        auto* form = pane.findChild<QWidget*>(each.form);
        ASSERT_NE(form, nullptr) << shown;
        EXPECT_TRUE(form->isAncestorOf(stops[into]))
            << shown << ": Tab goes from the header to " << stops[into]->metaObject()->className() << " "
            << stops[into]->objectName().toStdString();
        for (QWidget* stop : stops)
            EXPECT_FALSE(spokenName(*stop).trimmed().isEmpty()) << shown << ": an unnamed stop "
                << stop->metaObject()->className() << " " << stop->objectName().toStdString();
    }
}

TEST_F(StepInspectorTest, UnsubmittedTextSurvivesOtherEditsAndIsCommittedOnceWhenTheStepChanges) {
    auto wait = inspect("wait");
    wait->show();
    wait->activateWindow();
    const bool active = QTest::qWaitForWindowActive(wait.get());
    auto& when = field(*wait, "workflow.inspector.when");
    auto* line = qobject_cast<QLineEdit*>(when.editor());
    line->setFocus();
    QTest::keyClicks(line, "${{ true }}");
    ASSERT_EQ(line->text(), "${{ true }}");

    // Another field of the same step changes, then the change is undone.
    EXPECT_EQ(model->setField("wait", StepField::Name{"Pause"}), std::nullopt);
    EXPECT_EQ(field(*wait, "workflow.inspector.name").text(), "Pause");
    model->undo();
    EXPECT_EQ(field(*wait, "workflow.inspector.name").text(), "");
    EXPECT_EQ(line->text(), "${{ true }}");
    EXPECT_EQ(stored("wait").when, std::nullopt) << "nothing submitted yet";
    if (active) {
        EXPECT_TRUE(line->hasFocus()) << "focus stays in the field";
    }

    // Selecting another step replaces the inspector: the text goes to its step, once.
    const auto undo = model->undoStack().size();
    wait.reset();
    auto gate = inspect("gate");
    EXPECT_EQ(stored("wait").when, "${{ true }}");
    EXPECT_EQ(stored("gate").when, std::nullopt);
    EXPECT_EQ(model->undoStack().size(), undo + 1);
}

TEST_F(StepInspectorTest, RunSectionFollowsTheStoredRun) {
    auto wait = inspect("wait");
    EXPECT_EQ(wait->findChild<QWidget*>("workflow.inspector.runSection"), nullptr);
    auto& store = services->store();
    const Date t0 = Date::fromTimePoint(std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));
    RunRecord record;
    record.id = "followed";
    record.kind = "workflow";
    record.title = "Kinds (dry run)";
    record.workflowID = "kinds";
    record.status = RunStatus::failed;
    record.queuedAt = t0;
    record.endedAt = t0.addingSeconds(9);
    store.saveRun(record);
    RunEvent finished;
    finished.id = "e1";
    finished.runID = "followed";
    finished.kind = RunEvent::Kind::stepFinished;
    finished.stepID = "wait";
    finished.timestamp = t0.addingSeconds(3);
    finished.data = JSONValue(JSONValue::Object{{"status", "failed"}, {"attempts", 2}, {"error", "boom"},
                                                {"note", "tried twice"}, {"durationMs", 1500}});
    store.append(finished);
    await([&](auto done) { model->attach("followed", done); });

    auto* run = wait->findChild<QWidget*>("workflow.inspector.runSection");
    ASSERT_NE(run, nullptr);
    EXPECT_NE(run->findChild<QWidget*>("workflow.inspector.run.dry"), nullptr);
    EXPECT_EQ(run->findChild<QLabel*>("workflow.inspector.run.note")->text(), "tried twice");
    EXPECT_NE(run->findChild<ui::Banner*>("workflow.inspector.run.error"), nullptr);
    EXPECT_NE(run->findChild<QWidget*>("workflow.inspector.run.noOutput"), nullptr);
    EXPECT_EQ(run->findChild<QWidget*>("workflow.inspector.run.timesRun"), nullptr);
    EXPECT_NE(inspect("gate")->findChild<QWidget*>("workflow.inspector.run.none"), nullptr)
        << "a step the run did not reach";
    model->detachRun();
    EXPECT_EQ(wait->findChild<QWidget*>("workflow.inspector.runSection"), nullptr);
}

TEST(RunSectionTest, OutputBoxIsReadOnlyMonospaceAndBounded) {
    StepRunInfo info;
    info.status = StepStatus::succeeded;
    info.output = StepOutput(JSONValue(std::string(30'000, 'x')));
    info.instances = 4;
    std::unique_ptr<QWidget> run(makeRunSection(InspectorRules::runLines(info, false, false)));
    auto* box = run->findChild<QPlainTextEdit*>("workflow.inspector.run.output");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_LE(box->maximumHeight(), 180);
    EXPECT_EQ(box->toPlainText().size(), 20'000);
    EXPECT_FALSE(box->toPlainText().endsWith(QStringLiteral("…")));
    EXPECT_NE(run->findChild<QWidget*>("workflow.inspector.run.timesRun"), nullptr);
}

} // namespace
} // namespace tarq::features::workflow::test
