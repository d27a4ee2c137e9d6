#pragma once

#include "workflow/expression/WorkflowExpressionError.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarq::workflow {

// One piece of a template text: literal `Text` ("$${{" already turned into
// "${{", never empty) or the raw source of one `${{ … }}` part with the
// character offset of its first character in the template.
struct TemplateSegment {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Expression {
        std::string source;
        std::int64_t offset = 0;
        bool operator==(const Expression&) const = default;
    };

    std::variant<Text, Expression> value;

    bool operator==(const TemplateSegment&) const = default;
};

// The raw source of one `${{ … }}` part, viewing the template text, with the
// character offset of its first character.
struct TemplatePart {
    std::string_view source;
    std::int64_t offset = 0;
};

struct ExpressionTemplate {
    // Splits a template into segments in text order; "$${{" is the only escape,
    // and inside a part a "}}" within quotes does not end it. Throws
    // WorkflowExpressionError "unterminated '${{' (missing '}}')" at the "$" of
    // the first part that is never closed.
    static std::vector<TemplateSegment> segments(std::string_view text);
    // Only the `${{ … }}` parts of `segments`, borrowing `text`, which must
    // outlive them. Throws as `segments` does.
    static std::vector<TemplatePart> parts(std::string_view text);
    // The same into `into`, which is cleared first, so that a caller reading
    // many templates reuses one buffer.
    static void parts(std::string_view text, std::vector<TemplatePart>& into);
    // The walk behind both, borrowing `text`: `onText` gets the literal text in
    // pieces (to be joined up to the next part), `onPart` each part's source
    // and offset. Throws as `segments` does, after the pieces before the fault.
    static void walk(std::string_view text, const std::function<void(std::string_view text)>& onText,
                     const std::function<void(std::string_view source, std::int64_t offset)>& onPart);
};

// Whether `text` holds "${{" anywhere, which makes it a template.
inline bool holdsTemplate(std::string_view text) {
    return text.find("${{") != std::string_view::npos;
}

} // namespace tarq::workflow
