#include "features/code/engine/ToolDocs.h"
#include "features/code/tests/SourceFixture.h"

#include "ui/tests/HeldPool.h"

#include "persistence/TARQStore.h"

#include "tests/support/HeldManifestTool.h"
#include "workflow/document/WorkflowParseError.h"

#include <QSignalSpy>

#include <future>

namespace tarq::features::code::test {
namespace {

using workflow::WorkflowFormat;

const QString kUnknownTool = workflowText("fresh", "Fresh", "    - id: two\n      tool: nowhere.at.all\n");

TEST_F(SourceFixture, ValidatesOnceAfterTheLastEditAndDropsAnAnswerForAnOlderText) {
    reload();
    QSignalSpy started(&model(), &WorkflowCodeModel::validationStarted);
    model().setText("steps: [");
    model().setText(workflowText("a"));
    model().setText(kUnknownTool);
    ASSERT_TRUE(eventually([&] { return started.count() == 1 && !model().isValidating(); }));
    ASSERT_FALSE(model().diagnostics().empty());
    EXPECT_EQ(model().diagnostics().front().severity, EditorDiagnostic::Severity::error);
    EXPECT_EQ(model().diagnostics().front().line, 13);
    QTest::qWait(model().debounceMilliseconds() * 3); // no second validation may follow
    EXPECT_EQ(started.count(), 1);

    // An answer for a text that changed meanwhile leaves the diagnostics alone.
    model().setDebounceMilliseconds(60'000); // only the validations asked for here
    model().setText(workflowText("a"));
    bool answered = false;
    int errorsAtAnswer = -1;
    model().validateNow([&] {
        answered = true;
        errorsAtAnswer = model().errorCount();
    });
    model().setText(kUnknownTool + "# newer\n");
    ASSERT_TRUE(eventually([&] { return answered; }));
    EXPECT_EQ(errorsAtAnswer, 1) << "the answer for the older, valid text was taken";
    model().setText(workflowText("b"));
    model().validateNow();
    ASSERT_TRUE(eventually([&] { return !model().isValidating() && model().errorCount() == 0; }));
}

TEST_F(SourceFixture, BlankTextAsksNothingAndClearsProblems) {
    reload();
    model().setText(kUnknownTool);
    ASSERT_TRUE(eventually([&] { return !model().diagnostics().empty(); }));
    QSignalSpy started(&model(), &WorkflowCodeModel::validationStarted);
    model().setText(" \n\t\n");
    model().validateNow();
    EXPECT_TRUE(model().diagnostics().empty());
    EXPECT_TRUE(model().hovers().empty());
    EXPECT_EQ(started.count(), 0);
}

TEST_F(SourceFixture, SaveRefusesErrorsThenStoresTheFirstVersion) {
    reload();
    model().startNew(kUnknownTool);
    EXPECT_FALSE(save());
    ASSERT_TRUE(model().notice());
    EXPECT_EQ(model().notice()->kind, ui::BannerKind::error);
    EXPECT_EQ(model().notice()->text, "Not saved: fix the 1 error listed under Problems first.");
    EXPECT_EQ(services->workflows().list().size(), 1u);
    EXPECT_FALSE(model().isSaving());

    const QString fixed = workflowText("fresh", "Fresh");
    model().setText(fixed);
    const auto saved = save();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, "fresh");
    EXPECT_EQ(model().notice()->kind, ui::BannerKind::success);
    EXPECT_EQ(model().notice()->text, "Saved version 1.");
    EXPECT_EQ(model().openID(), "fresh");
    EXPECT_EQ(model().storedVersion(), 1);
    EXPECT_FALSE(model().isDirty());
    EXPECT_EQ(model().title(), "Fresh");
    ASSERT_EQ(model().workflows().size(), 2u);
    EXPECT_EQ(model().workflows().front().id, "fresh"); // sorted by name
    ASSERT_EQ(model().versions().size(), 1u);
}

// A save's banner goes once what it says stops being so: the refusal once
// the errors are undone (its count follows them until then), the saved
// version once the text is edited again.
TEST_F(SourceFixture, ASavesNoticeGoesWhenItStopsBeingSo) {
    reload();
    model().startNew(kUnknownTool + "    - id: three\n      tool: nowhere.else\n");
    EXPECT_FALSE(save());
    ASSERT_TRUE(model().notice());
    EXPECT_EQ(model().notice()->text.toStdString(), "Not saved: fix the 2 errors listed under Problems first.");
    model().setText(kUnknownTool);
    ASSERT_TRUE(eventually([&] { return !model().isValidating() && model().errorCount() == 1; }));
    ASSERT_TRUE(model().notice());
    EXPECT_EQ(model().notice()->text.toStdString(), "Not saved: fix the 1 error listed under Problems first.");
    model().setText(workflowText("fresh", "Fresh"));
    ASSERT_TRUE(eventually([&] { return !model().isValidating() && model().errorCount() == 0; }));
    EXPECT_FALSE(model().notice()) << model().notice()->text.toStdString();

    ASSERT_TRUE(save());
    ASSERT_TRUE(model().notice());
    EXPECT_EQ(model().notice()->text.toStdString(), "Saved version 1.");
    model().setText(model().text() + "# more\n");
    EXPECT_FALSE(model().notice()) << "the text on screen is not the saved version";
}

TEST_F(SourceFixture, ServiceRefusalBecomesTheNotice) {
    reload();
    model().startNew("   ");
    EXPECT_FALSE(save());
    ASSERT_TRUE(model().notice());
    EXPECT_EQ(model().notice()->kind, ui::BannerKind::error);
    EXPECT_FALSE(model().notice()->text.isEmpty());
    EXPECT_FALSE(model().openID());
}

TEST_F(SourceFixture, ReloadFollowsAnotherWritersVersion) {
    struct Case {
        const char* label;
        bool dirty;
        bool deleted;
    };
    for (const Case& c : {Case{"clean, newer version", false, false},
                          Case{"dirty, newer version", true, false},
                          Case{"clean, deleted", false, true},
                          Case{"dirty, deleted", true, true}}) {
        SCOPED_TRACE(c.label);
        store(workflowText("tidy"));
        open("tidy");
        reload();
        const auto opened = model().storedVersion();
        const QString edited = model().text() + "# mine\n";
        if (c.dirty)
            model().setText(edited);
        if (c.deleted)
            services->workflows().deleteWorkflow("tidy");
        else
            store(workflowText("tidy", "Tidy again"));
        reload();
        if (c.deleted && c.dirty) {
            EXPECT_EQ(model().text(), edited);
            EXPECT_EQ(model().title(), "tidy");
        } else if (c.deleted) {
            EXPECT_FALSE(model().openID());
            EXPECT_TRUE(model().text().isEmpty());
            EXPECT_EQ(model().storedVersion(), 0);
        } else if (c.dirty) {
            EXPECT_EQ(model().staleNotice(), opened + 1);
            EXPECT_EQ(model().text(), edited);
            EXPECT_EQ(model().storedVersion(), opened);
        } else {
            EXPECT_FALSE(model().staleNotice());
            EXPECT_EQ(model().storedVersion(), opened + 1);
            EXPECT_EQ(model().text(), workflowText("tidy", "Tidy again"));
        }
        model().startNew({});
    }
}

// A reload that listed the workflows before a save wrote and answers after it
// (a revision heard late, under load): the saved text stays open under its name.
TEST_F(SourceFixture, AListingFromBeforeASaveLeavesTheSavedWorkflowOpen) {
    reload();
    model().setDebounceMilliseconds(60'000); // the held read is the reload's, not a validation's
    const QString fresh = workflowText("fresh", "Fresh");
    model().startNew(fresh);
    ui::backgroundPool().waitForDone();
    auto tool = std::make_shared<tarq::test::HeldManifestTool>();
    tool->hold();
    services->registry().registerTool(tool);
    bool reloaded = false;
    model().reload(*services, [&] { reloaded = true; });
    ASSERT_TRUE(tool->waitHeld()) << "the reload holds between its rows and its tools";
    const auto saved = save();
    tool->release();
    ASSERT_TRUE(saved);
    ASSERT_TRUE(eventually([&] { return reloaded; }));
    EXPECT_EQ(model().openID(), "fresh");
    EXPECT_EQ(model().title(), "Fresh");
    EXPECT_EQ(model().text(), fresh);
    EXPECT_EQ(model().workflows().size(), 2u);
}

TEST_F(SourceFixture, OpenTakesTheNewestVersionOrReportsTheFailure) {
    store(workflowText("tidy", "Second"));
    open("tidy");
    EXPECT_EQ(model().storedVersion(), 2);
    EXPECT_EQ(model().text(), workflowText("tidy", "Second"));
    EXPECT_EQ(model().versions().size(), 2u);
    EXPECT_EQ(model().format(), WorkflowFormat::yaml);

    open("nope");
    ASSERT_TRUE(model().notice());
    EXPECT_EQ(model().notice()->kind, ui::BannerKind::error);
    EXPECT_EQ(model().notice()->text, "Workflow nope was not found.");
    EXPECT_EQ(model().openID(), "tidy");
    EXPECT_EQ(model().storedVersion(), 2);
}

TEST_F(SourceFixture, FormatRequestsEndInANoticeOrAProposal) {
    reload();
    // Not parsable: the error notice and Problems in front.
    studio->setBottomTab(CodeStudioModel::BottomTab::console);
    model().startNew("metadata: [\n");
    studio->requestFormat(WorkflowFormat::json);
    ASSERT_TRUE(model().notice());
    EXPECT_EQ(model().notice()->kind, ui::BannerKind::error);
    EXPECT_TRUE(model().notice()->text.startsWith("The source cannot be rewritten until it parses: Line "))
        << model().notice()->text.toStdString();
    EXPECT_EQ(studio->bottomTab(), CodeStudioModel::BottomTab::problems);
    EXPECT_FALSE(studio->diff());

    // Canonical already.
    model().startNew(workflowText("tidy"));
    model().startNew(model().formatted(std::nullopt).text);
    studio->requestFormat(std::nullopt);
    EXPECT_EQ(model().notice()->text, "The source is already in canonical form.");
    EXPECT_FALSE(studio->diff());

    // A commented text with a blank line: a reformat keeps the rewrite note, a switch drops it.
    model().startNew("# kept?\n" + workflowText("tidy").replace("  steps:\n", "\n  steps:\n"));
    studio->requestFormat(WorkflowFormat::yaml);
    ASSERT_TRUE(studio->diff());
    EXPECT_EQ(studio->diff()->title, "Format the source");
    EXPECT_EQ(studio->diff()->acceptTitle, "Apply format");
    const auto& formatNotes = studio->diff()->notes;
    EXPECT_TRUE(std::ranges::any_of(formatNotes, [](const QString& note) {
        return note.startsWith("the text would be rewritten");
    }));
    studio->requestFormat(WorkflowFormat::json);
    ASSERT_TRUE(studio->diff());
    EXPECT_EQ(studio->diff()->title, "Switch to JSON");
    EXPECT_EQ(studio->diff()->acceptTitle, "Switch format");
    EXPECT_EQ(studio->diff()->oldTitle, "Editor");
    EXPECT_EQ(studio->diff()->newTitle, "Proposed");
    EXPECT_FALSE(studio->diff()->notes.empty()); // the removed comment
    EXPECT_FALSE(std::ranges::any_of(studio->diff()->notes, [](const QString& note) {
        return note.startsWith("the text would be rewritten");
    }));
    EXPECT_TRUE(studio->diff()->changes.empty()); // the same document in another syntax
    EXPECT_EQ(model().format(), WorkflowFormat::yaml);

    studio->acceptDiff();
    EXPECT_FALSE(studio->diff());
    EXPECT_EQ(model().format(), WorkflowFormat::json);
    EXPECT_TRUE(model().text().startsWith("{"));

    // Closing changes nothing.
    const QString json = model().text();
    studio->requestFormat(WorkflowFormat::yaml);
    studio->closeDiff();
    EXPECT_EQ(model().text(), json);
    EXPECT_EQ(model().format(), WorkflowFormat::json);
}

TEST(WorkflowCodeModelTest, DescribesErrorsInOneLine) {
    using workflow::WorkflowDiagnostic;
    auto parseError = [](int line) {
        return workflow::WorkflowParseError(
            {WorkflowDiagnostic{WorkflowDiagnostic::Severity::error, "syntax", "unexpected end", line, 3},
             WorkflowDiagnostic{WorkflowDiagnostic::Severity::error, "syntax", "second", 14, 1}});
    };
    EXPECT_EQ(WorkflowCodeModel::describe(parseError(0)), "unexpected end");
    EXPECT_EQ(WorkflowCodeModel::describe(parseError(12)), "Line 12: unexpected end");
    EXPECT_EQ(WorkflowCodeModel::describe(std::make_exception_ptr(std::runtime_error("disk full"))),
              "disk full");
    EXPECT_EQ(WorkflowCodeModel::describe(std::make_exception_ptr(42)), "An unknown error occurred.");
}

TEST_F(SourceFixture, DiffsNameTheirSidesAndNeverShareAnID) {
    model().startNew(workflowText("tidy"));
    const auto untitled = model().unsavedDiff();
    EXPECT_EQ(untitled.old, "");
    EXPECT_EQ(untitled.oldTitle, "Stored (nothing yet)");
    EXPECT_EQ(untitled.newTitle, "Editor");
    EXPECT_EQ(untitled.acceptance, DiffPresentation::Acceptance::none);
    EXPECT_NE(model().unsavedDiff().id, untitled.id);

    store(workflowText("tidy", "Second"));
    open("tidy");
    model().setText("steps: [");
    const auto unsaved = model().unsavedDiff();
    EXPECT_EQ(unsaved.oldTitle, "Stored · version 2");
    EXPECT_TRUE(unsaved.changes.empty());
    EXPECT_EQ(unsaved.proposed, "steps: [");

    const auto versions = model().versionDiff(1, 2);
    ASSERT_TRUE(versions);
    EXPECT_EQ(versions->title, "Version 1 compared with version 2");
    EXPECT_EQ(versions->oldTitle, "Version 1");
    EXPECT_EQ(versions->proposed, workflowText("tidy", "Second"));
    EXPECT_FALSE(versions->changes.empty());
    EXPECT_EQ(model().versionDiff(3, 3), std::nullopt);
    const auto same = model().versionDiff(2, 2);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->old, same->proposed);
}

TEST_F(SourceFixture, AltClickShowsTheDocumentationOfAKnownTool) {
    reload();
    model().startNew(kUnknownTool);
    const int known = static_cast<int>(model().text().indexOf("filesystem.list")) + 3;
    const int unknown = static_cast<int>(model().text().indexOf("nowhere.at.all")) + 3;
    ASSERT_TRUE(model().toolAt(known));
    EXPECT_EQ(model().toolAt(known)->identifier, "filesystem.list");
    EXPECT_FALSE(model().toolAt(unknown));
    EXPECT_FALSE(model().toolAt(0));
    model().editor().onOptionClick(known);
    ASSERT_TRUE(studio->toolDoc());
    model().editor().onOptionClick(0);
    EXPECT_FALSE(studio->toolDoc());
    ASSERT_TRUE(eventually([&] { return !model().hovers().empty(); }));
    ASSERT_EQ(model().hovers().size(), 1u); // the unknown tool has none
    const EditorHover& hover = model().hovers().front();
    EXPECT_EQ(hover.range, (TextRange{known - 3, 15}));
    EXPECT_EQ(hover.text, ToolDocs::text(*model().toolAt(known)));
    EXPECT_TRUE(hover.text.starts_with("filesystem.list — ")) << hover.text;
}

// The completion catalogue is kept for its text: tools loaded later reach it
// with the next change of the text.
TEST_F(SourceFixture, TheCompletionCatalogueFollowsTheTextAndTheLoadedTools) {
    model().startNew(kUnknownTool);
    EXPECT_TRUE(model().catalog(model().text()).toolList().empty());
    reload();
    EXPECT_TRUE(model().catalog(model().text()).toolList().empty()) << "the same text keeps its catalogue";
    model().setText(model().text() + "\n");
    const CompletionCatalog& catalog = model().catalog(model().text());
    EXPECT_NE(catalog.tool(u"filesystem.list"), nullptr);
    EXPECT_EQ(catalog.stepIDs, (std::vector<std::u16string>{u"list", u"two"}));
}

// Keeps the background pool to one thread, busy until released, so that the
// calls asked for meanwhile run, and land, in the order they were asked for.
class HeldPool {
public:
    HeldPool() : m_threads(ui::backgroundPool().maxThreadCount()) {
        ui::backgroundPool().waitForDone();
        ui::backgroundPool().setMaxThreadCount(1);
        ui::backgroundPool().start([released = m_release.get_future().share()] { released.wait(); });
    }
    ~HeldPool() {
        release();
        ui::backgroundPool().waitForDone();
        ui::backgroundPool().setMaxThreadCount(m_threads);
    }
    void release() {
        if (!m_released)
            m_release.set_value();
        m_released = true;
    }

private:
    int m_threads;
    std::promise<void> m_release;
    bool m_released = false;
};

using OpenEnd = WorkflowCodeModel::OpenEnd;

// A store write while another workflow opens: the reload it causes lands
// first and must not reopen the workflow being left over the open.
TEST_F(SourceFixture, AReloadDuringAnOpenWaitsForIt) {
    store(workflowText("other", "Other"));
    open("tidy");
    reload();
    store(workflowText("tidy", "Tidy again"));
    std::vector<OpenEnd> ends;
    bool reloaded = false;
    {
        HeldPool held;
        model().reload(*services, [&] { reloaded = true; });
        model().open("other", *services, [&](OpenEnd end) { ends.push_back(end); });
    }
    ASSERT_TRUE(eventually([&] { return reloaded && !ends.empty(); })) << "an open or the reload never ended";
    EXPECT_EQ(ends, std::vector<OpenEnd>{OpenEnd::opened});
    EXPECT_EQ(model().openID(), "other");
    EXPECT_EQ(model().text(), workflowText("other", "Other"));
}

// An open overtaken by a later open or a new text still ends, as superseded,
// and changes nothing.
TEST_F(SourceFixture, AnOvertakenOpenSaysSo) {
    store(workflowText("other", "Other"));
    reload();
    const struct {
        const char* label;
        std::function<void()> overtake;
        std::optional<std::string> openID;
        QString text;
    } cases[] = {
        {"a later open", [&] { model().open("tidy", *services); }, "tidy", workflowText("tidy")},
        {"a new text", [&] { model().startNew("# new\n"); }, std::nullopt, "# new\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<OpenEnd> ends;
        {
            HeldPool held;
            model().open("other", *services, [&](OpenEnd end) { ends.push_back(end); });
            c.overtake();
        }
        ASSERT_TRUE(eventually([&] { return !ends.empty(); })) << "the overtaken open never ended";
        ASSERT_TRUE(eventually([&] { return model().text() == c.text; }));
        ui::backgroundPool().waitForDone();
        QCoreApplication::processEvents();
        EXPECT_EQ(ends, std::vector<OpenEnd>{OpenEnd::superseded});
        EXPECT_EQ(model().openID(), c.openID);
        EXPECT_EQ(model().text(), c.text);
    }
}

// A text kept as a draft and then saved (or reverted) leaves no draft,
// whichever of the two writes reaches the store first: the long text takes
// the keeping write far longer than the removal asked after it.
TEST_F(SourceFixture, TheStoredDraftIsWhatTheLastWriteAskedForLeft) {
    open("tidy");
    model().setDebounceMilliseconds(60000);
    model().setText(model().text() + "# " + QString(4'000'000, u'x') + "\n");
    bool kept = false;
    bool removed = false;
    {
        ui::test::HeldPool held(ui::backgroundPool());
        model().storeUnsavedDraft(*services, [&](auto) { kept = true; });
        model().revert();
        ASSERT_FALSE(model().isDirty());
        model().storeUnsavedDraft(*services, [&](auto) { removed = true; });
    }
    ASSERT_TRUE(eventually([&] { return kept && removed; }));
    EXPECT_EQ(services->store().count(WorkflowCodeModel::kStoredDraftCollection), 0)
        << "the text came back as a draft";
}

} // namespace
} // namespace tarq::features::code::test
