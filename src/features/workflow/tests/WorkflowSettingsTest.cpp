#include "features/workflow/inspector/TriggerPreview.h"
#include "features/workflow/inspector/WorkflowSettingsPane.h"
#include "features/workflow/studio/LibraryPane.h"

#include "features/workflow/tests/StudioFixture.h"

#include "ui/tests/Shots.h"


#include "workflow/document/BuiltInWorkflows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QToolButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>

namespace tarq::features::workflow::test {
namespace {

using namespace SettingsCommit;

TEST(SettingsCommitTest, MetadataAndBudgetTables) {
    struct Case {
        const char* label;
        std::function<SettingsCommit::Refusal(WorkflowDocument&)> commit;
        std::optional<std::string> refusal;
        std::function<bool(const WorkflowDocument&)> holds;
    };
    const auto budgetIs = [](BudgetField field, std::optional<double> value) {
        return [=](const WorkflowDocument& document) {
            return budgetValue(document, field) == value;
        };
    };
    const std::vector<Case> cases{
        {"blank name", [](auto& d) { return name(d, "  \t "); }, "A workflow needs a name.",
         [](const auto& d) { return d.metadata.name == "Original"; }},
        {"trimmed name", [](auto& d) { return name(d, "  Daily report  "); }, std::nullopt,
         [](const auto& d) { return d.metadata.name == "Daily report"; }},
        {"description as typed", [](auto& d) { return description(d, "  two\nlines "); },
         std::nullopt, [](const auto& d) { return d.metadata.description == "  two\nlines "; }},
        {"tags", [](auto& d) { return tags(d, ", a ,, b , a"); }, std::nullopt,
         [](const auto& d) {
             return d.metadata.tags == std::vector<std::string>{"a", "b", "a"};
         }},
        {"no tags", [](auto& d) { return tags(d, ""); }, std::nullopt,
         [](const auto& d) { return d.metadata.tags.empty(); }},
        {"budget zero", [](auto& d) { return budget(d, BudgetField::maxDurationSeconds, 0.0); },
         "Use a positive number, or leave empty for no limit.",
         budgetIs(BudgetField::maxDurationSeconds, 600)},
        {"budget negative", [](auto& d) { return budget(d, BudgetField::maxToolCalls, -5.0); },
         "Use a positive number, or leave empty for no limit.",
         budgetIs(BudgetField::maxToolCalls, 40)},
        {"budget fraction", [](auto& d) { return budget(d, BudgetField::maxDurationSeconds, 1.5); },
         std::nullopt, budgetIs(BudgetField::maxDurationSeconds, 1.5)},
        {"whole budget fraction", [](auto& d) { return budget(d, BudgetField::maxTokens, 1.5); },
         "Enter a whole number.", budgetIs(BudgetField::maxTokens, std::nullopt)},
        {"whole budget past 64 bits",
         [](auto& d) { return budget(d, BudgetField::maxTokens, 9223372036854775808.0); },
         "Enter a whole number.", budgetIs(BudgetField::maxTokens, std::nullopt)},
        {"emptied budget", [](auto& d) { return budget(d, BudgetField::maxToolCalls, std::nullopt); },
         std::nullopt, budgetIs(BudgetField::maxToolCalls, std::nullopt)},
        {"permission lines",
         [](auto& d) { return permissionLines(d, PermissionList::processes, {"git", "git"}); },
         std::nullopt,
         [](const auto& d) {
             return d.spec.permissions.processes == std::vector<std::string>{"git", "git"};
         }},
        {"notifications off",
         [](auto& d) { return permissionToggle(d, PermissionSwitch::notifications, false); },
         std::nullopt,
         [](const auto& d) {
             return !d.spec.permissions.notifications && !d.spec.permissions.clipboard.read;
         }},
    };
    for (const auto& [label, commit, refusal, holds] : cases) {
        WorkflowDocument document;
        document.metadata.name = "Original";
        document.spec.budget.maxDurationSeconds = 600;
        document.spec.budget.maxToolCalls = 40;
        document.spec.permissions.notifications = true;
        const WorkflowDocument before = document;
        EXPECT_EQ(commit(document), refusal) << label;
        if (refusal) {
            EXPECT_EQ(document, before) << label << ": a refusal changes nothing";
        }
        EXPECT_TRUE(holds(document)) << label;
    }
}

// The labels speak of what runs on this platform, in words, not as a
// placeholder of the stored form.
TEST(SettingsCommitTest, PermissionLabelsNameNoMacOnlyRuntimeOrPlaceholder) {
    for (const auto& info : permissionLists) {
        const std::string label = info.label;
        EXPECT_EQ(label.find("applescript"), std::string::npos) << label;
        EXPECT_EQ(label.find("bundle"), std::string::npos) << label;
    }
}

TEST(TriggerPreviewTest, NextFireDatesWithAFixedNowAndZone) {
    using namespace tarq::workflow;
    // Friday 2027-01-29 10:00 UTC.
    const Date now = *Date::fromISO8601("2027-01-29T10:00:00Z");
    const auto utc = TimeZone::utc();
    const auto iso = [](const std::vector<Date>& dates) {
        std::vector<std::string> texts;
        for (const auto& date : dates)
            texts.push_back(date.iso8601());
        return texts;
    };
    struct Case {
        const char* label;
        WorkflowTrigger trigger;
        int count;
        std::vector<std::string> dates;
    };
    for (const auto& [label, trigger, count, dates] : std::vector<Case>{
             {"weekdays at nine in Berlin", ScheduleTrigger{"0 9 * * 1-5", "Europe/Berlin"}, 3,
              {"2027-02-01T08:00:00Z", "2027-02-02T08:00:00Z", "2027-02-03T08:00:00Z"}},
             {"no zone follows the given one", ScheduleTrigger{"30 10 * * *", std::nullopt}, 2,
              {"2027-01-29T10:30:00Z", "2027-01-30T10:30:00Z"}},
             {"unknown zone", ScheduleTrigger{"0 9 * * *", "Mars/Base"}, 3, {}},
             {"bad cron", ScheduleTrigger{"61 * * * *", std::nullopt}, 3, {}},
             {"interval", IntervalTrigger{3600}, 3,
              {"2027-01-29T11:00:00Z", "2027-01-29T12:00:00Z", "2027-01-29T13:00:00Z"}},
             {"interval below a second", IntervalTrigger{0.5}, 3, {}},
             {"once ahead", OnceTrigger{"2027-01-31T09:00:00+01:00"}, 3, {"2027-01-31T08:00:00Z"}},
             {"once past", OnceTrigger{"2027-01-01T09:00:00Z"}, 3, {}},
             {"once without a zone", OnceTrigger{"2027-01-31"}, 3, {}},
             {"no count", IntervalTrigger{60}, 0, {}},
             {"manual", ManualTrigger{}, 3, {}},
         }) {
        EXPECT_EQ(iso(TriggerPreview::nextFireDates(trigger, now, count, utc)), dates) << label;
    }
}

TEST(SettingsCommitTest, TriggerTables) {
    using namespace tarq::workflow;
    struct Case {
        const char* label;
        std::function<SettingsCommit::Refusal(WorkflowDocument&)> commit;
        std::optional<std::string> refusal;
        std::function<bool(const WorkflowDocument&)> holds;
    };
    const auto trigger = [](std::size_t index) {
        return [index](const WorkflowDocument& d) -> const WorkflowTrigger& {
            return d.spec.triggers.at(index);
        };
    };
    const std::vector<Case> cases{
        {"interval below a second", [](auto& d) { return triggerInterval(d, 1, 0.5); },
         "Use 1 second or more.", [&](const auto& d) {
             return std::get<IntervalTrigger>(trigger(1)(d)).seconds == 60;
         }},
        {"interval of a second", [](auto& d) { return triggerInterval(d, 1, 1.0); }, std::nullopt,
         [&](const auto& d) { return std::get<IntervalTrigger>(trigger(1)(d)).seconds == 1; }},
        {"unknown zone", [](auto& d) { return triggerZone(d, 0, " Mars/Base "); },
         "\u201CMars/Base\u201D is not a known time zone. Use a name such as America/Toronto.",
         [&](const auto& d) { return !std::get<ScheduleTrigger>(trigger(0)(d)).timezone; }},
        {"known zone", [](auto& d) { return triggerZone(d, 0, "Asia/Tokyo"); }, std::nullopt,
         [&](const auto& d) {
             return std::get<ScheduleTrigger>(trigger(0)(d)).timezone == "Asia/Tokyo";
         }},
        {"date without a time", [](auto& d) { return triggerAt(d, 2, "2027-01-31"); },
         "Use a date such as 2027-01-31T09:00:00Z.",
         [&](const auto& d) { return std::get<OnceTrigger>(trigger(2)(d)).at == "2027-01-01T00:00:00Z"; }},
        {"date with an offset, as typed",
         [](auto& d) { return triggerAt(d, 2, "2027-01-31T09:00:00+01:00"); }, std::nullopt,
         [&](const auto& d) {
             return std::get<OnceTrigger>(trigger(2)(d)).at == "2027-01-31T09:00:00+01:00";
         }},
        {"negative debounce", [](auto& d) { return triggerDebounce(d, 3, -1.0); },
         "Use 0 or more.",
         [&](const auto& d) { return !std::get<FileChangeTrigger>(trigger(3)(d)).debounceSeconds; }},
        {"no debounce wait", [](auto& d) { return triggerDebounce(d, 3, 0.0); }, std::nullopt,
         [&](const auto& d) {
             return std::get<FileChangeTrigger>(trigger(3)(d)).debounceSeconds == 0.0;
         }},
        {"blank glob", [](auto& d) { return triggerGlob(d, 3, "  "); }, std::nullopt,
         [&](const auto& d) { return !std::get<FileChangeTrigger>(trigger(3)(d)).glob; }},
        {"removing trigger 0", [](auto& d) { return removeTrigger(d, 0); }, std::nullopt,
         [](const auto& d) {
             return d.spec.triggers.size() == 3 && d.spec.layout.size() == 1 &&
                    d.spec.layout.contains("s1");
         }},
    };
    for (const auto& [label, commit, refusal, holds] : cases) {
        WorkflowDocument document;
        document.spec.triggers = {ScheduleTrigger{"0 9 * * *", std::nullopt}, IntervalTrigger{60},
                                  OnceTrigger{"2027-01-01T00:00:00Z"},
                                  FileChangeTrigger{"~/In", "*.pdf", std::nullopt}};
        document.spec.layout = {{"trigger:0", {0, 0}}, {"trigger:1", {0, 100}}, {"s1", {300, 0}}};
        EXPECT_EQ(commit(document), refusal) << label;
        EXPECT_TRUE(holds(document)) << label;
    }
    WorkflowDocument document;
    document.spec.triggers = {ScheduleTrigger{"0 9 * * *", std::nullopt}};
    const auto cron = triggerCron(document, 0, "61 * * * *");
    ASSERT_TRUE(cron);
    EXPECT_TRUE(cron->starts_with("cron ")) << *cron;
    EXPECT_EQ(std::get<ScheduleTrigger>(document.spec.triggers[0]).cron, "0 9 * * *");
}

TEST(SettingsCommitTest, ParameterTables) {
    using namespace tarq::workflow;
    using Type = WorkflowParameterType;
    const auto named = [](std::vector<std::string> names) {
        WorkflowDocument document;
        for (auto& name : names)
            document.spec.parameters.push_back({std::move(name), Type::string, {}, {}, false});
        return document;
    };
    // Adding picks the first free "param" + n from the count + 1.
    for (const auto& [names, added] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "param1"}, {{"param2"}, "param3"}, {{"a", "b"}, "param3"}, {{"param2", "param3"}, "param4"}}) {
        auto document = named(names);
        EXPECT_EQ(addParameter(document), std::nullopt);
        EXPECT_EQ(document.spec.parameters.back(),
                  (WorkflowParameter{added, Type::string, std::nullopt, "", false}));
    }

    const char* letters = "Use letters, digits and _ only, not starting with a digit.";
    for (const auto& [typed, refusal, stored] :
         std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>{
             {"2nd", letters, "first"},
             {"my-name", letters, "first"},
             {"my name", letters, "first"},
             {"  \t", letters, "first"},
             {"second", "Another parameter already has this name.", "first"},
             {"Second", std::nullopt, "Second"},
             {" _to_2 \t", std::nullopt, "_to_2"},
             {"first", std::nullopt, "first"}}) {
        auto document = named({"first", "second"});
        EXPECT_EQ(parameterName(document, 0, typed), refusal) << typed;
        EXPECT_EQ(document.spec.parameters[0].name, stored) << typed;
    }

    // Defaults are read by the parameter's type.
    for (const auto& [type, typed, stored] :
         std::vector<std::tuple<Type, std::string, std::optional<JSONValue>>>{
             {Type::integer, "42", JSONValue(42)},
             {Type::string, "42", JSONValue("42")},
             {Type::path, " \n ~/Reports/out.txt \t\n", JSONValue("~/Reports/out.txt")},
             {Type::boolean, "true", JSONValue(true)},
             {Type::array, "[1, \"a\"]", JSONValue(JSONValue::Array{JSONValue(1), JSONValue("a")})},
             {Type::number, "soon", JSONValue("soon")},
             {Type::integer, " \n ", std::nullopt}}) {
        auto document = named({"p"});
        document.spec.parameters[0].type = type;
        document.spec.parameters[0].defaultValue = JSONValue("before");
        EXPECT_EQ(parameterDefault(document, 0, typed), std::nullopt) << typed;
        EXPECT_EQ(document.spec.parameters[0].defaultValue, stored) << typed;
    }

    // The shown text reads back to the same value, lists and objects on one line.
    for (const auto& [type, value, shown] : std::vector<std::tuple<Type, JSONValue, std::string>>{
             {Type::array, JSONValue(JSONValue::Array{JSONValue("energy"), JSONValue("water")}),
              R"(["energy","water"])"},
             {Type::object, JSONValue::object({{"a", JSONValue(1)}}), R"({"a":1})"},
             {Type::number, JSONValue(2.5), "2.5"},
             {Type::path, JSONValue("~/In"), "~/In"}}) {
        auto document = named({"p"});
        document.spec.parameters[0] = {"p", type, value, "", false};
        const auto text = parameterDefaultText(document.spec.parameters[0]);
        EXPECT_EQ(text, shown);
        EXPECT_EQ(parameterDefault(document, 0, text), std::nullopt);
        EXPECT_EQ(document.spec.parameters[0].defaultValue, value) << shown;
    }

    // A type change keeps the default as it was; an index past the list changes nothing.
    auto document = named({"p"});
    document.spec.parameters[0].defaultValue = JSONValue("7");
    EXPECT_EQ(parameterType(document, 0, Type::integer), std::nullopt);
    EXPECT_EQ(document.spec.parameters[0].defaultValue, JSONValue("7"));
    const auto before = document;
    for (const auto& commit : std::vector<std::function<SettingsCommit::Refusal(WorkflowDocument&)>>{
             [](auto& d) { return parameterName(d, 1, "other"); },
             [](auto& d) { return parameterDefault(d, 1, "1"); },
             [](auto& d) { return parameterRequired(d, 1, true); },
             [](auto& d) { return removeParameter(d, 1); }}) {
        EXPECT_EQ(commit(document), std::nullopt);
        EXPECT_EQ(document, before);
    }
}

class WorkflowSettingsTest : public StudioTest {
protected:
    void SetUp() override {
        const auto example = tarq::workflow::BuiltInWorkflows::workflow("daily-report");
        ASSERT_TRUE(example);
        store(storable(example->yaml));
        reload(example->document().metadata.id);
        ASSERT_TRUE(model->document());
    }
    CommitField* fieldNamed(QWidget& pane, const QString& identifier) {
        for (auto* field : pane.findChildren<CommitField*>())
            if (field->editor()->objectName() == identifier)
                return field;
        return nullptr;
    }
    // The pane as the inspector shows it: in a scroll area, its previews at a fixed time.
    QWidget* scrolledPane(QSize size, const std::function<void(WorkflowSettingsPane&)>& prepare = {}) {
        auto* scroll = new QScrollArea;
        scroll->setMinimumSize(size);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* pane = new WorkflowSettingsPane(*model);
        pane->setContentsMargins(12, 12, 12, 12);
        pane->triggers().setClock([] { return *Date::fromISO8601("2027-01-29T10:00:00Z"); });
        if (prepare)
            prepare(*pane);
        scroll->setWidget(pane);
        return scroll;
    }
    NumberField* budgetField(QWidget& pane, int index) {
        return pane.findChild<QWidget*>("workflow.settings.budget")->findChildren<NumberField*>()[index];
    }
};

// Workflows are told apart by their ids: a name another one has is kept,
// and both the pane and the library say which other workflow has it.
TEST_F(WorkflowSettingsTest, ANameAnotherWorkflowHasIsKeptWithAWarning) {
    auto other = twoSteps("monthly");
    other.metadata.name = "Morning Digest";
    store(other);
    reload(model->workflowID());
    WorkflowSettingsPane pane(*model);
    auto* warning = pane.findChild<QLabel*>("workflow.settings.nameShared");
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->isHidden());

    auto* name = fieldNamed(pane, "workflow.settings.name");
    qobject_cast<QLineEdit*>(name->editor())->setText("  morning digest ");
    name->apply();
    EXPECT_FALSE(name->error()) << "not refused";
    EXPECT_EQ(model->document()->metadata.name, "morning digest");
    EXPECT_FALSE(warning->isHidden());
    EXPECT_TRUE(warning->text().contains("“monthly”")) << warning->text().toStdString();
    // Both rows tell their ids once the new name is stored.
    ASSERT_TRUE(awaitResult([&](auto done) { model->save(false, done); }));
    const LibraryListModel library(*model);
    ASSERT_EQ(library.rowCount(), 2);
    for (int row = 0; row < library.rowCount(); ++row)
        EXPECT_TRUE(library.state(row).subtitle.endsWith(
            " · " + QString::fromStdString(library.state(row).row.id)))
            << library.state(row).row.id;

    const struct {
        const char* label;
        const char* mine;
        const char* theirs;
        bool shared;
    } cases[] = {
        {"same", "Digest", "Digest", true},
        {"case and spaces", " digest\t", "DIGEST", true},
        {"canonically equal", "Cafe\u0301", "Caf\u00e9", true},
        {"different", "Digest", "Digests", false},
        {"empty", "", "", false},
    };
    for (const auto& row : cases) {
        WorkflowDocument mine = twoSteps("mine");
        mine.metadata.name = row.mine;
        persistence::WorkflowRow theirs;
        theirs.id = "theirs";
        theirs.name = row.theirs;
        persistence::WorkflowRow self;
        self.id = "mine";
        self.name = row.mine;
        EXPECT_EQ(sharedNameWarning(mine, {self, theirs}).has_value(), row.shared) << row.label;
        EXPECT_FALSE(sharedNameWarning(mine, {self})) << row.label << ": its own row never counts";
    }
}

TEST_F(WorkflowSettingsTest, CommitsGoThroughTheModel) {
    WorkflowSettingsPane pane(*model);
    auto* name = fieldNamed(pane, "workflow.settings.name");
    ASSERT_TRUE(name);
    const auto undo = model->undoStack().size();
    qobject_cast<QLineEdit*>(name->editor())->setText("   ");
    name->apply();
    EXPECT_EQ(name->error(), QString("A workflow needs a name."));
    EXPECT_EQ(model->undoStack().size(), undo);
    EXPECT_EQ(name->text(), "   ");

    qobject_cast<QLineEdit*>(name->editor())->setText("  Morning digest  ");
    name->apply();
    EXPECT_FALSE(name->error());
    EXPECT_EQ(model->document()->metadata.name, "Morning digest");
    EXPECT_EQ(name->text(), "Morning digest") << "the stored value comes back";
    EXPECT_EQ(model->undoStack().size(), undo + 1);

    auto* tags = fieldNamed(pane, "workflow.settings.tags");
    qobject_cast<QLineEdit*>(tags->editor())->setText(", a ,, b , a");
    tags->apply();
    EXPECT_EQ(tags->text(), "a, b, a");

    // Budget through the number field and the model.
    auto* longest = budgetField(pane, 0);
    auto* longestLine = qobject_cast<QLineEdit*>(longest->field().editor());
    EXPECT_EQ(longestLine->text(), "600");
    for (const auto& [typed, stored, refusal] :
         std::vector<std::tuple<QString, std::optional<double>, std::optional<QString>>>{
             {"2,5", 2.5, std::nullopt},
             {"1,000", 2.5, QString("Enter a number.")},
             {"0", 2.5, QString("Use a positive number, or leave empty for no limit.")},
             {"", std::nullopt, std::nullopt}}) {
        longestLine->setText(typed);
        longest->field().apply();
        EXPECT_EQ(longest->field().error(), refusal) << typed.toStdString();
        EXPECT_EQ(model->document()->spec.budget.maxDurationSeconds, stored) << typed.toStdString();
    }

    // Permissions: an unchanged list adds no undo entry.
    auto* programs = pane.findChildren<LinesField*>()[3];
    auto* box = qobject_cast<QPlainTextEdit*>(programs->field().editor());
    box->setPlainText("  git \n\n python3");
    programs->field().apply();
    EXPECT_EQ(model->document()->spec.permissions.processes,
              (std::vector<std::string>{"git", "python3"}));
    const auto entries = model->undoStack().size();
    box->setPlainText("git\npython3\n");
    programs->field().apply();
    EXPECT_EQ(model->undoStack().size(), entries);

    // Undo reaches the controls in place.
    model->undo();
    EXPECT_TRUE(model->document()->spec.permissions.processes.empty());
    EXPECT_TRUE(box->toPlainText().isEmpty());
}

TEST_F(WorkflowSettingsTest, ParametersCommitThroughTheModel) {
    using tarq::workflow::WorkflowParameterType;
    WorkflowSettingsPane pane(*model);
    const auto& parameters = [&]() -> const auto& { return model->document()->spec.parameters; };
    const auto cards = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return pane.findChildren<QWidget*>("workflow.settings.parameter");
    };
    const auto fields = [&](int card) { return cards().at(card)->findChildren<CommitField*>(); };
    const auto type = [&](int card) { return cards().at(card)->findChild<QComboBox*>(); };
    const auto enter = [](CommitField* field, const QString& text) {
        qobject_cast<QLineEdit*>(field->editor())->setText(text);
        field->apply();
    };
    const auto removeButton = [&](int card) {
        return cards().at(card)->findChildren<QToolButton*>().back();
    };
    auto* empty = pane.findChild<QLabel*>();
    for (auto* label : pane.findChildren<QLabel*>())
        if (label->text().startsWith("No parameter."))
            empty = label;

    ASSERT_EQ(cards().size(), 1);
    EXPECT_EQ(fields(0)[0]->text(), "folder");
    EXPECT_EQ(fields(0)[1]->text(), "~/Reports");
    EXPECT_EQ(type(0)->currentText(), "path");
    EXPECT_EQ(type(0)->width(), 92);
    EXPECT_EQ(removeButton(0)->accessibleName(), "Remove parameter folder");

    const auto undo = model->undoStack().size();
    QTest::mouseClick(pane.findChild<QToolButton*>("workflow.settings.addParameter"), Qt::LeftButton);
    ASSERT_EQ(parameters().size(), 2u);
    EXPECT_EQ(parameters()[1].name, "param2");
    ASSERT_EQ(cards().size(), 2);
    EXPECT_EQ(model->undoStack().size(), undo + 1);

    // A taken name is refused under the field, which keeps it.
    enter(fields(1)[0], "folder");
    EXPECT_EQ(fields(1)[0]->error(), QString("Another parameter already has this name."));
    EXPECT_EQ(fields(1)[0]->text(), "folder");
    EXPECT_EQ(parameters()[1].name, "param2");
    EXPECT_EQ(model->undoStack().size(), undo + 1);
    enter(fields(1)[0], " count ");
    EXPECT_FALSE(fields(1)[0]->error());
    EXPECT_EQ(parameters()[1].name, "count");
    EXPECT_EQ(removeButton(1)->accessibleName(), "Remove parameter count");

    // Retyped, then a default read by its type; required, then the default emptied.
    type(1)->activated(2);
    EXPECT_EQ(parameters()[1].type, WorkflowParameterType::integer);
    enter(fields(1)[1], "42");
    EXPECT_EQ(parameters()[1].defaultValue, JSONValue(42));
    cards().at(1)->findChild<CommitToggle*>()->box()->click();
    EXPECT_TRUE(parameters()[1].required);
    enter(fields(1)[1], "  ");
    EXPECT_EQ(parameters()[1].defaultValue, std::nullopt) << "no default: asked for again";
    EXPECT_EQ(fields(1)[1]->text(), "");

    // A type its default does not fit is refused in the pane's error line.
    auto* paneError = pane.triggers().findChild<InlineError*>({}, Qt::FindDirectChildrenOnly);
    type(0)->activated(2);
    EXPECT_EQ(parameters()[0].type, WorkflowParameterType::path);
    EXPECT_EQ(type(0)->currentText(), "path");
    ASSERT_TRUE(paneError->text());
    EXPECT_TRUE(paneError->text()->contains("not of type integer")) << paneError->text()->toStdString();

    // Text typed in one card survives an edit of another.
    qobject_cast<QLineEdit*>(fields(1)[2]->editor())->setText("unsubmitted");
    enter(fields(0)[2], "Where reports go");
    EXPECT_EQ(parameters()[0].description, "Where reports go");
    EXPECT_EQ(fields(1)[2]->text(), "unsubmitted");

    // A parameter the steps still read cannot go: refused in the pane's error line.
    QTest::mouseClick(removeButton(0), Qt::LeftButton);
    ASSERT_TRUE(paneError->text());
    EXPECT_TRUE(paneError->text()->contains("folder")) << paneError->text()->toStdString();
    EXPECT_EQ(parameters().size(), 2u);

    // A removal moves the later parameters up; undo brings the card back.
    QTest::mouseClick(pane.findChild<QToolButton*>("workflow.settings.addParameter"), Qt::LeftButton);
    EXPECT_FALSE(paneError->text()) << "an accepted action clears the error";
    ASSERT_EQ(parameters().size(), 3u);
    EXPECT_EQ(parameters()[2].name, "param3");
    QTest::mouseClick(removeButton(1), Qt::LeftButton);
    EXPECT_FALSE(paneError->text());
    ASSERT_EQ(cards().size(), 2);
    EXPECT_EQ(fields(1)[0]->text(), "param3");
    EXPECT_EQ(fields(1)[1]->text(), "");
    EXPECT_EQ(removeButton(1)->accessibleName(), "Remove parameter param3");
    EXPECT_EQ(type(1)->currentText(), "string");
    EXPECT_FALSE(cards().at(1)->findChild<CommitToggle*>()->box()->isChecked());
    model->undo();
    ASSERT_EQ(cards().size(), 3);
    EXPECT_EQ(fields(1)[0]->text(), "count");
    EXPECT_EQ(type(1)->currentText(), "integer");

    // A workflow without parameters shows the note until one is added.
    opened(twoSteps("plain"));
    EXPECT_TRUE(cards().isEmpty());
    EXPECT_FALSE(empty->isHidden());
    QTest::mouseClick(pane.findChild<QToolButton*>("workflow.settings.addParameter"), Qt::LeftButton);
    EXPECT_EQ(parameters().at(0).name, "param1");
    EXPECT_TRUE(empty->isHidden());
}

TEST_F(WorkflowSettingsTest, AddedTriggersPreviewTheirRuns) {
    WorkflowSettingsPane pane(*model);
    auto* add = pane.findChild<QToolButton*>("workflow.settings.addTrigger");
    ASSERT_TRUE(add);
    const auto actions = add->menu()->actions();
    std::vector<QString> titles;
    for (auto* action : actions)
        titles.push_back(action->text());
    EXPECT_EQ(titles, (std::vector<QString>{"Manual", "Schedule", "Interval", "File change", "Login"}));
    actions[2]->trigger(); // Interval
    ASSERT_EQ(model->document()->spec.triggers.size(), 2u);
    EXPECT_EQ(model->document()->spec.triggers[1],
              tarq::workflow::WorkflowTrigger(tarq::workflow::IntervalTrigger{3600}));
    const auto previews = pane.findChildren<QLabel*>("workflow.settings.nextRuns");
    ASSERT_EQ(previews.size(), 2);
    for (auto* preview : previews)
        EXPECT_EQ(preview->accessibleName().count(QStringLiteral("  \u00B7  ")), 3)
            << preview->accessibleName().toStdString();

    // An undo removes the card; a stored document change keeps the others.
    model->undo();
    EXPECT_EQ(pane.findChildren<QLabel*>("workflow.settings.nextRuns").size(), 1);
    // Removing the schedule drops its card and shows the empty text.
    pane.update([](tarq::workflow::WorkflowDocument& d) { return SettingsCommit::removeTrigger(d, 0); });
    EXPECT_TRUE(model->document()->spec.triggers.empty());
    EXPECT_TRUE(pane.findChildren<QLabel*>("workflow.settings.nextRuns").isEmpty());
}

TEST_F(WorkflowSettingsTest, RendersEveryTriggerKind) {
    using namespace tarq::workflow;
    ASSERT_EQ(model->updateDocument([](WorkflowDocument& d) {
        d.spec.triggers = {ManualTrigger{},
                           ScheduleTrigger{"0 9 * * 1-5", "Europe/Berlin"},
                           OnceTrigger{"2027-02-01T09:00:00+01:00"},
                           IntervalTrigger{3600},
                           FileChangeTrigger{"~/Downloads", "*.pdf", 5.0},
                           AppLaunchTrigger{"org.gnome.Calculator"},
                           LoginTrigger{}};
    }),
              std::nullopt);
    ui::test::renderBoth("settings-triggers", {380, 1900}, [&] { return scrolledPane({380, 1900}); });
}

TEST_F(WorkflowSettingsTest, RendersParameters) {
    using namespace tarq::workflow;
    ASSERT_EQ(model->updateDocument([](WorkflowDocument& d) {
        d.spec.triggers = {ManualTrigger{}};
        d.spec.parameters.push_back({"recipient", WorkflowParameterType::string, std::nullopt,
                                     "Who receives the report", true});
        d.spec.parameters.push_back({"days", WorkflowParameterType::integer, JSONValue(7), "", false});
        d.spec.parameters.push_back({"topics", WorkflowParameterType::array,
                                     JSONValue(JSONValue::Array{JSONValue("energy"), JSONValue("water")}),
                                     "One topic per line", false});
    }),
              std::nullopt);
    ui::test::renderBoth("settings-parameters", {380, 1500}, [&] {
        return scrolledPane({380, 1500}, [](WorkflowSettingsPane& pane) {
            auto* card = pane.findChildren<QWidget*>("workflow.settings.parameter").at(2);
            auto* name = card->findChild<CommitField*>();
            qobject_cast<QLineEdit*>(name->editor())->setText("2 topics");
            name->apply();
            EXPECT_EQ(name->error(), QString("Use letters, digits and _ only, not starting with a digit."));
        });
    });
}

TEST_F(WorkflowSettingsTest, Renders) {
    ui::test::renderBoth("settings-pane", {380, 1500}, [&] {
        return scrolledPane({380, 1500}, [&](WorkflowSettingsPane& pane) {
            auto* name = fieldNamed(pane, "workflow.settings.name");
            qobject_cast<QLineEdit*>(name->editor())->setText(" ");
            name->apply();
        });
    });
}

} // namespace
} // namespace tarq::features::workflow::test
