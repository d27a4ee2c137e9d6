#pragma once

#include <optional>
#include <utility>

namespace tarq::test {

// The exception of type E that `run` throws; nullopt when it returns. Other
// exceptions pass through.
template <typename E, typename Run> std::optional<E> thrown(Run&& run) {
    try {
        std::forward<Run>(run)();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace tarq::test
