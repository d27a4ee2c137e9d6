#include "core/JSONValue.h"

namespace tarq {

JSONValue::~JSONValue() = default;

} // namespace tarq
