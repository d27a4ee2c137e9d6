#include "features/settings/SettingsView.h"

#include "features/settings/ProviderCard.h"
#include "features/settings/ProvidersPane.h"
#include "features/settings/UpdatesPane.h"
#include "features/settings/tests/SettingsFixture.h"

#include "ui/tests/WindowActivation.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace tarq::features::settings {
namespace {

using test::find;

TEST(SettingsTabTest, RawValuesRoundTripAndUnknownOnesGiveNone) {
    for (const auto tab : kAllSettingsTabs)
        EXPECT_EQ(settingsTab(rawValue(tab)), tab) << rawValue(tab);
    EXPECT_EQ(title(SettingsTab::storage), "Storage & backup");
    for (const char* raw : {"", "Providers", "provider", " general"})
        EXPECT_EQ(settingsTab(raw), std::nullopt) << raw;
}

struct SettingsViewTest : test::SettingsFixture {
    std::vector<QString> checkedRows(const SettingsView& view) {
        std::vector<QString> checked;
        for (auto* row : view.findChildren<SettingsSidebarRow*>())
            if (row->isChecked())
                checked.push_back(row->objectName());
        return checked;
    }
};

TEST_F(SettingsViewTest, OpensOnItsTabAndBuildsThePaneAnewOnEachSelection) {
    SettingsView view(settingsServices());
    EXPECT_EQ(checkedRows(view), std::vector<QString>{"settings.tab.providers"});
    auto* providers = qobject_cast<ProvidersPane*>(view.pane());
    ASSERT_NE(providers, nullptr);
    for (auto* card : providers->cards())
        EXPECT_FALSE(card->isCatalogShown()) << card->provider().rawValue;

    // Clicking the selected row changes nothing.
    find<QAbstractButton>(view, "settings.tab.providers")->click();
    EXPECT_EQ(view.pane(), providers);

    // A hinted vendor: the pane of the given tab first, the catalogue open on each Providers pane.
    SettingsView hinted(settingsServices(), SettingsTab::updates, ProviderID::openai());
    EXPECT_NE(qobject_cast<UpdatesPane*>(hinted.pane()), nullptr);
    EXPECT_EQ(checkedRows(hinted), std::vector<QString>{"settings.tab.updates"});
    for (int round = 0; round < 2; ++round) {
        find<QAbstractButton>(hinted, "settings.tab.providers")->click();
        auto* pane = qobject_cast<ProvidersPane*>(hinted.pane());
        ASSERT_NE(pane, nullptr);
        for (auto* card : pane->cards())
            EXPECT_EQ(card->isCatalogShown(), card->provider() == ProviderID::openai()) << round;
        EXPECT_EQ(checkedRows(hinted), std::vector<QString>{"settings.tab.providers"});
        find<QAbstractButton>(hinted, "settings.tab.general")->click();
        EXPECT_EQ(checkedRows(hinted), std::vector<QString>{"settings.tab.general"});
    }
    for (const char* later : {"privacy", "storage", "diagnostics"}) {
        find<QAbstractButton>(hinted, QStringLiteral("settings.tab.") + later)->click();
        EXPECT_EQ(checkedRows(hinted).size(), 1u);
    }
}

TEST(UpdatesPaneTest, AReleasePageNeedsAnAddressThatParses) {
    struct Case {
        const char* address;
        bool configured;
    };
    for (const auto& [address, configured] : std::vector<Case>{
             {"", false},
             {"https://example.org/releases", true},
             {"http://[not a host", false},
             {"file:///srv/releases", true},
         })
        EXPECT_EQ(UpdatesPane::releasePage(address).has_value(), configured) << address;
}

// Too narrow for the pane beside it, the sidebar is a rail of the tabs' symbols with their titles
// in tooltips and names, the pane taking the room; wide again, the titles come back.
// The pane chosen with a click is the row with the focus, not the row the
// keyboard was on before.
TEST_F(SettingsViewTest, AClickedPaneTakesTheFocusFromTheRowThatHadIt) {
    SettingsView view(settingsServices());
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(ui::test::activate(view));
    auto* providers = view.findChild<QAbstractButton*>("settings.tab.providers");
    auto* storage = view.findChild<QAbstractButton*>("settings.tab.storage");
    ASSERT_TRUE(providers && storage);
    providers->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(storage, Qt::LeftButton);
    EXPECT_TRUE(storage->isChecked());
    EXPECT_TRUE(storage->hasFocus());
}

TEST_F(SettingsViewTest, ANarrowViewFoldsTheSidebarToARailOfSymbols) {
    SettingsView view(settingsServices(), SettingsTab::general);
    auto* sidebar = find<QWidget>(view, "settings.sidebar");
    auto* general = find<SettingsSidebarRow>(view, "settings.tab.general");
    view.resize(900, 600);
    view.show();
    EXPECT_FALSE(view.isCompact());
    EXPECT_EQ(sidebar->width(), SettingsView::kSidebarWidth);
    EXPECT_TRUE(find<QWidget>(view, "settings.title")->isVisible());
    EXPECT_EQ(general->toolTip(), "");

    // The rail comes where the pane would be narrower than what it holds, or
    // than the least width kept for every pane.
    auto* page = qobject_cast<QScrollArea*>(view.pane());
    ASSERT_NE(page, nullptr);
    const int need = SettingsView::kSidebarWidth + 1 +
                     std::max(page->widget()->minimumSizeHint().width() +
                                  page->verticalScrollBar()->sizeHint().width(),
                              SettingsView::kPaneLeastWidth);
    view.resize(need, 600);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_FALSE(view.isCompact());
    EXPECT_LE(page->widget()->width(), page->viewport()->width()) << "nothing scrolls sideways";
    view.resize(need - 1, 600);
    EXPECT_TRUE(view.isCompact());

    view.resize(574, 600);
    EXPECT_TRUE(view.isCompact());
    EXPECT_EQ(sidebar->width(), SettingsView::kRailWidth);
    EXPECT_FALSE(find<QWidget>(view, "settings.title")->isVisible());
    for (auto* row : view.findChildren<SettingsSidebarRow*>()) {
        EXPECT_TRUE(row->isCompact()) << row->objectName().toStdString();
        EXPECT_EQ(row->toolTip(), title(row->tab()));
        EXPECT_EQ(row->accessibleName(), title(row->tab()));
        EXPECT_LE(row->sizeHint().width(), SettingsView::kRailWidth - 16);
    }
    // A row of the rail still selects its tab.
    find<QAbstractButton>(view, "settings.tab.storage")->click();
    EXPECT_EQ(view.tab(), SettingsTab::storage);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_GE(view.pane()->width(), 574 - SettingsView::kRailWidth - 1);

    view.resize(900, 600);
    EXPECT_FALSE(view.isCompact());
    EXPECT_EQ(sidebar->width(), SettingsView::kSidebarWidth);
    EXPECT_EQ(general->toolTip(), "");
    EXPECT_TRUE(find<QWidget>(view, "settings.title")->isVisible());
}

// The rail comes at one width whichever tab shows, so choosing another tab
// never moves the tabs under the pointer: every pane, loaded, fits in the
// least width the view keeps for all of them.
TEST_F(SettingsViewTest, EveryPaneFitsTheLeastWidthSoTheTabsStayWhereTheyAre) {
    SettingsView view(settingsServices());
    view.resize(1200, 600);
    view.show();
    const auto need = [&view] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (const auto* page = qobject_cast<const QScrollArea*>(view.pane()); page && page->widget())
            return page->widget()->minimumSizeHint().width() + page->verticalScrollBar()->sizeHint().width();
        return view.pane()->minimumSizeHint().width();
    };
    for (const auto tab : kAllSettingsTabs) {
        view.select(tab);
        ui::backgroundPool().waitForDone(30000);
        QCoreApplication::processEvents();
        EXPECT_LE(need(), SettingsView::kPaneLeastWidth) << rawValue(tab);
    }
    // Narrower than the sidebar and that width, every tab shows the rail;
    // wider, every tab shows the titles.
    const int folds = SettingsView::kSidebarWidth + 1 + SettingsView::kPaneLeastWidth;
    for (const int width : {folds - 1, folds}) {
        view.resize(width, 600);
        for (const auto tab : kAllSettingsTabs) {
            find<QAbstractButton>(view, QStringLiteral("settings.tab.") + QString::fromUtf8(rawValue(tab).data()))
                ->click();
            ui::backgroundPool().waitForDone(30000);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            EXPECT_EQ(view.isCompact(), width < folds) << rawValue(tab) << " at " << width;
        }
    }
}

} // namespace
} // namespace tarq::features::settings
