#include "core/ToolError.h"

#include "core/Unicode.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

namespace tarq {

static std::atomic<PermissionSettingsNamer> g_permissionSettingsNamer{nullptr};

void setPermissionSettingsNamer(PermissionSettingsNamer namer) noexcept {
    g_permissionSettingsNamer.store(namer);
}

std::string permissionSettingsPlace(DesktopPermission permission) {
    if (const auto namer = g_permissionSettingsNamer.load())
        return namer(permission);
    // On Linux the application itself switches accessibility on, at once.
    if (permission == DesktopPermission::accessibility)
        return "its own Permissions \u203A Accessibility (choose Request)";
    return "the desktop's privacy settings";
}

// Whole seconds, the fraction cut off. A time no 64-bit count can hold (never
// made from a real limit) is shown as it stands.
static std::string wholeSeconds(double seconds) {
    constexpr double kLimit = 9.2e18;
    if (!std::isfinite(seconds) || std::fabs(seconds) >= kLimit)
        return fmt::format("{}", seconds);
    return fmt::format("{}", static_cast<std::int64_t>(seconds));
}

static constexpr std::size_t kStderrCharacters = 2000;

namespace {

struct Outcome {
    ToolStatus status;
    ToolFailure failure;
};

// A failure without recovery hint that is not retryable.
Outcome plain(ToolStatus status, std::string code, std::string message) {
    return {status, {std::move(code), std::move(message), std::nullopt, false}};
}

std::string processFailureMessage(const ToolError::ProcessFailed& error) {
    if (error.stderr.empty())
        return fmt::format("Process exited with code {}", error.exitCode);
    return fmt::format("Process exited with code {}: {}", error.exitCode,
                       unicode::truncatedToGraphemes(error.stderr, kStderrCharacters));
}

Outcome outcomeOf(const ToolError::Case& errorCase) {
    using E = ToolError;
    using S = ToolStatus;
    return std::visit(
        []<class Case>(const Case& error) -> Outcome {
            if constexpr (std::is_same_v<Case, E::InvalidInput>)
                return {S::invalidInput,
                        {"invalid_input", error.message, "Correct the arguments and call again.",
                         false}};
            else if constexpr (std::is_same_v<Case, E::NotFound>)
                return plain(S::failed, "not_found", error.message);
            else if constexpr (std::is_same_v<Case, E::PermissionDenied>)
                return {S::denied,
                        {"permission_denied", error.message,
                         "Ask the user to grant the capability; do not look for another route.",
                         false}};
            else if constexpr (std::is_same_v<Case, E::TccBlocked>)
                return {S::blockedPermission,
                        {"tcc_blocked", error.message,
                         fmt::format("The user must enable {} for TARQ OS Automation in {}.",
                                     enumName(error.permission),
                                     permissionSettingsPlace(error.permission)),
                         false}};
            else if constexpr (std::is_same_v<Case, E::Unsupported>)
                return plain(S::unsupported, "unsupported", error.message);
            else if constexpr (std::is_same_v<Case, E::Io>)
                return plain(S::failed, "io", error.message);
            else if constexpr (std::is_same_v<Case, E::Network>)
                return {S::failed, {"network", error.message, std::nullopt, error.retryable}};
            else if constexpr (std::is_same_v<Case, E::ProcessFailed>)
                return plain(S::failed, "process_failed", processFailureMessage(error));
            else if constexpr (std::is_same_v<Case, E::Timeout>)
                return {S::timedOut,
                        {"timeout",
                         fmt::format("Timed out after {} s", wholeSeconds(error.seconds)),
                         std::nullopt, true}};
            else if constexpr (std::is_same_v<Case, E::Canceled>)
                return plain(S::canceled, "canceled", "Canceled");
            else if constexpr (std::is_same_v<Case, E::InternalError>)
                return plain(S::failed, "internal", error.message);
            else
                static_assert(sizeof(Case) == 0, "every case has an outcome");
        },
        errorCase);
}

} // namespace

ToolError::ToolError(Case errorCase) : m_case(std::move(errorCase)) {
    Outcome outcome = outcomeOf(m_case);
    m_status = outcome.status;
    m_failure = std::move(outcome.failure);
}

ToolError ToolError::invalidInput(std::string message) {
    return ToolError(InvalidInput{std::move(message)});
}
ToolError ToolError::notFound(std::string message) {
    return ToolError(NotFound{std::move(message)});
}
ToolError ToolError::permissionDenied(std::string message) {
    return ToolError(PermissionDenied{std::move(message)});
}
ToolError ToolError::tccBlocked(DesktopPermission permission, std::string message) {
    return ToolError(TccBlocked{permission, std::move(message)});
}
ToolError ToolError::unsupported(std::string message) {
    return ToolError(Unsupported{std::move(message)});
}
ToolError ToolError::io(std::string message) {
    return ToolError(Io{std::move(message)});
}
ToolError ToolError::network(std::string message, bool retryable) {
    return ToolError(Network{std::move(message), retryable});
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
ToolError ToolError::internalError(std::string message) {
    return ToolError(InternalError{std::move(message)});
}

} // namespace tarq
