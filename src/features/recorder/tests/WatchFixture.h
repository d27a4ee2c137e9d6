#pragma once

// Watch & Learn over a real services container in a temporary data folder,
// with recordings fed by hand through an in-memory event source and two
// running applications (child processes) of a temporary application folder.

#include "features/recorder/WatchModel.h"

#include "ui/Background.h"
#include "ui/tests/FakeAppServices.h"

#include "services/TARQServices.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace tarq::features::recorder::test {

inline const std::string notesID = tarq::test::ownApplicationID("org.example.Notes");
inline const std::string mailID = tarq::test::ownApplicationID("org.example.Mail");

inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 30000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// Hand-built recorded actions.
inline desktop::RecordedAction recorded(std::int64_t sequence, desktop::RecordedAction::Kind kind,
                                        std::string summary, std::optional<std::string> title = std::nullopt) {
    desktop::RecordedAction action;
    action.id = "action-" + std::to_string(sequence);
    action.sequence = sequence;
    action.kind = kind;
    action.bundleID = notesID;
    action.appName = "Notes";
    action.summary = std::move(summary);
    if (title) {
        action.role = "AXTextField";
        action.title = std::move(title);
    }
    return action;
}

class WatchFixture : public ::testing::Test {
protected:
    // Loads still on the pool use the container.
    ~WatchFixture() override { ui::backgroundPool().waitForDone(); }

    void SetUp() override {
        writeEntry(notesID, "Notes");
        writeEntry(mailID, "Mail");
        services = ui::test::bootContainer(folder / "data");
        model = makeModel();
    }

    std::unique_ptr<WatchModel> makeModel() {
        RecorderFactory factory;
        factory.events = [source = source] { return source; };
        factory.applications = std::make_shared<desktop::AppResolver>(
            std::vector<std::string>{(folder / "applications").string()});
        factory.runningApps = [running = running] {
            std::lock_guard lock(running->mutex);
            return running->apps;
        };
        factory.accessibilityGranted = [granted = granted] { return granted->load(); };
        factory.windowsWithoutEntry = [running = running] {
            std::lock_guard lock(running->mutex);
            return running->unlisted;
        };
        factory.withoutInterface = [running = running](const std::vector<RunningAppInfo>&) {
            std::lock_guard lock(running->mutex);
            return running->silent;
        };
        return std::make_unique<WatchModel>(*services, std::move(factory));
    }

    void writeEntry(const std::string& id, const std::string& name) {
        std::filesystem::create_directories(folder / "applications");
        std::ofstream(folder / "applications" / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=/bin/false\n";
    }

    // The model's applications read and its phase settled.
    void refreshed() {
        model->refreshApps();
        ui::backgroundPool().waitForDone();
        QCoreApplication::processEvents();
        ASSERT_TRUE(eventually([this] { return model->appsLoaded(); }));
    }

    tarq::test::TempDir folder;
    std::shared_ptr<platform::InMemoryRecorderEventSource> source =
        std::make_shared<platform::InMemoryRecorderEventSource>();
    // The applications offered, as the desktop would list them.
    struct Running {
        std::mutex mutex;
        std::vector<RunningAppInfo> apps{{mailID, "Mail"}, {notesID, "Notes"}};
        std::vector<std::string> unlisted; // programs with a window and no entry
        std::set<std::string> silent;      // offered, with no accessible interface
    };
    std::shared_ptr<Running> running = std::make_shared<Running>();
    std::shared_ptr<std::atomic<bool>> granted = std::make_shared<std::atomic<bool>>(true);
    tarq::test::ChildProcess notes{"watchedApp", {{"FLATPAK_ID", notesID}}};
    tarq::test::ChildProcess mail{"watchedApp", {{"FLATPAK_ID", mailID}}};
    std::shared_ptr<services::TARQServices> services;
    std::unique_ptr<WatchModel> model;
};

} // namespace tarq::features::recorder::test
