#pragma once

#include "workflow/document/WorkflowDiagnostic.h"

#include <stdexcept>
#include <vector>

namespace tarq::workflow {

class YAMLSyntaxError;

// Thrown when a text or a stored value cannot be turned into a
// WorkflowDocument: one "syntax" diagnostic from the reader, or every
// diagnostic the decoder found. `what()` is the description of each
// diagnostic, one per line (empty for an empty list).
class WorkflowParseError : public std::runtime_error {
public:
    explicit WorkflowParseError(std::vector<WorkflowDiagnostic> diagnostics);

    // The reader's refusal as the single error diagnostic with code "syntax",
    // the reader's message, line and column, no step and no path.
    static WorkflowParseError fromSyntaxError(const YAMLSyntaxError& error);

    const std::vector<WorkflowDiagnostic>& diagnostics() const noexcept { return m_diagnostics; }
    std::string errorDescription() const { return what(); }

private:
    std::vector<WorkflowDiagnostic> m_diagnostics;
};

} // namespace tarq::workflow
