#include "core/ToolError.h"

#include <utility>

namespace tarq {

static std::string describe(const ToolError::Case& errorCase) {
    return std::visit([](const ToolError::InvalidInput& error) { return error.message; },
                      errorCase);
}

ToolError::ToolError(Case errorCase)
    : m_case(std::move(errorCase)), m_description(describe(m_case)) {}

ToolError ToolError::invalidInput(std::string message) {
    return ToolError(InvalidInput{std::move(message)});
}

} // namespace tarq
