#pragma once

#include "core/Coding.h"
#include "core/JSONValue.h"

namespace tarq {

// A record's stored form as it reads back from its JSON text, so that tests
// can compare it with a parsed literal: whole doubles (2.0) come back as
// integers there, as they do from the store.
template <class T> JSONValue storedForm(const T& value) {
    return JSONValue::parse(encode(value).serialized());
}

} // namespace tarq
