#pragma once

#include "workflow/Expr.h"
#include "workflow/WorkflowExpressionError.h"

#include <cstdint>
#include <string_view>

namespace tarq::workflow {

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
};

} // namespace tarq::workflow
