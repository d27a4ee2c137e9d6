// The evaluation form's folder check with a probe that hangs as a network
// mount that does not answer would.
#include "features/agents/FolderCheck.h"

#include "ui/Background.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"

#include <QCoreApplication>
#include <QDir>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarq::features::agents {
namespace {

// A probe that waits for `release` and records what it was asked, shared
// with the checker's thread so that it outlives a test that ends first.
struct HungProbe {
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    std::mutex mutex;
    std::vector<std::string> asked;
    bool returned = false;

    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return asked;
    }
    FolderCheck::Probe probe(const std::shared_ptr<HungProbe>& self) {
        return [self](const std::string& folder) -> std::optional<std::string> {
            {
                std::lock_guard lock(self->mutex);
                self->asked.push_back(folder);
            }
            self->release.wait();
            std::lock_guard lock(self->mutex);
            self->returned = true;
            return "unreachable: " + folder;
        };
    }
};

TEST(FolderCheckTest, KeystrokesIntoAHungFolderHoldOneThreadOfItsOwnAndTheNewestTextIsCheckedNext) {
    auto hung = std::make_shared<HungProbe>();
    QObject context;
    std::vector<std::pair<std::string, std::optional<std::string>>> answers;
    FolderCheck check(&context, hung->probe(hung),
                      [&](const std::string& folder, std::optional<std::string> problem) {
                          answers.emplace_back(folder, std::move(problem));
                      });

    std::string typed = "/mnt/share/";
    std::vector<std::string> keystrokes;
    for (const char letter : std::string("Reports2")) {
        typed += letter;
        keystrokes.push_back(typed);
        check.check(typed);
        // The first keystroke's check is under way before the next comes.
        if (keystrokes.size() == 1) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !hung->seen().empty(); }, 30000));
        }
    }

    // While the first check hangs, the shared pool still answers, as many
    // jobs at once as it has threads.
    const int threads = ui::backgroundPool().maxThreadCount();
    auto arrived = std::make_shared<std::atomic<int>>(0);
    std::promise<void> allIn;
    std::shared_future<void> together = allIn.get_future().share();
    int finished = 0;
    for (int i = 0; i < threads; ++i)
        ui::runInBackground<bool>(
            &context,
            [arrived, together, threads, &allIn] {
                if (++*arrived == threads)
                    allIn.set_value();
                return together.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            },
            [&](std::expected<bool, std::string> met) { finished += met && *met; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == threads; }, 30000))
        << finished << " of " << threads;
    EXPECT_EQ(hung->seen(), std::vector<std::string>{keystrokes.front()});
    EXPECT_TRUE(answers.empty());

    hung->released.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 30000)) << answers.size();
    EXPECT_EQ(hung->seen(), (std::vector<std::string>{keystrokes.front(), keystrokes.back()}));
    EXPECT_EQ(answers[0].first, keystrokes.front());
    EXPECT_EQ(answers[1],
              std::pair(keystrokes.back(), std::optional("unreachable: " + keystrokes.back())));

    // A later check starts again at once.
    check.check("/tmp");
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 3; }, 30000));
    EXPECT_EQ(answers[2].first, "/tmp");
}

TEST(FolderCheckTest, AFormClosedWhileItsCheckHangsDoesNotWaitAndHearsNothing) {
    auto hung = std::make_shared<HungProbe>();
    bool answered = false;
    {
        QObject context;
        FolderCheck check(&context, hung->probe(hung),
                          [&](const std::string&, std::optional<std::string>) { answered = true; });
        check.check("/mnt/share/Reports");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !hung->seen().empty(); }, 30000));
        check.check("/mnt/share/Reports/2025");
    } // neither the checker nor its context waits for the check
    hung->released.set_value();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(hung->mutex);
            return hung->returned;
        },
        30000));
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    // The folder asked for after the hung one was dropped with the form.
    EXPECT_EQ(hung->seen(), std::vector<std::string>{"/mnt/share/Reports"});
}

// A workspace check hung on a mount that answers only once the process exits,
// after the application and the process's statics have gone. It is
// registered before the process's path resolver is made, so that it runs
// after that resolver is destroyed.
std::shared_ptr<HungProbe> hungPastTheEnd;
std::atomic<bool> checkedPastTheEnd = false;

TARQ_CHILD_BODY(folderCheckHungPastTheEnd) {
    hungPastTheEnd = std::make_shared<HungProbe>();
    std::atexit([] {
        hungPastTheEnd->released.set_value();
        tarq::test::eventually([] { return checkedPastTheEnd.load(); }, std::chrono::minutes(2));
    });
    int argc = 1;
    char name[] = "check";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QObject context;
    FolderCheck check(
        &context,
        [hung = hungPastTheEnd, probe = hungPastTheEnd->probe(hungPastTheEnd),
         workspace = FolderCheck::workspaceProbe()](const std::string& folder) {
            probe(folder);
            auto problem = workspace(folder);
            checkedPastTheEnd = true;
            return problem;
        },
        [](const std::string&, std::optional<std::string>) {});
    check.check(QDir::tempPath().toStdString());
    if (!QTest::qWaitFor([] { return !hungPastTheEnd->seen().empty(); }, 60000))
        return 1;
    return 0;
}

TEST(FolderCheckTest, ACheckThatReturnsAfterTheApplicationEndedReadsNothingThatWentWithIt) {
    const auto child = tarq::test::runChild("folderCheckHungPastTheEnd");
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_EQ(child.output.find("ERROR: AddressSanitizer"), std::string::npos) << child.output;
}

} // namespace
} // namespace tarq::features::agents
