#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace tarq::workflow {

// The one error of the expression language: thrown by the lexer, the parser,
// the template splitter and the evaluator. `offset` counts user-perceived
// characters (grapheme clusters) from the start of the field text the caller
// handed in; errors about an evaluation as a whole carry 0. `what()` is the
// message alone.
struct WorkflowExpressionError : std::exception {
    std::string message;
    std::int64_t offset = 0;

    WorkflowExpressionError(std::string message, std::int64_t offset)
        : message(std::move(message)), offset(offset) {}

    const char* what() const noexcept override { return message.c_str(); }

    friend bool operator==(const WorkflowExpressionError& lhs, const WorkflowExpressionError& rhs) {
        return lhs.message == rhs.message && lhs.offset == rhs.offset;
    }
};

} // namespace tarq::workflow
