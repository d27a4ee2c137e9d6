#include "core/LLMError.h"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <utility>

namespace tarq {

namespace {

template <typename... Ts> struct Overloads : Ts... { using Ts::operator()...; };

std::string rateLimitedText(std::optional<double> seconds) {
    // A wait that cannot be shown as whole seconds is left out rather than
    // printed wrongly.
    if (!seconds || !std::isfinite(*seconds) || std::abs(*seconds) >= 9.2e18)
        return "Rate limited by the provider.";
    return fmt::format("Rate limited by the provider (retry after {} s).",
                       static_cast<std::int64_t>(std::trunc(*seconds)));
}

std::string describe(const LLMError::Case& errorCase) {
    using E = LLMError;
    return std::visit(
        Overloads{
            [](const E::MissingCredential& e) {
                return "No API key is stored for " + e.provider.displayName() +
                       ". Add one in Settings \u203A Providers.";
            },
            [](const E::Authentication& e) {
                return "The provider rejected the API key. " + e.message;
            },
            [](const E::RateLimited& e) { return rateLimitedText(e.retryAfterSeconds); },
            [](const E::Overloaded&) {
                return std::string("The provider is overloaded. Try again shortly.");
            },
            [](const E::InvalidRequest& e) {
                return "The provider rejected the request: " + e.message;
            },
            [](const E::ModelNotFound& e) { return "Model not found: " + e.text; },
            [](const E::ContextTooLong& e) {
                return "The conversation exceeds the model's context window. " + e.message;
            },
            [](const E::Unsupported& e) {
                return "Not supported by this model or provider: " + e.message;
            },
            [](const E::Server& e) {
                return fmt::format("Provider error {}: {}", e.status, e.message);
            },
            [](const E::Network& e) { return "Network error: " + e.message; },
            [](const E::Decoding& e) {
                return "Could not read the provider's response: " + e.message;
            },
            [](const E::Canceled&) { return std::string("Canceled"); },
        },
        errorCase);
}

std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

} // namespace

LLMError::LLMError(Case errorCase)
    : m_case(std::move(errorCase)), m_description(describe(m_case)) {}

LLMError LLMError::missingCredential(ProviderID provider) {
    return LLMError(MissingCredential{std::move(provider)});
}
LLMError LLMError::authentication(std::string message) {
    return LLMError(Authentication{std::move(message)});
}
LLMError LLMError::rateLimited(std::optional<double> retryAfterSeconds) {
    return LLMError(RateLimited{retryAfterSeconds});
}
LLMError LLMError::overloaded() {
    return LLMError(Overloaded{});
}
LLMError LLMError::invalidRequest(std::string message) {
    return LLMError(InvalidRequest{std::move(message)});
}
LLMError LLMError::modelNotFound(std::string text) {
    return LLMError(ModelNotFound{std::move(text)});
}
LLMError LLMError::contextTooLong(std::string message) {
    return LLMError(ContextTooLong{std::move(message)});
}
LLMError LLMError::unsupported(std::string message) {
    return LLMError(Unsupported{std::move(message)});
}
LLMError LLMError::server(std::int64_t status, std::string message) {
    return LLMError(Server{status, std::move(message)});
}
LLMError LLMError::network(std::string message) {
    return LLMError(Network{std::move(message)});
}
LLMError LLMError::decoding(std::string message) {
    return LLMError(Decoding{std::move(message)});
}
LLMError LLMError::canceled() {
    return LLMError(Canceled{});
}

bool LLMError::isRetryable() const noexcept {
    if (const auto* server = as<Server>())
        return server->status >= 500;
    return is<RateLimited>() || is<Overloaded>() || is<Network>();
}

std::size_t LLMError::hash() const noexcept {
    const std::hash<std::string> text;
    const std::size_t payload = std::visit(
        Overloads{
            [](const MissingCredential& e) { return std::hash<ProviderID>{}(e.provider); },
            [&](const Authentication& e) { return text(e.message); },
            [](const RateLimited& e) {
                return std::hash<std::optional<double>>{}(e.retryAfterSeconds);
            },
            [](const Overloaded&) { return std::size_t{0}; },
            [&](const InvalidRequest& e) { return text(e.message); },
            [&](const ModelNotFound& e) { return text(e.text); },
            [&](const ContextTooLong& e) { return text(e.message); },
            [&](const Unsupported& e) { return text(e.message); },
            [&](const Server& e) {
                return combine(std::hash<std::int64_t>{}(e.status), text(e.message));
            },
            [&](const Network& e) { return text(e.message); },
            [&](const Decoding& e) { return text(e.message); },
            [](const Canceled&) { return std::size_t{0}; },
        },
        m_case);
    return combine(m_case.index(), payload);
}

} // namespace tarq
