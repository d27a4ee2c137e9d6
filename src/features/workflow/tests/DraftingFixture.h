#pragma once

// The studio model over a container whose OpenAI is a loopback vendor with a
// key and a default model, so drafting from a description reaches a model.

#include "features/workflow/WorkflowStudioModel.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/PreviewEnvironment.h"

#include "services/TARQServices.h"
#include "services/WorkflowService.h"
#include "services/tests/ServicesFixture.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"

#include <memory>
#include <string>

namespace tarq::features::workflow::test {

// The studio over a container whose OpenAI is a loopback vendor with a key
// and a default model.
class DraftingTest : public services::test::ServicesFixture {
protected:
    void SetUp() override {
        ServicesFixture::SetUp();
        if (IsSkipped())
            return;
        bootWithVendor(vendor.url("/v1"), ModelRef{ProviderID::openai(), "gpt-draft"});
        shared = std::shared_ptr<services::TARQServices>(m_services.get(), [](auto*) {});
        app = ui::PreviewEnvironment::make(shared, false);
        model = std::make_unique<WorkflowStudioModel>(
            StudioServices{*app, shared->workflows(), shared->executor(), shared->agents(), shared->store(),
                           shared->runs()});
    }
    void TearDown() override {
        ui::backgroundPool().waitForDone();
        model.reset();
        app.reset();
        if (m_services)
            m_services->shutdown();
    }
    // The vendor answers every request with this text.
    void answer(const std::string& text) {
        vendor.setHandler([text](const tarq::test::RecordedRequest&) {
            using namespace tarq::test;
            return streamOf({textChunk(text), finishChunk("stop"), usageChunk(usageOf(1200, 340))});
        });
    }
    std::string bannerText() const { return app->banner() ? app->banner()->text.toStdString() : std::string(); }

    tarq::test::LoopbackHTTPServer vendor;
    std::shared_ptr<services::TARQServices> shared;
    std::unique_ptr<ui::AppModel> app;
    std::unique_ptr<WorkflowStudioModel> model;
};

} // namespace tarq::features::workflow::test
