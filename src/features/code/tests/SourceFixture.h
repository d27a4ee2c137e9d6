#pragma once

// The Workflows tab's models over a real services container booted in a
// temporary data folder, with one stored workflow ("tidy", version 1).

#include "features/code/studio/CodeStudioModel.h"

#include "ui/Background.h"
#include "ui/tests/FakeAppServices.h"

#include "services/TARQServices.h"

#include "tests/support/TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tarq::features::code::test {

inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 30000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// A small valid workflow; `name` and `extra` vary it.
inline QString workflowText(const QString& id, const QString& name = "Tidy downloads",
                            const QString& extra = {}) {
    return QStringLiteral("apiVersion: tarqsys/v1\nkind: Automation\nmetadata:\n  id: %1\n"
                          "  name: %2\nspec:\n  steps:\n    - id: list\n      tool: filesystem.list\n"
                          "      with:\n        path: /tmp\n%3")
        .arg(id, name, extra);
}

class SourceFixture : public ::testing::Test {
protected:
    // Loads still on the pool use the container.
    ~SourceFixture() override { ui::backgroundPool().waitForDone(); }

    void SetUp() override {
        services = ui::test::bootContainer(folder / "data");
        store(workflowText("tidy"));
        studio = std::make_unique<CodeStudioModel>();
        model().setDebounceMilliseconds(30);
    }

    void TearDown() override {
        studio.reset();
        ui::backgroundPool().waitForDone();
    }

    WorkflowCodeModel& model() { return studio->workflow(); }

    void store(const QString& text) {
        services->workflows().save(text.toStdString(), workflow::WorkflowFormat::yaml);
    }

    void reload() {
        bool done = false;
        model().reload(*services, [&] { done = true; });
        ASSERT_TRUE(eventually([&] { return done; }));
    }

    void open(const std::string& id) {
        bool done = false;
        model().open(id, *services, [&](WorkflowCodeModel::OpenEnd) { done = true; });
        ASSERT_TRUE(eventually([&] { return done; }));
    }

    std::optional<services::SavedWorkflow> save() {
        bool done = false;
        std::optional<services::SavedWorkflow> result;
        model().save({}, [&](auto saved) {
            result = std::move(saved);
            done = true;
        });
        EXPECT_TRUE(eventually([&] { return done; }));
        return result;
    }

    tarq::test::TempDir folder;
    std::shared_ptr<services::TARQServices> services;
    std::unique_ptr<CodeStudioModel> studio;
};

} // namespace tarq::features::code::test
