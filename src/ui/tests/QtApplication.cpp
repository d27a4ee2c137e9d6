// One QApplication for the whole test executable, drawing off screen unless
// the environment names a display platform (QT_QPA_PLATFORM=xcb under Xvfb).

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

class QtApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // The tests pick the appearance themselves; no desktop preference leaks in.
        qputenv("TARQAppearance", "light");
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_application.reset(); }

private:
    int m_argc = 1;
    char m_name[16] = "TARQAppUITests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_application;
};

const auto* const environment =
    testing::AddGlobalTestEnvironment(new QtApplicationEnvironment());

} // namespace
