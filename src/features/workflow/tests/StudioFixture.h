#pragma once

// The studio model over the real services container booted in a temporary
// data folder, with the application state over it.

#include "features/workflow/WorkflowStudioModel.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/PreviewEnvironment.h"
#include "ui/tests/FakeAppServices.h"

#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "workflow/document/WorkflowCodec.h"

#include "tests/support/TempDir.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarq::features::workflow::test {

using tarq::workflow::WorkflowCodec;
using tarq::workflow::WorkflowDocument;
using tarq::workflow::WorkflowFormat;
using tarq::workflow::WorkflowStep;
using Field = WorkflowStudioModel::Field;

inline WorkflowStep setStep(const std::string& id, std::vector<std::string> needs = {}) {
    WorkflowStep step;
    step.id = id;
    step.needs = std::move(needs);
    step.kind = tarq::workflow::SetStep{{{"x", JSONValue(1)}}};
    return step;
}

inline WorkflowDocument document(const std::string& id, std::vector<WorkflowStep> steps,
                                 int manualTriggers = 0) {
    WorkflowDocument document;
    document.metadata.id = id;
    document.metadata.name = "Workflow " + id;
    document.spec.steps = std::move(steps);
    for (int i = 0; i < manualTriggers; ++i)
        document.spec.triggers.push_back(tarq::workflow::ManualTrigger{});
    return document;
}

// Two steps, the second needing the first.
inline WorkflowDocument twoSteps(const std::string& id) {
    return document(id, {setStep("first"), setStep("second", {"first"})});
}

// An example's text as this data folder can store it: the examples name
// their agent by the built-in profile's id, which the validator does not
// take for a profile name.
inline std::string storable(std::string yaml) {
    const std::string id = "agent: builtin.research-analyst";
    if (const auto at = yaml.find(id); at != std::string::npos)
        yaml.replace(at, id.size(), "agent: research-analyst");
    return yaml;
}

class StudioTest : public ::testing::Test {
protected:
    tarq::test::TempDir folder;
    std::shared_ptr<services::TARQServices> services = ui::test::bootContainer(folder / "data");
    std::unique_ptr<ui::AppModel> app = ui::PreviewEnvironment::make(services, false);
    std::unique_ptr<WorkflowStudioModel> model = std::make_unique<WorkflowStudioModel>(
        StudioServices{*app, services->workflows(), services->executor(), services->agents(),
                       services->store(), services->runs()});

    // A diagnosis still running on a worker uses the services: it ends
    // before they go.
    ~StudioTest() override {
        model.reset();
        ui::backgroundPool().waitForDone();
    }

    services::WorkflowService& workflows() { return services->workflows(); }

    // Stores a version straight through the service, as another screen would.
    std::int64_t store(const std::string& text, const std::string& note = "test") {
        return workflows().save(text, WorkflowCodec::detectFormat(text), note).version;
    }
    std::int64_t store(const WorkflowDocument& document) {
        return store(WorkflowCodec::emit(document, WorkflowFormat::yaml));
    }

    // Runs one asynchronous operation of the model to its end.
    void await(const std::function<void(WorkflowStudioModel::Done)>& operation) {
        bool done = false;
        operation([&done] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    }
    bool awaitResult(const std::function<void(WorkflowStudioModel::DoneWith)>& operation) {
        std::optional<bool> result;
        operation([&result](bool value) { result = value; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
        return result.value_or(false);
    }
    void reload(const std::optional<std::string>& selected = std::nullopt) {
        await([&](auto done) { model->reload(selected, done); });
    }
    void open(const std::optional<std::string>& id) {
        await([&](auto done) { model->open(id, done); });
    }
    std::vector<persistence::WorkflowVersionRow> versions() {
        std::optional<std::vector<persistence::WorkflowVersionRow>> rows;
        model->versions([&](auto result) { rows = std::move(result); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return rows.has_value(); }, 30000));
        return rows.value_or(std::vector<persistence::WorkflowVersionRow>{});
    }
    // Stores the document and opens it in the studio.
    void opened(const WorkflowDocument& document) {
        store(document);
        reload(document.metadata.id);
        ASSERT_EQ(model->workflowID(), document.metadata.id);
        ASSERT_TRUE(model->document());
    }
    // Changes the open document's description: a plain, valid edit.
    void describe(const std::string& text) {
        auto edited = *model->document();
        edited.metadata.description = text;
        model->apply(edited);
    }
    std::string bannerText() const {
        return app->banner() ? app->banner()->text.toStdString() : std::string();
    }
};

} // namespace tarq::features::workflow::test
