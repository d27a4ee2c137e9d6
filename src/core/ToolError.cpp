#include "core/ToolError.h"

#include "core/Unicode.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

namespace tarq {

namespace {

// Characters of a failed process's error text that reach its message.
constexpr std::size_t kProcessFailedTextLimit = 2000;

struct Describe {
    std::string operator()(const ToolError::InvalidInput& error) const { return error.message; }
    std::string operator()(const ToolError::NotFound& error) const { return error.message; }
    std::string operator()(const ToolError::Unsupported& error) const { return error.message; }
    std::string operator()(const ToolError::IO& error) const { return error.message; }
    std::string operator()(const ToolError::ProcessFailed& error) const {
        auto text = fmt::format("Process exited with code {}", error.exitCode);
        if (!error.stderr.empty())
            text += ": " + unicode::truncatedToGraphemes(error.stderr, kProcessFailedTextLimit);
        return text;
    }
    std::string operator()(const ToolError::Timeout& error) const {
        const double whole = std::trunc(error.seconds);
        if (!std::isfinite(whole))
            return fmt::format("Timed out after {} s", error.seconds);
        return fmt::format("Timed out after {:.0f} s", whole);
    }
    std::string operator()(const ToolError::Canceled&) const { return "Canceled"; }
};

} // namespace

ToolError::ToolError(Case errorCase)
    : m_case(std::move(errorCase)), m_description(std::visit(Describe{}, m_case)) {}

ToolError ToolError::invalidInput(std::string message) {
    return ToolError(InvalidInput{std::move(message)});
}

ToolError ToolError::notFound(std::string message) {
    return ToolError(NotFound{std::move(message)});
}

ToolError ToolError::unsupported(std::string message) {
    return ToolError(Unsupported{std::move(message)});
}

ToolError ToolError::io(std::string message) {
    return ToolError(IO{std::move(message)});
}

ToolError ToolError::processFailed(std::int32_t exitCode, std::string stderr) {
    return ToolError(ProcessFailed{exitCode, std::move(stderr)});
}

ToolError ToolError::timeout(double seconds) {
    return ToolError(Timeout{seconds});
}

ToolError ToolError::canceled() {
    return ToolError(Canceled{});
}

} // namespace tarq
