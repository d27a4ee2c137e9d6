#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (int status = tarq::test::runChildIfRequested(argc, argv); status >= 0)
        return status;
    // Before any thread starts: tests and fixtures then only replace values.
    tarq::test::prepareVariables();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
