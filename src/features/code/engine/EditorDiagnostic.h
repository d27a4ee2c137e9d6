#pragma once

#include "features/code/engine/SyntaxToken.h"

#include <compare>
#include <optional>
#include <string>

namespace tarq::features::code {

// A problem as the code editor shows it. Lines and columns are 1-based; a line
// below 1 means no position, a column below 2 the start of the line. Columns
// count Unicode scalars, so a surrogate pair is one column.
struct EditorDiagnostic {
    // Ordered by severity: the most severe of several is the smallest.
    enum class Severity { error = 0, warning = 1, info = 2 };

    Severity severity = Severity::error;
    std::string code; // the workflow engine's kebab-case code
    std::string message;
    int line = 0;
    int column = 0;

    // "line:column:code:message": diagnostics at one place with one code and
    // message share an identity.
    std::string id() const;

    bool operator==(const EditorDiagnostic&) const = default;
};

// The raw value (0, 1, 2) back to a severity; any other gives nullopt.
std::optional<EditorDiagnostic::Severity> editorSeverity(int rawValue) noexcept;

// A hover text over a range of the editor's text.
struct EditorHover {
    TextRange range;
    std::string text;
    bool operator==(const EditorHover&) const = default;
};

} // namespace tarq::features::code
