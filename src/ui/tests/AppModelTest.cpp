#include "ui/AppModel.h"

#include "ui/BackEndServices.h"
#include "ui/tests/FakeAppServices.h"

#include "services/TARQServices.h"

#include "persistence/TARQStore.h"

#include "tests/support/TempDir.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <future>

namespace tarq::ui {
namespace {

using test::FakeAppServices;
using test::ManualTimer;

struct Fixture {
    std::shared_ptr<FakeAppServices> services = std::make_shared<FakeAppServices>();
    std::shared_ptr<ManualTimer::State> clock = std::make_shared<ManualTimer::State>();
    std::unique_ptr<AppModel> model;

    AppModel& make() {
        model = std::make_unique<AppModel>(services, std::make_unique<ManualTimer>(clock));
        return *model;
    }
    AppModel& started() {
        make();
        QSignalSpy started(model.get(), &AppModel::started);
        model->start();
        EXPECT_TRUE(started.wait(60000));
        return *model;
    }
};

RunRecord activeRun(const std::string& id) {
    RunRecord run;
    run.id = id;
    run.status = RunStatus::running;
    return run;
}

// A damaged store set aside at start is held for its own message, and the
// first-run wizard waits until that is acknowledged.
TEST(AppModelTest, StartsFromTheStoredSettingsAndTheStoreRecovery) {
    const services::StoreRecovery recovery{"/data/tarq.sqlite", "/data/tarq.sqlite.corrupt-20260101-120000",
                                           "file is not a database", std::nullopt};
    struct Row {
        const char* label;
        bool onboarded;
        std::optional<services::StoreRecovery> recovery;
        bool onboarding;          // once started
        bool onboardingAfterRead; // once the recovery is acknowledged
    } rows[] = {
        {"fresh", false, std::nullopt, true, true},
        {"onboarded, damaged store", true, recovery, false, false},
        {"fresh, damaged store", false, recovery, false, true},
    };
    for (const Row& row : rows) {
        Fixture f;
        f.services->storedSettings.onboardingCompleted = row.onboarded;
        f.services->recovery = row.recovery;
        f.services->runs = {activeRun("a")};
        f.services->providers = {ProviderID::anthropic()};
        AppModel& fresh = f.make();
        EXPECT_EQ(fresh.section(), AppSection::dashboard);
        EXPECT_FALSE(fresh.selectedRunID());
        EXPECT_FALSE(fresh.showOnboarding());
        EXPECT_FALSE(fresh.banner());
        AppModel& model = f.started();
        EXPECT_EQ(model.showOnboarding(), row.onboarding) << row.label;
        EXPECT_EQ(model.revision(), 1) << row.label;
        EXPECT_EQ(model.activeRuns().size(), 1u);
        EXPECT_EQ(model.configuredProviders(), std::vector{ProviderID::anthropic()});
        EXPECT_EQ(model.storeRecovery(), row.recovery) << row.label;
        EXPECT_FALSE(model.banner()) << row.label;
        // A request to show the wizard meanwhile waits too.
        if (row.recovery && !row.onboarded) {
            model.setShowOnboarding(true);
            EXPECT_FALSE(model.showOnboarding()) << row.label;
        }
        model.acknowledgeStoreRecovery();
        EXPECT_EQ(model.storeRecovery(), std::nullopt);
        EXPECT_EQ(model.showOnboarding(), row.onboardingAfterRead) << row.label;
    }
}

TEST(AppModelTest, OpeningATargetSetsItsSelectionAndSection) {
    Fixture f;
    AppModel& model = f.make();
    model.open({NavigationTarget::Workflow{"w1"}});
    model.open({NavigationTarget::Run{"r1"}});
    EXPECT_EQ(model.selectedWorkflowID(), "w1") << "the other selection stays";
    EXPECT_EQ(model.selectedRunID(), "r1");
    EXPECT_EQ(model.section(), AppSection::runs);
    model.open({NavigationTarget::WorkflowCode{"w2"}});
    EXPECT_EQ(model.section(), AppSection::code);
    EXPECT_EQ(model.selectedWorkflowID(), "w2");
    QSignalSpy section(&model, &AppModel::sectionChanged), run(&model, &AppModel::selectedRunIDChanged);
    model.open({NavigationTarget::Section{AppSection::code}});
    EXPECT_EQ(section.count(), 0) << "the section already shown notifies nobody";
    model.open({NavigationTarget::Section{AppSection::skills}});
    EXPECT_EQ(section.count(), 1);
    EXPECT_EQ(run.count(), 0);
    EXPECT_EQ(model.selectedRunID(), "r1");
}

TEST(RefreshCoalescerTest, ABurstGivesOneRefreshPerWindowNeverABacklog) {
    auto clock = std::make_shared<ManualTimer::State>();
    int refreshes = 0;
    std::function<void()> finish;
    RefreshCoalescer coalescer(std::make_unique<ManualTimer>(clock), [&](std::function<void()> done) {
        ++refreshes;
        finish = std::move(done);
    });
    for (int i = 0; i < 5; ++i)
        coalescer.notice();
    EXPECT_EQ(clock->delays, std::vector{RefreshCoalescer::kWindow}) << "one window for the burst";
    ASSERT_TRUE(ManualTimer::elapse(*clock));
    EXPECT_EQ(refreshes, 1);
    // Notices while the refresh runs: one more window afterwards, however many.
    for (int i = 0; i < 5; ++i)
        coalescer.notice();
    EXPECT_FALSE(clock->pending);
    std::exchange(finish, nullptr)();
    ASSERT_TRUE(ManualTimer::elapse(*clock));
    std::exchange(finish, nullptr)();
    EXPECT_EQ(refreshes, 2);
    EXPECT_FALSE(ManualTimer::elapse(*clock)) << "nothing left over";
    EXPECT_FALSE(coalescer.isWaiting());
}

TEST(AppModelTest, NoticesOnBothStreamsShareOneRefresh) {
    Fixture f;
    AppModel& model = f.started();
    ASSERT_EQ(model.revision(), 1);
    f.services->storeFeed->send({});
    f.services->crossFeed->send({});
    f.services->storeFeed->send({});
    // All three have been handed to the model once its readers ask for the
    // next notice on each feed (two, then one); they reach it as the posted
    // calls are handled.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return *f.services->storeAsked == 3 && *f.services->crossAsked == 2; }, 60000));
    QCoreApplication::processEvents();
    ASSERT_TRUE(f.clock->pending);
    QSignalSpy revision(&model, &AppModel::revisionChanged);
    ASSERT_TRUE(ManualTimer::elapse(*f.clock));
    ASSERT_TRUE(revision.wait(60000));
    EXPECT_EQ(model.revision(), 2);
    EXPECT_EQ(f.clock->delays.size(), 1u);
    EXPECT_FALSE(f.clock->pending);
}

// A busy run writes thousands of notices a second: those read while a refresh
// is already coming are not handed to the main thread one by one, and one
// read once that refresh has begun reading opens the next window.
TEST(AppModelTest, NoticesCoveredByTheComingRefreshDoNotWakeTheWindow) {
    struct CallCounter : QObject {
        int calls = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            calls += event->type() == QEvent::MetaCall;
            return false;
        }
    };
    Fixture f;
    AppModel& model = f.started();
    f.services->storeFeed->send({});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QCoreApplication::processEvents();
            return bool(f.clock->pending);
        },
        60000));
    CallCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    constexpr int kBurst = 500;
    for (int i = 0; i < kBurst; ++i)
        f.services->storeFeed->send({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return *f.services->storeAsked == kBurst + 2; }, 60000));
    QCoreApplication::processEvents();
    QCoreApplication::instance()->removeEventFilter(&counter);
    EXPECT_EQ(counter.calls, 0) << "the open window covers every one";

    // The refresh's read is held; a notice read meanwhile may have been
    // written after the read began, so it asks for the next window.
    f.services->activeRunsGate.close();
    QSignalSpy revision(&model, &AppModel::revisionChanged);
    ASSERT_TRUE(ManualTimer::elapse(*f.clock));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.services->activeRunsGate.waiting() == 1; }, 60000));
    f.services->storeFeed->send({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return *f.services->storeAsked == kBurst + 3; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.clock->pending) << "no window opens while the refresh reads";
    f.services->activeRunsGate.open();
    ASSERT_TRUE(revision.wait(60000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QCoreApplication::processEvents();
            return bool(f.clock->pending);
        },
        60000))
        << "a notice read while the refresh read is handed over";
    EXPECT_EQ(f.clock->delays.size(), 2u);
}

TEST(AppModelTest, AFailingStoreEmptiesTheActiveRunsAndStillRaisesTheRevision) {
    Fixture f;
    f.services->runs = {activeRun("a")};
    AppModel& model = f.started();
    ASSERT_EQ(model.activeRuns().size(), 1u);
    f.services->failActiveRuns = true;
    QSignalSpy revision(&model, &AppModel::revisionChanged);
    model.refreshShared();
    ASSERT_TRUE(revision.wait(60000));
    EXPECT_TRUE(model.activeRuns().empty());
    EXPECT_EQ(model.revision(), 2);
    EXPECT_FALSE(model.banner());
}

// The runs going are the active ones by who carries them out; a run that
// changes hands (a recovery taken up here) is told though the list is equal.
TEST(AppModelTest, TheGoingRunsSplitTheActiveOnesByWhoCarriesThemOut) {
    Fixture f;
    f.services->runs = {activeRun("a"), activeRun("b"), activeRun("c")};
    f.services->here = {"b", "not-stored"};
    AppModel& model = f.started();
    const auto ids = [](const std::vector<RunRecord>& runs) {
        std::vector<std::string> ids;
        for (const auto& run : runs)
            ids.push_back(run.id);
        return ids;
    };
    EXPECT_EQ(ids(model.goingRuns().here), std::vector<std::string>{"b"});
    EXPECT_EQ(ids(model.goingRuns().elsewhere), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(model.goingRuns().total(), model.activeRuns().size());
    EXPECT_EQ(whereRunsGo(model.goingRuns()), "1 in this window, 2 in the background agent");

    const struct {
        std::vector<std::string> here;
        QString where;
    } changes[] = {{{"a", "b", "c"}, ""}, {{}, "3 in the background agent"}};
    for (const auto& change : changes) {
        f.services->here = change.here;
        QSignalSpy changed(&model, &AppModel::activeRunsChanged);
        QSignalSpy revision(&model, &AppModel::revisionChanged);
        model.refreshShared();
        ASSERT_TRUE(revision.wait(60000));
        EXPECT_EQ(changed.count(), 1) << change.where.toStdString();
        EXPECT_EQ(model.goingRuns().here.size(), change.here.size()) << change.where.toStdString();
        EXPECT_EQ(whereRunsGo(model.goingRuns()), change.where);
    }
}

TEST(AppModelTest, EqualListsStayQuietButEveryBannerNotifies) {
    Fixture f;
    AppModel& model = f.started();
    ApprovalRequest request;
    request.id = "q1";
    QSignalSpy approvals(&model, &AppModel::pendingApprovalsChanged);
    f.services->approvalFeed->send({request});
    ASSERT_TRUE(approvals.wait(60000));
    f.services->approvalFeed->send({request});
    f.services->interactionFeed->send({PendingQuestion{"x", "r", "Which folder?"}});
    QSignalSpy interactions(&model, &AppModel::pendingInteractionsChanged);
    ASSERT_TRUE(interactions.wait(60000));
    EXPECT_EQ(approvals.count(), 1) << "an equal list is stored silently";
    QSignalSpy banner(&model, &AppModel::bannerChanged);
    model.notice("Saved", BannerKind::success);
    model.notice("Saved", BannerKind::success);
    EXPECT_EQ(banner.count(), 2);
    QSignalSpy settings(&model, &AppModel::settingsChanged);
    model.setSettings(model.settings());
    EXPECT_EQ(settings.count(), 0) << "equal settings are stored silently";
    model.editSettings([](services::AppSettings&) {});
    EXPECT_EQ(settings.count(), 1) << "an edit in place always notifies";
}

TEST(AppModelTest, EmergencyStopRunsOnceAndEndsWithAWarning) {
    Fixture f;
    AppModel& model = f.started();
    f.services->stopGate.close();
    model.emergencyStop();
    model.emergencyStop();
    EXPECT_TRUE(model.isStopping());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.services->stopGate.waiting() == 1; }, 60000));
    bool stoppingWhenBannerSet = true;
    QObject::connect(&model, &AppModel::bannerChanged, [&] { stoppingWhenBannerSet = model.isStopping(); });
    QSignalSpy banner(&model, &AppModel::bannerChanged);
    f.services->stopGate.open();
    ASSERT_TRUE(banner.wait(60000));
    EXPECT_EQ(f.services->stops, 1);
    EXPECT_FALSE(stoppingWhenBannerSet);
    EXPECT_EQ(model.banner()->kind, BannerKind::warning);
    EXPECT_EQ(model.banner()->text, AppModel::kEmergencyStopText);
}

// Each banner goes when what it is about has passed; a window-wide one stays
// until dismissed.
TEST(AppModelTest, BannersGoWhenWhatTheyAreAboutHasPassed) {
    Fixture f;
    AppModel& model = f.started();
    model.setSection(AppSection::runs);

    // About one section's action: kept while the person stays there.
    model.report("Could not save the receipt to /nowhere.", AppSection::runs);
    model.setSection(AppSection::runs);
    ASSERT_TRUE(model.banner());
    model.setSection(AppSection::workflows);
    EXPECT_FALSE(model.banner()) << "leaving the section takes its banner";
    model.notice("Receipt saved.", BannerKind::success, AppSection::runs);
    EXPECT_FALSE(model.banner()->text.isEmpty());
    model.setSection(AppSection::dashboard);
    EXPECT_FALSE(model.banner());

    // The emergency stop: until work starts again.
    model.emergencyStop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.banner().has_value(); }, 60000));
    model.setSection(AppSection::runs);
    EXPECT_TRUE(model.banner()) << "the stop is not about a section";
    std::optional<std::optional<std::string>> started;
    model.startWorkflowRun(JSONValue::object(), [&](auto id) { started = id; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.has_value(); }, 60000));
    EXPECT_FALSE(model.banner()) << "a started run puts the stop behind";

    // Interrupted runs: while one of them still waits for recovery.
    RunRecord waiting = activeRun("r1");
    waiting.status = RunStatus::recoveryRequired;
    RunRecord other = activeRun("r2");
    other.status = RunStatus::recoveryRequired;
    {
        std::lock_guard lock(f.services->mutex);
        f.services->stored = {{"r1", waiting}, {"r2", other}};
    }
    model.noticeInterrupted(
        "2 runs were interrupted when TARQ last closed. Open Runs to review them.", {"r1", "r2"});
    const auto refreshed = [&] {
        QSignalSpy revision(&model, &AppModel::revisionChanged);
        model.refreshShared();
        return revision.wait(10000);
    };
    ASSERT_TRUE(refreshed());
    model.setSection(AppSection::chat);
    EXPECT_TRUE(model.banner()) << "both still wait";
    {
        std::lock_guard lock(f.services->mutex);
        f.services->stored["r1"].status = RunStatus::recovering;
    }
    ASSERT_TRUE(refreshed());
    EXPECT_TRUE(model.banner()) << "one still waits";
    {
        std::lock_guard lock(f.services->mutex);
        f.services->stored.erase("r2"); // deleted
    }
    ASSERT_TRUE(refreshed());
    EXPECT_FALSE(model.banner()) << "none waits any more";

    // Any other banner waits for its Dismiss.
    model.report("The settings could not be saved.");
    model.setSection(AppSection::settings);
    model.runStarted();
    ASSERT_TRUE(refreshed());
    EXPECT_TRUE(model.banner());
}

TEST(AppModelTest, ARefusedRunGivesNoIdAndARedactedErrorBanner) {
    Fixture f;
    AppModel& model = f.started();
    std::optional<std::optional<std::string>> agentID, workflowID;
    model.startAgentRun(services::AgentRunRequest::make("Tidy up", "/tmp"), [&](auto id) { agentID = id; });
    model.startWorkflowRun(JSONValue::object(), [&](auto id) { workflowID = id; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return agentID && workflowID; }, 60000));
    EXPECT_FALSE(*agentID);
    EXPECT_EQ(*workflowID, "run-42");
    ASSERT_TRUE(model.banner());
    EXPECT_EQ(model.banner()->kind, BannerKind::error);
    EXPECT_TRUE(model.banner()->text.contains(QString::fromUtf8("«redacted»")));
    EXPECT_FALSE(model.banner()->text.contains("sk-ant-"));
}

TEST(AppModelTest, SettingsSavesLandInCallOrderWithTheValuesOfTheirMoment) {
    Fixture f;
    AppModel& model = f.started();
    f.services->saveGate.close();
    model.editSettings([](auto& settings) { settings.appearance = "dark"; });
    model.saveSettings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.services->saveGate.waiting() == 1; }, 60000));
    model.editSettings([](auto& settings) { settings.appearance = "light"; });
    EXPECT_EQ(f.services->saveGate.waiting(), 1) << "the edit alone saves nothing";
    model.saveSettings();
    QSignalSpy saved(&model, &AppModel::settingsSaved);
    // What reads or replaces the stored settings (an export, an import) waits
    // for both saves.
    std::optional<std::size_t> storedWhenRun;
    model.afterSettingsSaved([&] {
        std::lock_guard lock(f.services->mutex);
        storedWhenRun = f.services->saved.size();
    });
    EXPECT_FALSE(storedWhenRun) << "ran while saves were waiting";
    f.services->saveGate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved.count() == 2; }, 60000));
    EXPECT_EQ(storedWhenRun, 2u);
    bool ranAtOnce = false;
    model.afterSettingsSaved([&] { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce) << "with no save waiting";
    std::lock_guard lock(f.services->mutex);
    ASSERT_EQ(f.services->saved.size(), 2u);
    EXPECT_EQ(f.services->saved[0].appearance, "dark");
    EXPECT_EQ(f.services->saved[1].appearance, "light");
}

TEST(AppModelTest, AFailedSaveKeepsTheEditAndReportsRedacted) {
    Fixture f;
    AppModel& model = f.started();
    f.services->failSave = true;
    model.editSettings([](auto& settings) { settings.retentionDays = 30; });
    QSignalSpy saved(&model, &AppModel::settingsSaved);
    model.saveSettings();
    ASSERT_TRUE(saved.wait(60000));
    EXPECT_EQ(model.settings().retentionDays, 30);
    ASSERT_TRUE(model.banner());
    EXPECT_FALSE(model.banner()->text.contains("sk-ant-"));
}

TEST(AppModelTest, AnswersReachTheServices) {
    Fixture f;
    AppModel& model = f.make();
    ApprovalRequest request;
    request.id = "q1";
    model.resolve(request, ApprovalResponse::Deny{""});
    model.answer(PendingQuestion{"k1", "r", "?"}, std::nullopt);
    model.review(PendingPlan{"p1", "r", {}}, agent::PlanReview::Rejected{});
    model.cancel("r");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(f.services->mutex);
            return f.services->resolved.size() == 1 && f.services->answers.size() == 1 &&
                   f.services->reviews.size() == 1 && f.services->canceled.size() == 1;
        },
        60000));
    std::lock_guard lock(f.services->mutex);
    EXPECT_EQ(f.services->resolved[0].second, ApprovalResponse(ApprovalResponse::Deny{""}));
    EXPECT_EQ(f.services->answers[0].second, std::nullopt);
}

TEST(AppModelTest, DefaultWorkspace) {
    Fixture f;
    AppModel& model = f.make();
    EXPECT_EQ(model.defaultWorkspace(), "/data/TARQ Automation/workspace");
    model.editSettings([](auto& settings) { settings.defaultWorkspace = ""; });
    EXPECT_EQ(model.defaultWorkspace(), "/data/TARQ Automation/workspace");
    model.editSettings([](auto& settings) { settings.defaultWorkspace = " ~/Work "; });
    EXPECT_EQ(model.defaultWorkspace(), " ~/Work ") << "taken as stored, untrimmed";
}

} // namespace
} // namespace tarq::ui

namespace tarq::ui {
namespace {

struct RealFixture {
    tarq::test::TempDir folder;
    std::shared_ptr<PreviewServices> services = test::realServices(folder / "data");
    std::unique_ptr<AppModel> model;

    AppModel& started() {
        model = std::make_unique<AppModel>(PreviewServices::share(services));
        QSignalSpy started(model.get(), &AppModel::started);
        model->start();
        EXPECT_TRUE(started.wait(60000));
        return *model;
    }
};

// The real store's change stream and the real 120 ms timer: a write reaches
// the shared lists.
TEST(AppModelTest, AWriteToTheStoreRefreshesTheActiveRuns) {
    RealFixture f;
    AppModel& model = f.started();
    QSignalSpy runs(&model, &AppModel::activeRunsChanged);
    f.services->store.saveRun(activeRun("live"));
    ASSERT_TRUE(runs.wait(60000));
    ASSERT_EQ(model.activeRuns().size(), 1u);
    EXPECT_EQ(model.activeRuns()[0].id, "live");
    EXPECT_GE(model.revision(), 2);
}

TEST(AppModelTest, RealServicesCarrySettingsListsAndAnswers) {
    RealFixture f;
    services::AppSettings stored;
    stored.onboardingCompleted = true;
    stored.appearance = "dark";
    f.services->runs.save(stored);
    AppModel& model = f.started();
    EXPECT_EQ(model.settings(), stored);
    EXPECT_FALSE(model.showOnboarding());
    EXPECT_EQ(model.defaultWorkspace(), (f.folder / "data" / "workspace").string());

    // A waiting approval and a waiting question reach the lists; the answers
    // given through the model reach the waiting callers.
    ApprovalRequest request;
    request.id = "a1";
    request.access.runID = "run-1";
    auto approval = std::async(std::launch::async, [&] {
        return f.services->approvals.requestApproval(request, {});
    });
    auto question = std::async(std::launch::async, [&] {
        return f.services->interaction.ask("Which folder?", "run-1", {});
    });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return model.pendingApprovals().size() == 1 && model.pendingInteractions().size() == 1;
        },
        60000));
    const auto& asked = std::get<PendingQuestion>(model.pendingInteractions()[0]);
    EXPECT_EQ(asked.question, "Which folder?");
    model.resolve(model.pendingApprovals()[0], ApprovalResponse::ApproveOnce{});
    model.answer(asked, "Downloads");
    EXPECT_EQ(approval.get(), ApprovalResponse(ApprovalResponse::ApproveOnce{}));
    EXPECT_EQ(question.get(), "Downloads");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return model.pendingApprovals().empty() && model.pendingInteractions().empty(); },
        60000));

    // Saved settings land in the store; refusals come back as banners.
    model.editSettings([](auto& settings) { settings.retentionDays = 30; });
    QSignalSpy saved(&model, &AppModel::settingsSaved);
    model.saveSettings();
    ASSERT_TRUE(saved.wait(60000));
    EXPECT_EQ(f.services->runs.settings().retentionDays, 30);
    for (const bool workflow : {false, true}) {
        std::optional<std::optional<std::string>> id;
        const auto done = [&](std::optional<std::string> runID) { id = runID; };
        if (workflow)
            model.startWorkflowRun(JSONValue::object(), done);
        else
            model.startAgentRun(services::AgentRunRequest::make("Tidy up", f.folder.path().string()), done);
        ASSERT_TRUE(QTest::qWaitFor([&] { return id.has_value(); }, 60000));
        EXPECT_FALSE(*id);
        ASSERT_TRUE(model.banner());
        EXPECT_EQ(model.banner()->text.toStdString(),
                  workflow ? services::RunError::invalid("Workflow runs cannot be started here.").what()
                           : services::RunError::noModel().what());
    }

    // The emergency stop reaches the run manager: what waits is denied.
    request.id = "a2";
    auto stopped = std::async(std::launch::async, [&] {
        return f.services->approvals.requestApproval(request, {});
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.pendingApprovals().size() == 1; }, 60000));
    model.emergencyStop();
    EXPECT_TRUE(std::holds_alternative<ApprovalResponse::Deny>(stopped.get().value()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isStopping(); }, 60000));
    EXPECT_EQ(model.banner()->text, AppModel::kEmergencyStopText);
}

} // namespace
} // namespace tarq::ui

namespace tarq::ui {
namespace {

// Over the booted services container, workflow runs go to its workflow
// service: an unknown workflow is refused with that service's text.
TEST(AppModelTest, TheContainerStartsWorkflowRunsThroughItsWorkflowService) {
    tarq::test::TempDir folder;
    const std::shared_ptr<services::TARQServices> container = test::bootContainer(folder / "data");
    AppModel model(std::make_shared<BackEndServices>(BackEnd::of(container)));
    QSignalSpy started(&model, &AppModel::started);
    model.start();
    ASSERT_TRUE(started.wait(60000));
    EXPECT_EQ(model.defaultWorkspace(), (folder / "data" / "workspace").string());
    std::optional<std::optional<std::string>> id;
    model.startWorkflowRun(JSONValue::object({{"workflowID", "no-such-workflow"}}),
                           [&](std::optional<std::string> runID) { id = runID; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return id.has_value(); }, 60000));
    EXPECT_FALSE(*id);
    ASSERT_TRUE(model.banner());
    EXPECT_EQ(model.banner()->kind, BannerKind::error);
    EXPECT_TRUE(model.banner()->text.contains("no-such-workflow")) << model.banner()->text.toStdString();
}

} // namespace
} // namespace tarq::ui
