// One QApplication for the whole test executable. It draws on a private Xvfb
// server of its own when Xvfb is installed (a real X display, as the
// application has; 1280 × 1024 unless TARQ_TEST_SCREEN names another size),
// else off screen; QT_QPA_PLATFORM set by the caller wins.

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A private X server on the first free display, for the life of the tests.
class PrivateXvfb {
public:
    // Nothing when Xvfb cannot be started.
    static std::unique_ptr<PrivateXvfb> start() {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return nullptr;
        const pid_t pid = fork();
        if (pid < 0)
            return nullptr;
        if (pid == 0) {
            close(pipeFds[0]);
            // Ends with a test process that aborts, and keeps off the test
            // runner's output pipe, which it would otherwise hold open.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (const int null = open("/dev/null", O_WRONLY); null >= 0) {
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
            const std::string fd = std::to_string(pipeFds[1]);
            // A test of a smaller screen names its size in pixels ("1280x800").
            const char* size = std::getenv("TARQ_TEST_SCREEN");
            const std::string screen = std::string(size && *size ? size : "1280x1024") + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        // Xvfb writes the display number once it accepts clients.
        std::string number;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(pipeFds[0]);
        auto server = std::unique_ptr<PrivateXvfb>(new PrivateXvfb(pid));
        if (number.empty())
            return nullptr;
        server->m_display = ":" + number;
        return server;
    }
    ~PrivateXvfb() {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    const std::string& display() const { return m_display; }

private:
    explicit PrivateXvfb(pid_t pid) : m_pid(pid) {}
    pid_t m_pid;
    std::string m_display;
};

class QtApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // Before the first test and the application: no other thread runs yet,
        // so variables may still be added here; tests only replace them.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            m_xvfb = PrivateXvfb::start();
            if (m_xvfb) {
                qputenv("DISPLAY", QByteArray::fromStdString(m_xvfb->display()));
                qputenv("QT_QPA_PLATFORM", "xcb");
            } else {
                qputenv("QT_QPA_PLATFORM", "offscreen");
            }
        }
        // The tests pick the appearance themselves; no desktop preference leaks in.
        qputenv("TARQAppearance", "light");
        // Qt keeps its own settings (a file dialog's last folder, in
        // QtProject.conf) in the user's configuration folder: the tests' go
        // to a folder of their own, never into the home of whoever runs them.
        m_settings = std::make_unique<QTemporaryDir>();
        for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, m_settings->path());
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override {
        m_application.reset();
        m_xvfb.reset();
        m_settings.reset();
    }

private:
    int m_argc = 1;
    char m_name[16] = "TARQAppUITests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<PrivateXvfb> m_xvfb;
    std::unique_ptr<QTemporaryDir> m_settings;
    std::unique_ptr<QApplication> m_application;
};

const auto* const environment =
    testing::AddGlobalTestEnvironment(new QtApplicationEnvironment());

} // namespace

// Qt's X11 platform connects through libdbus once per process and leaves
// that connection's buffer to the end of the process, and OpenSSL keeps
// per-thread random generators (under libcurl and the UUIDs) that a worker
// thread still ending while the process exits leaves behind, and fontconfig
// keeps its pattern cache to the end; the leak checker of the sanitizer build
// is told so. Nothing of ours is hidden by this.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:libcrypto.so\n"
           "leak:libfontconfig.so\n";
}
