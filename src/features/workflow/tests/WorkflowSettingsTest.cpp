#include "features/workflow/inspector/TriggerPreview.h"
#include "features/workflow/inspector/WorkflowSettingsPane.h"

#include "features/workflow/tests/StudioFixture.h"

#include "ui/tests/Shots.h"


#include "workflow/document/BuiltInWorkflows.h"

#include <QCheckBox>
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
    NumberField* budgetField(QWidget& pane, int index) {
        return pane.findChild<QWidget*>("workflow.settings.budget")->findChildren<NumberField*>()[index];
    }
};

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
    ui::test::renderBoth("settings-triggers", {380, 1900}, [&]() -> QWidget* {
        auto* scroll = new QScrollArea;
        scroll->setMinimumSize(380, 1900);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* pane = new WorkflowSettingsPane(*model);
        pane->setContentsMargins(12, 12, 12, 12);
        pane->triggers().setClock([] { return *Date::fromISO8601("2027-01-29T10:00:00Z"); });
        scroll->setWidget(pane);
        return scroll;
    });
}

TEST_F(WorkflowSettingsTest, Renders) {
    ui::test::renderBoth("settings-pane", {380, 1500}, [&]() -> QWidget* {
        auto* scroll = new QScrollArea;
        scroll->setMinimumSize(380, 1500);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* pane = new WorkflowSettingsPane(*model);
        pane->triggers().setClock([] { return *Date::fromISO8601("2027-01-29T10:00:00Z"); });
        pane->setContentsMargins(12, 12, 12, 12);
        auto* name = fieldNamed(*pane, "workflow.settings.name");
        qobject_cast<QLineEdit*>(name->editor())->setText(" ");
        name->apply();
        scroll->setWidget(pane);
        return scroll;
    });
}

} // namespace
} // namespace tarq::features::workflow::test
