#pragma once

#include "workflow/document/WorkflowStep.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// One step list of a document, as WorkflowDocument::scopes() lists them: the
// root list, the handler list, a foreach or loop body, or a parallel branch.
// A value copied out of the document; changing it changes nothing there.
struct WorkflowScope {
    // Raw values equal the case names.
    enum class Kind { root, onError, foreach, parallel, loop };

    static constexpr std::string_view handlerID = "!onError";

    Kind kind = Kind::root;
    // The container step whose body or branch this is; absent for root and handler.
    std::optional<std::string> containerID;
    std::optional<std::string> branch; // parallel branches only
    // "spec.steps", "spec.onError", or the container's path, "." and its
    // child suffix: spec.steps[2].parallel[1].steps.
    std::string path;
    std::vector<WorkflowStep> steps;
    std::vector<std::string> ancestors; // enclosing container ids, outermost first

    // "" for the root list, "!onError" for the handler list, else the
    // container id followed by "/" and the branch name when there is one
    // ("each", "fan/left"); names are joined without escaping.
    std::string id() const;

    friend bool operator==(const WorkflowScope&, const WorkflowScope&) = default;
};

inline constexpr std::array<WorkflowScope::Kind, 5> allWorkflowScopeKinds = {
    WorkflowScope::Kind::root, WorkflowScope::Kind::onError, WorkflowScope::Kind::foreach,
    WorkflowScope::Kind::parallel, WorkflowScope::Kind::loop};

std::string_view rawValue(WorkflowScope::Kind kind) noexcept;
// Exact and case-sensitive: "Root" gives nothing.
std::optional<WorkflowScope::Kind> scopeKindFromRawValue(std::string_view text) noexcept;

// One step of a document with where it stands.
struct WorkflowStepLocation {
    WorkflowStep step; // with its nested steps
    // Its scope's path, "[", its index, "]": spec.steps[1].steps[0].
    std::string path;
    std::string scopeID;
    WorkflowScope::Kind scopeKind = WorkflowScope::Kind::root;
    std::optional<std::string> containerID;
    std::optional<std::string> branch;
    std::vector<std::string> ancestors;
    std::int64_t index = 0; // in its list, from 0

    friend bool operator==(const WorkflowStepLocation&, const WorkflowStepLocation&) = default;
};

} // namespace tarq::workflow
