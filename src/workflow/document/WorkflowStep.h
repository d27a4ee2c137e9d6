#pragma once

#include "workflow/document/WorkflowAssertion.h"

#include "core/JSONValue.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarq::workflow {

// One step of a workflow and its sixteen kinds. Pure data: the model holds any
// values; unique ids, existing references, cycles, expressions and ranges are
// the validator's. Expressions and templates are kept as written. Maps compare
// regardless of the order they were written in, lists in order.

struct WorkflowStep;
struct WorkflowStepText;
struct WorkflowChildScope;

// How a text field of a step is read. In both roles the pieces between "${{"
// and "}}" are expressions; a text without "${{" is one bare expression in an
// expression field and plain text in a template field.
enum class WorkflowTextRole {
    expression,
    template_, // "template" is a keyword
};

// Retries after a failure; the engine applies it.
struct WorkflowRetryPolicy {
    std::int64_t maxAttempts = 1; // the first attempt included
    double backoffSeconds = 0;    // pause before the first retry
    double backoffMultiplier = 1.0;
    bool force = false; // retry even when the step is not idempotent

    friend bool operator==(const WorkflowRetryPolicy&, const WorkflowRetryPolicy&) = default;
};

struct ToolStep {
    std::string tool; // canonical identifier, "filesystem.list"
    JSONValue::Object arguments; // strings may be templates

    friend bool operator==(const ToolStep&, const ToolStep&) = default;
};

// The name of a saved agent profile.
struct ProfileAgentReference {
    std::string name;
    friend bool operator==(const ProfileAgentReference&, const ProfileAgentReference&) = default;
};

struct InlineAgent {
    std::string instructions;
    std::optional<std::string> model; // provider "/" model
    std::vector<std::string> tools;   // identifiers or "family.*" patterns

    friend bool operator==(const InlineAgent&, const InlineAgent&) = default;
};

// Cases in order: profile, inline.
using AgentReference = std::variant<ProfileAgentReference, InlineAgent>;

struct AgentStep {
    AgentReference agent;
    std::string objective;
    JSONValue::Object inputs;
    std::vector<WorkflowAssertion> expect; // checked after the agent finishes

    friend bool operator==(const AgentStep&, const AgentStep&) = default;
};

// Written with the key "if"; names steps of its own list by id.
struct ConditionStep {
    std::string condition;
    std::vector<std::string> then;
    std::vector<std::string> otherwise;

    friend bool operator==(const ConditionStep&, const ConditionStep&) = default;
};

struct SwitchCase {
    JSONValue value; // compared with the value of `on`
    std::vector<std::string> steps;

    friend bool operator==(const SwitchCase&, const SwitchCase&) = default;
};

struct SwitchStep {
    std::string on;
    std::vector<SwitchCase> cases;
    std::vector<std::string> defaultSteps; // run when no case matches

    friend bool operator==(const SwitchStep&, const SwitchStep&) = default;
};

struct ForeachStep {
    JSONValue items; // an expression text, or a literal list
    std::string itemName = "item";
    std::int64_t concurrency = 1; // iterations run at once
    std::vector<WorkflowStep> steps; // the body, its own scope
    std::optional<std::string> collect; // id of the body step collected per iteration

    friend bool operator==(const ForeachStep&, const ForeachStep&) = default;
};

struct ParallelBranch {
    std::string name;
    std::vector<WorkflowStep> steps;

    friend bool operator==(const ParallelBranch&, const ParallelBranch&) = default;
};

// Branches run side by side and are joined implicitly.
struct ParallelStep {
    std::vector<ParallelBranch> branches;
    friend bool operator==(const ParallelStep&, const ParallelStep&) = default;
};

// Written with the key "while"; the condition is evaluated before each iteration.
struct LoopStep {
    std::string condition;
    std::int64_t maxIterations = 0; // mandatory in a document
    std::vector<WorkflowStep> steps;

    friend bool operator==(const LoopStep&, const LoopStep&) = default;
};

struct ApprovalStep {
    std::string message;
    friend bool operator==(const ApprovalStep&, const ApprovalStep&) = default;
};

struct DelayStep {
    JSONValue seconds; // a number, or an expression text yielding seconds
    friend bool operator==(const DelayStep&, const DelayStep&) = default;
};

struct SetStep {
    JSONValue::Object values; // variables to assign
    friend bool operator==(const SetStep&, const SetStep&) = default;
};

struct TransformStep {
    std::string expression; // its value is the step's output
    std::optional<std::string> into; // a variable that also receives it

    friend bool operator==(const TransformStep&, const TransformStep&) = default;
};

struct VerifyStep {
    std::vector<WorkflowAssertion> assertions;
    friend bool operator==(const VerifyStep&, const VerifyStep&) = default;
};

struct SubworkflowStep {
    std::string workflow; // id or name
    JSONValue::Object inputs;

    friend bool operator==(const SubworkflowStep&, const SubworkflowStep&) = default;
};

struct NotifyStep {
    std::string message;
    std::optional<std::string> title;

    friend bool operator==(const NotifyStep&, const NotifyStep&) = default;
};

struct FailStep {
    std::string message;
    friend bool operator==(const FailStep&, const FailStep&) = default;
};

struct OutputStep {
    JSONValue::Object values;
    std::vector<std::string> artifacts; // paths recorded as run artifacts

    friend bool operator==(const OutputStep&, const OutputStep&) = default;
};

// What a step does: exactly one of sixteen cases, in this declaration order.
struct WorkflowStepKind
    : std::variant<ToolStep, AgentStep, ConditionStep, SwitchStep, ForeachStep, ParallelStep,
                   LoopStep, ApprovalStep, DelayStep, SetStep, TransformStep, VerifyStep,
                   SubworkflowStep, NotifyStep, FailStep, OutputStep> {
    using variant::variant;

    // The kind's name outside the document text (engine, graph, inspector).
    static constexpr std::array<std::string_view, 16> names = {
        "tool",      "agent",  "condition", "switch", "foreach",     "parallel",
        "loop",      "approval", "delay",   "set",    "transform",   "verify",
        "subworkflow", "notify", "fail",    "output"};
    // The key that introduces the kind in a document; differs from the name
    // only for condition ("if") and loop ("while").
    static constexpr std::array<std::string_view, 16> documentKeys = {
        "tool",      "agent",  "if",      "switch", "foreach",     "parallel",
        "while",     "approval", "delay", "set",    "transform",   "verify",
        "subworkflow", "notify", "fail",  "output"};

    std::string_view name() const noexcept { return names[index()]; }
    std::string_view documentKey() const noexcept { return documentKeys[index()]; }

    friend bool operator==(const WorkflowStepKind&, const WorkflowStepKind&) = default;
};

// One step; its identity is `id`, unique in the whole document, nested steps
// included. Steps nest to any depth through foreach, parallel and loop bodies.
struct WorkflowStep {
    std::string id;
    std::optional<std::string> name;
    std::vector<std::string> needs; // ids of the same list that finish first
    std::optional<std::string> when; // expression; skipped when falsy
    std::optional<WorkflowRetryPolicy> retry; // absent: one attempt
    std::optional<double> timeoutSeconds;
    bool continueOnError = false;
    std::optional<std::string> onError; // id of a handler step of the same list
    WorkflowStepKind kind;

    // ---- traversal: read-only views, computed on each call ----

    // True for foreach, parallel and loop, the kinds that hold step lists.
    bool isContainer() const noexcept;
    // The nested lists: a foreach or loop body (suffix "steps", even when
    // empty), one per parallel branch ("parallel[i].steps", with the branch's
    // name); none for other kinds.
    std::vector<WorkflowChildScope> childScopes() const;
    // The ids whose running this step decides: a condition's then and else
    // lists, a switch's case lists and default list, concatenated with repeats.
    std::vector<std::string> gatedStepIDs() const;
    // Every id the step names, repeats kept: needs, onError, then by kind the
    // gated ids, a foreach's collect, or a verify step's stepSucceeded
    // assertions. Nested steps and an agent's expect list are not references.
    std::vector<std::string> referencedStepIDs() const;
    // Every expression and template text with its role and its path relative
    // to the step ("when", "with.files[0]", "verify[1].fileContains"); `when`
    // first, then the kind's fields. Entries of one map come in key order,
    // which carries no meaning.
    std::vector<WorkflowStepText> texts() const;
    // The same texts in the same order, read in place: `text` is the step's
    // own string, valid for as long as the step is unchanged.
    using TextVisitor = std::function<void(const std::string& text, WorkflowTextRole role,
                                           const std::string& path)>;
    void forEachText(const TextVisitor& visit) const;

    // ---- traversal: rewrites in place; nested steps are not visited ----

    using TextTransform = std::function<std::string(const std::string& text, WorkflowTextRole role,
                                                    const std::string& path)>;
    // Replaces each text of texts(), in that order, by the transform's result;
    // every other field, and the shape of JSON values around the texts, stays.
    void transformTexts(const TextTransform& transform);

    // The new id for a reference, or nothing to drop it.
    using ReferenceTransform = std::function<std::optional<std::string>(const std::string& id)>;
    // Visits the ids of referencedStepIDs() in order: a list keeps the results
    // without the dropped entries; onError and collect become absent when
    // dropped; a dropped stepSucceeded assertion leaves its verify list.
    void transformStepReferences(const ReferenceTransform& transform);

    friend bool operator==(const WorkflowStep&, const WorkflowStep&) = default;
};

// A text field of a step and where it sits; the full model path is the step's
// path, "." and `path`.
struct WorkflowStepText {
    std::string text;
    WorkflowTextRole role = WorkflowTextRole::expression;
    std::string path;

    friend bool operator==(const WorkflowStepText&, const WorkflowStepText&) = default;
};

// A step list nested in a container step.
struct WorkflowChildScope {
    std::optional<std::string> branch; // the parallel branch's name
    std::string suffix;                // "steps" or "parallel[i].steps"
    std::vector<WorkflowStep> steps;

    friend bool operator==(const WorkflowChildScope&, const WorkflowChildScope&) = default;
};

} // namespace tarq::workflow
