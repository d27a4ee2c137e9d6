#include "features/runs/console/ConsoleView.h"
#include "features/runs/console/ConsoleTable.h"

#include "persistence/TARQStore.h"
#include "services/LiveHub.h"
#include "tests/support/TempDir.h"
#include "ui/ShotRenderer.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarq::features::runs {
namespace {

const Date kT0 = Date::fromUnixSeconds(1'700'000'000);

std::filesystem::path shotsFolder() {
    const char* folder = std::getenv("TARQ_SHOTS_DIR");
    return folder ? std::filesystem::path(folder) : std::filesystem::path("shots");
}

class ConsoleViewTest : public ::testing::Test {
protected:
    ConsoleViewTest() : store(dir / "store.sqlite") {
        RunRecord run;
        run.id = "run";
        run.title = "run";
        run.status = RunStatus::succeeded;
        store.saveRun(run);
    }

    std::unique_ptr<ConsoleView> makeView() {
        auto view = std::make_unique<ConsoleView>("run", ConsoleServices::over(store, live));
        view->console().setTicking(false);
        QSignalSpy started(&view->console(), &ConsoleModel::started);
        EXPECT_TRUE(started.wait(60000));
        view->resize(900, 420);
        return view;
    }

    template <class T> T* child(QWidget& view, const char* name) {
        auto* found = view.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QString text(QWidget& view, const char* name) {
        if (auto* label = view.findChild<QLabel*>(QString::fromLatin1(name)))
            return label->text();
        if (auto* button = view.findChild<QToolButton*>(QString::fromLatin1(name)))
            return button->text();
        ADD_FAILURE() << name;
        return {};
    }

    void addSampleLines(ConsoleModel& console) {
        console.ingest({
            {"Running", Level::status, kT0},
            {"List the three largest files in the project", Level::user, kT0.addingSeconds(1)},
            {"I will look at the file sizes first.", Level::agent, kT0.addingSeconds(2)},
            {"\u25B6 shell.run {\"command\":\"du -a . | sort -n | tail -3\"}", Level::tool,
             kT0.addingSeconds(3)},
            {"4096\t./build/error.log", Level::stdout, kT0.addingSeconds(4)},
            {"8192\t./assets/logo.png", Level::stdout, kT0.addingSeconds(4.1)},
            {"du: cannot read ./private: Permission denied (error)", Level::stderr,
             kT0.addingSeconds(4.2)},
            {"\u25A0 shell.run Failed in 1.5 s \u2014 exit status 1 (error)", Level::error,
             kT0.addingSeconds(5)},
            {"turns 3 \u00B7 tool calls 5 \u00B7 tokens 1234 \u00B7 cost $0.0050", Level::usage,
             kT0.addingSeconds(6)},
            {"Succeeded", Level::status, kT0.addingSeconds(7)},
        });
        console.flush();
    }

    void shoot(ConsoleView& view, const std::string& name) {
        for (bool dark : {false, true})
            ui::ShotRenderer::render(
                view, QSize(900, 420), dark, 0.05,
                shotsFolder() / ("console-" + name + (dark ? "-dark" : "-light") + ".png"));
    }

    test::TempDir dir;
    persistence::TARQStore store;
    services::LiveHub live;
};

TEST_F(ConsoleViewTest, AnEmptyRunSaysSoAndDisablesCopyAndClear) {
    auto view = makeView();
    EXPECT_EQ(text(*view, "console.empty"), "Nothing has been logged for this run yet.");
    EXPECT_EQ(text(*view, "console.shown"), "0 lines shown");
    EXPECT_FALSE(child<QToolButton>(*view, "console.copy")->isEnabled());
    EXPECT_FALSE(child<QToolButton>(*view, "console.clear")->isEnabled());
    EXPECT_EQ(text(*view, "console.filter"), "All kinds");
    shoot(*view, "empty");

    // The search's placeholder follows the appearance, switched while shown.
    auto& appearance = ui::AppearanceState::shared();
    const ui::Appearance before = appearance.appearance();
    auto* search = child<QLineEdit>(*view, "console.search");
    for (const auto look : {ui::Appearance::dark, ui::Appearance::light}) {
        appearance.setAppearance(look);
        EXPECT_EQ(search->palette().color(QPalette::PlaceholderText), ui::Theme::textTertiary().current())
            << (look == ui::Appearance::dark ? "dark" : "light");
    }
    appearance.setAppearance(before);
}

// Where the toolbar's row is too narrow for its buttons, they go on a row of
// their own under the search, each whole, rather than cutting their words.
TEST_F(ConsoleViewTest, ANarrowToolbarPutsItsButtonsOnARowOfTheirOwn) {
    auto owned = makeView();
    QWidget window;
    auto* holder = new QVBoxLayout(&window);
    holder->setContentsMargins(0, 0, 0, 0);
    ConsoleView* view = owned.release();
    view->setParent(&window);
    holder->addWidget(view);
    window.resize(900, 420);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* search = child<QWidget>(*view, "console.searchBox");
    auto* toolbar = child<QWidget>(*view, "console.toolbar");
    struct Case {
        int width;
        bool stacked;
    };
    for (const Case& shape : {Case{900, false}, Case{420, true}, Case{900, false}}) {
        window.resize(shape.width, 420);
        for (int level = 0; level < 6; ++level)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_EQ(view->isToolbarStacked(), shape.stacked) << shape.width;
        for (const char* name :
             {"console.filter", "console.follow", "console.copy", "console.clear"}) {
            auto* button = child<QToolButton>(*view, name);
            EXPECT_GE(button->width(), button->sizeHint().width())
                << name << " cut at " << shape.width;
            EXPECT_LE(button->geometry().right(), toolbar->contentsRect().right())
                << name << " at " << shape.width;
            EXPECT_EQ(button->y() > search->geometry().bottom(), shape.stacked)
                << name << " at " << shape.width;
        }
    }
}

TEST_F(ConsoleViewTest, SearchCountsMatchesAndNavigationPausesFollowing) {
    auto view = makeView();
    addSampleLines(view->console());
    EXPECT_EQ(text(*view, "console.shown"), "10 lines shown");
    EXPECT_FALSE(child<QLabel>(*view, "console.recorded")->isHidden());
    auto* search = child<QLineEdit>(*view, "console.search");
    QTest::keyClicks(search, "ERROR");
    EXPECT_TRUE(view->console().query().empty()); // not before the pause
    (void)QTest::qWaitFor([&] { return view->console().query() == "ERROR"; }, 10000);
    ASSERT_EQ(view->console().query(), "ERROR");
    EXPECT_EQ(text(*view, "console.counter"), "3 of 3");
    shoot(*view, "search");
    child<QToolButton>(*view, "console.nextMatch")->click();
    EXPECT_EQ(text(*view, "console.counter"), "1 of 3");
    EXPECT_EQ(text(*view, "console.followState"), "Paused: scroll to the end or press Follow");
    EXPECT_EQ(text(*view, "console.follow"), "Follow");
    shoot(*view, "match");

    search->setText("nothing like it");
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(text(*view, "console.counter"), "No match");
    EXPECT_FALSE(child<QToolButton>(*view, "console.nextMatch")->isEnabled());
}

TEST_F(ConsoleViewTest, FilteringEverythingAwayAndBack) {
    auto view = makeView();
    addSampleLines(view->console());
    view->console().setLevels(LevelSet());
    EXPECT_EQ(text(*view, "console.empty"), "No line matches the selected kinds.");
    EXPECT_EQ(text(*view, "console.hidden"), "10 hidden by the filter");
    EXPECT_EQ(text(*view, "console.filter"), "0 kinds");
    shoot(*view, "filtered");
    auto levels = LevelSet::all();
    levels.erase(Level::usage);
    view->console().setLevels(levels);
    EXPECT_EQ(text(*view, "console.filter"), "11 kinds");
}

TEST_F(ConsoleViewTest, CopyPutsTheRenderedLinesOnTheClipboard) {
    auto view = makeView();
    addSampleLines(view->console());
    auto* copy = child<QToolButton>(*view, "console.copy");
    EXPECT_EQ(copy->text(), "Copy all");
    copy->click();
    EXPECT_EQ(copy->text(), "Copied");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), view->console().text({}));
    (void)QTest::qWaitFor([&] { return copy->text() == "Copy all"; }, 10000);
    ASSERT_EQ(copy->text().toStdString(), "Copy all");

    child<QToolButton>(*view, "console.clear")->click();
    EXPECT_EQ(text(*view, "console.empty"), "Nothing has been logged for this run yet.");
}

TEST_F(ConsoleViewTest, ScrollingUpPausesFollowingAndTheEndResumesIt) {
    auto view = makeView();
    view->show();
    std::vector<ConsoleEntry> many;
    for (int i = 0; i < 200; ++i)
        many.push_back({"line " + std::to_string(i), i % 2 ? Level::stderr : Level::stdout,
                        kT0.addingSeconds(i)});
    view->console().ingest(std::move(many));
    view->console().flush();
    auto* table = child<ConsoleTable>(*view, "console.lines");
    QScrollBar* bar = table->verticalScrollBar();
    // Before the table is laid out its scroll bar has no range, and its value is its
    // maximum already: wait for the lines to overflow it, following at the end.
    (void)QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 10000);
    ASSERT_GT(bar->maximum(), 60) << "200 lines overflow the table";
    ASSERT_EQ(bar->value(), bar->maximum()) << "following keeps the newest line in view";
    bar->setValue(bar->maximum() - 60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->console().follow(); }, 60000));
    bar->setValue(bar->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->console().follow(); }, 60000));
}

TEST_F(ConsoleViewTest, TheDroppedNoticeNamesCapacityAndCount) {
    auto view = makeView();
    std::vector<ConsoleEntry> many;
    for (int i = 0; i < 20001; ++i)
        many.push_back({"line " + std::to_string(i), Level::stdout, kT0});
    view->console().ingest(std::move(many));
    view->console().flush();
    auto* banner = view->findChild<QWidget*>(QStringLiteral("console.dropped"));
    ASSERT_NE(banner, nullptr);
    auto* notice = banner->findChild<QLabel*>(QStringLiteral("banner.text"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->text().startsWith("This view keeps the latest 20,000 lines. 1 older line was dropped"));
    shoot(*view, "dropped");
}

} // namespace
} // namespace tarq::features::runs
