#pragma once

#include "core/Date.h"
#include "core/JSONValue.h"

#include <optional>
#include <ostream>

// Lets GoogleTest show values as JSON text in failure messages.
namespace tarq {
inline void PrintTo(const JSONValue& value, std::ostream* out) {
    *out << value.serialized();
}
inline void PrintTo(const Date& date, std::ostream* out) {
    *out << date.referenceSeconds() << " s after 2001";
}
} // namespace tarq
