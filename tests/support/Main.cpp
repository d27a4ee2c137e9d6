#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateKeyring.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (int status = tarq::test::runChildIfRequested(argc, argv); status >= 0)
        return status;
    // Fixtures point the session bus and the display at private servers while
    // other threads (GLib's D-Bus worker, Qt's) may be reading the environment.
    // Replacing a variable's value only swaps one pointer; adding one
    // reallocates the whole array under such a reader, and removing one shifts
    // the entries it walks. So these variables exist before any thread starts
    // and are only ever replaced; an empty display stands for none.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        ::setenv("DBUS_SESSION_BUS_ADDRESS", tarq::test::kNoSessionBus, 1);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (!std::getenv(name))
            ::setenv(name, "", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
