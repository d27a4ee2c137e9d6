#pragma once

// The agents model over a real services container booted in a temporary
// data folder; helpers wait for the model's background work to land.

#include "features/agents/AgentsModel.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/PreviewEnvironment.h"
#include "ui/tests/FakeAppServices.h"

#include "services/TARQServices.h"

#include "tests/support/TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarq::features::agents::test {

inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 30000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// Starts an operation that takes a completion and waits for it.
inline bool finished(const std::function<void(std::function<void()>)>& start) {
    auto done = std::make_shared<bool>(false);
    start([done] { *done = true; });
    return eventually([done] { return *done; });
}

inline AgentProfile profileNamed(const std::string& id, const std::string& name) {
    AgentProfile profile;
    profile.id = id;
    profile.name = name;
    profile.role = "worker";
    profile.instructions = "Do careful work.";
    profile.model = ModelRef{ProviderID::anthropic(), ""};
    profile.budget = Budget::standard();
    profile.toolPatterns = {"filesystem.read"};
    profile.memoryScopes = {"session"};
    profile.maxConcurrency = 1;
    return profile;
}

class AgentsFixture : public ::testing::Test {
protected:
    // Loads still on the pool use the container.
    ~AgentsFixture() override { ui::backgroundPool().waitForDone(); }

    void SetUp() override {
        services = ui::test::bootContainer(folder / "data");
        model = std::make_unique<AgentsModel>(*services);
    }

    void TearDown() override {
        ui::backgroundPool().waitForDone();
        model.reset();
    }

    bool reload() { return finished([this](auto done) { model->reload(done); }); }
    bool select(const std::string& id) { return finished([&](auto done) { model->select(id, done); }); }
    bool save(bool* stored = nullptr) {
        return finished([&](auto done) {
            model->save([done, stored](bool ok) {
                if (stored)
                    *stored = ok;
                done();
            });
        });
    }
    bool remove(const std::string& id) { return finished([&](auto done) { model->remove(id, done); }); }

    std::optional<AgentProfile> storedAgent(const std::string& id) {
        return services->store().get<AgentProfile>("agents", id);
    }
    std::vector<std::string> listedNames() const {
        std::vector<std::string> names;
        for (const auto& profile : model->profiles())
            names.push_back(profile.name);
        return names;
    }

    tarq::test::TempDir folder;
    std::shared_ptr<services::TARQServices> services;
    std::unique_ptr<AgentsModel> model;
};

} // namespace tarq::features::agents::test
