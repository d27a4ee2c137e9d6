#pragma once

#include "providers/AnthropicOptions.h"

#include "core/JSONValue.h"
#include "core/LLMRequest.h"

namespace tarq::providers {

class ThinkingStore;

// The JSON body of one streamed call of Anthropic's messages endpoint, built
// from a request without any I/O; it never fails. Departs from a literal copy
// of the request in fixed ways: consecutive turns of one role merge, tool
// results lead a user turn, a tool-use input that is not an object is sent as
// {}, empty texts and empty turns are left out, the output limit is at least 1,
// the temperature is never sent, a model whose built-in row refuses a forced
// tool choice gets "auto" plus an instruction in the system text, and a
// response schema is rewritten for the vendor (structuredOutputSchema).
struct AnthropicRequestBody {
    JSONValue body;
    bool injected = false; // stored thinking blocks were put into the conversation

    // With a thinking store, each assistant tool use gets the thinking blocks
    // stored for its id put back where they streamed; without one (the retry
    // after the vendor refused replayed thinking) nothing is read from it.
    static AnthropicRequestBody make(const LLMRequest& request, const AnthropicOptions& options,
                                     const ThinkingStore* thinking);

    // The schema with the bounds the vendor refuses dropped ("minimum",
    // "maxLength", "minItems" of 2 or more …) and "additionalProperties": false
    // on every object schema. Property names, "enum", "const", "required" and
    // "default" values are kept as they are.
    static JSONValue structuredOutputSchema(const JSONValue& schema);
};

} // namespace tarq::providers
