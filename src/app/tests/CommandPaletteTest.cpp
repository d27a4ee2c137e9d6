#include "app/CommandPalette.h"

#include "app/tests/ShellFixture.h"
#include "app/tests/TestShellServices.h"

#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "services/TARQServices.h"

#include "ui/PlaceRequests.h"
#include "ui/tests/Shots.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tarq::app {
namespace {

persistence::WorkflowRow workflow(const std::string& id, const std::string& name, std::int64_t version) {
    persistence::WorkflowRow row;
    row.id = id;
    row.name = name;
    row.currentVersion = version;
    return row;
}

std::vector<PaletteEntry> sampleEntries(std::size_t runCount) {
    std::vector<RunRecord> runs;
    for (std::size_t i = 0; i < runCount; ++i)
        runs.push_back(fixtures::makeRun("r" + std::to_string(i), "Run " + std::to_string(i), RunStatus::succeeded));
    return paletteEntries({workflow("w1", "Daily", 3), workflow("w2", "Weekly report", 1)}, runs,
                          [](std::optional<Date>) { return std::string("just now"); });
}

std::vector<std::string> ids(const std::vector<const PaletteEntry*>& entries) {
    std::vector<std::string> result;
    for (const auto* entry : entries)
        result.push_back(entry->id);
    return result;
}

TEST(CommandPaletteTest, ListsSectionsActionsWorkflowsTwiceAndRuns) {
    const auto entries = sampleEntries(15);
    ASSERT_EQ(entries.size(), 11u + 3 + 6 + 4 + 15);
    EXPECT_EQ(entries[0].id, "section-dashboard");
    EXPECT_EQ(entries[0].title, "Go to Dashboard");
    EXPECT_EQ(entries[1].title, "Go to Agent");
    EXPECT_EQ(entries[10].id, "section-settings");
    EXPECT_EQ(entries[11].id, "action-stop");
    EXPECT_EQ(entries[11].subtitle, "Stop every run, tool and child process now");
    EXPECT_EQ(entries[12].id, "action-onboarding");
    EXPECT_EQ(entries[12].title, "Show the welcome guide");
    EXPECT_EQ(entries[13].id, "action-templates");
    EXPECT_EQ(entries[13].title, "Browse workflow templates");
    EXPECT_EQ(entries[14].id, "settings-providers");
    EXPECT_EQ(entries[14].title, "Settings › Providers");
    EXPECT_EQ(entries[19].id, "settings-updates");
    EXPECT_EQ(entries[20].id, "wf-w1");
    EXPECT_EQ(entries[20].subtitle, "Workflow · version 3");
    EXPECT_EQ(entries[21].id, "wfc-w1");
    EXPECT_EQ(entries[21].title, "Edit Daily as code");
    EXPECT_EQ(entries[23].id, "wfc-w2");
    EXPECT_EQ(entries[24].id, "run-r0");
    EXPECT_EQ(entries[24].subtitle, "Run · Succeeded · just now");
}

// A newcomer looks for a ready-made workflow by the word "template": the
// entry opens Workflow Studio with its gallery.
TEST(CommandPaletteTest, FindsTheTemplateGalleryByItsWord) {
    fixtures::BootedShell shell;
    ui::AppModel& model = *shell.model;
    CommandPaletteModel palette(model, nullptr);
    int shown = 0;
    palette.setEntries(paletteEntries(
        {}, {}, [](std::optional<Date>) { return std::string("just now"); },
        [&shown](ui::AppModel&) { ++shown; }));
    for (const char* query : {"template", "Templates", "gallery"}) {
        palette.setQuery(query);
        EXPECT_EQ(ids(palette.filtered()), std::vector<std::string>{"action-templates"}) << query;
    }
    palette.setQuery("template");
    ASSERT_TRUE(palette.run(0));
    EXPECT_EQ(model.section(), ui::AppSection::workflows);
    EXPECT_EQ(shown, 1);
}

// A newcomer looks for the place of a key by the words of the key.
TEST(CommandPaletteTest, FindsTheProvidersPaneByItsWords) {
    fixtures::BootedShell shell;
    ui::AppModel& model = *shell.model;
    CommandPaletteModel palette(model, nullptr);
    palette.setEntries(sampleEntries(2));
    for (const char* query : {"Providers", "key", "API"}) {
        palette.setQuery(query);
        const auto found = ids(palette.filtered());
        EXPECT_EQ(found, std::vector<std::string>{"settings-providers"}) << query;
    }
    palette.setQuery("api");
    ASSERT_TRUE(palette.run(0));
    EXPECT_EQ(model.section(), ui::AppSection::settings);
    const auto pane = ui::PlaceRequests::of(model).takeSettingsPane();
    ASSERT_TRUE(pane.has_value());
    EXPECT_EQ(pane->pane, "providers");
}

TEST(CommandPaletteTest, NamesARunsStatusAsTheOtherScreensDo) {
    const struct {
        RunStatus status;
        const char* subtitle;
    } cases[] = {
        {RunStatus::failed, "Run · Failed · just now"},
        {RunStatus::canceled, "Run · Canceled · just now"},
        {RunStatus::waitingApproval, "Run · Waiting for approval · just now"},
        {RunStatus::recoveryRequired, "Run · Needs recovery · just now"},
    };
    for (const auto& row : cases) {
        const auto entries = paletteEntries({}, {fixtures::makeRun("r", "Run", row.status)},
                                            [](std::optional<Date>) { return std::string("just now"); });
        EXPECT_EQ(entries.back().subtitle, row.subtitle) << row.subtitle;
    }
}

TEST(CommandPaletteTest, FiltersOnTitleAndSubtitleInEntryOrder) {
    const std::vector<std::string> kSettings{"section-settings",    "settings-providers", "settings-general",
                                             "settings-privacy",    "settings-storage",   "settings-diagnostics",
                                             "settings-updates"};
    fixtures::BootedShell shell;
    CommandPaletteModel palette(*shell.model, nullptr);
    palette.setEntries(sampleEntries(2));
    const struct {
        const char* label;
        QString query;
        std::vector<std::string> ids;
    } cases[] = {
        {"trimmed and lower-cased", "  SET\t\u00a0", kSettings},
        {"across title and subtitle", "daily workflow", {"wf-w1"}},
        {"line breaks are not trimmed", "set\n", {}},
        {"contiguous only", "go settings", {}},
        {"several in order", "edit", {"wfc-w1", "wfc-w2"}},
    };
    for (const auto& c : cases) {
        palette.setQuery(c.query);
        EXPECT_EQ(ids(palette.filtered()), c.ids) << c.label;
    }
    palette.setQuery("");
    EXPECT_EQ(palette.filtered().size(), 11u + 3 + 6 + 4 + 2);
    palette.setQuery("set");
    EXPECT_EQ(ids(palette.filtered()), kSettings) << "same as the trimmed one";
}

TEST(CommandPaletteTest, ArrowsStayInsideTheListAndTypingResetsTheHighlight) {
    fixtures::BootedShell shell;
    CommandPaletteModel palette(*shell.model, nullptr);
    palette.moveDown();
    palette.moveUp();
    EXPECT_EQ(palette.selection(), 0) << "empty list";
    palette.setEntries(sampleEntries(0));
    palette.setQuery("edit");
    palette.moveDown();
    palette.moveDown();
    EXPECT_EQ(palette.selection(), 1) << "the last row holds";
    palette.moveUp();
    palette.moveUp();
    EXPECT_EQ(palette.selection(), 0) << "the first row holds";
    palette.moveDown();
    palette.setQuery("edi");
    EXPECT_EQ(palette.selection(), 0);
    palette.setQuery("nothing like this");
    palette.moveDown();
    EXPECT_EQ(palette.selection(), 0);
    EXPECT_FALSE(palette.run(0));
    EXPECT_FALSE(palette.run(-1));
}

TEST(CommandPaletteTest, TheSheetLoadsTypesAndRunsWithTheKeys) {
    fixtures::BootedShell shell;
    ui::AppModel& model = *shell.model;
    QWidget window;
    window.resize(900, 600);
    auto* sheet = new CommandPalette(model, shell.services.get(), &window);
    sheet->show();
    auto* search = sheet->findChild<QLineEdit*>("palette.search");
    auto* nothing = sheet->findChild<QLabel*>("palette.nothing");
    ASSERT_TRUE(search && nothing);
    EXPECT_EQ(search->placeholderText(), "Search sections, workflows, runs and actions");
    EXPECT_EQ(sheet->size(), QSize(620, 420));
    EXPECT_EQ(sheet->list()->model()->rowCount(), 0) << "empty until loaded";
    EXPECT_FALSE(nothing->isHidden());
    (void)QTest::qWaitFor([&] { return sheet->list()->model()->rowCount() == 20; }, 10000);
    ASSERT_EQ(sheet->list()->model()->rowCount(), 20);
    EXPECT_TRUE(nothing->isHidden());

    QTest::keyClicks(search, "zzz");
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible()) << "Return with no match keeps the sheet open";
    EXPECT_FALSE(nothing->isHidden());

    search->clear();
    QTest::keyClicks(search, "runs");
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(model.section(), ui::AppSection::runs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, 60000));

    // The template gallery, over Workflow Studio.
    auto* again = new CommandPalette(model, shell.services.get(), &window);
    again->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->list()->model()->rowCount() == 20; }, 60000));
    QTest::keyClicks(again->findChild<QLineEdit*>("palette.search"), "template");
    QTest::keyClick(again->findChild<QLineEdit*>("palette.search"), Qt::Key_Return);
    EXPECT_EQ(model.section(), ui::AppSection::workflows);
    EXPECT_TRUE(
        features::workflow::studioModelFor(model, *shell.services->container()).showTemplates());
}

TEST(CommandPaletteTest, ActionsCloseTheSheetFirst) {
    fixtures::BootedShell shell;
    ui::AppModel& model = *shell.model;
    CommandPaletteModel palette(model, nullptr);
    palette.setEntries(sampleEntries(1));
    bool closedBeforeActing = false;
    QObject::connect(&palette, &CommandPaletteModel::dismissRequested, [&] {
        closedBeforeActing = !model.showOnboarding();
    });
    palette.setQuery("welcome");
    ASSERT_TRUE(palette.run(0));
    EXPECT_TRUE(closedBeforeActing);
    EXPECT_TRUE(model.showOnboarding());

    palette.setQuery("daily");
    ASSERT_TRUE(palette.run(0));
    EXPECT_EQ(model.section(), ui::AppSection::workflows);
    EXPECT_EQ(model.selectedWorkflowID(), std::optional<std::string>("w1"));

    palette.setQuery("emergency");
    ASSERT_TRUE(palette.run(0));
    EXPECT_TRUE(model.isStopping());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isStopping(); }, 60000));
}

TEST(CommandPaletteTest, Screens) {
    fixtures::BootedShell shell;
    for (const char* query : {"", "set", "zzz"}) {
        ui::test::renderBoth(std::string("palette-") + (*query ? query : "all"), {620, 420}, [&]() -> QWidget* {
            auto* sheet = new CommandPalette(*shell.model, nullptr);
            sheet->setAttribute(Qt::WA_DeleteOnClose, false);
            sheet->paletteModel().setEntries(sampleEntries(3));
            sheet->findChild<QLineEdit*>("palette.search")->setText(query);
            sheet->paletteModel().moveDown();
            return sheet;
        });
    }
}

} // namespace
} // namespace tarq::app
