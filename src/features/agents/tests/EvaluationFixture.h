#pragma once

// The agents model over a container whose OpenAI is a loopback vendor with a
// key and the default model set, so evaluation cases become real agent runs.
// Each run's first model turn may be held at a gate until the test opens it.

#include "features/agents/AgentsModel.h"
#include "features/agents/tests/AgentsFixture.h"

#include "ui/Background.h"

#include "services/tests/ServicesFixture.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"

#include <atomic>
#include <future>
#include <mutex>

namespace tarq::features::agents::test {

class EvaluationFixture : public services::test::ServicesFixture {
protected:
    void SetUp() override {
        ServicesFixture::SetUp();
        if (IsSkipped())
            return;
        bootWithVendor(vendor.url("/v1"), ModelRef{ProviderID::openai(), "gpt-eval"});
        workspace = std::filesystem::canonical(m_temp.path()) / "work";
        std::filesystem::create_directories(workspace);
        // A turn that is not a self-check ends the task at once; self-checks pass.
        vendor.setHandler([this](const tarq::test::RecordedRequest& request) {
            using namespace tarq::test;
            if (request.body.find("task__complete") == std::string::npos)
                return streamOf({textChunk("PASS"), finishChunk("stop"), usageChunk(usageOf(10, 1))});
            if (held)
                gate.wait();
            return streamOf({toolChunk(0, "call_done", "task__complete",
                                       JSONValue::object({{"summary", "Looked around."}}).serialized()),
                             finishChunk("tool_calls"), usageChunk(usageOf(900, 20))});
        });
        model = std::make_unique<AgentsModel>(*m_services);
    }

    void TearDown() override {
        open();
        ui::backgroundPool().waitForDone();
        model.reset();
        if (m_services)
            m_services->shutdown();
    }

    // Model turns wait until open() from now on.
    void hold() { held = true; }
    void open() {
        std::call_once(m_opened, [this] { m_gate.set_value(); });
    }

    bool reload() { return finished([this](auto done) { model->reload(done); }); }
    bool select(const std::string& id) { return finished([&](auto done) { model->select(id, done); }); }

    // Stores an agent and its record of cases.
    void storeAgent(const std::string& id, const std::string& name, std::vector<AgentEvalCase> cases) {
        m_services->agents().save(profileNamed(id, name));
        m_services->store().put(AgentEvalProfile{id, std::move(cases), {}}, "agent-evals", id);
    }
    std::optional<AgentEvalProfile> storedRecord(const std::string& id) {
        return m_services->store().get<AgentEvalProfile>("agent-evals", id);
    }

    tarq::test::LoopbackHTTPServer vendor;
    std::filesystem::path workspace;
    std::unique_ptr<AgentsModel> model;
    std::atomic<bool> held = false;

private:
    std::promise<void> m_gate;
    std::once_flag m_opened;

public:
    std::shared_future<void> gate = m_gate.get_future().share();
};

} // namespace tarq::features::agents::test
