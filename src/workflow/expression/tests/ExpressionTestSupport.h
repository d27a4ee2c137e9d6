#pragma once

#include "workflow/expression/ExpressionContext.h"
#include "workflow/expression/WorkflowExpression.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarq::workflow::testing {

// An expected failure: the exact message, and the offset when it matters.
struct Fails {
    std::string message;
    std::optional<std::int64_t> offset;
};

// One expression with the value (kind included) or the failure it must give.
struct Row {
    std::string expression;
    std::variant<JSONValue, Fails> expected;
};

// 2026-03-01T09:05:00Z.
inline Instant fixedNow() {
    return Instant(std::chrono::seconds(1772355900));
}

inline ExpressionHost fixedHost() {
    return {"/home/ada", "ada", "/tmp/ada", "UTC"};
}

// A context with a fixed clock, zone and host, and empty maps.
inline ExpressionContext fixedContext(std::string timeZone = "UTC") {
    return ExpressionContext::withDefaultEnvironment(fixedNow(), std::move(timeZone), fixedHost());
}

inline void expectRows(const std::vector<Row>& rows, const ExpressionContext& context) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expression);
        if (const auto* value = std::get_if<JSONValue>(&row.expected)) {
            try {
                JSONValue result = WorkflowExpression::evaluate(row.expression, context);
                EXPECT_EQ(result, *value);
                EXPECT_EQ(result.kind(), value->kind());
            } catch (const WorkflowExpressionError& error) {
                ADD_FAILURE() << "failed with \"" << error.message << "\" at " << error.offset;
            }
            continue;
        }
        const auto& fails = std::get<Fails>(row.expected);
        try {
            JSONValue result = WorkflowExpression::evaluate(row.expression, context);
            ADD_FAILURE() << "gave " << result.serialized() << ", expected \"" << fails.message << "\"";
        } catch (const WorkflowExpressionError& error) {
            EXPECT_EQ(error.message, fails.message);
            if (fails.offset) {
                EXPECT_EQ(error.offset, *fails.offset);
            }
        }
    }
}

// The error that evaluating `expression` throws; fails the test when none.
inline WorkflowExpressionError errorOf(std::string_view expression, const ExpressionContext& context) {
    try {
        JSONValue result = WorkflowExpression::evaluate(expression, context);
        ADD_FAILURE() << expression << " gave " << result.serialized();
    } catch (const WorkflowExpressionError& error) {
        return error;
    }
    return WorkflowExpressionError("", -1);
}

} // namespace tarq::workflow::testing
