#pragma once

// The code studio over a real container whose OpenAI is a loopback vendor
// with a key, "gpt-6.1-terra" (priced in the built-in registry) as the default
// model and the store's real runs.

#include "features/code/studio/CodeStudioModel.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/PreviewEnvironment.h"

#include "services/tests/ServicesFixture.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"

#include <QApplication>
#include <QTest>

namespace tarq::features::code::test {

using namespace std::chrono_literals;

class AssistantFixture : public services::test::ServicesFixture {
protected:
    void SetUp() override {
        ServicesFixture::SetUp();
        if (IsSkipped())
            return;
        bootWithVendor(vendor.url("/v1"), ModelRef{ProviderID::openai(), "gpt-6.1-terra"});
        settings = m_services->runs().settings();
        studio = std::make_unique<CodeStudioModel>();
    }

    void TearDown() override {
        if (studio)
            studio->assistant().stop();
        ui::backgroundPool().waitForDone();
        QApplication::processEvents();
        app.reset();
        vendor.stop();
        // Workers still on the pool use the container.
        ui::backgroundPool().waitForDone();
        studio.reset();
        if (m_services)
            m_services->shutdown();
    }

    AssistantModel& assistant() { return studio->assistant(); }

    // The application state over the container, which it only borrows, with
    // the fixture's settings.
    ui::AppModel& startApp() {
        app = ui::PreviewEnvironment::make(
            std::shared_ptr<services::TARQServices>(m_services.get(), [](services::TARQServices*) {}),
            false);
        app->setSettings(settings);
        return *app;
    }

    // Runs the action and waits for it to end; false when it did not.
    bool ask(AssistantAction action, const AssistantInput& input) {
        assistant().run(action, input, settings, *m_services);
        return QTest::qWaitFor([&] { return !assistant().isRunning(); }, 30000);
    }

    // The vendor answers every request with these chunks.
    void answerWith(std::vector<std::string> chunks) {
        vendor.setHandler([chunks](const tarq::test::RecordedRequest&) {
            return tarq::test::streamOf(chunks);
        });
    }
    // The answer as one text delta, then the finish reason and the usage.
    void answerText(const std::string& text, const std::string& finish = "stop",
                    std::int64_t prompt = 1000, std::int64_t completion = 600) {
        using namespace tarq::test;
        answerWith({textChunk(text), finishChunk(finish), usageChunk(usageOf(prompt, completion))});
    }

    // The answer as one text delta per piece, `pause` apart, then the finish
    // reason and the usage; returns the whole answer.
    std::string answerInPieces(const std::vector<std::string>& pieces, std::chrono::milliseconds pause) {
        using namespace tarq::test;
        std::vector<std::string> parts;
        std::string whole;
        for (const auto& piece : pieces) {
            parts.push_back(sse({textChunk(piece)}));
            whole += piece;
        }
        parts.push_back(sse({finishChunk("stop")}));
        parts.push_back(sse({usageChunk(usageOf(100, std::int64_t(pieces.size())))}));
        parts.push_back(sse({"[DONE]"}));
        vendor.setHandler([parts, pause](const RecordedRequest&) {
            return ScriptedResponse::eventStream(parts, pause);
        });
        return whole;
    }

    std::vector<RunRecord> storedRuns() { return m_services->store().runs(50, 0); }

    static AssistantInput scriptInput(const QString& buffer,
                                      WorkbenchLanguage language = WorkbenchLanguage::python) {
        AssistantInput input;
        input.subject = language;
        input.buffer = buffer;
        return input;
    }

    tarq::test::LoopbackHTTPServer vendor;
    services::AppSettings settings;
    std::unique_ptr<CodeStudioModel> studio;
    std::unique_ptr<ui::AppModel> app; // gone before the container
};

} // namespace tarq::features::code::test
