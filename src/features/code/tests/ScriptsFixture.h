#pragma once

// The Scripts tab's model over a real services container booted in a
// temporary data folder, with a console and a working folder of its own. The
// approval loop answers the run's waiting approvals while a test waits.

#include "features/code/console/ConsoleBuffer.h"
#include "features/code/scripts/ScriptWorkbenchModel.h"

#include "ui/Background.h"
#include "ui/tests/FakeAppServices.h"

#include "services/ApprovalCenter.h"
#include "services/TARQServices.h"

#include "tests/support/TempDir.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarq::features::code::test {

class ScriptsFixture : public ::testing::Test {
protected:
    // Runs still on the pool use the container.
    ~ScriptsFixture() override { ui::backgroundPool().waitForDone(); }

    void SetUp() override {
        services = ui::test::bootContainer(folder / "data");
        std::filesystem::create_directories(folder / "work");
        work = std::filesystem::canonical(folder / "work").string();
        model.setWorkingDirectory(QString::fromStdString(work));
        model.setLanguage(WorkbenchLanguage::bash);
    }

    // A failed test may leave a run waiting for its approval.
    void TearDown() override {
        if (!model.isRunning())
            return;
        model.stop(*services);
        (void)QTest::qWaitFor([&] { return !model.isRunning(); }, 30000);
    }

    // Approves every waiting request of the model's run with `answer` while
    // waiting for the run to end; false when it did not end in time.
    bool finishRun(const std::function<bool(const ApprovalRequest&)>& answer =
                       [](const ApprovalRequest&) { return true; }) {
        return QTest::qWaitFor(
            [&] {
                for (const auto& request : services->approvals().pending()) {
                    if (answer(request))
                        services->approvals().resolve(request.id, ApprovalResponse::ApproveOnce{});
                }
                return !model.isRunning();
            },
            60000);
    }

    bool start(const QString& source, bool selection = false) {
        return model.run(source, selection, QString::fromStdString(work), *services, console);
    }

    // The console's lines as "stream|text".
    std::vector<std::string> consoleLines() const {
        std::vector<std::string> lines;
        for (const auto& line : console.lines())
            lines.push_back((consoleStreamID(line.stream) + u'|' + line.text).toStdString());
        return lines;
    }

    tarq::test::TempDir folder;
    std::shared_ptr<services::TARQServices> services;
    std::string work;
    ConsoleBuffer console{200};
    ScriptWorkbenchModel model;
};

} // namespace tarq::features::code::test
