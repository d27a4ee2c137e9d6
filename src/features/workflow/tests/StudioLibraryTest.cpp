#include "features/workflow/tests/StudioFixture.h"

#include "workflow/document/BuiltInWorkflows.h"
#include "workflow/graph/WorkflowEdit.h"

#include "persistence/TARQStore.h"

#include "tests/support/HeldManifestTool.h"

namespace tarq::features::workflow::test {
namespace {

using tarq::workflow::ToolStep;

std::vector<std::string> ids(const std::vector<persistence::WorkflowRow>& rows) {
    std::vector<std::string> result;
    for (const auto& row : rows)
        result.push_back(row.id);
    return result;
}

TEST_F(StudioTest, ReloadLoadsTheLibraryAndOpensTheNewest) {
    store(twoSteps("a"));
    reload();
    EXPECT_TRUE(model->libraryLoaded());
    EXPECT_EQ(ids(model->rows()), std::vector<std::string>{"a"});
    EXPECT_EQ(model->workflowID(), "a");
    EXPECT_EQ(model->loadedVersion(), 1);
    EXPECT_EQ(app->selectedWorkflowID(), "a");
    EXPECT_TRUE(std::ranges::is_sorted(model->manifests(), {}, &ToolManifest::identifier));
    EXPECT_EQ(model->manifestByID().size(), model->manifests().size());
    EXPECT_FALSE(model->agents().empty()) << "the built-in profiles";

    // A search that hides every row opens nothing when nothing is open.
    open(std::nullopt);
    EXPECT_EQ(app->selectedWorkflowID(), "a") << "closing leaves the application's choice";
    model->setSearch("zzz");
    reload();
    EXPECT_EQ(model->workflowID(), std::nullopt);
}

TEST_F(StudioTest, SwitchingKeepsDraftsAndReturningRestoresThem) {
    store(twoSteps("b"));
    opened(twoSteps("a"));
    describe("edited");
    describe("edited twice");

    reload("b");
    EXPECT_EQ(model->workflowID(), "b");
    EXPECT_EQ(app->selectedWorkflowID(), "b");
    EXPECT_TRUE(model->hasDraft("a"));
    EXPECT_FALSE(model->hasDraft("b"));

    open("a");
    EXPECT_EQ(model->document()->metadata.description, "edited twice");
    EXPECT_EQ(model->undoStack().size(), 2u);
    EXPECT_TRUE(model->drafts().empty());
    EXPECT_TRUE(model->hasDraft("a")) << "the open workflow's draft is its dirty state";

    // Reopening the open workflow keeps its edits and history.
    model->setSelection({"first"});
    open("a");
    EXPECT_EQ(model->document()->metadata.description, "edited twice");
    EXPECT_EQ(model->undoStack().size(), 2u);
    EXPECT_TRUE(model->selection().empty());

    await([&](auto done) { model->revert(done); });
    EXPECT_FALSE(model->isDirty());
    EXPECT_TRUE(model->undoStack().empty());
    EXPECT_FALSE(model->hasDraft("a"));
}

// Another screen's choice made while the studio opens a workflow is newer
// than the open: the studio's load must not take the application's choice back.
TEST_F(StudioTest, AChoiceMadeElsewhereDuringAnOpenStands) {
    store(twoSteps("b"));
    store(twoSteps("c"));
    opened(twoSteps("a"));
    await([&](auto done) {
        model->open("b", done);
        app->setSelectedWorkflowID("c");
    });
    EXPECT_EQ(model->workflowID(), "b");
    EXPECT_EQ(app->selectedWorkflowID(), "c");

    // With no other choice, an open makes its workflow the application's.
    open("b");
    EXPECT_EQ(app->selectedWorkflowID(), "b");
}

TEST_F(StudioTest, ReloadFollowsNewerVersionsStoredElsewhere) {
    opened(twoSteps("a"));
    auto newer = twoSteps("a");
    newer.metadata.description = "from elsewhere";
    store(newer);
    reload("a");
    EXPECT_EQ(model->loadedVersion(), 2);
    EXPECT_EQ(model->document()->metadata.description, "from elsewhere");

    // With unsaved edits the document stays and the newer version waits.
    describe("mine");
    newer.metadata.description = "third";
    store(newer);
    reload("unknown");
    EXPECT_EQ(model->workflowID(), "a");
    EXPECT_TRUE(model->newerVersionAvailable());
    EXPECT_EQ(model->document()->metadata.description, "mine");
    EXPECT_EQ(model->loadedVersion(), 2);
}

// Armed before it is registered (the registration's own read passes), with no
// background job running: a registration only drops the registry's list of
// manifests, so a job that read it between the registration and the arming
// would leave a list the next reader takes without asking the tool, and the
// hold would never come. The next background read is then the one held.
std::shared_ptr<tarq::test::HeldManifestTool> registerArmed(tarq::tools::ToolRegistry& registry,
                                                            std::string identifier = "test.held") {
    ui::backgroundPool().waitForDone();
    auto tool = std::make_shared<tarq::test::HeldManifestTool>(std::move(identifier));
    tool->hold();
    registry.registerTool(tool);
    return tool;
}

// A reload asked before a workflow was stored elsewhere, whose lists come back
// after a later reload has opened that workflow (a screen made and gone asks
// one nobody waits for): its older list is dropped, and the workflow stays.
// Edits left as a draft on version 1 and taken back over version 2 stored
// meanwhile: the draft is back, and its save asks before going over version 2.
TEST_F(StudioTest, ADraftTakenBackOverANewerVersionAsksBeforeItsSave) {
    store(twoSteps("b"));
    opened(twoSteps("a"));
    describe("mine");
    open("b");
    auto newer = twoSteps("a");
    newer.metadata.description = "from elsewhere";
    ASSERT_EQ(store(newer), 2);

    open("a");
    EXPECT_EQ(model->document()->metadata.description, "mine");
    EXPECT_TRUE(model->newerVersionAvailable());
    EXPECT_EQ(model->newerVersion(), 2);
    EXPECT_FALSE(awaitResult([&](auto done) { model->save(false, done); }));
    EXPECT_TRUE(model->showNewerQuestion());
    EXPECT_EQ(workflows().versions("a").size(), 2u);
}

// Edits left when a session ended, on version 1, taken back by the next start
// over version 2 stored meanwhile: back as they were, and their save asks
// before going over version 2, whether the draft comes before the workflow
// opens or onto its open, unedited canvas.
TEST_F(StudioTest, ADraftTakenBackAfterARestartOverANewerVersionAsksBeforeItsSave) {
    for (const bool adoptFirst : {true, false}) {
        SCOPED_TRACE(adoptFirst ? "taken back before the workflow opens" : "onto the open canvas");
        const std::string id = adoptFirst ? "first" : "second";
        opened(twoSteps(id));
        describe("mine");
        bool written = false;
        model->storeUnsavedDrafts([&](auto failure) { written = !failure; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return written; }, 30000));
        auto newer = twoSteps(id);
        newer.metadata.description = "from elsewhere";
        ASSERT_EQ(store(newer), 2);

        model = std::make_unique<WorkflowStudioModel>(
            StudioServices{*app, services->workflows(), services->executor(), services->agents(),
                           services->store(), services->runs()});
        if (adoptFirst) {
            await([&](auto done) { model->adoptStoredDrafts(done); });
            reload(id);
        } else {
            reload(id);
            await([&](auto done) { model->adoptStoredDrafts(done); });
        }
        ASSERT_EQ(model->workflowID(), id);
        EXPECT_EQ(model->document()->metadata.description, "mine");
        EXPECT_TRUE(model->newerVersionAvailable());
        EXPECT_EQ(model->newerVersion(), 2);
        EXPECT_FALSE(awaitResult([&](auto done) { model->save(false, done); }));
        EXPECT_TRUE(model->showNewerQuestion());
        EXPECT_FALSE(model->newerQuestionRestore());
        EXPECT_EQ(workflows().versions(id).size(), 2u);
        model->answerNewerQuestion(WorkflowStudioModel::NewerAnswer::keepEditing);
    }
}

// A restore over a version this window has not seen writes nothing and asks
// as a save does, whether the version is known before (edits on the canvas)
// or found by the store as it writes; confirmed, it goes on top.
TEST_F(StudioTest, ARestoreOverAVersionNotSeenAsksFirst) {
    opened(twoSteps("a"));
    describe("second");
    ASSERT_TRUE(awaitResult([&](auto done) { model->save(false, done); }));
    const auto first = versions().back();
    ASSERT_EQ(first.version, 1);
    auto elsewhere = twoSteps("a");
    elsewhere.metadata.description = "from elsewhere";
    for (const bool known : {false, true}) {
        SCOPED_TRACE(known ? "known before the restore" : "found as it writes");
        elsewhere.metadata.description += "!";
        const std::int64_t newest = store(elsewhere);
        if (known) {
            describe("unsaved");
            model->noteSavedElsewhere("a", newest);
            ASSERT_TRUE(model->newerVersionAvailable());
        }
        model->setShowHistory(true);
        EXPECT_FALSE(awaitResult([&](auto done) { model->restore(first, done); }));
        EXPECT_TRUE(model->showNewerQuestion());
        EXPECT_FALSE(model->showHistory());
        EXPECT_EQ(model->newerVersion(), newest);
        ASSERT_TRUE(model->newerQuestionRestore());
        EXPECT_EQ(model->newerQuestionRestore()->version, 1);
        EXPECT_EQ(workflows().versions("a").size(), std::size_t(newest)) << "nothing written";
        if (known) {
            // Cancelled: nothing written, the edits stay.
            await([&](auto done) {
                model->answerNewerQuestion(WorkflowStudioModel::NewerAnswer::keepEditing, done);
            });
            EXPECT_FALSE(model->newerQuestionRestore());
            EXPECT_EQ(model->document()->metadata.description, "unsaved");
            EXPECT_EQ(workflows().versions("a").size(), std::size_t(newest));
            model->setShowHistory(true);
            EXPECT_FALSE(awaitResult([&](auto done) { model->restore(first, done); }));
        }
        await([&](auto done) {
            model->answerNewerQuestion(WorkflowStudioModel::NewerAnswer::saveMine, done);
        });
        const auto rows = versions();
        ASSERT_EQ(rows.size(), std::size_t(newest + 1));
        EXPECT_EQ(rows.front().source, first.source);
        EXPECT_EQ(rows.front().note, "Restored from version 1");
        EXPECT_EQ(model->loadedVersion(), newest + 1);
        EXPECT_FALSE(model->isDirty());
        EXPECT_FALSE(model->showNewerQuestion());
    }
}

TEST_F(StudioTest, AReloadOlderThanTheShownLibraryChangesNothing) {
    auto tool = registerArmed(services->registry());
    bool olderDone = false;
    model->reload(std::nullopt, [&] { olderDone = true; });
    ASSERT_TRUE(tool->waitHeld()) << "the older reload has listed the workflows, before the store";
    store(twoSteps("a"));
    reload("a");
    ASSERT_EQ(model->workflowID(), "a");
    ASSERT_TRUE(model->document());
    tool->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return olderDone; }, 30000));
    EXPECT_EQ(ids(model->rows()), std::vector<std::string>{"a"});
    EXPECT_EQ(model->workflowID(), "a");
    EXPECT_TRUE(model->document());
}

// The screen's first reload asks for the selected workflow, and a revision's
// reload asked just after it (a run is live) comes back first: the older one
// is dropped, but the workflow it was asked to open is opened all the same.
TEST_F(StudioTest, AReloadThatComesBackFirstOpensWhatAnOlderOneWasAskedFor) {
    store(twoSteps("a"));
    store(twoSteps("b"));
    reload("a");
    auto tool = registerArmed(services->registry());
    app->setSelectedWorkflowID("b");
    bool olderDone = false;
    model->reload("b", [&] { olderDone = true; });
    ASSERT_TRUE(tool->waitHeld()) << "the older reload has not listed the tools yet";
    reload();
    EXPECT_EQ(model->workflowID(), "b") << "the newer reload kept the workflow open before";
    tool->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return olderDone; }, 30000));
    EXPECT_EQ(model->workflowID(), "b");
    ASSERT_TRUE(model->document());
    EXPECT_EQ(model->document()->metadata.id, "b");
}

// A reload lists the library before a save lands, so it asks again; a choice
// made meanwhile, here or on another screen, is newer than its own and wins.
TEST_F(StudioTest, AReloadAskedAgainAfterAWriteKeepsTheNewerChoice) {
    store(twoSteps("a"));
    store(twoSteps("b"));
    store(twoSteps("c"));
    reload("a");
    describe("mine");
    auto tool = registerArmed(services->registry());
    bool olderDone = false;
    model->reload("b", [&] { olderDone = true; });
    ASSERT_TRUE(tool->waitHeld()) << "the older reload has listed the workflows";
    ASSERT_TRUE(awaitResult([&](auto done) { model->save(false, done); }));
    reload("c");
    ASSERT_EQ(model->workflowID(), "c");
    tool->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return olderDone; }, 30000));
    EXPECT_EQ(model->workflowID(), "c");
    ASSERT_TRUE(model->document());
    EXPECT_EQ(model->document()->metadata.id, "c");

    // Another screen chooses "b" while a reload asked to open "a" lists the
    // library, and a save lands: the reload asked again opens "b".
    describe("again");
    auto another = registerArmed(services->registry(), "test.held2"); // the tool list is read anew
    olderDone = false;
    model->reload("a", [&] { olderDone = true; });
    ASSERT_TRUE(another->waitHeld());
    app->setSelectedWorkflowID("b");
    ASSERT_TRUE(awaitResult([&](auto done) { model->save(false, done); }));
    another->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return olderDone; }, 30000));
    EXPECT_EQ(model->workflowID(), "b");
}

TEST_F(StudioTest, LoadFailuresShowTheirReason) {
    opened(twoSteps("a"));
    open("ghost");
    EXPECT_EQ(model->workflowID(), "ghost");
    EXPECT_FALSE(model->document());
    EXPECT_EQ(model->loadError(), "Workflow ghost was not found.");
    EXPECT_EQ(model->graph(),
              tarq::workflow::WorkflowGraph(WorkflowStudioModel::placeholderDocument()));
    EXPECT_TRUE(model->geometry().frames.empty());
    EXPECT_EQ(model->storedSource().find("id: a") != std::string::npos, true)
        << "the previous workflow's stored fields stay";
}

TEST_F(StudioTest, SavingStoresCanonicalVersionsWithTheirNotes) {
    // Stored with a comment, so a rewrite loses text.
    const std::string text =
        "# kept by hand\n" + WorkflowCodec::emit(twoSteps("a"), WorkflowFormat::yaml);
    store(text);
    reload("a");
    EXPECT_FALSE(model->lossNotes().empty());

    EXPECT_TRUE(awaitResult([&](auto done) { model->save(false, done); }))
        << "clean: nothing to store";
    EXPECT_EQ(versions().size(), 1u);

    describe("changed");
    EXPECT_FALSE(awaitResult([&](auto done) { model->save(false, done); }));
    EXPECT_TRUE(model->showLossConfirmation());
    EXPECT_EQ(versions().size(), 1u);
    EXPECT_TRUE(awaitResult([&](auto done) { model->save(true, done); }));
    EXPECT_FALSE(model->isDirty());
    EXPECT_TRUE(model->lossNotes().empty());
    EXPECT_EQ(model->loadedVersion(), 2);

    describe("again");
    EXPECT_TRUE(awaitResult([&](auto done) { model->save(false, done); }));
    const auto stored = versions();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].version, 3) << "highest first";
    EXPECT_EQ(stored[0].note, "Edited in Workflow Studio");
    EXPECT_EQ(stored[1].note, "Edited in Workflow Studio (rewritten in canonical form)");
    EXPECT_EQ(stored[0].format, "yaml");
    EXPECT_EQ(stored[0].source, model->storedSource());

    // A document with an error is not sent.
    model->apply(tarq::workflow::WorkflowEdit::updateStep(
        "first", *model->document(), [](WorkflowStep& step) {
            step.kind = ToolStep{"nope.missing", {}};
        }));
    EXPECT_FALSE(awaitResult([&](auto done) { model->save(false, done); }));
    EXPECT_EQ(model->editMessage(), "Fix the errors before saving.");
    EXPECT_FALSE(model->errors().empty());
    EXPECT_EQ(versions().size(), 3u);
}

TEST_F(StudioTest, JSONWorkflowsAreSavedAsYAMLAndNewTextsKeepTheirFormat) {
    const std::string json = "  " + WorkflowCodec::emit(twoSteps("j"), WorkflowFormat::json);
    EXPECT_TRUE(
        awaitResult([&](auto done) { model->saveNew(json, "Created from a description", done); }));
    EXPECT_EQ(model->workflowID(), "j");
    EXPECT_EQ(model->storedFormat(), WorkflowFormat::json);
    EXPECT_EQ(versions().front().format, "json");
    EXPECT_EQ(versions().front().note, "Created from a description");

    describe("edited");
    EXPECT_TRUE(awaitResult([&](auto done) { model->save(true, done); }));
    EXPECT_EQ(model->storedFormat(), WorkflowFormat::yaml);
    EXPECT_EQ(versions().front().format, "yaml");
}

TEST_F(StudioTest, SaveNewOfAnotherWorkflowLeavesADraftOfTheOpenOne) {
    opened(twoSteps("a"));
    describe("unsaved");
    EXPECT_TRUE(awaitResult([&](auto done) {
        model->saveNew(WorkflowCodec::emit(twoSteps("b"), WorkflowFormat::yaml), "note", done);
    }));
    EXPECT_EQ(model->workflowID(), "b");
    EXPECT_TRUE(model->hasDraft("a"));
    EXPECT_FALSE(model->isBusy());

    // A refused text reaches the banner and stores nothing.
    EXPECT_FALSE(awaitResult([&](auto done) { model->saveNew("metadata: [", "note", done); }));
    EXPECT_NE(bannerText().find("The workflow has errors and was not saved"), std::string::npos)
        << bannerText();
    EXPECT_EQ(model->rows().size(), 2u);

    // A new workflow never replaces a stored one of the same id: it takes
    // the next free id, also past one made by another connection since the
    // library was listed.
    persistence::TARQStore elsewhere(services->paths().database());
    ASSERT_TRUE(elsewhere.createWorkflow("a-2", "Elsewhere", "kept", "yaml", "theirs"));
    const auto before = workflows().versions("a").size();
    EXPECT_TRUE(awaitResult([&](auto done) {
        model->saveNew("# another\n" + WorkflowCodec::emit(twoSteps("a"), WorkflowFormat::yaml),
                       "note", done);
    }));
    EXPECT_EQ(model->workflowID(), "a-3");
    EXPECT_EQ(model->document()->metadata.name, "Workflow a");
    EXPECT_EQ(workflows().versions("a").size(), before);
    EXPECT_EQ(workflows().source("a-2"), "kept");
    EXPECT_EQ(versions().front().note, "note");
    EXPECT_TRUE(model->hasDraft("a"));
}

TEST_F(StudioTest, ADraftWhoseIDIsFreeIsStoredAsItsTextUnchanged) {
    const std::string text =
        "# written by hand\n" + WorkflowCodec::emit(twoSteps("d"), WorkflowFormat::yaml);
    EXPECT_TRUE(awaitResult([&](auto done) { model->saveNew(text, "Created from a description", done); }));
    EXPECT_EQ(workflows().source("d"), text);
}

TEST_F(StudioTest, RestoreStoresTheOldTextAgainAndComparesVersions) {
    const std::string first =
        "# first\n" + WorkflowCodec::emit(twoSteps("a"), WorkflowFormat::yaml);
    store(first);
    reload("a");
    describe("second");
    ASSERT_TRUE(awaitResult([&](auto done) { model->save(true, done); }));

    auto rows = versions();
    ASSERT_EQ(rows.size(), 2u);
    const auto changes = model->changes(rows[1]);
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->size(), 1u) << "the description";
    auto broken = rows[1];
    broken.source = "metadata: [";
    EXPECT_FALSE(model->changes(broken));

    describe("unsaved");
    EXPECT_TRUE(awaitResult([&](auto done) { model->restore(rows[1], done); }));
    rows = versions();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].source, first);
    EXPECT_EQ(rows[0].note, "Restored from version 1");
    EXPECT_FALSE(model->isDirty());
    EXPECT_TRUE(model->undoStack().empty());
    EXPECT_EQ(model->document()->metadata.description, "");

    // A version that no longer validates is refused, the open document kept.
    describe("kept");
    EXPECT_FALSE(awaitResult([&](auto done) { model->restore(broken, done); }));
    EXPECT_EQ(model->document()->metadata.description, "kept");
    EXPECT_EQ(versions().size(), 3u);
    EXPECT_FALSE(model->isBusy());
}

TEST_F(StudioTest, SearchNarrowsByEveryWordInNameAndID) {
    auto digest = twoSteps("daily-digest");
    digest.metadata.name = "Report of the day";
    auto sync = twoSteps("nightly-sync");
    sync.metadata.name = "Backup";
    store(digest);
    store(sync);
    reload();
    struct Case {
        std::string search;
        std::vector<std::string> ids;
    };
    for (const auto& [search, expected] : std::vector<Case>{
             {"", {"nightly-sync", "daily-digest"}},
             {"  Daily   report ", {"daily-digest"}},
             {"sync backup", {"nightly-sync"}},
             {"BACKUP", {"nightly-sync"}},
             {"\t\u00a0day\u3000", {"daily-digest"}},
             {"day\n", {}},
         }) {
        model->setSearch(search);
        EXPECT_EQ(ids(model->filteredRows()), expected) << search;
    }
}

TEST_F(StudioTest, DuplicateTakesTheNextFreeCopyID) {
    auto report = twoSteps("report");
    report.metadata.name = "Stored name";
    store(report);
    store(twoSteps("report-copy"));
    store(twoSteps("report-copy2"));
    reload("report");
    const auto row =
        *std::ranges::find(model->rows(), std::string("report"), &persistence::WorkflowRow::id);

    await([&](auto done) { model->duplicate(row, done); });
    EXPECT_EQ(model->workflowID(), "report-copy3");
    EXPECT_EQ(model->document()->metadata.name, "Stored name copy");
    EXPECT_EQ(versions().front().note, "Duplicated from report");

    // A copy id taken elsewhere since the listing moves on by the same rule.
    persistence::TARQStore elsewhere(services->paths().database());
    ASSERT_TRUE(elsewhere.createWorkflow("report-copy4", "Elsewhere", "kept", "yaml", "theirs"));
    await([&](auto done) { model->duplicate(row, done); });
    EXPECT_EQ(model->workflowID(), "report-copy5");
    EXPECT_EQ(workflows().source("report-copy4"), "kept");
    EXPECT_EQ(model->rows().size(), 6u);

    // A missing workflow is reported and nothing is stored.
    auto ghost = row;
    ghost.id = "ghost";
    await([&](auto done) { model->duplicate(ghost, done); });
    EXPECT_EQ(bannerText(), "Workflow ghost was not found.");
    EXPECT_EQ(model->rows().size(), 6u);
}

TEST_F(StudioTest, BlankWorkflowsAndTemplates) {
    store(twoSteps("new-workflow"));
    reload();
    await([&](auto done) { model->createBlank(done); });
    EXPECT_EQ(model->workflowID(), "new-workflow-2");
    EXPECT_EQ(model->document()->metadata.name, "New workflow 2");
    EXPECT_EQ(versions().front().note, "Created in Workflow Studio");

    persistence::TARQStore elsewhere(services->paths().database());
    ASSERT_TRUE(elsewhere.createWorkflow("new-workflow-3", "Elsewhere", "kept", "yaml", "theirs"));
    await([&](auto done) { model->createBlank(done); });
    EXPECT_EQ(model->workflowID(), "new-workflow-4");
    EXPECT_EQ(model->document()->metadata.name, "New workflow 4");
    EXPECT_EQ(workflows().source("new-workflow-3"), "kept");

    tarq::workflow::BuiltInWorkflow missing;
    missing.slug = "nope";
    EXPECT_FALSE(awaitResult([&](auto done) { model->installTemplate(missing, done); }));
    EXPECT_EQ(bannerText(), "Template nope was not found.");
    EXPECT_FALSE(model->isBusy());

    // An example that this data folder can store (the others name tools or
    // profiles that are not here).
    std::vector<tarq::workflow::BuiltInWorkflow> builtIns;
    for (auto& builtIn : tarq::workflow::BuiltInWorkflows::all()) {
        const auto diagnosis = workflows().diagnose(builtIn.yaml, WorkflowFormat::yaml);
        if (std::ranges::none_of(diagnosis.diagnostics, [](const auto& d) {
                return d.severity == tarq::workflow::WorkflowDiagnostic::Severity::error;
            }))
            builtIns.push_back(std::move(builtIn));
    }
    ASSERT_FALSE(builtIns.empty());
    EXPECT_TRUE(awaitResult([&](auto done) { model->installTemplate(builtIns.front(), done); }))
        << bannerText();
    const auto installed = *model->workflowID();
    EXPECT_NE(installed, "new-workflow-2");
    EXPECT_TRUE(model->document());
    EXPECT_EQ(versions().front().note, "Created from the built-in template");

    // Installing the open, edited workflow again stores it again and shows
    // what was installed; the edits stay aside as its draft, offered back.
    describe("kept");
    EXPECT_FALSE(model->hasKeptDraft());
    EXPECT_TRUE(awaitResult([&](auto done) { model->installTemplate(builtIns.front(), done); }));
    EXPECT_EQ(model->workflowID(), installed);
    EXPECT_FALSE(model->isDirty()) << "the canvas shows the installed version";
    EXPECT_EQ(*model->document(), *model->savedDocument());
    EXPECT_TRUE(model->hasKeptDraft());
    EXPECT_TRUE(model->hasDraft(installed));
    EXPECT_EQ(model->unsavedWorkflowIDs(), std::vector<std::string>{installed});
    model->showKeptDraft();
    EXPECT_FALSE(model->hasKeptDraft());
    EXPECT_EQ(model->document()->metadata.description, "kept");
    model->undo();
    EXPECT_EQ(*model->document(), *model->savedDocument()) << "one undo back to the installed version";
    model->redo();
    EXPECT_EQ(model->document()->metadata.description, "kept");
    await([&](auto done) { model->revert(done); });
    EXPECT_FALSE(model->isDirty());
    EXPECT_EQ(*model->document(), *model->savedDocument());

    // Edits kept as the draft of a workflow that is not open stay aside too.
    describe("kept aside");
    open("new-workflow-2");
    EXPECT_TRUE(awaitResult([&](auto done) { model->installTemplate(builtIns.front(), done); }));
    EXPECT_EQ(model->workflowID(), installed);
    EXPECT_FALSE(model->isDirty());
    ASSERT_TRUE(model->hasKeptDraft());
    model->showKeptDraft();
    EXPECT_EQ(model->document()->metadata.description, "kept aside");

    // Canvas edits over a kept draft: leaving the workflow keeps both, and
    // saving the unsaved stores one of them while the other stays a draft.
    EXPECT_TRUE(awaitResult([&](auto done) { model->installTemplate(builtIns.front(), done); }));
    describe("over the kept");
    open("new-workflow-2");
    open(installed);
    EXPECT_EQ(model->document()->metadata.description, "over the kept");
    ASSERT_TRUE(model->hasKeptDraft()) << "the edits kept before stay aside";
    const auto stored = versions().size();
    EXPECT_TRUE(awaitResult([&](auto done) { model->saveUnsaved(done); }));
    EXPECT_EQ(versions().size(), stored + 1) << "one edit stored, not one over the other";
    EXPECT_EQ(workflows().document(installed).metadata.description, "over the kept");
    ASSERT_TRUE(model->hasKeptDraft());
    model->showKeptDraft();
    EXPECT_EQ(model->document()->metadata.description, "kept aside");
}

TEST_F(StudioTest, DeletingWorkflows) {
    store(twoSteps("a"));
    store(twoSteps("b"));
    reload("a");
    describe("draft of a");
    reload("b");
    ASSERT_TRUE(model->hasDraft("a"));
    describe("b edited");
    const auto rowOf = [&](const std::string& id) {
        return *std::ranges::find(model->rows(), id, &persistence::WorkflowRow::id);
    };

    // Another workflow: its draft goes, the open one is untouched.
    await([&](auto done) { model->deleteWorkflow(rowOf("a"), done); });
    EXPECT_FALSE(model->hasDraft("a"));
    EXPECT_EQ(model->workflowID(), "b");
    EXPECT_EQ(model->undoStack().size(), 1u);
    EXPECT_EQ(ids(model->rows()), std::vector<std::string>{"b"});

    // The open one with a search hiding the rest: the studio closes.
    store(twoSteps("c"));
    reload("b");
    model->setSearch("zzz");
    await([&](auto done) { model->deleteWorkflow(rowOf("b"), done); });
    EXPECT_EQ(model->workflowID(), std::nullopt);
    EXPECT_FALSE(model->document());
    EXPECT_EQ(app->selectedWorkflowID(), std::nullopt);
    EXPECT_FALSE(model->hasDraft("b")) << "no draft of a deleted workflow";
}

// Every unsaved edit, open or kept as a draft, is saved as Save does, or all
// dropped; one with errors stops the saving, open with its problems shown.
TEST_F(StudioTest, UnsavedEditsAreSavedOrDiscardedTogether) {
    store(twoSteps("a"));
    store(twoSteps("b"));
    store(twoSteps("c"));
    reload("a");
    describe("draft of a");
    reload("b");
    describe("b edited");
    EXPECT_EQ(model->unsavedWorkflowIDs(), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(awaitResult([&](auto done) { model->saveUnsaved(done); }));
    EXPECT_TRUE(model->unsavedWorkflowIDs().empty());
    EXPECT_EQ(workflows().document("a").metadata.description, "draft of a");
    EXPECT_EQ(workflows().document("b").metadata.description, "b edited");

    // Errors in a draft stop it there.
    reload("b");
    describe("b again");
    reload("c");
    auto broken = *model->document();
    broken.spec.steps[1].needs = {"ghost"};
    model->apply(broken);
    reload("a");
    EXPECT_EQ(model->unsavedWorkflowIDs(), (std::vector<std::string>{"b", "c"}));
    const auto versionsOfB = workflows().versions("b").size();
    EXPECT_FALSE(awaitResult([&](auto done) { model->saveUnsaved(done); }));
    EXPECT_EQ(workflows().versions("b").size(), versionsOfB + 1) << "b was saved before c stopped it";
    EXPECT_EQ(model->workflowID(), "c");
    EXPECT_FALSE(model->errors().empty());
    EXPECT_EQ(model->editMessage(), "Fix the errors before saving.");
    EXPECT_EQ(app->section(), ui::AppSection::workflows);
    EXPECT_EQ(model->unsavedWorkflowIDs(), std::vector<std::string>{"c"});

    model->discardUnsaved();
    EXPECT_TRUE(model->unsavedWorkflowIDs().empty());
    EXPECT_EQ(*model->document(), *model->savedDocument());
    EXPECT_EQ(workflows().versions("c").size(), 1u);
}

} // namespace
} // namespace tarq::features::workflow::test
