#pragma once

#include <chrono>
#include <thread>

namespace tarq::test {

// Polls `condition` until it holds or `timeout` has passed; true when it held.
// For waiting on another thread to reach a state, in place of a fixed sleep.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tarq::test
