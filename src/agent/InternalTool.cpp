#include "agent/InternalTool.h"

#include "core/JSONSchema.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace tarq::agent::InternalTool {

namespace {

LLMToolSpec definition(std::string_view identifier, std::string description, JSONSchema schema) {
    return {LLMToolSpec::providerName(identifier), std::move(description), std::move(schema)};
}

JSONSchema planSchema() {
    const JSONSchema step = JSONSchema::object(
        {{"id", JSONSchema::string("Short stable id")},
         {"title", JSONSchema::string("What this step does")},
         {"status", JSONSchema::string(std::nullopt, std::vector<std::string>{"pending",
                                                                              "inProgress", "done",
                                                                              "failed", "skipped"})},
         {"expectedArtifact", JSONSchema::string("Path of the file this step should produce, if any")}},
        {"id", "title"}, false);
    return JSONSchema::object({{"steps", JSONSchema::array(step)}}, {"steps"}, false);
}

JSONSchema completeSchema() {
    return JSONSchema::object(
        {{"summary", JSONSchema::string("What was done, in plain sentences")},
         {"artifacts", JSONSchema::array(JSONSchema::string("Absolute path of a produced file"))},
         {"limitations", JSONSchema::array(JSONSchema::string())},
         {"result", JSONSchema(JSONValue::object(
                        {{"description", "Optional structured result for the caller"}}))}},
        {"summary"}, false);
}

JSONSchema rememberSchema() {
    return JSONSchema::object(
        {{"text", JSONSchema::string()},
         {"kind", JSONSchema::string(std::nullopt, std::vector<std::string>{"preference", "fix",
                                                                            "fact", "convention"})},
         {"scope",
          JSONSchema::string(std::nullopt, std::vector<std::string>{"session", "workflow", "user"})}},
        {"kind", "text"}, false);
}

} // namespace

bool isInternal(std::string_view toolID) {
    return std::ranges::find(all, toolID) != all.end();
}

std::vector<LLMToolSpec> definitions(bool canDelegate, const std::vector<std::string>& agentNames) {
    std::vector<LLMToolSpec> out;
    out.push_back(definition(plan,
                       "Record or revise your plan for this task. Call it before acting on anything "
                       "that needs more than one step, and again whenever evidence changes the "
                       "plan. Each step has an id, a title, a status and, when it produces a file, "
                       "the expected artifact path.",
                       planSchema()));
    out.push_back(definition(complete,
                       "Declare the task finished. State what was actually done, list the files you "
                       "produced, and list limitations or anything left undone. The runtime "
                       "verifies the listed artifacts and the task's postconditions itself; a claim "
                       "that verification contradicts is reported as a failure.",
                       completeSchema()));
    out.push_back(definition(askUser,
                       "Ask the user one question. Use only when an ambiguity materially affects "
                       "safety or correctness and no tool can resolve it. Returns the answer, or a "
                       "note that nobody is available.",
                       JSONSchema::object({{"question", JSONSchema::string()}}, {"question"}, false)));
    out.push_back(definition(remember,
                       "Propose something worth remembering for later runs: a user preference, a "
                       "convention, or a fix that worked. Never include secrets, credentials or "
                       "private content. Memories at user scope are only kept if the user approves "
                       "them.",
                       rememberSchema()));
    if (canDelegate && !agentNames.empty()) {
        out.push_back(definition(
            delegate,
            fmt::format("Hand a self-contained sub-task to a specialist agent and receive its "
                        "result. The specialist has its own tool grants and a share of your "
                        "remaining budget; it cannot do anything you could not. Available agents: "
                        "{}.",
                        fmt::join(agentNames, ", ")),
            JSONSchema::object(
                {{"agent", JSONSchema::string(std::nullopt, agentNames)},
                 {"objective",
                  JSONSchema::string("Complete instructions; the specialist does not see this "
                                     "conversation")}},
                {"agent", "objective"}, false)));
    }
    return out;
}

} // namespace tarq::agent::InternalTool
