#pragma once

#include "core/ProviderID.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace tarq {

// The one error every model-provider call ends with: the adapters, the
// provider hub and their callers all speak it. `what()` is a full sentence for
// the user. Two errors are equal when their case and payload are equal.
class LLMError : public std::exception {
public:
    // No API key is stored for the vendor.
    struct MissingCredential {
        ProviderID provider;
        bool operator==(const MissingCredential&) const = default;
    };
    // The vendor rejected the key; its message.
    struct Authentication {
        std::string message;
        bool operator==(const Authentication&) const = default;
    };
    // Refused for rate reasons, with the wait the vendor asked for when it gave one.
    struct RateLimited {
        std::optional<double> retryAfterSeconds;
        bool operator==(const RateLimited&) const = default;
    };
    struct Overloaded {
        bool operator==(const Overloaded&) const = default;
    };
    // The vendor rejected the request; its message or the reason.
    struct InvalidRequest {
        std::string message;
        bool operator==(const InvalidRequest&) const = default;
    };
    // The text shown after "Model not found: ".
    struct ModelNotFound {
        std::string text;
        bool operator==(const ModelNotFound&) const = default;
    };
    struct ContextTooLong {
        std::string message;
        bool operator==(const ContextTooLong&) const = default;
    };
    // Something the request asks for that the model or vendor does not offer.
    struct Unsupported {
        std::string message;
        bool operator==(const Unsupported&) const = default;
    };
    // An error answer no other case covers.
    struct Server {
        std::int64_t status = 0;
        std::string message;
        bool operator==(const Server&) const = default;
    };
    // The connection failed or the stream broke off.
    struct Network {
        std::string message;
        bool operator==(const Network&) const = default;
    };
    // The answer could not be read.
    struct Decoding {
        std::string message;
        bool operator==(const Decoding&) const = default;
    };
    struct Canceled {
        bool operator==(const Canceled&) const = default;
    };

    // In declaration order.
    using Case = std::variant<MissingCredential, Authentication, RateLimited, Overloaded,
                              InvalidRequest, ModelNotFound, ContextTooLong, Unsupported, Server,
                              Network, Decoding, Canceled>;

    explicit LLMError(Case errorCase);

    static LLMError missingCredential(ProviderID provider);
    static LLMError authentication(std::string message);
    static LLMError rateLimited(std::optional<double> retryAfterSeconds = std::nullopt);
    static LLMError overloaded();
    static LLMError invalidRequest(std::string message);
    static LLMError modelNotFound(std::string text);
    static LLMError contextTooLong(std::string message);
    static LLMError unsupported(std::string message);
    static LLMError server(std::int64_t status, std::string message);
    static LLMError network(std::string message);
    static LLMError decoding(std::string message);
    static LLMError canceled();

    const Case& errorCase() const noexcept { return m_case; }
    // The payload when the error is of case T, else null.
    template <typename T> const T* as() const noexcept { return std::get_if<T>(&m_case); }
    template <typename T> bool is() const noexcept { return std::holds_alternative<T>(m_case); }

    // True for rate limits, overload, network failures and server errors with a
    // status of 500 or more.
    bool isRetryable() const noexcept;

    const std::string& errorDescription() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const LLMError& other) const { return m_case == other.m_case; }
    std::size_t hash() const noexcept;

private:
    Case m_case;
    std::string m_description; // built once from m_case
};

} // namespace tarq

template <> struct std::hash<tarq::LLMError> {
    std::size_t operator()(const tarq::LLMError& error) const noexcept { return error.hash(); }
};
