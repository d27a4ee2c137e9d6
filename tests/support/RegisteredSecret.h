#pragma once

#include "core/Redactor.h"

#include <string>
#include <utility>

namespace tarq::test {

// A secret registered with a redactor (the shared one unless told) for the
// life of the object, so that no test leaves it registered for the next.
class RegisteredSecret {
public:
    explicit RegisteredSecret(std::string secret, Redactor& redactor = Redactor::shared())
        : m_secret(std::move(secret)), m_redactor(redactor) {
        m_redactor.registerSecret(m_secret);
    }
    ~RegisteredSecret() { m_redactor.unregisterSecret(m_secret); }
    RegisteredSecret(const RegisteredSecret&) = delete;
    RegisteredSecret& operator=(const RegisteredSecret&) = delete;

    const std::string& value() const { return m_secret; }

private:
    std::string m_secret;
    Redactor& m_redactor; // required; outlives the registration
};

} // namespace tarq::test
