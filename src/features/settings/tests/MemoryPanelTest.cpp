#include "features/settings/MemoryModel.h"
#include "features/settings/MemoryPanel.h"
#include "features/settings/PrivacyPane.h"

#include "features/settings/tests/SettingsFixture.h"

#include "ui/Badges.h"
#include "ui/Card.h"
#include "ui/LazyRowList.h"
#include "ui/tests/Shots.h"

#include "tests/support/TempDir.h"

#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tarq::features::settings {
namespace {

using test::eventually;
using test::find;
using test::textOf;

MemoryRecord memory(const std::string& id, MemoryScope scope, double createdAt, bool approved,
                    const std::string& text, const std::string& provenance = "run:7f3c") {
    MemoryRecord made;
    made.id = id;
    made.scope = std::move(scope);
    made.kind = "preference";
    made.text = text;
    made.provenance = provenance;
    made.approved = approved;
    made.createdAt = Date::fromReferenceSeconds(createdAt);
    return made;
}

struct MemoryPanelTest : test::SettingsFixture {
    std::unique_ptr<MemoryPanel> panel(bool compact) {
        auto made = std::make_unique<MemoryPanel>(*app, container->memory(), *panels, compact);
        made->resize(760, 900);
        made->show();
        EXPECT_TRUE(eventually([&] { return made->memory().isLoaded(); }));
        return made;
    }
    void shoot(MemoryPanel& panel, const std::string& name, int height) {
        for (bool dark : {false, true})
            ui::ShotRenderer::render(panel, {760, height}, dark, 0.1,
                                     ui::test::shotsFolder() / (name + (dark ? "-dark.png" : "-light.png")));
    }
    void seed() {
        auto& store = container->memory();
        store.save(memory("b1e4-uuid-waiting", MemoryScope::User{}, 736257600, false,
                          "Prefers British spelling in reports and short paragraphs."));
        store.save(memory("approved", MemoryScope::User{}, 736257500, true, "Answers in English."));
        store.save(memory("wf", MemoryScope::Workflow{"weekly-report"}, 736257400, true,
                          "The report folder is ~/Documents/Reports; the build needs `make docs` first, then a long "
                          "explanation that wraps over more than one line so the card must grow to show it whole.",
                          "run:" + std::string(120, 'x') + ":end"));
        store.save(memory("agent", MemoryScope::Agent{"coder"}, 736257300, false, "Tabs, not spaces."));
    }
    tarq::test::TempDir outside;
};

TEST_F(MemoryPanelTest, ShowsRecordsWithTheirStatesAndActs) {
    seed();
    auto shown = panel(false);
    auto& view = *shown;
    EXPECT_EQ(textOf(view, "memory.count"), "4 records");
    EXPECT_EQ(find<ui::CapsuleLabel>(view, "memory.pending")->text(), "1 waiting for your approval");
    // Only a waiting user record can be approved; other scopes show no state.
    EXPECT_NE(view.findChild<QToolButton*>("memory.approve.b1e4-uuid-waiting"), nullptr);
    EXPECT_EQ(view.findChild<QToolButton*>("memory.approve.approved"), nullptr);
    EXPECT_EQ(view.findChild<QToolButton*>("memory.approve.agent"), nullptr);
    EXPECT_EQ(find<QWidget>(view, "memory.card.agent")->findChild<QWidget*>("memory.state"), nullptr);

    // A failed export shows its banner.
    panels->answer(outside / "missing" / "tarq-memory.json");
    find<QPushButton>(view, "memory.export")->click();
    ASSERT_NE(view.findChild<QWidget*>("memory.error"), nullptr);
    EXPECT_EQ(panels->questions().back().proposedName, "tarq-memory.json");
    shoot(view, "memory-panel", 900);

    find<QToolButton>(view, "memory.approve.b1e4-uuid-waiting")->click();
    ASSERT_TRUE(eventually([&] { return view.findChild<QWidget*>("memory.pending") == nullptr; }));

    test::answerNextDialog(false);
    find<QToolButton>(view, "memory.delete.agent")->click();
    EXPECT_EQ(container->memory().all().size(), 4U);
    test::answerNextDialog(true);
    find<QToolButton>(view, "memory.delete.agent")->click();
    ASSERT_TRUE(eventually([&] { return textOf(view, "memory.count") == "3 records"; }));

    panels->answer(outside / "tarq-memory.json");
    find<QPushButton>(view, "memory.export")->click();
    EXPECT_EQ(view.findChild<QWidget*>("memory.error"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(outside / "tarq-memory.json"));

    test::answerNextDialog(true);
    find<QPushButton>(view, "memory.deleteAll")->click();
    // While the loop runs its button is off and the cards stay as they were.
    EXPECT_FALSE(find<QPushButton>(view, "memory.deleteAll")->isEnabled());
    EXPECT_EQ(textOf(view, "memory.count"), "3 records");
    ASSERT_TRUE(eventually([&] { return textOf(view, "memory.count") == "0 records"; }));
    EXPECT_TRUE(container->memory().all().empty());
    EXPECT_FALSE(find<QPushButton>(view, "memory.export")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(view, "memory.deleteAll")->isEnabled());
    EXPECT_EQ(textOf(view, "memory.empty").contains("Nothing is remembered"), true);
    shoot(view, "memory-panel-empty", 520);
}

// No control adds or edits an entry, so both forms say where entries come from, with records or without.
TEST_F(MemoryPanelTest, SaysHowEntriesComeToBe) {
    for (bool compact : {true, false}) {
        for (bool seeded : {false, true}) {
            if (seeded)
                seed();
            auto shown = panel(compact);
            EXPECT_EQ(textOf(*shown, "memory.origin"),
                      "Entries come from agents: while they run, they remember a preference, a convention, a fix or "
                      "a fact. You can approve, delete or export them here; they cannot be written or edited by hand.")
                << (compact ? "compact" : "full") << (seeded ? ", records" : ", empty");
            // A line made by the refresh shows once its layout is done.
            EXPECT_TRUE(eventually([&] {
                const auto origins = shown->findChildren<QWidget*>("memory.origin");
                return std::ranges::any_of(origins, [&](QWidget* line) { return line->isVisibleTo(shown.get()); });
            }));
            for (const auto& record : container->memory().all())
                container->memory().remove(record.id);
        }
    }
}

TEST_F(MemoryPanelTest, CompactFormAndRevisionReloads) {
    auto shown = panel(true);
    auto& view = *shown;
    EXPECT_TRUE(textOf(view, "memory.empty").startsWith("Nothing is remembered. Agents propose"));
    shoot(view, "memory-panel-compact-empty", 260);

    // A record stored elsewhere shows after the next revision.
    seed();
    app->refreshShared();
    ASSERT_TRUE(eventually([&] { return textOf(view, "memory.count") == "4 records"; }));
    shoot(view, "memory-panel-compact", 900);
}

TEST_F(MemoryPanelTest, ALongListBuildsOnlyTheCardsInView) {
    for (int index = 0; index < 200; ++index)
        container->memory().save(memory("m" + std::to_string(index), MemoryScope::User{}, index, index % 2,
                                        "Remembered fact " + std::to_string(index)));
    auto shown = panel(false);
    auto* list = find<ui::LazyRowList>(*shown, "memory.list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->rowCount(), 200);
    ASSERT_TRUE(eventually([&] { return list->widgetForRow(0) != nullptr; }));
    EXPECT_EQ(list->widgetForRow(0)->objectName(), "memory.card.m199") << "newest first";
    EXPECT_GT(list->widgetCount(), 0);
    EXPECT_LT(list->widgetCount(), 40);
}

TEST_F(MemoryPanelTest, ALongListIsThePagesOnlyScroller) {
    for (int index = 0; index < 200; ++index)
        container->memory().save(memory("m" + std::to_string(index), MemoryScope::User{}, index, true,
                                        "Remembered fact " + std::to_string(index)));
    // The full form in a page that scrolls, as the Agents section holds it.
    QScrollArea page;
    page.setWidgetResizable(true);
    auto* full = new MemoryPanel(*app, container->memory(), *panels, false);
    page.setWidget(full);
    page.resize(760, 700);
    page.show();
    ASSERT_TRUE(eventually([&] { return full->memory().isLoaded(); }));
    auto* list = find<ui::LazyRowList>(*full, "memory.list");
    ASSERT_NE(list, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.verticalScrollBar()->maximum(), 0) << "the page itself does not scroll";
    EXPECT_GE(list->height(), MemoryPanel::kListMinimumHeight);
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0) << "the list does";

    // The compact form lives in a page with other cards: the newest cards, and where the rest are.
    auto compact = panel(true);
    EXPECT_EQ(compact->findChild<ui::LazyRowList*>(), nullptr);
    EXPECT_EQ(compact->findChildren<ui::Card*>(QRegularExpression("^memory\\.card\\.")).size(),
              static_cast<qsizetype>(MemoryPanel::kDirectCards));
    EXPECT_EQ(textOf(*compact, "memory.more"),
              "The newest 40 of 200 records are shown here; the Memory tab of the Agents section lists them all.");
}

TEST_F(MemoryPanelTest, TwoThousandRecordsScrollToTheOldestWithoutBuildingEveryCard) {
    for (int index = 0; index < 2000; ++index) {
        const MemoryScope scope = index % 3 == 0 ? MemoryScope(MemoryScope::Workflow{"weekly-report"})
                                                 : MemoryScope(MemoryScope::User{});
        container->memory().save(memory("m" + std::to_string(index), scope, index, index % 5 != 0,
                                        "Remembered fact " + std::to_string(index) +
                                            (index % 7 == 0 ? ": the weekly report goes to ~/Documents/Reports and is "
                                                              "sent on Fridays after the numbers are checked."
                                                            : ".")));
    }
    // Counts are grouped in threes whatever the locale.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto shown = panel(false);
    QLocale::setDefault(before);
    EXPECT_EQ(textOf(*shown, "memory.count"), "2,000 records");
    EXPECT_EQ(find<ui::CapsuleLabel>(*shown, "memory.pending")->text(), "266 waiting for your approval");
    auto* list = find<ui::LazyRowList>(*shown, "memory.list");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->rowCount(), 2000);
    ASSERT_TRUE(eventually([&] { return list->widgetForRow(0) != nullptr; }));

    list->settle();
    list->scrollToRow(1999);
    list->settle();
    ASSERT_TRUE(eventually([&] { return list->widgetForRow(1999) != nullptr; }));
    EXPECT_EQ(list->widgetForRow(1999)->objectName(), "memory.card.m0") << "the oldest last";
    EXPECT_LT(list->widgetCount(), 80);
    shoot(*shown, "memory-panel-long", 900);
}

TEST_F(MemoryPanelTest, ThePrivacyPaneApprovesAndDeletesAllInItsCompactPanel) {
    seed();
    PrivacyPane pane(settingsServices());
    pane.setFixedSize(1000, 2200);
    pane.show();
    auto* compact = find<MemoryPanel>(pane, "memory.panel");
    ASSERT_TRUE(eventually([&] { return textOf(*compact, "memory.count") == "4 records"; }));
    for (bool dark : {false, true})
        ui::ShotRenderer::render(pane, {1000, 2200}, dark, 0.1,
                                 ui::test::shotsFolder() / (std::string("settings-privacy-memory") + (dark ? "-dark.png" : "-light.png")));
    find<QToolButton>(*compact, "memory.approve.b1e4-uuid-waiting")->click();
    ASSERT_TRUE(eventually([&] { return compact->findChild<QWidget*>("memory.pending") == nullptr; }));
    test::answerNextDialog(true);
    find<QPushButton>(*compact, "memory.deleteAll")->click();
    ASSERT_TRUE(eventually([&] { return textOf(*compact, "memory.count") == "0 records"; }));
    EXPECT_TRUE(container->memory().all().empty());
}

} // namespace
} // namespace tarq::features::settings
