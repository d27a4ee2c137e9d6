#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (int status = tarq::test::runChildIfRequested(argc, argv); status >= 0)
        return status;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
