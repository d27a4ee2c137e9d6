#pragma once

#include "workflow/document/DocumentDecoder.h"
#include "workflow/document/YAMLParser.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// Failure messages show diagnostics in their text form.
inline void PrintTo(const WorkflowDiagnostic& diagnostic, std::ostream* out)
{
    *out << diagnostic.description() << " {" << diagnostic.code << "}";
}

namespace testing {

struct Decoded {
    std::optional<WorkflowDocument> document;
    std::vector<WorkflowDiagnostic> diagnostics;
    std::vector<std::string> notes;
};

inline Decoded decodeTree(const YNode& root)
{
    DocumentDecoder decoder;
    auto document = decoder.decode(root);
    return {std::move(document), decoder.diagnostics(), decoder.notes()};
}

inline Decoded decodeText(std::string_view text)
{
    YAMLParser parser(text);
    return decodeTree(parser.parseDocument());
}

// A document whose spec body starts on line 3; the body carries its own
// two-space indentation.
inline constexpr std::string_view kSpecHeader = "metadata: {id: t}\nspec:\n";

inline Decoded decodeSpecBody(std::string_view body)
{
    return decodeText(std::string(kSpecHeader) + std::string(body));
}

// One diagnostic on one line, every field shown:
// "code line:column [step or -] path | message".
inline std::string brief(const WorkflowDiagnostic& diagnostic)
{
    return fmt::format("{} {}:{} [{}] {} | {}", diagnostic.code, diagnostic.line,
                       diagnostic.column, diagnostic.stepID.value_or("-"), diagnostic.path,
                       diagnostic.message);
}

inline std::vector<std::string> briefs(const Decoded& decoded)
{
    std::vector<std::string> out;
    for (const auto& diagnostic : decoded.diagnostics) {
        EXPECT_EQ(diagnostic.severity, WorkflowDiagnostic::Severity::error) << brief(diagnostic);
        out.push_back(brief(diagnostic));
    }
    return out;
}

// The decoded WorkflowSpec of a body that must decode with no diagnostic and
// exactly these notes.
inline WorkflowSpec cleanSpec(std::string_view body, const std::vector<std::string>& notes = {})
{
    const auto decoded = decodeSpecBody(body);
    EXPECT_EQ(briefs(decoded), std::vector<std::string>{}) << body;
    EXPECT_EQ(decoded.notes, notes) << body;
    return decoded.document ? decoded.document->spec : WorkflowSpec{};
}

// A table row: a spec body (its first line is line 3) and the briefs of every
// diagnostic it must give, in order.
struct FailingSpec {
    const char* label;
    std::string body;
    std::vector<std::string> expected;
};

inline void expectDiagnostics(const FailingSpec& row)
{
    const auto decoded = decodeSpecBody(row.body);
    EXPECT_EQ(briefs(decoded), row.expected) << row.label;
    EXPECT_EQ(decoded.document, std::nullopt) << row.label;
}

} // namespace testing
} // namespace tarq::workflow
