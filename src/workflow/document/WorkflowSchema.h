#pragma once

#include "core/JSONSchema.h"
#include "core/JSONValue.h"

#include <string>

namespace tarq::workflow {

// The JSON Schema (draft 2020-12) of the canonical automation document: the
// shapes only (types, allowed keys, required keys, enumerations, identifier
// patterns, bounds). Cross-field rules are the decoder's and the validator's.
// Without $ref, nested step lists are described in full to a fixed depth and
// accepted as any object below it. Built afresh on every call; callable from
// any thread.
struct WorkflowSchema {
    // Container levels described in full under spec.steps and spec.onError.
    static constexpr int describedNestingDepth = 2;
    static constexpr int describedHandlerNestingDepth = 1;

    static constexpr std::string_view id =
        "https://tarqsys.example/schemas/automation.v1.schema.json";

    static JSONSchema automationV1();
    // The schema with sorted keys, one member per line, and a final line feed.
    static std::string automationV1JSON();

    // The schema value itself.
    static JSONValue root();
};

} // namespace tarq::workflow
