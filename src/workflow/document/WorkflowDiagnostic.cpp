#include "workflow/document/WorkflowDiagnostic.h"

#include <fmt/format.h>

namespace tarq::workflow {

std::string WorkflowDiagnostic::description() const
{
    std::string text(rawValue(severity));
    if (line > 0)
        text += fmt::format(" {}:{}", line, column);
    if (stepID)
        text += fmt::format(" [{}]", *stepID);
    text += ' ';
    text += message;
    if (!path.empty())
        text += fmt::format(" ({})", path);
    return text;
}

std::string_view rawValue(WorkflowDiagnostic::Severity severity) noexcept
{
    return enumName(severity);
}

std::optional<WorkflowDiagnostic::Severity> severityFromRawValue(std::string_view text) noexcept
{
    return enumFromName<WorkflowDiagnostic::Severity>(text);
}

} // namespace tarq::workflow
