#pragma once

#include "workflow/document/WorkflowDocument.h"

#include "core/CaseUnion.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

struct WorkflowChangeCases {
    // Names of the changed fields among apiVersion, kind, id, name,
    // description and tags, in that order.
    struct MetadataChanged {
        static constexpr std::string_view caseName = "metadataChanged";
        std::vector<std::string> fields;
        bool operator==(const MetadataChanged&) const = default;
    };
    struct TriggersChanged {
        static constexpr std::string_view caseName = "triggersChanged";
        bool operator==(const TriggersChanged&) const = default;
    };
    // Parameter names; all three may be empty when only the order changed.
    struct ParametersChanged {
        static constexpr std::string_view caseName = "parametersChanged";
        std::vector<std::string> added;
        std::vector<std::string> removed;
        std::vector<std::string> modified;
        bool operator==(const ParametersChanged&) const = default;
    };
    // Flattened permission entries (WorkflowDiff::permissionEntries).
    struct PermissionsChanged {
        static constexpr std::string_view caseName = "permissionsChanged";
        std::vector<std::string> added;
        std::vector<std::string> removed;
        bool operator==(const PermissionsChanged&) const = default;
    };
    struct BudgetChanged {
        static constexpr std::string_view caseName = "budgetChanged";
        bool operator==(const BudgetChanged&) const = default;
    };
    struct VariablesChanged {
        static constexpr std::string_view caseName = "variablesChanged";
        bool operator==(const VariablesChanged&) const = default;
    };
    struct StepRemoved {
        static constexpr std::string_view caseName = "stepRemoved";
        std::string id;
        bool operator==(const StepRemoved&) const = default;
    };
    struct StepAdded {
        static constexpr std::string_view caseName = "stepAdded";
        std::string id;
        bool operator==(const StepAdded&) const = default;
    };
    struct StepModified {
        static constexpr std::string_view caseName = "stepModified";
        std::string id;
        std::vector<std::string> fields; // WorkflowDiff::changedFields
        bool operator==(const StepModified&) const = default;
    };
    // Into another list, or out of the order of its own list.
    struct StepMoved {
        static constexpr std::string_view caseName = "stepMoved";
        std::string id;
        bool operator==(const StepMoved&) const = default;
    };
    struct OnErrorChanged {
        static constexpr std::string_view caseName = "onErrorChanged";
        bool operator==(const OnErrorChanged&) const = default;
    };
    struct LayoutChanged {
        static constexpr std::string_view caseName = "layoutChanged";
        bool operator==(const LayoutChanged&) const = default;
    };
};

// One semantic difference between two documents.
class WorkflowChange
    : public WorkflowChangeCases,
      public CaseUnionBase<
          WorkflowChangeCases::MetadataChanged, WorkflowChangeCases::TriggersChanged,
          WorkflowChangeCases::ParametersChanged, WorkflowChangeCases::PermissionsChanged,
          WorkflowChangeCases::BudgetChanged, WorkflowChangeCases::VariablesChanged,
          WorkflowChangeCases::StepRemoved, WorkflowChangeCases::StepAdded,
          WorkflowChangeCases::StepModified, WorkflowChangeCases::StepMoved,
          WorkflowChangeCases::OnErrorChanged, WorkflowChangeCases::LayoutChanged> {
public:
    using CaseUnionBase::CaseUnionBase;

    // True for a change of the declared permissions only, even an empty one.
    bool isSecurityRelevant() const noexcept { return is<PermissionsChanged>(); }
    // The one-line English text of the change ("Step 'fetch' modified: arguments").
    std::string summary() const;
};

// Compares two automation documents into semantic changes, without comparing
// text. Pure functions: no state, never fails, callable from any thread.
struct WorkflowDiff {
    WorkflowDiff() = delete;

    // The changes from `before` to `after`, in this order: metadata,
    // triggers, parameters, permissions, budget, variables; then the steps of
    // every list but the handler list (removed, added, then each remaining
    // step's modification followed by its move); then the handler list as a
    // whole, and the layout. Identical documents give nothing. Steps are
    // matched by id, the first of a repeated id in traversal order.
    static std::vector<WorkflowChange> diff(const WorkflowDocument& before,
                                            const WorkflowDocument& after);
    // One text per declared entry, "category: entry" ("filesystem.read: ~/x"),
    // with the granted flags as bare texts ("clipboard.read", "notifications").
    static std::vector<std::string> permissionEntries(const WorkflowPermissions& permissions);
    // The names of the fields of two steps of one id that differ: name, needs,
    // when, the kind's own fields (or "kind" when the kinds differ), retry,
    // timeoutSeconds, continueOnError, onError. Nested steps are not compared.
    static std::vector<std::string> changedFields(const WorkflowStep& before,
                                                  const WorkflowStep& after);
    // What a person calls a field of changedFields ("with" is "arguments",
    // "transform" the "expression"); a field whose key says it ("name",
    // "tool") as it is.
    static std::string_view fieldWords(std::string_view field);
    // The ids on one longest common subsequence: the one a walk back through
    // the full table of prefix lengths meets, taking a match when the ids
    // agree and on a tie stepping back along `before`. The table is never
    // held whole: memory grows with `after` times the logarithm of `before`,
    // plus one block of at most `blockCells` cells (tests lower it), and the
    // time stays near that of filling the table twice.
    static std::set<std::string> longestCommonSubsequence(const std::vector<std::string>& before,
                                                          const std::vector<std::string>& after,
                                                          std::size_t blockCells = 1u << 20);
};

} // namespace tarq::workflow
