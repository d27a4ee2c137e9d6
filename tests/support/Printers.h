#pragma once

#include "core/JSONValue.h"

#include <optional>
#include <ostream>

// Lets GoogleTest show values as JSON text in failure messages.
namespace tarq {
inline void PrintTo(const JSONValue& value, std::ostream* out) {
    *out << value.serialized();
}
} // namespace tarq
