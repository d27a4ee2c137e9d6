#include "features/settings/GeneralPane.h"
#include "features/settings/UpdatesPane.h"
#include "features/settings/tests/SettingsFixture.h"

#include "ui/manage/ManageConfiguration.h"
#include "ui/tests/Shots.h"

#include "core/PathResolver.h"

#include "tests/support/TempDir.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

#include <filesystem>

namespace tarq::features::settings {
namespace {

using test::eventually;
using test::find;
using test::textOf;

// The shell's switch, played in memory: it fails while `refuse` is set.
struct RecordedAgentControl {
    bool registered = false;
    bool refuse = false;
    ui::BackgroundAgentControl control() {
        return {[this] { return registered ? std::string("Registered: the helper starts at login.")
                                           : std::string("Not registered."); },
                [this](bool enabled) {
                    if (refuse)
                        throw std::runtime_error("The autostart folder is not writable.");
                    registered = enabled;
                }};
    }
};

struct GeneralPaneTest : test::SettingsFixture {
    std::unique_ptr<GeneralPane> makePane(ui::BackgroundAgentControl control = {}) {
        auto pane = std::make_unique<GeneralPane>(settingsServices(std::move(control)));
        pane->resize(1000, 1100);
        return pane;
    }
};

TEST_F(GeneralPaneTest, ModeRowsStoreTheDefaultMode) {
    auto pane = makePane();
    EXPECT_TRUE(find<QAbstractButton>(*pane, "settings.mode.guided")->isChecked());
    EXPECT_EQ(pane->findChild<QWidget*>("settings.mode.scheduled"), nullptr);
    find<QAbstractButton>(*pane, "settings.mode.review")->click();
    EXPECT_TRUE(find<QAbstractButton>(*pane, "settings.mode.review")->isChecked());
    EXPECT_FALSE(find<QAbstractButton>(*pane, "settings.mode.guided")->isChecked());
    ASSERT_TRUE(eventually([&] { return stored().defaultMode == ExecutionMode::review; }));
}

TEST_F(GeneralPaneTest, TheWorkspaceRefusesProtectedFoldersAndKeepsALinksOwnPath) {
    tarq::test::TempDir folders;
    const auto ordinary = folders / "projects";
    std::filesystem::create_directories(ordinary);
    const auto link = folders / "link-to-projects";
    std::filesystem::create_directory_symlink(ordinary, link);
    const auto sshLink = folders / "link-to-ssh";
    std::filesystem::create_directory_symlink(PathResolver::shared().home() + "/.ssh", sshLink);

    auto pane = makePane();
    // The label elides a long path (the temporary folder's may be); its tip holds it whole.
    EXPECT_EQ(find<QWidget>(*pane, "settings.workspace.path")->toolTip().toStdString(),
              PathResolver::shared().display(app->defaultWorkspace()));
    EXPECT_TRUE(find<QWidget>(*pane, "settings.workspace.reset")->isHidden());

    struct Case {
        const char* label;
        std::optional<std::filesystem::path> answer;
        std::optional<std::string> expected;
    };
    for (const auto& [label, answer, expected] : std::vector<Case>{
             {"cancelled", std::nullopt, std::nullopt},
             {"protected through a link", sshLink, std::nullopt},
             {"protected itself", std::filesystem::path(PathResolver::shared().home() + "/.ssh"), std::nullopt},
             {"a link to an ordinary folder", link, link.string()},
         }) {
        app->setBanner(std::nullopt);
        if (answer)
            panels->answer(*answer);
        else
            panels->answer(std::monostate{});
        find<QAbstractButton>(*pane, "settings.workspace.choose")->click();
        EXPECT_EQ(app->settings().defaultWorkspace, expected) << label;
        const bool refused = answer && !expected;
        EXPECT_EQ(app->banner().has_value(), refused) << label;
        if (refused) {
            EXPECT_EQ(app->banner()->text, "That folder is a protected location and cannot be a workspace.");
        }
    }
    ASSERT_TRUE(eventually([&] { return stored().defaultWorkspace == link.string(); }));
    EXPECT_FALSE(find<QWidget>(*pane, "settings.workspace.reset")->isHidden());
    find<QAbstractButton>(*pane, "settings.workspace.reset")->click();
    EXPECT_EQ(app->settings().defaultWorkspace, std::nullopt);
    EXPECT_TRUE(find<QWidget>(*pane, "settings.workspace.reset")->isHidden());
}

TEST_F(GeneralPaneTest, TheBackgroundAgentSwitchStoresOnlyAfterTheRegistration) {
    RecordedAgentControl shell;
    auto pane = makePane(shell.control());
    auto* toggle = find<QAbstractButton>(*pane, "settings.backgroundAgent");
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_EQ(textOf(*pane, "settings.backgroundAgent.status"), "Not registered.");

    shell.refuse = true;
    toggle->click();
    EXPECT_FALSE(toggle->isChecked()) << "the switch shows the stored value";
    EXPECT_TRUE(pane->isAgentBusy());
    EXPECT_FALSE(toggle->isEnabled());
    ASSERT_TRUE(eventually([&] { return !pane->isAgentBusy(); }));
    EXPECT_EQ(pane->agentError(), "The autostart folder is not writable.");
    EXPECT_FALSE(app->settings().backgroundAgentEnabled);
    EXPECT_FALSE(toggle->isChecked());

    shell.refuse = false;
    toggle->click();
    EXPECT_EQ(pane->agentError(), std::nullopt) << "a new attempt clears the error at once";
    ASSERT_TRUE(eventually([&] { return !pane->isAgentBusy(); }));
    EXPECT_TRUE(shell.registered);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(textOf(*pane, "settings.backgroundAgent.status"), "Registered: the helper starts at login.");
    ASSERT_TRUE(eventually([&] { return stored().backgroundAgentEnabled; }));

    toggle->click();
    ASSERT_TRUE(eventually([&] { return !pane->isAgentBusy(); }));
    EXPECT_FALSE(shell.registered);
    ASSERT_TRUE(eventually([&] { return !stored().backgroundAgentEnabled; }));
}

// An agent that ends or starts on its own (killed, started at login) is
// told by the status line while the pane shows, not only when it is built.
TEST_F(GeneralPaneTest, TheBackgroundAgentsStatusFollowsTheAgentWhileShown) {
    RecordedAgentControl shell;
    auto pane = makePane(shell.control());
    pane->show();
    ASSERT_EQ(textOf(*pane, "settings.backgroundAgent.status"), "Not registered.");
    shell.registered = true;
    EXPECT_TRUE(eventually([&] {
        return textOf(*pane, "settings.backgroundAgent.status") ==
               "Registered: the helper starts at login.";
    }));
}

TEST_F(GeneralPaneTest, WithoutTheShellsSwitchTheToggleIsDisabled) {
    auto pane = makePane();
    EXPECT_FALSE(find<QAbstractButton>(*pane, "settings.backgroundAgent")->isEnabled());
    EXPECT_NE(pane->findChild<QWidget*>("settings.backgroundAgent.unavailable"), nullptr);
}

TEST_F(GeneralPaneTest, PicturesOfGeneralAndUpdates) {
    RecordedAgentControl shell;
    for (bool dark : {false, true}) {
        GeneralPane pane(settingsServices(shell.control()));
        pane.setFixedSize(1000, 1250);
        ui::ShotRenderer::render(pane, {1000, 1250}, dark, 0.1,
                                 ui::test::shotsFolder() / (std::string("settings-general") + (dark ? "-dark.png" : "-light.png")));
    }
    ui::ManageConfiguration::setReleasesURL("");
    ui::test::renderBoth("settings-updates", {1000, 520}, [] {
        auto* pane = new UpdatesPane();
        pane->setFixedSize(1000, 520);
        return pane;
    });
    UpdatesPane pane;
    EXPECT_EQ(pane.findChild<QWidget*>("settings.updates.open"), nullptr);
    EXPECT_NE(pane.findChild<QWidget*>("settings.updates.none"), nullptr);

    ui::ManageConfiguration::setReleasesURL("https://example.org/tarq/releases");
    ui::test::renderBoth("settings-updates-address", {1000, 520}, [] {
        auto* pane = new UpdatesPane();
        pane->setFixedSize(1000, 520);
        return pane;
    });
    UpdatesPane withAddress;
    EXPECT_NE(withAddress.findChild<QWidget*>("settings.updates.open"), nullptr);
    EXPECT_EQ(withAddress.findChild<QWidget*>("settings.updates.none"), nullptr);
    ui::ManageConfiguration::setReleasesURL("");
}

} // namespace
} // namespace tarq::features::settings
