#include "features/settings/SettingsView.h"

#include "features/settings/ProviderCard.h"
#include "features/settings/ProvidersPane.h"
#include "features/settings/UpdatesPane.h"
#include "features/settings/tests/SettingsFixture.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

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

} // namespace
} // namespace tarq::features::settings
