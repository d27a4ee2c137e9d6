#pragma once

// The studio over real services, with the waits of the run screens' tests.

#include "features/workflow/tests/RunWhereabouts.h"
#include "features/workflow/tests/StudioFixture.h"

#include "ui/Background.h"

#include <functional>
#include <optional>
#include <string>

namespace tarq::features::workflow::test {

// Two succeeded, one skipped, one failed, a file that is gone.
inline WorkflowDocument mixedOutcome(const std::string& id, const std::string& missing) {
    auto report = setStep("report", {"first"});
    report.kind = tarq::workflow::OutputStep{{{"summary", JSONValue(missing)}}, {missing}};
    auto skipped = setStep("skipped");
    skipped.when = "false";
    auto failing = setStep("failing", {"report"});
    failing.kind = tarq::workflow::FailStep{"The report could not be written."};
    return document(id, {setStep("first"), report, skipped, failing});
}

class RunFixture : public StudioTest {
protected:
    void until(const std::function<bool()>& condition, const char* what) {
        ASSERT_TRUE(QTest::qWaitFor(condition, 30000)) << what;
    }
    // The same for a run's progress, which a sanitizer build beside a loaded
    // suite can take minutes over; says where the run got to when it times out.
    void untilRun(const std::function<bool()>& condition, const char* what) {
        ASSERT_TRUE(QTest::qWaitFor(condition, 120000)) << what << "; " << runWhereabouts();
    }
    // Accepts what a review shows now and starts the run from that review;
    // the run's id, or "" when nothing started.
    std::string started(RunKind kind, const JSONValue::Object& parameters = {}) {
        const auto review = workflows().permissionReview(*model->workflowID(), parameters);
        workflows().acceptPermissions(*model->workflowID(), parameters, review.digest);
        std::optional<std::optional<std::string>> result;
        model->start(kind, parameters, WorkflowStudioModel::ShownReview{review.version, review.digest}, false,
                     [&](auto id) { result = std::move(id); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
        return result.value_or(std::nullopt).value_or("");
    }
    // The followed run has ended and its final record has come back.
    bool ended() const {
        return model->runOutcome() && !model->runHandle() && model->runRecord() &&
               isTerminal(model->runRecord()->status);
    }
    void untilEnded() { untilRun([&] { return ended(); }, "the run ends"); }
    std::string runWhereabouts() const { return whereabouts(*model); }
    bool pausedAt(const std::string& step) const {
        return model->runState() && model->runState()->pausedAt == std::vector<std::string>{step};
    }
    // Until every review and read on the pool has come back and been applied.
    void settlePool() {
        until([] { return ui::backgroundPool().activeThreadCount() == 0; }, "the pool settles");
        QCoreApplication::processEvents();
    }
};

} // namespace tarq::features::workflow::test
