// A form left open at an end that cannot ask comes back whole: every choice
// it shows, in the mode it showed, to the form of the same document, until
// the person's Save or Discard ends it.
#include "ui/drafts/DraftStore.h"
#include "app/QuitGuard.h"
#include "ui/drafts/UnsavedWork.h"
#include "app/tests/QuitFixture.h"
#include "app/tests/StartedApp.h"
#include "app/tests/StoredSamples.h"

#include "features/agents/AgentEvaluation.h"
#include "features/agents/AgentEvaluationCard.h"
#include "features/agents/AgentsModel.h"
#include "features/agents/AgentsView.h"
#include "features/scheduler/ScheduleEditor.h"
#include "features/recorder/WatchAndLearnView.h"
#include "features/recorder/WatchModel.h"
#include "features/scheduler/SchedulerView.h"

#include "ui/SegmentedControl.h"
#include "ui/drafts/TypedText.h"
#include "ui/tests/WindowActivation.h"

#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tarq::app {
namespace {

using ui::UnsavedWork;
using ui::DraftStore;
using ui::KeptWork;
using ui::KeptDraft;
using features::agents::AgentEvaluationCard;
using features::recorder::WatchAndLearnView;
using features::scheduler::ScheduleDraft;
using features::scheduler::ScheduleEditor;
using features::scheduler::SchedulerView;
using fixtures::shown;
using fixtures::Started;
using fixtures::typeAtEnd;

constexpr auto kWorkflow = "tidy";
constexpr auto kSchedule = "monday";

KeptWork kept(Started& app) {
    return DraftStore(app.services().store(), app.services().keychain()).read();
}

// The form kept whole in the store, if any.
std::optional<KeptDraft> keptForm(Started& app) {
    for (const auto& draft : kept(app).drafts)
        if (draft.key.ends_with("#form"))
            return draft;
    return std::nullopt;
}

bool saysKept(Started& app, const QString& name) {
    const auto& banner = app.model().banner();
    return banner && banner->text.contains("Kept from") && banner->text.contains(name);
}

void click(QWidget* widget) {
    ASSERT_TRUE(widget);
    ASSERT_TRUE(ui::test::activate(*widget->window()));
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// The next item of a combo box, chosen from the keyboard.
void chooseNext(QWidget* combo) {
    ASSERT_TRUE(combo);
    ASSERT_TRUE(ui::test::activate(*combo->window()));
    combo->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return combo->hasFocus(); }, 60000));
    QTest::keyClick(combo, Qt::Key_Down);
}

ScheduleEditor* openNewSchedule(Started& app) {
    app.model().refreshShared();
    app.model().setSection(ui::AppSection::scheduler);
    auto* add = qobject_cast<QAbstractButton*>(shown(app, "scheduler.new"));
    if (!add || !QTest::qWaitFor([&] { return add->isEnabled(); }, 30000))
        return nullptr;
    add->click();
    return qobject_cast<ScheduleEditor*>(shown(app, "scheduler.editor"));
}

ScheduleEditor* openStoredSchedule(Started& app) {
    app.model().setSection(ui::AppSection::scheduler);
    auto* view = qobject_cast<SchedulerView*>(shown(app, "scheduler"));
    if (!view)
        return nullptr;
    const auto stored = app.services().workflows().scheduleStore().schedule(kSchedule);
    // As a person can: once the screen has read its schedules and workflows.
    if (!stored || !QTest::qWaitFor([&] { return view->model().loaded(); }, 30000))
        return nullptr;
    view->edit(*stored);
    return qobject_cast<ScheduleEditor*>(shown(app, "scheduler.editor"));
}

// The evaluation card of a stored agent, shown in the Agents section.
AgentEvaluationCard* openAgentCard(Started& app) {
    AgentProfile mine = app.services().agents().all().front();
    mine.id = "MINE";
    mine.name = "mine";
    mine.builtIn = false;
    app.services().agents().save(mine);
    app.model().setSection(ui::AppSection::agents);
    auto& agents = features::agents::agentsModelFor(app.model(), app.services());
    agents.reload();
    if (!QTest::qWaitFor([&] { return agents.isLoaded() && agents.isListed("MINE"); }, 30000))
        return nullptr;
    bool selected = false;
    agents.select("MINE", [&] { selected = true; });
    if (!QTest::qWaitFor([&] { return selected; }, 30000))
        return nullptr;
    return qobject_cast<AgentEvaluationCard*>(shown(app, "agents.eval"));
}

QWidget* openLearn(Started& app) {
    app.model().setSection(ui::AppSection::learn);
    return shown(app, "watch.screen");
}

// A recording of the person's, ended and opened for review as Stop does.
void recordOne(QWidget* view) {
    auto& model = qobject_cast<WatchAndLearnView*>(view)->model();
    if (model.phase() != features::recorder::WatchModel::Phase::idle)
        return;
    desktop::RecordedAction typed;
    typed.id = "action-1";
    typed.sequence = 1;
    typed.kind = desktop::RecordedAction::Kind::valueChanged;
    typed.appName = "Notes";
    typed.bundleID = "org.example.Notes";
    typed.summary = "Typed into “Title”";
    typed.role = "AXTextField";
    typed.title = "Title";
    typed.value = JSONValue("Weekly summary");
    model.beginReview({typed}, false);
    model.setWorkflowName("Weekly note");
}

// A review row as the person left it: which action, redacted, made a parameter.
using ReviewRow = std::tuple<std::string, bool, std::optional<std::string>>;

// What a form shows, to compare the form left with the form reopened.
struct Shown {
    std::optional<ScheduleDraft> draft;
    int cronMode = -1;
    QString cronText;
    QString objective;
    QString workspace;
    std::vector<Expectation> checks;
    std::vector<ReviewRow> review;
    std::string workflowName;
    bool operator==(const Shown&) const = default;
};

Shown shownIn(QWidget* form) {
    Shown seen;
    if (auto* view = qobject_cast<WatchAndLearnView*>(form)) {
        for (const auto& item : view->model().items())
            seen.review.emplace_back(item.action.id, item.redacted, item.variable);
        seen.workflowName = view->model().workflowName();
        return seen;
    }
    if (auto* editor = qobject_cast<ScheduleEditor*>(form)) {
        seen.draft = editor->model().draft();
        seen.cronMode = editor->findChild<ui::SegmentedControl*>("scheduler.editor.cronMode")->currentIndex();
        seen.cronText = editor->findChild<QLineEdit*>("scheduler.editor.cron")->text();
        return seen;
    }
    auto* card = qobject_cast<AgentEvaluationCard*>(form);
    seen.objective = card->findChild<QPlainTextEdit*>("agents.eval.objective")->toPlainText();
    seen.workspace = card->findChild<QLineEdit*>("agents.eval.workspace")->text();
    for (const auto& check : card->checks())
        seen.checks.push_back(check.expectation);
    return seen;
}

// A form as a person opens it, with its name in the quit question, and its
// Save, after which the person quits.
struct Form {
    const char* label;
    std::function<QWidget*(Started&)> open;
    const char* name;
    std::function<void(Started&, QWidget*)> saveAndQuit;
};

// The form's own Save; then Quit has nothing to ask.
void saveThenQuit(Started& app, QWidget* form) {
    if (auto* editor = qobject_cast<ScheduleEditor*>(form)) {
        const QPointer<ScheduleEditor> sheet = editor;
        click(editor->findChild<QWidget*>("scheduler.editor.save"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }, 60000)) << "not saved";
    } else {
        auto* add = form->findChild<QAbstractButton*>("agents.eval.saveCase");
        ASSERT_TRUE(QTest::qWaitFor([&] { return add->isEnabled(); }, 30000));
        click(add);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto stored = features::agents::AgentEvaluation::load(app.services().store(), "MINE");
                // The form empties once the answer is back.
                return stored && stored->cases.size() == 1u && !add->isVisible();
            },
            30000));
    }
    app.guard->requestQuit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 60000)) << "it asked about a form already saved";
}

// A choice made in the form as a person makes it, and whether the form shows it.
struct Choice {
    const char* label;
    std::function<void(Started&, QWidget*)> make;
    // As the form opened, and as it is now.
    std::function<bool(const Shown& opened, const Shown& now)> made;
};

// The ends of the window: each keeps the form for the next start.
struct End {
    const char* label;
    std::function<void(Started&)> end;
};

TEST(KeptFormTest, EachFormComesBackWholeInTheModeItWasLeftUntilSavedOrDiscarded) {
    tarq::test::TempDir folder;
    const Form schedules[] = {
        {"a new schedule", [](Started& app) -> QWidget* { return openNewSchedule(app); }, "a new schedule",
         saveThenQuit},
        {"a stored schedule", [](Started& app) -> QWidget* { return openStoredSchedule(app); },
         "the schedule “Monday digest”", saveThenQuit},
    };
    const Choice scheduleChoices[] = {
        {"a combo box (missed runs)",
         [](Started&, QWidget* form) { chooseNext(form->findChild<QComboBox*>("scheduler.editor.missed")); },
         [](const Shown&, const Shown& now) { return now.draft->missed == ScheduleDraft::Missed::runOnce; }},
        {"a check box (enabled)",
         [](Started&, QWidget* form) { click(form->findChild<QWidget*>("scheduler.editor.enabled")); },
         [](const Shown& opened, const Shown& now) { return now.draft->enabled != opened.draft->enabled; }},
        {"a mode (a cron text in Cron expression)",
         [](Started&, QWidget* form) {
             click(form->findChild<QWidget*>("scheduler.editor.cronMode.expression"));
             auto* cron = form->findChild<QLineEdit*>("scheduler.editor.cron");
             ASSERT_TRUE(cron && cron->isVisible());
             ASSERT_NO_FATAL_FAILURE(typeAtEnd(cron, "30 8 * * 1-5", true));
         },
         [](const Shown&, const Shown& now) {
             return now.draft->useRawCron && now.cronMode == 1 && now.cronText == "30 8 * * 1-5";
         }},
    };
    const Form evaluation{"an evaluation case", [](Started& app) -> QWidget* {
                              auto* card = openAgentCard(app);
                              return card;
                          },
                          "a new evaluation case", saveThenQuit};
    // Saved by the question's Save all, as the workflow its review proposes.
    const Form review{"a Watch & Learn recording under review", openLearn,
                      "a Watch & Learn recording under review", [](Started& app, QWidget* view) {
                          app.guard->requestQuit();
                          ASSERT_NO_FATAL_FAILURE(app.answer("confirm.confirm"));
                          const auto& model = qobject_cast<WatchAndLearnView*>(view)->model();
                          std::string why = model.error().value_or("");
                          ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 60000)) << [&] {
                              for (const auto& diagnostic : model.diagnostics())
                                  why += " " + diagnostic.message;
                              return why;
                          }();
                          const auto rows = app.services().workflows().list();
                          EXPECT_TRUE(std::ranges::any_of(
                              rows, [](const auto& row) { return row.name == "Weekly note"; }))
                              << "not saved as its workflow";
                      }};
    const Choice reviewChoices[] = {
        {"a check box (Redact)",
         [](Started&, QWidget* view) {
             recordOne(view);
             QWidget* redact = nullptr;
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return (redact = view->findChild<QWidget*>("watch.redact.action-1")) && redact->isVisible(); },
                 30000));
             click(redact);
         },
         [](const Shown&, const Shown& now) {
             return now.review.size() == 1u && std::get<1>(now.review[0]);
         }},
        {"its text (a parameter's name)",
         [](Started&, QWidget* view) {
             recordOne(view);
             QWidget* name = nullptr;
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return (name = view->findChild<QLineEdit*>("watch.variable.action-1")) && name->isVisible(); },
                 30000));
             ASSERT_NO_FATAL_FAILURE(typeAtEnd(name, "title"));
         },
         [](const Shown&, const Shown& now) {
             return now.review.size() == 1u && std::get<2>(now.review[0]) == std::optional<std::string>("title");
         }},
    };
    const auto openCase = [&folder](Started&, QWidget* form) {
        auto* card = qobject_cast<AgentEvaluationCard*>(form);
        ASSERT_TRUE(card);
        if (!card->isAdding())
            click(card->findChild<QWidget*>("agents.eval.add"));
        ASSERT_NO_FATAL_FAILURE(
            typeAtEnd(card->findChild<QLineEdit*>("agents.eval.workspace"),
                      QString::fromStdString(folder.path().string())));
    };
    const Choice caseChoices[] = {
        {"a combo box (a check's kind)",
         [openCase](Started& app, QWidget* form) {
             ASSERT_NO_FATAL_FAILURE(openCase(app, form));
             click(form->findChild<QWidget*>("agents.eval.addCheck"));
             QWidget* kind = nullptr;
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return (kind = form->findChild<QComboBox*>("agents.eval.check.kind")); }, 30000));
             chooseNext(kind);
         },
         [](const Shown&, const Shown& now) {
             return now.checks.size() == 1u && now.checks[0].kind == "file_nonempty";
         }},
        {"its text (the objective)",
         [openCase](Started& app, QWidget* form) {
             ASSERT_NO_FATAL_FAILURE(openCase(app, form));
             ASSERT_NO_FATAL_FAILURE(
                 typeAtEnd(form->findChild<QPlainTextEdit*>("agents.eval.objective"), "Count the files."));
         },
         [](const Shown&, const Shown& now) { return now.objective == "Count the files."; }},
    };
    const End ends[] = {
        {"a signal",
         [](Started& app) {
             app.guard->endWithoutAsking();
             ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 60000));
         }},
        {"the session's end that allows no question",
         [](Started& app) {
             ASSERT_TRUE(app.guard->commitSession(false));
             app.guard->applicationEnds();
         }},
        {"an end no hook sees (a lost display, kill -9)",
         [](Started& app) {
             // Kept as it is now while the person works; the process then simply goes.
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] {
                     const auto now = ui::typed::keptWhole();
                     const auto stored = keptForm(app);
                     return now.size() == 1u && stored && stored->text == now.front().text.toStdString();
                 },
                 60000))
                 << "not kept as it was left";
         }},
    };
    struct Row {
        const Form* form;
        const Choice* choice;
    };
    std::vector<Row> rows;
    for (const auto& form : schedules)
        for (const auto& choice : scheduleChoices)
            rows.push_back({&form, &choice});
    for (const auto& choice : caseChoices)
        rows.push_back({&evaluation, &choice});
    for (const auto& choice : reviewChoices)
        rows.push_back({&review, &choice});
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto& [form, choice] = rows[index];
        const End& end = ends[index % std::size(ends)];
        const bool save = index % 2 == 1;
        SCOPED_TRACE(std::string(form->label) + ", " + choice->label + ", at " + end.label +
                     (save ? ", then saved" : ", then discarded"));
        const auto data = folder / ("data" + std::to_string(index));
        Shown left;
        {
            Started app(data);
            fixtures::storeWorkflow(app.services(), kWorkflow, "Tidy");
            fixtures::storeSchedule(app.services(), kSchedule, kWorkflow, "Monday digest", "0 9 * * 1");
            QWidget* opened = form->open(app);
            ASSERT_TRUE(opened);
            const Shown before = shownIn(opened);
            ASSERT_NO_FATAL_FAILURE(choice->make(app, opened));
            left = shownIn(opened);
            ASSERT_TRUE(choice->made(before, left)) << "the choice did not reach the form";
            ASSERT_NO_FATAL_FAILURE(end.end(app));
        }
        {
            Started app(data);
            ASSERT_TRUE(QTest::qWaitFor([&] { return saysKept(app, form->name); }, 60000))
                << "the start does not name the form it kept";
            QWidget* reopened = form->open(app);
            ASSERT_TRUE(reopened);
            ASSERT_TRUE(QTest::qWaitFor([&] { return shownIn(reopened) == left; }, 30000))
                << "the form did not come back as it was left";
            if (std::string_view(choice->label).starts_with("a mode")) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return fixtures::bannerIsIn(*app.window); }, 60000));
                fixtures::shootLive(*app.window, "kept-note");
                fixtures::shootLive(*reopened->window(), "kept-schedule-cron");
            }
            EXPECT_FALSE(UnsavedWork(app.model(), app.services(), app.window.get()).count().empty())
                << "the reopened form is not unsaved";
            if (save) {
                ASSERT_NO_FATAL_FAILURE(form->saveAndQuit(app, reopened));
            } else {
                app.guard->requestQuit();
                ASSERT_NO_FATAL_FAILURE(app.answer("confirm.alternative"));
                ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits == 1; }, 60000));
            }
            EXPECT_EQ(keptForm(app), std::nullopt) << "still kept once ended";
        }
        Started app(data);
        QWidget* again = form->open(app);
        ASSERT_TRUE(again);
        ui::backgroundPool().waitForDone(30000);
        QCoreApplication::processEvents();
        EXPECT_TRUE(UnsavedWork(app.model(), app.services(), app.window.get()).count().empty())
            << "an ended form came back: "
            << UnsavedWork(app.model(), app.services(), app.window.get()).names().join(", ").toStdString();
        EXPECT_FALSE(saysKept(app, form->name));
    }
}

// Save all of a form whose screen went (a section switch): nothing can save
// it from outside, so the window stays open, the banner names it, and the
// form waits as it was for its screen to open again.
TEST(KeptFormTest, SaveAllOfAFormWhoseScreenWentKeepsTheWindowOpenAndSaysWhich) {
    tarq::test::TempDir folder;
    const struct {
        const char* label;
        std::function<QWidget*(Started&)> open;
        std::function<void(Started&, QWidget*)> change;
        const char* name;
    } cases[] = {
        {"a new schedule", [](Started& app) -> QWidget* { return openNewSchedule(app); },
         [](Started&, QWidget* form) { chooseNext(form->findChild<QComboBox*>("scheduler.editor.missed")); },
         "a new schedule"},
        {"an evaluation case", [](Started& app) -> QWidget* { return openAgentCard(app); },
         [&folder](Started&, QWidget* form) {
             auto* card = qobject_cast<AgentEvaluationCard*>(form);
             ASSERT_TRUE(card);
             if (!card->isAdding())
                 click(card->findChild<QWidget*>("agents.eval.add"));
             ASSERT_NO_FATAL_FAILURE(typeAtEnd(card->findChild<QLineEdit*>("agents.eval.workspace"),
                                               QString::fromStdString(folder.path().string())));
         },
         "a new evaluation case"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Started app;
        fixtures::storeWorkflow(app.services(), kWorkflow, "Tidy downloads");
        QWidget* form = c.open(app);
        ASSERT_TRUE(form);
        ASSERT_NO_FATAL_FAILURE(c.change(app, form));
        const QPointer<QWidget> screen = form;
        app.model().setSection(ui::AppSection::dashboard);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !screen; }, 30000)) << "its screen stays";
        app.guard->requestQuit();
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.guard->question() != nullptr; }, 30000));
        EXPECT_TRUE(app.guard->question()->findChild<QLabel*>("confirm.message")->text().contains(c.name));
        ASSERT_NO_FATAL_FAILURE(app.answer("confirm.confirm"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.model().banner().has_value(); }, 30000));
        fixtures::settle();
        EXPECT_EQ(app.quits, 0) << "quit as if it were saved";
        const std::string banner = app.model().banner()->text.toStdString();
        EXPECT_NE(banner.find(std::string("Save all could not save ") + c.name), std::string::npos) << banner;
        EXPECT_TRUE(std::ranges::any_of(ui::typed::held(), [](const ui::typed::Held& held) {
            return held.key.endsWith("#form");
        })) << "the form no longer waits for its screen";
    }
}

} // namespace
} // namespace tarq::app
