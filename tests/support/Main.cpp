#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateKeyring.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (int status = tarq::test::runChildIfRequested(argc, argv); status >= 0)
        return status;
    // Tests point the session bus at private daemons while GLib's D-Bus worker
    // thread may be reading the environment. Replacing a variable's value only
    // swaps one pointer; adding one reallocates the whole array under that
    // reader. So the variable exists before any thread starts, and nothing
    // removes it later.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        ::setenv("DBUS_SESSION_BUS_ADDRESS", tarq::test::kNoSessionBus, 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
