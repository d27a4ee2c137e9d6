#include "features/code/engine/EditorDiagnostic.h"

#include <fmt/format.h>

namespace tarq::features::code {

std::string EditorDiagnostic::id() const {
    return fmt::format("{}:{}:{}:{}", line, column, code, message);
}

std::optional<EditorDiagnostic::Severity> editorSeverity(int rawValue) noexcept {
    if (rawValue < 0 || rawValue > 2)
        return std::nullopt;
    return static_cast<EditorDiagnostic::Severity>(rawValue);
}

} // namespace tarq::features::code
