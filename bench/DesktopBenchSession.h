#pragma once

#include "tests/support/DesktopSession.h"

#include <benchmark/benchmark.h>

#include <exception>
#include <memory>
#include <string>

namespace tarq::bench {

// The benchmark's desktop session (a private display and accessibility bus
// with whatever `Session` starts on them), made at first use and kept for the
// whole run; the benchmark is skipped with the reason when it cannot be made.
template <class Session> Session* desktopSession(benchmark::State& state) {
    static std::unique_ptr<Session> made;
    static std::string failure;
    if (!made && failure.empty()) {
        if (!test::PrivateDisplay::isAvailable() || !test::PrivateAccessibilityBus::isAvailable()) {
            failure = "Xvfb, openbox or at-spi2-core is not installed";
        } else {
            try {
                made = std::make_unique<Session>();
            } catch (const std::exception& error) {
                failure = error.what();
            }
        }
    }
    if (!made)
        state.SkipWithError(failure.c_str());
    return made.get();
}

} // namespace tarq::bench
