#pragma once

#include <string>

namespace tarq {

// Gives a tool the text of a named secret. Implementations are shared by
// concurrent runs and callable from any thread; a call may block while the
// secret store answers.
class SecretResolving {
public:
    virtual ~SecretResolving() = default;

    // The text of the secret named `reference`. Throws (the implementation's
    // error type, whose what() a user reads) when the secret does not exist or
    // cannot be read.
    virtual std::string secret(const std::string& reference) = 0;
};

} // namespace tarq
