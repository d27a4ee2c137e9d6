#pragma once

#include "workflow/expression/Expr.h"
#include "workflow/expression/ExpressionReferences.h"
#include "workflow/expression/WorkflowExpressionError.h"

#include <compare>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// One reference of an expression as ExpressionParser::recognise hands it out,
// viewing text its caller keeps. Kinds are in the order the validator reports
// them, so that sorting mentions sorts them for the report.
struct ExpressionMention {
    enum class Kind : std::uint8_t { function, parameter, variable, environment, freeName, step, secret };
    Kind kind = Kind::function;
    std::string_view name;
    friend auto operator<=>(const ExpressionMention&, const ExpressionMention&) = default;
};

// Builds the syntax tree of one expression: recursive descent with precedence
// climbing (|| < && < == != < < <= > >= < + - < * / %; all left-associative;
// prefix ! and - bind tighter, member access and indexing tighter still).
// Pure and re-entrant.
class ExpressionParser {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxChainedOperators = 256;

    // The tree of `text`. `base` is the offset of the text in its field (0 for
    // an expression field, the segment offset for a part of a template) and is
    // added to every offset in the tree and in errors. Throws
    // WorkflowExpressionError: lexer errors unchanged, "empty expression",
    // "unexpected …", "expected … found …", the depth and chain limits, and the
    // call, property and lambda misuse messages.
    static Expr parse(std::string_view text, std::int64_t base = 0);

    // Recognises `text` as parse reads it, building nothing, and throws exactly
    // what parse throws. Appends to `mentions` what ExpressionReferences::collect
    // finds in the tree (no step ranges), in no set order and with duplicates.
    // Names view `text`, or, for a string literal with escapes, a string
    // appended to `decoded`. Returns the parameter's name when the whole
    // expression is `params.<name>`.
    static std::optional<std::string_view> recognise(std::string_view text, std::int64_t base,
                                                     std::vector<ExpressionMention>& mentions,
                                                     std::deque<std::string>& decoded);

    // What the validator reads of an expression, found without building its
    // tree: the references ExpressionReferences::collect finds in the tree
    // (but no stepRanges), and the parameter's name when the whole expression
    // is `params.<name>`.
    struct Summary {
        ExpressionReferences references;
        std::optional<std::string> parameter;
    };
    // Throws exactly what parse throws.
    static Summary summarize(std::string_view text, std::int64_t base = 0);
};

} // namespace tarq::workflow
