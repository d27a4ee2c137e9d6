#pragma once

#include "core/Coding.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarq::workflow {

// One finding about a workflow document, from the YAML reader ("syntax"), the
// document decoder or the validator. A plain value, compared field by field.
struct WorkflowDiagnostic {
    // Raw values equal the case names.
    enum class Severity { error, warning, info };

    Severity severity = Severity::error;
    std::string code; // kebab-case, stable: "unknown-field", "syntax"
    std::string message;
    int line = 0;   // from 1; 0 when no position is known
    int column = 0; // from 1, in Unicode scalars; 0 when no position is known
    std::optional<std::string> stepID;
    std::string path; // model path such as spec.steps[0].retry; empty when none

    // "severity[ line:column][ [step]] message[ (path)]": the position only when
    // line > 0, the brackets only with a step id, the parentheses only with a
    // path. The code is never shown.
    std::string description() const;

    friend bool operator==(const WorkflowDiagnostic&, const WorkflowDiagnostic&) = default;
};

// Stored as an object with the keys severity, code, message, line, column,
// stepID (left out when absent) and path; every key but stepID is required.
TARQ_ENUM(WorkflowDiagnostic::Severity, error, warning, info);
TARQ_CODABLE(WorkflowDiagnostic, severity, code, message, line, column, stepID, path);

std::string_view rawValue(WorkflowDiagnostic::Severity severity) noexcept;
// Exact and case-sensitive; any other text gives nothing.
std::optional<WorkflowDiagnostic::Severity> severityFromRawValue(std::string_view text) noexcept;

} // namespace tarq::workflow
