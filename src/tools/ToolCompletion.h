#pragma once

// The pure steps of completing a tool call, shared by the executor's pipeline
// and its completion: holding an output to its byte bound, and turning any
// thrown error into a failed result. Callable from any thread.

#include "core/JSONValue.h"
#include "core/ToolResult.h"

#include <cstdint>
#include <exception>

namespace tarq::tools {

// The output bound when no manifest is known.
inline constexpr std::int64_t kDefaultOutputBytes = 262'144;

struct BoundedOutput {
    JSONValue value;
    bool shrunk = false;
};

// `value` held to `maxBytes` of compact serialised JSON. A value that fits
// comes back unchanged. Otherwise every string is cut (truncated() with its
// marker) to a cap that starts at half the bound (64 for a bound under 128)
// and halves while it is 128 or more, until the value fits. When no cap makes
// it fit, the value becomes {"truncated": true, "preview": …}: its compact text
// cut to half the bound (32 bytes for a bound under 64). Keys, numbers,
// booleans and nulls are never changed; the result is always well-formed JSON.
BoundedOutput bounded(const JSONValue& value, std::int64_t maxBytes);

// The failed result for a thrown error: a ToolError gives its status and
// failure; CancellationError the canceled status with the failure of
// ToolError::canceled(); anything else status failed with the internal
// failure carrying its description. A null error is a bug. Never throws.
ToolResult resultFor(std::exception_ptr error) noexcept;

} // namespace tarq::tools
