#pragma once

#include "platform/InMemorySecretStore.h"
#include "platform/LibsecretStore.h"
#include "tests/support/PrivateKeyring.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

// The secret stores a typed test suite runs against: the in-memory double and
// libsecret on a private keyring. Header-only, for test executables that link
// TARQPlatform.
namespace tarq::test {

struct InMemorySecretBackend {
    static void setUpSuite() {}
    static void tearDownSuite() {}
    // Why the backend cannot run here; nullopt when it can.
    static std::optional<std::string> unavailable() { return std::nullopt; }
    static std::shared_ptr<platform::SecretStore> make(const std::string& service) {
        return std::make_shared<platform::InMemorySecretStore>(service);
    }
};

struct LibsecretBackend {
    static void setUpSuite() {
        if (!PrivateKeyring::isAvailable()) {
            problem() = "dbus-daemon or gnome-keyring-daemon is not installed";
            return;
        }
        try {
            keyring() = std::make_unique<PrivateKeyring>();
        } catch (const std::exception& error) {
            problem() = error.what();
        }
    }
    static void tearDownSuite() { keyring().reset(); }
    static std::optional<std::string> unavailable() { return problem(); }
    static std::shared_ptr<platform::SecretStore> make(const std::string& service) {
        return std::make_shared<platform::LibsecretStore>(service);
    }

private:
    static std::unique_ptr<PrivateKeyring>& keyring() {
        static std::unique_ptr<PrivateKeyring> instance;
        return instance;
    }
    static std::optional<std::string>& problem() {
        static std::optional<std::string> text;
        return text;
    }
};

// A typed fixture over one backend: the private keyring (when the backend
// needs one) lives for the whole suite, and each test gets a service of its
// own, so items of one test never meet another's. A backend that cannot run is
// skipped only when its programs are missing; one that fails to start fails.
template <class Backend> class SecretBackendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Backend::setUpSuite(); }
    static void TearDownTestSuite() { Backend::tearDownSuite(); }

    void SetUp() override {
        if (auto problem = Backend::unavailable()) {
            if (!PrivateKeyring::isAvailable())
                GTEST_SKIP() << *problem;
            FAIL() << *problem;
        }
    }

    // The service name unique to the running test, with `suffix` appended.
    static std::string serviceName(const std::string& suffix = "") {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string("tarq.test.") + info->test_suite_name() + "." + info->name() + suffix;
    }

    std::shared_ptr<platform::SecretStore> makeStore(const std::string& suffix = "") {
        return Backend::make(serviceName(suffix));
    }
};

using SecretBackends = ::testing::Types<InMemorySecretBackend, LibsecretBackend>;

// Names the typed tests after their backend ("SecretStoreTest/Libsecret.…").
struct SecretBackendNames {
    template <class Backend> static std::string GetName(int) {
        return std::is_same_v<Backend, InMemorySecretBackend> ? "InMemory" : "Libsecret";
    }
};

} // namespace tarq::test
