#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// GoogleTest exits 0 when tests skipped, and a skip is not a pass: a run
// whose tests all passed or skipped, with at least one skipped, ends with
// this status, which CTest reports as skipped (SKIP_RETURN_CODE) and
// scripts/run-tests fails on under CI. A failure keeps its own status.
constexpr int kSkippedStatus = 77;

} // namespace

int main(int argc, char** argv) {
    // A test that registers the running program as the background agent's
    // login item may start it: a test program started so runs no tests.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--background-agent")
            return 2;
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
