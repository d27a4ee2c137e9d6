#pragma once

// A JSONSchema is coded as the schema document itself, so a record that holds
// one stores plain JSON Schema. Include this where such a record is coded.

#include "core/Coding.h"
#include "core/JSONSchema.h"

namespace tarq {

inline JSONValue tarqEncode(const JSONSchema& schema, DateForm) {
    return schema.raw();
}
inline JSONSchema tarqDecode(std::type_identity<JSONSchema>, const JSONValue& json, DateForm) {
    return JSONSchema(json);
}

} // namespace tarq
