#include "core/ToolResult.h"

#include <utility>

namespace tarq {

ToolResult ToolResult::success(JSONValue output, std::string summary,
                               std::vector<Artifact> artifacts) {
    return {.status = ToolStatus::succeeded,
            .output = std::move(output),
            .summary = std::move(summary),
            .artifacts = std::move(artifacts)};
}

ToolResult ToolResult::simulated(JSONValue output, std::string summary) {
    return {.status = ToolStatus::simulated,
            .output = std::move(output),
            .summary = std::move(summary)};
}

ToolResult ToolResult::fromFailure(ToolStatus status, ToolFailure failure) {
    std::string summary = failure.message;
    return {.status = status, .summary = std::move(summary), .failure = std::move(failure)};
}

} // namespace tarq
