#include "workflow/WorkflowDiagnostic.h"

#include <fmt/format.h>

#include <utility>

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
    switch (severity) {
    case WorkflowDiagnostic::Severity::error:
        return "error";
    case WorkflowDiagnostic::Severity::warning:
        return "warning";
    case WorkflowDiagnostic::Severity::info:
        return "info";
    }
    std::unreachable();
}

std::optional<WorkflowDiagnostic::Severity> severityFromRawValue(std::string_view text) noexcept
{
    for (const auto severity : {WorkflowDiagnostic::Severity::error,
                                WorkflowDiagnostic::Severity::warning,
                                WorkflowDiagnostic::Severity::info}) {
        if (rawValue(severity) == text)
            return severity;
    }
    return std::nullopt;
}

} // namespace tarq::workflow
