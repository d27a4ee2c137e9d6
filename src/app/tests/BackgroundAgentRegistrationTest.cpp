#include "app/BackgroundAgentRegistration.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarq::app {
namespace {

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LoginItemTest : public ::testing::Test {
protected:
    test::TempDir folder;
    // A program of our own in a folder whose name needs quoting.
    std::filesystem::path program = [this] {
        const auto path = folder.write("my apps/tarq$1", "#!/bin/sh\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }();
    std::shared_ptr<BackgroundAgentRegistration> registration = BackgroundAgentRegistration::make(
        platform::AutostartEntry(BackgroundAgentRegistration::kEntryName, "TARQ background agent", program,
                                 {"--background-agent"}, folder / "autostart"));
    std::filesystem::path file() const { return folder / "autostart" / "tarqapp.automation.agent.desktop"; }
};

TEST_F(LoginItemTest, RegisteringWritesAnAutostartEntryForTheAgent) {
    EXPECT_EQ(registration->statusText(), "Not registered: schedules run only while the app is open.");
    registration->setEnabled(true);
    const std::string entry = contents(file());
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=\"" + (folder / "my apps/tarq\\\\$1").string() + "\" \"--background-agent\"\n"),
              std::string::npos)
        << entry;
    EXPECT_EQ(registration->statusText(), "Registered: schedules run when the app is closed.");

    // Registered already: a second call leaves the entry as it is.
    std::ofstream(file(), std::ios::app) << "X-Mark=kept\n";
    registration->setEnabled(true);
    EXPECT_NE(contents(file()).find("X-Mark=kept"), std::string::npos);

    registration->setEnabled(false);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(registration->statusText(), "Not registered: schedules run only while the app is open.");
    registration->setEnabled(false); // never registered: nothing, no error
}

TEST_F(LoginItemTest, AnEntrySwitchedOffInTheDesktopWaitsForApproval) {
    registration->setEnabled(true);
    std::ofstream(file(), std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(registration->statusText(), "Waiting for approval in the desktop's startup applications settings.");
    registration->setEnabled(true);
    EXPECT_EQ(registration->statusText(), "Registered: schedules run when the app is closed.") << "on again";

    std::ofstream(file(), std::ios::app) << "X-GNOME-Autostart-enabled=false\n";
    registration->setEnabled(false);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(LoginItemTest, AnEntryOfAnotherProgramIsNotOurs) {
    std::filesystem::create_directories(folder / "autostart");
    std::ofstream(file()) << "[Desktop Entry]\nType=Application\nExec=/old/build/tarq --background-agent\n";
    EXPECT_EQ(registration->statusText(), "Not registered: schedules run only while the app is open.");
    registration->setEnabled(true);
    EXPECT_EQ(registration->statusText(), "Registered: schedules run when the app is closed.");
}

TEST_F(LoginItemTest, WithoutAKnownProgramItIsUnavailable) {
    auto unknown = BackgroundAgentRegistration::make(platform::AutostartEntry(
        BackgroundAgentRegistration::kEntryName, "TARQ background agent", std::nullopt, {}, folder / "autostart"));
    EXPECT_EQ(unknown->statusText(), "Unavailable: this program cannot be found to start at login.");
    EXPECT_NO_THROW(unknown->setEnabled(false));
    EXPECT_THROW(unknown->setEnabled(true), platform::AutostartError);
}

TEST_F(LoginItemTest, AControlOutlivingItsRegistrationDoesNothing) {
    BackgroundAgentControl control = registration->control();
    EXPECT_EQ(control.status(), "Not registered: schedules run only while the app is open.");
    control.setEnabled(true);
    EXPECT_TRUE(std::filesystem::exists(file()));
    registration.reset();
    EXPECT_EQ(control.status(), "");
    EXPECT_NO_THROW(control.setEnabled(false));
    EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST(LoginItemDefaultTest, StartsThisExecutableAsTheAgent) {
    const auto registration = BackgroundAgentRegistration::make();
    EXPECT_EQ(registration->entry().file().filename(), "tarqapp.automation.agent.desktop");
    EXPECT_NE(registration->entry().execLine().find("\"--background-agent\""), std::string::npos);
}

} // namespace
} // namespace tarq::app
