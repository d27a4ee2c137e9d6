#pragma once

// The settings screens over a services container booted in a temporary data
// folder with the keyring of a private D-Bus session, every vendor reached at
// one loopback server (OpenAI at "/v1", Anthropic under "/anthropic",
// OpenRouter under "/openrouter"), and the application state started over it.

#include "features/settings/SettingsView.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/PreviewEnvironment.h"
#include "ui/manage/FilePanels.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WidgetDrive.h"

#include "services/TARQServices.h"
#include "services/tests/ServicesFixture.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace tarq::features::settings::test {

inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 30000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

template <class T = QWidget> T* find(const QWidget& root, const QString& name) {
    auto* found = root.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

using ui::test::pressInNextDialog;
using ui::test::textOf;

// Presses the confirming (or cancelling) button of the next modal dialog.
inline void answerNextDialog(bool confirm) {
    pressInNextDialog(confirm ? "confirm.confirm" : "confirm.cancel");
}

// A run of `status` queued, started and (unless running) ended `daysAgo` days ago.
inline RunRecord runEnded(const std::string& id, RunStatus status, double daysAgo) {
    RunRecord made;
    made.id = id;
    made.kind = "agent";
    made.title = id;
    made.trigger = "manual";
    made.status = status;
    const Date at = Date::fromReferenceSeconds(Date::now().referenceSeconds() - daysAgo * 86400);
    made.queuedAt = at;
    made.startedAt = at;
    if (status != RunStatus::running)
        made.endedAt = at;
    return made;
}

// Renders `page` as a settings pane stands in the window at 1280x800 and at
// the window's smallest size, 980x620 (less the main and settings sidebars),
// light and dark, scrolled so that the child named `shownName` is in view (found
// anew each time: screens rebuild their banners); the page is shown again
// afterwards. Files are <name>-<width>-light.png and -dark.png.
inline void shootInWindow(QScrollArea& page, const std::string& name, const QString& shownName) {
    for (const QSize size : {QSize(1280 - 215 - 196, 800), QSize(980 - 215 - 196, 620)}) {
        for (bool dark : {false, true}) {
            page.setFixedSize(size);
            page.show();
            // A new width lays the page out anew before anything is scrolled into view.
            (void)QTest::qWaitFor([&] { return page.size() == size; }, 5000);
            QApplication::processEvents();
            if (page.widget() && page.widget()->layout())
                page.widget()->layout()->activate();
            if (auto* shown = page.findChild<QWidget*>(shownName))
                page.ensureWidgetVisible(shown, 0, 40);
            ui::ShotRenderer::render(page, size, dark, 0.1,
                                     ui::test::shotsFolder() /
                                         (name + "-" + std::to_string(size.width() + 215 + 196) +
                                          (dark ? "-dark.png" : "-light.png")));
        }
    }
    page.show();
}

class SettingsFixture : public services::test::ServicesFixture {
protected:
    void SetUp() override {
        ServicesFixture::SetUp();
        if (IsSkipped())
            return;
        auto options = this->options();
        options.providerEndpoints = {
            {ProviderID::openai(), {vendor.url("/v1"), std::nullopt}},
            {ProviderID::anthropic(), {vendor.url("/anthropic"), std::nullopt}},
            {ProviderID::openrouter(), {vendor.url("/openrouter/api/v1"), std::nullopt}},
        };
        container = services::TARQServices::bootstrap(m_paths, options);
        app = ui::PreviewEnvironment::make(container, false);
    }

    void TearDown() override {
        // Work a screen started may still use the services.
        ui::backgroundPool().waitForDone();
        app.reset();
        if (container)
            container->shutdown();
    }

    SettingsServices settingsServices(ui::BackgroundAgentControl control = {}) {
        return SettingsServices{*app, *container, std::move(control), panels};
    }

    // The stored settings document, read back from the store.
    services::AppSettings stored() { return container->runs().settings(); }

    // The vendor lists `models` and answers every request with "ok".
    void serveVendor(const std::string& models = R"({"data":[{"id":"gpt-answering"},{"id":"gpt-other"}]})") {
        vendor.serveRoutes({
            {"/v1/models", [models](const auto&) { return tarq::test::ScriptedResponse::json(200, models); }},
            {"/v1/chat/completions", [](const auto&) {
                 return tarq::test::ScriptedResponse::eventStream({tarq::test::sse(
                     {tarq::test::textChunk("ok"), tarq::test::finishChunk("stop"), "[DONE]"})});
             }},
        });
    }

    tarq::test::LoopbackHTTPServer vendor;
    std::shared_ptr<services::TARQServices> container;
    std::unique_ptr<ui::AppModel> app;
    std::shared_ptr<ui::ScriptedFilePanels> panels = std::make_shared<ui::ScriptedFilePanels>();
};

} // namespace tarq::features::settings::test
