#pragma once

#include "workflow/document/WorkflowPermissions.h"
#include "workflow/document/WorkflowScope.h"
#include "workflow/document/WorkflowStep.h"
#include "workflow/document/WorkflowTrigger.h"

#include "core/Capability.h"
#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"
#include "core/PermissionGrant.h"
#include "core/Permissions.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// The automation document model: a workflow held in memory as one value. Pure
// data, copied and compared by value (a whole-document == tells unsaved
// changes); text goes in through the document decoder and out through the
// canonical encoder. Defaults here are those the decoder fills in.

struct WorkflowMetadata {
    std::string id; // the slug of the name when a document gives only a name
    std::string name;
    std::string description;
    std::vector<std::string> tags;

    // Lower-cases the text (full Unicode mapping), keeps runs of ASCII letters
    // and digits joined by single "-", and drops everything else. Gives
    // "workflow" when nothing is left, and prefixes "w-" when the result starts
    // with a digit. "Daily Report" -> "daily-report", "2024 Plan" -> "w-2024-plan".
    static std::string slug(std::string_view text);

    friend bool operator==(const WorkflowMetadata&, const WorkflowMetadata&) = default;
};

// Raw values equal the case names.
enum class WorkflowParameterType { string, number, integer, boolean, path, array, object };

inline constexpr std::array<WorkflowParameterType, 7> allWorkflowParameterTypes = {
    WorkflowParameterType::string,  WorkflowParameterType::number, WorkflowParameterType::integer,
    WorkflowParameterType::boolean, WorkflowParameterType::path,   WorkflowParameterType::array,
    WorkflowParameterType::object};

std::string_view rawValue(WorkflowParameterType type) noexcept;
// Exact and case-sensitive: "String" gives nothing.
std::optional<WorkflowParameterType> parameterTypeFromRawValue(std::string_view text) noexcept;
// Whether a parameter of the type may take the value. An integer is any
// finite whole number, so 3.0 is one and neither NaN nor an infinity is.
bool matchesParameterType(const JSONValue& value, WorkflowParameterType type);

struct WorkflowParameter {
    std::string name; // how expressions reach the value
    WorkflowParameterType type = WorkflowParameterType::string;
    std::optional<JSONValue> defaultValue; // absent differs from a JSON null
    std::string description;
    bool required = false;

    friend bool operator==(const WorkflowParameter&, const WorkflowParameter&) = default;
};

// Limits of one run; an absent limit is no limit from the document.
struct WorkflowBudget {
    std::optional<double> maxDurationSeconds;
    std::optional<double> maxProviderCostUSD;
    std::optional<std::int64_t> maxToolCalls;
    std::optional<std::int64_t> maxTokens;

    // True when all four are absent; a present zero is a limit.
    bool isEmpty() const noexcept
    {
        return !maxDurationSeconds && !maxProviderCostUSD && !maxToolCalls && !maxTokens;
    }

    // The duration limit a run keeps to: maxDurationSeconds when it is greater
    // than 0. Zero, a negative value and NaN set none (the validator reports
    // them), so they never halt a run at its first step.
    std::optional<double> durationLimitSeconds() const noexcept
    {
        if (maxDurationSeconds && *maxDurationSeconds > 0)
            return maxDurationSeconds;
        return std::nullopt;
    }

    friend bool operator==(const WorkflowBudget&, const WorkflowBudget&) = default;
};

// A node of the visual editor, in canvas coordinates.
struct WorkflowNodePosition {
    double x = 0;
    double y = 0;

    friend bool operator==(const WorkflowNodePosition&, const WorkflowNodePosition&) = default;
};

struct WorkflowSpec {
    std::vector<WorkflowTrigger> triggers;
    std::vector<WorkflowParameter> parameters;
    WorkflowPermissions permissions;
    WorkflowBudget budget;
    JSONValue::Object variables; // initial variables of a run
    std::vector<WorkflowStep> steps;
    std::vector<WorkflowStep> onError; // handlers run when the workflow fails
    std::map<std::string, WorkflowNodePosition> layout; // by step id

    friend bool operator==(const WorkflowSpec&, const WorkflowSpec&) = default;
};

struct WorkflowDocument {
    static constexpr std::string_view currentAPIVersion = "tarqsys/v1";
    static constexpr std::string_view automationKind = "Automation";

    // Plain texts, so another version or kind can be held; the decoder refuses
    // such a document.
    std::string apiVersion{currentAPIVersion};
    std::string kind{automationKind};
    WorkflowMetadata metadata;
    WorkflowSpec spec;

    // ---- traversal: read-only views, rebuilt on each call ----

    // Every step list, depth first with each list before the lists nested in
    // its steps: the root list (always, even empty), its nested lists, then the
    // handler list and its nested lists when spec.onError holds a step.
    std::vector<WorkflowScope> scopes() const;
    // Every step, nested and handler steps included: the steps of each scope
    // in the order of scopes().
    std::vector<WorkflowStepLocation> allSteps() const;
    // The first step of allSteps() with this id: a root step before a nested
    // one, handler steps last.
    std::optional<WorkflowStep> step(std::string_view id) const;
    std::optional<WorkflowStepLocation> locationOf(std::string_view id) const;
    // The lists of scopes(), in that order, without copying them: `visit`
    // receives each scope without its steps, and the list as it stands in the
    // document (valid while the document is neither changed nor destroyed).
    using ListVisitor =
        std::function<void(const WorkflowScope& scope, const std::vector<WorkflowStep>& steps)>;
    void forEachList(const ListVisitor& visit) const;

    // ---- traversal: rewrites in place ----

    // Runs `body` on every step of spec.steps, then of spec.onError, each
    // container after the steps nested in it. The body may change a step's
    // nested lists; they are not walked again.
    void transformEveryStep(const std::function<void(WorkflowStep&)>& body);
    // Hands `body` the first list, in the order of scopes(), that directly
    // holds a step with this id; the body may add, remove or reorder its steps.
    // False, with `body` not called, when no list holds the id. When `body`
    // throws, the exception passes on and the document keeps its value.
    bool transformListContaining(std::string_view id,
                                 const std::function<void(std::vector<WorkflowStep>&)>& body);
    // The same for the first step with this id in that list.
    bool transformStep(std::string_view id, const std::function<void(WorkflowStep&)>& body);

    // Renames a step everywhere: every step bearing `from` gets `to`, every
    // step reference to `from` becomes `to`, every steps.<from> in expression
    // and template texts is rewritten (WorkflowExpression::renamingStep; a text
    // that does not parse stays), and a layout entry under `from` moves to
    // `to`. Checks nothing about `to`; equal ids change nothing.
    void renameStep(std::string_view from, std::string_view to);

    // ---- stored form ----

    // The canonical JSON object, with the keys and omissions of the canonical
    // writers: the form in which a document is stored inside other records.
    JSONValue jsonValue() const;
    // Reads a stored document back through the document decoder, so absent
    // keys take the decoder's defaults; its notes are dropped. Throws
    // WorkflowParseError with the decoder's diagnostics (without positions).
    static WorkflowDocument fromJSONValue(const JSONValue& json);

    // ---- declared permissions: what spec.permissions asks for ----
    // None of these throws; all accept an empty parameter map.

    // The default of every parameter that has one; of two parameters with one
    // name, the later default wins.
    JSONValue::Object parameterDefaults() const;
    // An entry without "${{" as it stands. Otherwise the entry interpolated with
    // `parameters` laid over the defaults, when it uses only parameters (and
    // built-in functions) that have a value and gives a string; else nothing.
    std::optional<std::string> resolvePermissionEntry(std::string_view entry,
                                                      const JSONValue::Object& parameters) const;
    // The capabilities the permissions block declares, in the order of its
    // fields (filesystem read, write, delete; processes; scripts; apps
    // automation, accessibility, control; network; browser; secrets; clipboard
    // read, write; notifications; screen), without repeats. Entries that do not
    // resolve or resolve to "" are left out; filesystem entries must be
    // absolute or start at `home` (an absolute path) and are put in canonical
    // form; hosts are lower-cased.
    std::vector<Capability> declaredCapabilities(std::string_view home,
                                                 const JSONValue::Object& parameters) const;
    // reversibleWrite for writing, deleting, screen capture, clipboard and
    // notifications; consequential for every other kind.
    static ApprovalTier proposedTier(const Capability& capability);
    // One grant per declared capability, in that order, scoped to the workflow
    // `workflowID`, created at `now`, each with a new id.
    std::vector<PermissionGrant> proposedGrants(std::string_view workflowID, std::string_view home,
                                                const JSONValue::Object& parameters,
                                                Date now) const;

    friend bool operator==(const WorkflowDocument&, const WorkflowDocument&) = default;
};

// Record coding: a document is stored as its jsonValue(); reading fails with a
// dataCorrupted DecodingError whose description lists the diagnostics, one
// per line.
JSONValue tarqEncode(const WorkflowDocument& document, DateForm dates);
WorkflowDocument tarqDecode(std::type_identity<WorkflowDocument>, const JSONValue& json,
                            DateForm dates);

} // namespace tarq::workflow
