#pragma once

#include "app/RootView.h"
#include "app/ShellServices.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Banner.h"
#include "ui/Theme.h"
#include "ui/manage/FilePanels.h"
#include "ui/tests/Shots.h"

#include "services/ProviderHub.h"
#include "services/TARQServices.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"

#include <QApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tarq::app::fixtures {

// Waits for a condition of the started application, handling its events.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 30000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// The child named `name` once it exists; a failure names it.
template <class T> T* child(QWidget* parent, const QString& name) {
    T* found = nullptr;
    EXPECT_TRUE(eventually([&] { return (found = parent->findChild<T*>(name)) != nullptr; })) << name.toStdString();
    return found;
}

// The visible dialog named `name`, or any visible dialog for an empty name.
inline QDialog* shownDialog(const QString& name = {}) {
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget);
            dialog && dialog->isVisible() && (name.isEmpty() || dialog->objectName() == name))
            return dialog;
    return nullptr;
}

// Lets the screens' loads land: the pool's work and the answers it posts.
inline void settle() {
    for (int round = 0; round < 3; ++round) {
        ui::backgroundPool().waitForDone(10000);
        QCoreApplication::processEvents();
    }
}

// Whether the window's banner has slid in all the way, 8 below its row's top.
inline bool bannerIsIn(const QWidget& window) {
    const auto* row = window.findChild<QWidget*>("app.banner");
    const auto* banner = row ? row->findChild<ui::Banner*>() : nullptr;
    return banner && banner->isVisible() && banner->y() == 8;
}

// The window as it stands, switched live to light and to dark as a person
// switching the appearance would see it, saved as `stem`-light/-dark.png.
inline void shootLive(QWidget& window, const std::string& stem) {
    auto& appearance = ui::AppearanceState::shared();
    const ui::Appearance before = appearance.appearance();
    for (bool dark : {false, true}) {
        appearance.setAppearance(dark ? ui::Appearance::dark : ui::Appearance::light);
        QCoreApplication::processEvents();
        const auto path = ui::test::shotsFolder() / (stem + (dark ? "-dark.png" : "-light.png"));
        std::filesystem::create_directories(path.parent_path());
        EXPECT_TRUE(window.grab().save(QString::fromStdString(path.string()), "PNG")) << path;
    }
    appearance.setAppearance(before);
    QCoreApplication::processEvents();
}

// A vendor that lists `models` (JSON of its model list) and answers nothing else.
inline void serveModelList(tarq::test::LoopbackHTTPServer& vendor, std::string models) {
    vendor.serveRoutes({{"/v1/models", [models](const auto&) { return tarq::test::ScriptedResponse::json(200, models); }}});
}

// OpenAI as a first start meets it: `models` (JSON of its model list), a
// connection test answered "PASS", and an agent that completes its task at
// once with `summary`.
inline void serveFirstRunVendor(tarq::test::LoopbackHTTPServer& vendor, std::string models, std::string summary) {
    vendor.serveRoutes({
        {"/v1/models", [models](const auto&) { return tarq::test::ScriptedResponse::json(200, models); }},
        {"/v1/chat/completions",
         [summary](const tarq::test::RecordedRequest& request) {
             if (request.body.find("task__complete") == std::string::npos)
                 return tarq::test::streamOf({tarq::test::textChunk("PASS"), tarq::test::finishChunk("stop"),
                                              tarq::test::usageChunk(tarq::test::usageOf(10, 1))});
             return tarq::test::streamOf(
                 {tarq::test::toolChunk(0, "call_done", "task__complete",
                                        JSONValue::object({{"summary", summary}}).serialized()),
                  tarq::test::finishChunk("tool_calls"), tarq::test::usageChunk(tarq::test::usageOf(200, 20))});
         }},
    });
}

// One start of the application over the data folder, with OpenAI served at
// `vendorURL` and keys in the keyring service of that name: its services,
// its state and its window, as the application builds them, started.
struct Start {
    Start(const services::TARQPaths& paths, const std::string& keyring, const std::string& vendorURL,
          std::shared_ptr<ui::FilePanels> panels, QSize size = {1280, 820}) {
        services::ServiceOptions options;
        options.keychainService = keyring;
        options.providerEndpoints = {{ProviderID::openai(), {vendorURL, std::nullopt}}};
        container = services::TARQServices::bootstrap(paths, options);
        shell = shellServicesOver(container);
        model = shell->makeModel();
        root = std::make_unique<RootView>(*model, shell.get(), BackgroundAgentControl{}, SidebarMemory{}, nullptr,
                                          std::move(panels));
        root->resize(size);
        root->show();
        QSignalSpy started(model.get(), &ui::AppModel::started);
        model->start();
        EXPECT_TRUE(started.wait(30000) || started.count() > 0);
    }
    ~Start() {
        root.reset();
        ui::backgroundPool().waitForDone();
        model.reset();
        shell.reset();
        if (container)
            container->shutdown();
    }

    // Stores `key` for OpenAI and makes its `model` the default, with the
    // first-run guide done, as a person leaves the wizard.
    void chooseOpenAI(const std::string& key, const std::string& modelID) {
        container->providers().setKey(key, ProviderID::openai());
        model->setShowOnboarding(false);
        model->editSettings([&modelID](services::AppSettings& settings) {
            settings.defaultModel = ModelRef{ProviderID::openai(), modelID};
            settings.onboardingCompleted = true;
        });
        model->saveSettings();
        model->refreshShared();
    }

    std::shared_ptr<services::TARQServices> container;
    std::unique_ptr<ShellServices> shell;
    std::unique_ptr<ui::AppModel> model;
    std::unique_ptr<RootView> root;
};

} // namespace tarq::app::fixtures
