#include "desktop/tests/DesktopFixture.h"

#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarq::desktop::test {

namespace {

std::unique_ptr<DesktopFixtureSession>& session() {
    static std::unique_ptr<DesktopFixtureSession> instance;
    return instance;
}

class SessionTeardown : public ::testing::Environment {
public:
    void TearDown() override { session().reset(); }
};

[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new SessionTeardown);

} // namespace

DesktopFixtureSession* DesktopFixtureSession::get() {
    if (!session() && tarq::test::PrivateDisplay::isAvailable() &&
        tarq::test::PrivateAccessibilityBus::isAvailable()) {
        session() = std::make_unique<DesktopFixtureSession>();
        session()->backend.requestEnabled({});
    }
    return session().get();
}

std::vector<std::string> FixtureApp::gtkWindow(int major) {
    return {"/usr/bin/python3", std::string(TARQ_DESKTOP_TEST_FIXTURES) + "/gtk-window.py",
            std::to_string(major)};
}

bool FixtureApp::gtkAvailable(int major) {
    const std::string probe = "/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '" +
                              std::to_string(major) + ".0')\" >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

FixtureApp::FixtureApp(const std::string& id, const std::string& name, const std::string& exec,
                       const std::vector<std::string>& command) {
    std::filesystem::create_directories(folder / "applications");
    std::ofstream(folder / "applications" / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec << "\n";
    const auto log = folder / "fixture.log";
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto variables = tarq::test::ownFolders(folder / "home");
    variables.insert(variables.end(), {"FLATPAK_ID=" + id, "QT_QPA_PLATFORM=xcb",
                                       "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "GDK_BACKEND=x11",
                                       "GSETTINGS_BACKEND=memory"});
    process = tarq::test::DaemonProcess::spawn(command,
                                               tarq::test::environmentWith(variables),
                                               {{logFd, 1}, {logFd, 2}});
    ::close(logFd);
    const bool ready =
        tarq::test::eventually([&] { return output().find("ready") != std::string::npos; });
    EXPECT_TRUE(ready) << output();
}

std::string FixtureApp::output() const {
    std::ifstream in(folder / "fixture.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace tarq::desktop::test
