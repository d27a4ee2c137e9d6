#include "workflow/document/WorkflowParseError.h"

#include "workflow/document/YAMLSyntaxError.h"

#include <string>
#include <utility>

namespace tarq::workflow {
namespace {

std::string describe(const std::vector<WorkflowDiagnostic>& diagnostics)
{
    std::string text;
    for (const auto& diagnostic : diagnostics) {
        if (!text.empty())
            text += '\n';
        text += diagnostic.description();
    }
    return text;
}

} // namespace

WorkflowParseError::WorkflowParseError(std::vector<WorkflowDiagnostic> diagnostics)
    : std::runtime_error(describe(diagnostics)), m_diagnostics(std::move(diagnostics))
{
}

WorkflowParseError WorkflowParseError::fromSyntaxError(const YAMLSyntaxError& error)
{
    return WorkflowParseError({WorkflowDiagnostic{
        .severity = WorkflowDiagnostic::Severity::error,
        .code = "syntax",
        .message = error.message,
        .line = error.line,
        .column = error.column,
    }});
}

} // namespace tarq::workflow
