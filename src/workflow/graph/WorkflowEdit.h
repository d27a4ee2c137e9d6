#pragma once

#include "workflow/document/WorkflowDocument.h"

#include "core/CaseUnion.h"
#include "core/JSONValue.h"

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarq::workflow {

// Why a structural edit refused; `what()` is the sentence the studio shows.
// Two errors are equal when their case and payload are equal.
class WorkflowEditError : public std::exception {
public:
    struct UnknownStep {
        std::string id;
        bool operator==(const UnknownStep&) const = default;
    };
    struct DuplicateID {
        std::string id;
        bool operator==(const DuplicateID&) const = default;
    };
    struct InvalidID {
        std::string id;
        bool operator==(const InvalidID&) const = default;
    };
    // The detail follows "This would create a dependency cycle: " unchanged.
    struct WouldCreateCycle {
        std::string detail;
        bool operator==(const WouldCreateCycle&) const = default;
    };
    struct DifferentScopes {
        std::string first;
        std::string second;
        bool operator==(const DifferentScopes&) const = default;
    };
    // The message is the whole description.
    struct Invalid {
        std::string message;
        bool operator==(const Invalid&) const = default;
    };

    // In declaration order.
    using Case = std::variant<UnknownStep, DuplicateID, InvalidID, WouldCreateCycle,
                              DifferentScopes, Invalid>;

    explicit WorkflowEditError(Case value);

    static WorkflowEditError unknownStep(std::string id) {
        return WorkflowEditError(UnknownStep{std::move(id)});
    }
    static WorkflowEditError duplicateID(std::string id) {
        return WorkflowEditError(DuplicateID{std::move(id)});
    }
    static WorkflowEditError invalidID(std::string id) {
        return WorkflowEditError(InvalidID{std::move(id)});
    }
    static WorkflowEditError wouldCreateCycle(std::string detail) {
        return WorkflowEditError(WouldCreateCycle{std::move(detail)});
    }
    static WorkflowEditError differentScopes(std::string first, std::string second) {
        return WorkflowEditError(DifferentScopes{std::move(first), std::move(second)});
    }
    static WorkflowEditError invalid(std::string message) {
        return WorkflowEditError(Invalid{std::move(message)});
    }

    const Case& value() const noexcept { return m_case; }
    const std::string& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

    friend bool operator==(const WorkflowEditError& lhs, const WorkflowEditError& rhs) {
        return lhs.m_case == rhs.m_case;
    }

private:
    Case m_case;
    std::string m_description;
};

struct StepFieldCases {
    // Absent values clear the field.
    struct Name {
        static constexpr std::string_view caseName = "name";
        std::optional<std::string> value;
        bool operator==(const Name&) const = default;
    };
    struct When {
        static constexpr std::string_view caseName = "when";
        std::optional<std::string> value;
        bool operator==(const When&) const = default;
    };
    struct TimeoutSeconds {
        static constexpr std::string_view caseName = "timeoutSeconds";
        std::optional<double> value;
        bool operator==(const TimeoutSeconds&) const = default;
    };
    struct ContinueOnError {
        static constexpr std::string_view caseName = "continueOnError";
        bool value = false;
        bool operator==(const ContinueOnError&) const = default;
    };
    struct OnError {
        static constexpr std::string_view caseName = "onError";
        std::optional<std::string> value; // a handler's step id
        bool operator==(const OnError&) const = default;
    };
    struct Retry {
        static constexpr std::string_view caseName = "retry";
        std::optional<WorkflowRetryPolicy> value;
        bool operator==(const Retry&) const = default;
    };
    // One entry of a tool step's "with" map; an absent value removes it.
    struct ToolArgument {
        static constexpr std::string_view caseName = "toolArgument";
        std::string name;
        std::optional<JSONValue> value;
        bool operator==(const ToolArgument&) const = default;
    };
    // The whole kind with its payload.
    struct Kind {
        static constexpr std::string_view caseName = "kind";
        WorkflowStepKind value;
        bool operator==(const Kind&) const = default;
    };
};

// One field of a step with its new value: what setField changes.
class StepField
    : public StepFieldCases,
      public CaseUnionBase<StepFieldCases::Name, StepFieldCases::When,
                           StepFieldCases::TimeoutSeconds, StepFieldCases::ContinueOnError,
                           StepFieldCases::OnError, StepFieldCases::Retry,
                           StepFieldCases::ToolArgument, StepFieldCases::Kind> {
public:
    using CaseUnionBase::CaseUnionBase;
};

// The structural edits of a document. Every operation is a pure function:
// it returns a new document or throws WorkflowEditError (updateStep and
// setField also pass on what the caller's closure throws), never changes the
// document it is given, and may run on any thread.
//
// Finding a step: the tree of spec.steps is searched depth first, then the
// tree of spec.onError; the first list holding the id is the one changed.
// Most operations end by refusing a result with a structural error (step ids,
// needs and branch targets), also one the document already had.
struct WorkflowEdit {
    WorkflowEdit() = delete;

    // Into spec.steps without a container (the branch is then ignored), else
    // into a foreach or loop body, or a parallel step's branch of that name (a
    // new branch when none has it). The index is clamped to the list; absent
    // appends. The step's own id and its nested ids must be new.
    static WorkflowDocument addStep(const WorkflowStep& step, const WorkflowDocument& document,
                                    const std::optional<std::string>& containerID = std::nullopt,
                                    const std::optional<std::string>& branch = std::nullopt,
                                    std::optional<std::int64_t> index = std::nullopt);
    // Removes the step with everything nested in it, every reference to those
    // steps (texts stay) and their layout entries.
    static WorkflowDocument removeStep(std::string_view id, const WorkflowDocument& document);
    // Renames the step and every reference to it, steps.<old> in texts
    // included, and moves its layout entry. The same id changes nothing.
    static WorkflowDocument renameStep(std::string_view oldID, std::string_view newID,
                                       const WorkflowDocument& document);
    // Makes `to` need `from` (steps of one list); a link already there
    // changes nothing.
    static WorkflowDocument connect(std::string_view from, std::string_view to,
                                    const WorkflowDocument& document);
    // Removes every `from` entry of `to`'s needs.
    static WorkflowDocument disconnect(std::string_view from, std::string_view to,
                                       const WorkflowDocument& document);
    // Stores a node's position: a step id, or "trigger:<n>" for an existing
    // trigger. Checks nothing structural.
    static WorkflowDocument moveNode(std::string_view nodeID, double x, double y,
                                     const WorkflowDocument& document);
    // Changes one step in place through `body`, which may not change its id;
    // drops layout entries of steps that no longer exist.
    static WorkflowDocument updateStep(std::string_view id, const WorkflowDocument& document,
                                       const std::function<void(WorkflowStep&)>& body);
    static WorkflowDocument setField(std::string_view id, const StepField& field,
                                     const WorkflowDocument& document);
    // Moves the step within its own list; the index is clamped.
    static WorkflowDocument reorder(std::string_view id, std::int64_t index,
                                    const WorkflowDocument& document);

    // Copies the step with everything nested in it right after itself. The
    // copy takes `newID` (which must be a new valid id) or "<id>-copy",
    // "<id>-copy2", …; nested copies always take such fresh ids, and the copy
    // keeps the source's own references, so it depends on and gates the same
    // siblings. Stored positions are copied, the copy's own moved by 40, 40.
    static WorkflowDocument duplicateStep(std::string_view id, const WorkflowDocument& document,
                                          const std::optional<std::string>& newID = std::nullopt);
    // Moves sibling steps into a new parallel step at the place of the first
    // of them; linked steps share a branch named after its first step.
    static WorkflowDocument groupIntoParallel(const std::vector<std::string>& ids,
                                              std::string_view containerID,
                                              const WorkflowDocument& document);
    // Moves sibling steps into a new foreach step over `items` (kept as text).
    static WorkflowDocument wrapInForeach(const std::vector<std::string>& ids,
                                          std::string_view containerID, std::string_view items,
                                          std::string_view itemName,
                                          const WorkflowDocument& document);

    // ---- shared rules ----

    // The ids nested in a step: each body or branch in order, each step
    // followed by its own nested ids.
    static std::vector<std::string> nestedIDs(const WorkflowStep& step);
    // Throws invalidID for an id that is not [A-Za-z_][A-Za-z0-9_-]*, and
    // duplicateID for one in `taken` or borne by any step of the document.
    static void checkNewID(std::string_view id, const WorkflowDocument& document,
                           const std::set<std::string, std::less<>>& taken);
    // The document itself when it has no structural error; otherwise throws
    // the refusal of the first one.
    static const WorkflowDocument& validated(const WorkflowDocument& document);
    // Keeps only layout entries of existing steps and "trigger:" keys.
    static void dropStaleLayout(WorkflowDocument& document);
};

} // namespace tarq::workflow
