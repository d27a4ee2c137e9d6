#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

namespace {

// GoogleTest exits 0 when tests skipped, and a skip is not a pass: a run
// whose tests all passed or skipped, with at least one skipped, ends with
// this status, which CTest reports as skipped (SKIP_RETURN_CODE) and
// scripts/run-tests fails on under CI. A failure keeps its own status.
constexpr int kSkippedStatus = 77;

} // namespace

int main(int argc, char** argv) {
    if (int status = tarq::test::runChildIfRequested(argc, argv); status >= 0)
        return status;
    // Before any thread starts: tests and fixtures then only replace values.
    tarq::test::prepareVariables();
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (status == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return kSkippedStatus;
    return status;
}
