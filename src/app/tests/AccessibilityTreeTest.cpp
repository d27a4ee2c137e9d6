// What a screen reader meets in a started application: the accessibility
// tree of the first-run wizard at each step, of every section with its tabs,
// of the sheets the sections open, and of the window's menu, walked through
// QAccessible as an assistive technology reads it. Each place reports its
// unnamed focusable controls, controls repeated under one name in one list,
// card group or toolbar, and texts announced otherwise than shown.
#include "app/AppBoot.h"
#include "app/MainWindow.h"
#include "app/RootView.h"
#include "app/tests/AccessibilityAudit.h"
#include "app/tests/StartedApp.h"
#include "app/tests/StoredSamples.h"

#include "app/tests/TestShellServices.h"

#include "features/agents/AgentsView.h"
#include "features/code/scripts/ScriptsView.h"
#include "features/code/scripts/SkillFormView.h"
#include "features/code/studio/CodeStudioModel.h"
#include "features/code/engine/WorkflowSnippets.h"
#include "features/code/source/WorkflowCodeView.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/dashboard/DashboardView.h"
#include "features/permissions/PermissionsScreen.h"
#include "features/runs/RecoverySheet.h"
#include "features/scheduler/ScheduleDraft.h"
#include "features/scheduler/SchedulerView.h"
#include "features/settings/SettingsTab.h"
#include "features/skills/DraftCard.h"
#include "features/skills/SkillAuthoringForm.h"
#include "features/skills/SkillsView.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Badges.h"
#include "ui/PlaceRequests.h"
#include "ui/SegmentedControl.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/PrivateKeyring.h"

#include "persistence/TARQStore.h"
#include "platform/Notifications.h"
#include "security/PolicyEngine.h"
#include "services/StoreCheckpoints.h"
#include "services/StoreWorkflowCheckpoints.h"

#include "core/UUID.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iostream>

namespace tarq::app {
namespace {

using fixtures::child;
using fixtures::eventually;
using fixtures::settle;
using fixtures::shownDialog;

using fixtures::AccessibilityFinding;

// The findings of each place walked, in the order walked.
struct Tally {
    std::vector<std::pair<std::string, std::vector<AccessibilityFinding>>> places;

    void walk(const std::string& place, QWidget* window) {
        ASSERT_NE(window, nullptr) << place;
        settle();
        places.emplace_back(place, fixtures::auditAccessibility(*window));
    }

    // One line per place with its counts, then every finding.
    void report() const {
        int total = 0;
        std::string table = "accessibility findings (unnamed / repeated / misread / label not in name):\n";
        for (const auto& [place, findings] : places) {
            int counts[4] = {0, 0, 0, 0};
            for (const auto& finding : findings)
                ++counts[static_cast<int>(finding.kind)];
            total += static_cast<int>(findings.size());
            table += fmt::format("  {:<28} {:>3} {:>3} {:>3} {:>3}\n", place, counts[0], counts[1], counts[2],
                                 counts[3]);
            ::testing::Test::RecordProperty(
                "a11y-" + place, fmt::format("{}/{}/{}/{}", counts[0], counts[1], counts[2], counts[3]));
        }
        std::cout << table;
        for (const auto& [place, findings] : places)
            for (const auto& finding : findings)
                ADD_FAILURE() << place << ": " << fixtures::rawValue(finding.kind) << " "
                              << finding.where.toStdString() << ": " << finding.detail.toStdString();
        EXPECT_EQ(total, 0);
    }
};

// The first node under `root` (depth first) that `matches`.
QAccessibleInterface* findAccessible(QAccessibleInterface* root,
                                     const std::function<bool(QAccessibleInterface&)>& matches) {
    if (!root)
        return nullptr;
    if (matches(*root))
        return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (auto* found = findAccessible(root->child(i), matches))
            return found;
    return nullptr;
}

TEST(AccessibilityTreeTest, EveryScreenNamesItsControlsAndReadsItsTextsAsShown) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        GTEST_SKIP() << "no Secret Service can be started here";
    tarq::test::PrivateKeyring keyring;
    tarq::test::TempDir temp;
    const services::TARQPaths paths{temp / "data"};
    const auto workspace = temp / "projects";
    std::filesystem::create_directories(workspace);
    tarq::test::LoopbackHTTPServer vendor;
    fixtures::serveFirstRunVendor(vendor, R"({"data":[{"id":"gpt-read"},{"id":"gpt-other"}]})", "Read the folder.");
    auto panels = std::make_shared<ui::ScriptedFilePanels>();
    fixtures::Start app(paths, "tarq-a11y-" + randomUUIDString(), vendor.url("/v1"), panels, {1280, 820});
    RootView& root = *app.root;
    Tally tally;

    // The wizard, at each of its steps.
    QDialog* wizard = nullptr;
    ASSERT_TRUE(eventually([&] { return (wizard = shownDialog("onboarding")) != nullptr; }));
    tally.walk("wizard-welcome", wizard);
    child<QAbstractButton>(wizard, "onboarding.continue")->click();
    auto* providers = child<ui::SegmentedControl>(wizard, "onboarding.provider");
    ASSERT_NE(providers, nullptr);
    providers->button(1)->click(); // OpenAI
    tally.walk("wizard-key", wizard);
    child<QLineEdit>(wizard, "onboarding.keyField")->setText("sk-read-0123456789abcdef");
    child<QAbstractButton>(wizard, "onboarding.saveKey")->click();
    auto* test = child<QAbstractButton>(wizard, "onboarding.test");
    ASSERT_TRUE(eventually([&] { return test->isEnabled(); }));
    test->click();
    auto* picker = child<QComboBox>(wizard, "onboarding.model");
    ASSERT_TRUE(eventually([&] { return picker->findData("gpt-read") >= 0; }));
    picker->setCurrentIndex(picker->findData("gpt-read"));
    tally.walk("wizard-model", wizard);
    child<QAbstractButton>(wizard, "onboarding.continue")->click();
    panels->answer(workspace);
    child<QAbstractButton>(wizard, "onboarding.workspace")->click();
    tally.walk("wizard-workspace", wizard);
    child<QAbstractButton>(wizard, "onboarding.mode.guided")->click();
    auto* next = child<QAbstractButton>(wizard, "onboarding.continue");
    for (int step = 0; step < 5 && next->isVisible(); ++step) {
        tally.walk("wizard-step-" + std::to_string(step), wizard);
        next->click();
    }
    tally.walk("wizard-finish", wizard);
    child<QAbstractButton>(wizard, "onboarding.finish")->click();
    ASSERT_TRUE(eventually([] { return shownDialog("onboarding") == nullptr; }));
    tally.walk("dashboard-first-run", &root);

    // Something in every list: a conversation with its run, a workflow and a paused schedule.
    app.model->setSection(ui::AppSection::chat);
    auto* composer = child<QPlainTextEdit>(root.screen(), "chat.composer");
    ASSERT_NE(composer, nullptr);
    composer->setFocus();
    QTest::keyClicks(composer, "What is in my projects folder?");
    QTest::keyClick(composer, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return root.findChild<ui::StatusBadge*>("chat.outcome.status") != nullptr; }, 60000));
    services::TARQServices& container = *app.container;
    for (const auto& [id, name] : {std::pair{"report", "Weekly report"}, std::pair{"tidy", "Tidy downloads"}}) {
        std::string text = features::code::WorkflowSnippets::starter();
        text.replace(text.find("id: new-workflow"), 16, std::string("id: ") + id);
        text.replace(text.find("name: New workflow"), 18, std::string("name: ") + name);
        container.workflows().save(text, workflow::WorkflowFormat::yaml, "stored");
    }
    scheduler::Schedule paused;
    paused.id = "weekly";
    paused.workflowID = "report";
    paused.name = "Every Monday";
    paused.trigger = scheduler::TriggerCases::Cron{"0 9 * * 1", std::nullopt};
    paused.createdAt = Date::now();
    paused.paused = true;
    container.workflows().scheduleStore().saveSchedule(paused);
    scheduler::Schedule upcoming = paused;
    upcoming.id = "spring";
    upcoming.workflowID = "tidy";
    upcoming.name = "Spring cleaning";
    upcoming.trigger = scheduler::TriggerCases::Once{
        Date::fromUnixMilliseconds(Date::now().unixMilliseconds() + 300.0 * 24 * 3600 * 1000)};
    upcoming.paused = false;
    container.workflows().scheduleStore().saveSchedule(upcoming);
    app.model->refreshShared();

    for (const ui::AppSection section : ui::kAllSections) {
        app.model->setSection(section);
        tally.walk(std::string(ui::rawValue(section)), &root);
    }

    // What was missing from the tree: a paused schedule's pill, a
    // conversation's row, and the open code row's selected state.
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&root);
    app.model->setSection(ui::AppSection::scheduler);
    QWidget* pill = nullptr;
    ASSERT_TRUE(eventually([&] { return (pill = root.screen()->findChild<QWidget*>("scheduler.row.paused")) != nullptr; }));
    QAccessibleInterface* pillNode =
        findAccessible(tree, [pill](QAccessibleInterface& node) { return node.object() == pill; });
    ASSERT_NE(pillNode, nullptr) << "the paused schedule's pill is in the tree";
    EXPECT_EQ(pillNode->role(), QAccessible::StaticText);
    EXPECT_EQ(pillNode->text(QAccessible::Name), "Paused");
    app.model->setSection(ui::AppSection::chat);
    EXPECT_TRUE(findAccessible(tree, [](QAccessibleInterface& node) {
        return node.role() == QAccessible::ListItem &&
               node.text(QAccessible::Name).startsWith("What is in my projects folder");
    })) << "a conversation's row is read by its title";
    app.model->open({ui::NavigationTarget::WorkflowCode{"tidy"}});
    auto* codeList = root.screen()->findChild<QAbstractItemView*>("code.workflow.list");
    ASSERT_NE(codeList, nullptr);
    EXPECT_TRUE(eventually([&] {
        const QModelIndexList selected = codeList->selectionModel()->selectedIndexes();
        return selected.size() == 1 &&
               selected.front().data(features::code::WorkflowRowsModel::identifierRole) == "code.workflow.row.tidy";
    })) << "the open row is the selected one";
    EXPECT_TRUE(findAccessible(QAccessible::queryAccessibleInterface(codeList), [](QAccessibleInterface& node) {
        return node.role() == QAccessible::ListItem && node.state().selected &&
               node.text(QAccessible::Name) == "Tidy downloads";
    })) << "and is read as selected";

    // The tabs and states behind each section's first view.
    app.model->setSection(ui::AppSection::scheduler);
    auto* scheduler = qobject_cast<features::scheduler::SchedulerView*>(root.screen());
    ASSERT_NE(scheduler, nullptr);
    for (const auto& [tab, name] : {std::pair{features::scheduler::SchedulerTab::agenda, "scheduler-agenda"},
                                   std::pair{features::scheduler::SchedulerTab::queue, "scheduler-queue"}}) {
        scheduler->setTab(tab);
        tally.walk(name, &root);
    }
    scheduler->setTab(features::scheduler::SchedulerTab::schedules);
    scheduler->edit(std::nullopt);
    ASSERT_TRUE(eventually([&] { return scheduler->editor() && scheduler->editor()->isVisible(); }));
    tally.walk("sheet-schedule-editor", scheduler->editor());
    // The editor in each start kind, the cron builder in each shape and as an
    // expression, and with the policies that show further fields.
    {
        using Draft = features::scheduler::ScheduleDraft;
        auto& editing = scheduler->editor()->model();
        const auto walkEditor = [&](const std::string& place, const std::function<void(Draft&)>& change) {
            editing.edit(change);
            tally.walk("schedule-editor-" + place, scheduler->editor());
        };
        using Shape = Draft::BuilderShape;
        for (const auto& [shape, name] : {std::pair{Shape::minutes, "minutes"}, std::pair{Shape::hourly, "hourly"},
                                          std::pair{Shape::daily, "daily"}, std::pair{Shape::weekdays, "weekdays"},
                                          std::pair{Shape::weekly, "weekly"}, std::pair{Shape::monthly, "monthly"}})
            walkEditor(std::string("cron-") + name, [shape](Draft& draft) { draft.shape = shape; });
        editing.switchMode(true);
        walkEditor("cron-expression", [](Draft&) {});
        editing.switchMode(false);
        using Kind = Draft::Kind;
        for (const auto& [kind, name] :
             {std::pair{Kind::once, "once"}, std::pair{Kind::interval, "interval"},
              std::pair{Kind::fileChange, "file-change"}, std::pair{Kind::login, "login"},
              std::pair{Kind::appLaunch, "app-launch"}, std::pair{Kind::powerConnected, "power"},
              std::pair{Kind::networkAvailable, "network"}})
            walkEditor(name, [kind](Draft& draft) { draft.kind = kind; });
        walkEditor("policies", [](Draft& draft) {
            draft.kind = Draft::Kind::cron;
            draft.missed = Draft::Missed::runAll;
            draft.concurrency = Draft::Concurrency::parallel;
            draft.maxRetries = 2;
        });
    }
    scheduler->editor()->reject();
    ASSERT_TRUE(eventually([&] { return !scheduler->editor(); }));
    // The question before a schedule is deleted, from the editor of one.
    scheduler->edit(paused);
    ASSERT_TRUE(
        eventually([&] { return scheduler->editor() && scheduler->editor()->isVisible(); }));
    auto* remove = child<QAbstractButton>(scheduler->editor(), "scheduler.editor.delete");
    ASSERT_TRUE(remove && eventually([&] { return remove->isVisible() && remove->isEnabled(); }));
    // The question waits in a loop of its own: it is walked and dismissed from within.
    bool askedToDelete = false;
    QTimer::singleShot(0, scheduler, [&] {
        QDialog* question = nullptr;
        if (eventually([&] {
                return (question = shownDialog("scheduler.editor.confirmDelete")) != nullptr;
            })) {
            askedToDelete = true;
            tally.walk("sheet-schedule-delete", question);
            question->reject();
        }
    });
    remove->click();
    EXPECT_TRUE(askedToDelete) << "Delete asks first";
    scheduler->editor()->reject();
    ASSERT_TRUE(eventually([&] { return !scheduler->editor(); }));
    // The warning before a schedule of a workflow whose permissions are not accepted is turned on.
    scheduler->model().setEnabled(paused, true, false);
    QDialog* warning = nullptr;
    ASSERT_TRUE(
        eventually([&] { return (warning = shownDialog("scheduler.enableWarning")) != nullptr; }));
    tally.walk("sheet-schedule-enabling", warning);
    warning->reject();
    ASSERT_TRUE(eventually([&] { return shownDialog({}) == nullptr; }));

    app.model->setSection(ui::AppSection::code);
    features::code::codeStudioModelFor(*app.model).setTab(features::code::CodeStudioModel::Tab::scripts);
    tally.walk("code-scripts", &root);
    features::code::codeStudioModelFor(*app.model).setTab(features::code::CodeStudioModel::Tab::workflows);
    app.model->open({ui::NavigationTarget::WorkflowCode{"report"}});
    tally.walk("code-workflow-open", &root);

    app.model->setSection(ui::AppSection::agents);
    auto* agents = root.screen()->findChild<features::agents::AgentsView*>();
    if (!agents)
        agents = qobject_cast<features::agents::AgentsView*>(root.screen());
    ASSERT_NE(agents, nullptr);
    agents->setTab(features::agents::AgentsTab::memory);
    tally.walk("agents-memory", &root);
    agents->setTab(features::agents::AgentsTab::profiles);

    // Each tab of Permissions past the first; the grants with one listed, with
    // a search typed (its clear button shows), and with the add form open.
    {
        PermissionGrant grant;
        grant.id = "grant-projects";
        grant.capability = Capability::FileRead{workspace.string()};
        grant.scope = GrantScope::Persistent{};
        grant.maxTier = ApprovalTier::readOnly;
        grant.createdAt = Date::now();
        grant.source = "user";
        ASSERT_TRUE(container.policy().add(grant));
    }
    app.model->setSection(ui::AppSection::permissions);
    auto* permissions = qobject_cast<features::permissions::PermissionsScreen*>(root.screen());
    if (!permissions)
        permissions = root.screen()->findChild<features::permissions::PermissionsScreen*>();
    ASSERT_NE(permissions, nullptr);
    permissions->setTab(features::permissions::PermissionsTab::grants);
    permissions->model().reloadData();
    ASSERT_TRUE(eventually([&] {
        const auto& grants = permissions->model().grants();
        return std::ranges::find(grants, std::string("grant-projects"), &PermissionGrant::id) != grants.end();
    }));
    tally.walk("permissions-grants", &root);
    auto* grantSearch = child<QLineEdit>(permissions, "permissions.grants.search");
    ASSERT_NE(grantSearch, nullptr);
    grantSearch->setText("projects");
    tally.walk("permissions-grants-search", &root);
    EXPECT_TRUE(findAccessible(QAccessible::queryAccessibleInterface(grantSearch), [](QAccessibleInterface& node) {
        return node.role() == QAccessible::PushButton && !node.state().invisible &&
               node.text(QAccessible::Name) == "Clear the search";
    })) << "the search's clear button says what it does";
    grantSearch->clear();
    permissions->setShowAddForm(true);
    tally.walk("permissions-grants-add", &root);
    permissions->setShowAddForm(false);
    for (const auto& [tab, place] : {std::pair{features::permissions::PermissionsTab::approval, "permissions-approval"},
                                     std::pair{features::permissions::PermissionsTab::audit, "permissions-audit"}}) {
        permissions->setTab(tab);
        tally.walk(place, &root);
    }

    const auto runs = container.store().runs(1, 0);
    ASSERT_EQ(runs.size(), 1u);
    app.model->open({ui::NavigationTarget::Run{runs.front().id}});
    for (const char* view : {"receipt", "usage", "console"}) {
        auto* tab = child<QAbstractButton>(root.screen(), QString("runs.detail.tab.") + view);
        ASSERT_NE(tab, nullptr) << view;
        tab->click();
        tally.walk(std::string("runs-") + view, &root);
    }

    app.model->setSection(ui::AppSection::settings);
    for (const auto tab : features::settings::kAllSettingsTabs) {
        const std::string raw(features::settings::rawValue(tab));
        auto* row = child<QAbstractButton>(root.screen(), QString::fromStdString("settings.tab." + raw));
        ASSERT_NE(row, nullptr) << raw;
        row->click();
        tally.walk("settings-" + raw, &root);
    }

    // The studio with a step selected, and the sheets it opens.
    app.model->open({ui::NavigationTarget::Workflow{"report"}});
    features::workflow::StudioContent* studio = nullptr;
    ASSERT_TRUE(eventually([&] {
        studio = root.screen()->findChild<features::workflow::StudioContent*>();
        return studio && studio->model().workflowID() == std::optional<std::string>("report") &&
               studio->model().graph().node("list");
    }));
    studio->model().select("list", false);
    tally.walk("workflows-inspector", &root);
    studio->model().select("check", false);
    tally.walk("workflows-inspector-check", &root);
    studio->model().setShowTemplates(true);
    QDialog* gallery = nullptr;
    ASSERT_TRUE(eventually([&] { return (gallery = shownDialog({})) != nullptr; }));
    tally.walk("sheet-templates", gallery);
    // With nothing found for the words typed, then narrow, in one column that scrolls.
    auto* search = child<QLineEdit>(gallery, "workflow.templates.search");
    ASSERT_NE(search, nullptr);
    QTest::keyClicks(search, "zzzz");
    tally.walk("sheet-templates-no-match", gallery);
    search->clear();
    gallery->resize(gallery->minimumSize());
    tally.walk("sheet-templates-narrow", gallery);
    // A click between the cards puts the focus on nothing unnamed.
    auto* cards = child<QWidget>(gallery, "workflow.templates.grid");
    ASSERT_NE(cards, nullptr);
    search->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(cards, Qt::LeftButton, {}, QPoint(4, 4));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name).isEmpty())
        << "a click in the gallery gives the focus to " << focused->objectName().toStdString()
        << ", unnamed";
    studio->model().setShowTemplates(false);
    ASSERT_TRUE(eventually([&] { return shownDialog({}) == nullptr; }));
    studio->model().setShowGenerate(true);
    QDialog* generate = nullptr;
    ASSERT_TRUE(eventually([&] { return (generate = shownDialog({})) != nullptr; }));
    tally.walk("sheet-generate", generate);
    studio->model().setShowGenerate(false);
    ASSERT_TRUE(eventually([&] { return shownDialog({}) == nullptr; }));

    // A template installed, then used again: the question before the copy is replaced.
    for (const bool again : {false, true}) {
        studio->model().setShowTemplates(true);
        ASSERT_TRUE(eventually([&] { return (gallery = shownDialog("workflow.templates")) != nullptr; }));
        auto* use = child<QAbstractButton>(gallery, "workflow.templates.use.clean-downloads");
        ASSERT_TRUE(use && eventually([&] { return use->isEnabled(); }));
        use->click();
        if (again)
            break;
        ASSERT_TRUE(eventually([&] {
            return shownDialog({}) == nullptr &&
                   studio->model().workflowID() == std::optional<std::string>("clean-downloads") &&
                   !studio->model().isBusy();
        })) << "installed";
    }
    QDialog* replace = nullptr;
    ASSERT_TRUE(eventually([&] { return (replace = shownDialog("workflow.templates.replace")) != nullptr; }));
    tally.walk("sheet-template-replace", replace);
    replace->reject();
    studio->model().setShowTemplates(false);
    ASSERT_TRUE(eventually([&] { return shownDialog({}) == nullptr; }));

    // The review before a run of it, and the question before the graph rewrites its code.
    studio->model().requestRun(features::workflow::RunKind::run, true);
    QDialog* review = nullptr;
    ASSERT_TRUE(eventually([&] {
        review = shownDialog("workflow.review");
        return review && !review->findChild<QWidget*>("workflow.review.loading") &&
               review->findChild<QWidget*>("workflow.review.grants");
    })) << "the review lists the permissions";
    tally.walk("sheet-review", review);
    studio->model().setRunRequest(std::nullopt);
    ASSERT_TRUE(eventually([&] { return shownDialog({}) == nullptr; }));
    studio->model().setShowLossConfirmation(true);
    QDialog* loss = nullptr;
    ASSERT_TRUE(eventually([&] { return (loss = shownDialog("workflow.loss")) != nullptr; }));
    tally.walk("sheet-loss", loss);
    studio->model().setShowLossConfirmation(false);
    ASSERT_TRUE(eventually([&] { return shownDialog({}) == nullptr; }));

    // The status strip with problems: its summary and first problem, then the list.
    auto broken = *studio->model().document();
    broken.spec.steps[1].needs = {"ghost"};
    studio->model().apply(broken);
    ASSERT_TRUE(eventually([&] { return !studio->model().errors().empty(); })) << "a missing step is a problem";
    auto* summary = child<QAbstractButton>(studio, "workflow.validation.summary");
    ASSERT_TRUE(eventually([&] { return summary->isEnabled(); }));
    tally.walk("workflows-problems", &root);
    summary->click();
    tally.walk("workflows-problems-list", &root);
    summary->click();
    studio->model().undo();

    app.model->setShowCommandPalette(true);
    ASSERT_TRUE(eventually([&] { return root.palette() && root.palette()->isVisible(); }));
    tally.walk("sheet-command-palette", root.palette());
    app.model->setShowCommandPalette(false);

    // The skill form of the Scripts tab, with two tests, then with its draft analysed.
    app.model->setSection(ui::AppSection::code);
    features::code::codeStudioModelFor(*app.model).setTab(features::code::CodeStudioModel::Tab::scripts);
    features::code::ScriptsView* scripts = nullptr;
    ASSERT_TRUE(eventually([&] { return (scripts = root.screen()->findChild<features::code::ScriptsView*>()); }));
    scripts->openSkillForm();
    QDialog* skillForm = nullptr;
    ASSERT_TRUE(eventually([&] { return (skillForm = shownDialog("code.skill")) != nullptr; }));
    child<QAbstractButton>(skillForm, "code.skill.addTest")->click();
    ASSERT_EQ(skillForm->findChildren<QWidget*>("code.skill.test").size(), 2);
    tally.walk("sheet-skill-form", skillForm);
    for (const auto& [name, text] :
         {std::pair{"code.skill.name", "Echo"}, std::pair{"code.skill.summary", "Answers with its input"}}) {
        auto* field = child<QLineEdit>(skillForm, name);
        field->clear();
        QTest::keyClicks(field, text);
    }
    child<QAbstractButton>(skillForm, "code.skill.submit")->click();
    ASSERT_TRUE(eventually([&] { return skillForm->findChild<QWidget*>("code.skill.verdict") != nullptr; }, 120000))
        << "the draft is analysed and tested";
    tally.walk("sheet-skill-form-result", skillForm);
    skillForm->reject();
    ASSERT_TRUE(eventually([&] { return shownDialog({}) == nullptr; }));

    // The Skills section's own form, its draft and the question before it is installed.
    app.model->setSection(ui::AppSection::skills);
    auto* skills = qobject_cast<features::skills::SkillsView*>(root.screen());
    if (!skills)
        skills = root.screen()->findChild<features::skills::SkillsView*>();
    ASSERT_NE(skills, nullptr);
    ASSERT_TRUE(eventually([&] { return skills->model().loaded() && !skills->model().drafts().empty(); }));
    skills->setTab(features::skills::SkillsTab::author);
    child<QAbstractButton>(&skills->author(), "skills.author.addTest")->click();
    tally.walk("skills-author", &root);
    skills->setTab(features::skills::SkillsTab::drafts);
    tally.walk("skills-drafts", &root);
    skills->askToInstall(skills->model().drafts().front());
    ASSERT_TRUE(eventually([&] { return skills->installSheet() && skills->installSheet()->isVisible(); }));
    tally.walk("sheet-skill-install", skills->installSheet());
    skills->installSheet()->reject();
    ASSERT_TRUE(eventually([&] { return shownDialog({}) == nullptr; }));

    // Two runs the process stopped in the middle of, offered on the dashboard:
    // an agent's with its last action unknown, a workflow's with steps to decide.
    auto stoppedAgent = fixtures::makeRun("stopped-agent", "Sort the invoices", RunStatus::recoveryRequired);
    stoppedAgent.endedAt = stoppedAgent.queuedAt;
    container.store().saveRun(stoppedAgent);
    agent::AgentCheckpoint agentCheckpoint;
    agentCheckpoint.runID = stoppedAgent.id;
    agentCheckpoint.inFlightCall = ToolCall{};
    agentCheckpoint.inFlightCall->toolID = "filesystem.move";
    services::StoreCheckpoints(container.store()).save(agentCheckpoint);
    auto stoppedWorkflow = fixtures::makeRun("stopped-workflow", "Weekly report", RunStatus::recoveryRequired);
    stoppedWorkflow.kind = "workflow";
    stoppedWorkflow.workflowID = "report";
    stoppedWorkflow.endedAt = stoppedWorkflow.queuedAt;
    container.store().saveRun(stoppedWorkflow);
    workflow::WorkflowCheckpoint workflowCheckpoint;
    workflowCheckpoint.runID = stoppedWorkflow.id;
    workflowCheckpoint.workflowID = "report";
    workflowCheckpoint.sequence = 1;
    workflowCheckpoint.results["list"] = {};
    workflowCheckpoint.inFlight = {{"send#0", "send", "tool", false, false}, {"copy#0", "copy", "tool", false, false}};
    services::StoreWorkflowCheckpoints(container.store()).save(workflowCheckpoint);
    app.model->refreshShared();
    app.model->setSection(ui::AppSection::dashboard);
    auto* dashboard = qobject_cast<features::dashboard::DashboardView*>(root.screen());
    ASSERT_NE(dashboard, nullptr);
    ASSERT_TRUE(eventually([&] { return dashboard->findChildren<QAbstractButton*>("dashboard.attention.recover").size() == 2; }));
    tally.walk("dashboard-recovery", &root);
    for (int i = 0; i < 2; ++i) {
        dashboard->findChildren<QAbstractButton*>("dashboard.attention.recover").at(i)->click();
        features::runs::RecoverySheet* sheet = nullptr;
        ASSERT_TRUE(eventually([&] { return (sheet = dashboard->recoverySheet()) && sheet->isLoaded(); }));
        tally.walk("sheet-recovery-" + std::to_string(i), sheet);
        sheet->close();
        ASSERT_TRUE(eventually([&] { return dashboard->recoverySheet() == nullptr; }));
    }

    // The toolbar while a run goes: its count of running automations shows only then.
    container.store().saveRun(fixtures::makeRun("going", "Sort the invoices", RunStatus::running));
    app.model->refreshShared();
    QWidget* running = nullptr;
    ASSERT_TRUE(eventually([&] {
        return (running = root.findChild<QWidget*>("app.running")) && running->isVisible();
    }));
    tally.walk("toolbar-a-run-going", &root);

    // The window's own menu.
    AppBoot boot(LaunchOptions({{"TARQDataDir", (temp / "menu-data").string()}}), bootServices,
                 std::make_shared<platform::InMemoryNotificationCenter>());
    MainWindow window(boot, SidebarMemory{});
    tally.places.emplace_back("menu", fixtures::auditAccessibility(window));

    tally.report();
    settle();
}

} // namespace
} // namespace tarq::app
