#pragma once

// A container booted in a temporary data folder, with the keyring in a private
// D-Bus session shared by the tests of a suite.

#include "services/TARQServices.h"

#include "platform/InMemorySignal.h"

#include "core/UUID.h"

#include "tests/support/PrivateKeyring.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarq::services::test {

class ServicesFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (tarq::test::PrivateKeyring::isAvailable())
            s_keyring = new tarq::test::PrivateKeyring();
    }
    static void TearDownTestSuite() {
        delete s_keyring;
        s_keyring = nullptr;
    }
    void SetUp() override {
        if (!s_keyring)
            GTEST_SKIP() << "no Secret Service can be started here";
    }

    // Options of a private keyring service and an in-process change signal.
    ServiceOptions options() const {
        ServiceOptions options;
        options.keychainService = "tarq-test-" + randomUUIDString();
        options.changeSignal = std::make_shared<platform::InMemorySignal>();
        return options;
    }

    TARQServices& boot() {
        if (!m_services)
            m_services = TARQServices::bootstrap(m_paths, options());
        return *m_services;
    }

    // Boots with OpenAI reached at `vendorURL` (a loopback double's "/v1"),
    // a key for it, and `model` as the default model.
    TARQServices& bootWithVendor(const std::string& vendorURL, const ModelRef& model) {
        auto options = this->options();
        options.providerEndpoints = {{ProviderID::openai(), {vendorURL, std::nullopt}}};
        m_services = TARQServices::bootstrap(m_paths, options);
        m_services->providers().setKey("sk-services-fixture-0123456789", ProviderID::openai());
        AppSettings settings;
        settings.defaultModel = model;
        m_services->runs().save(settings);
        return *m_services;
    }

    tarq::test::TempDir m_temp;
    TARQPaths m_paths{m_temp / "data"};
    std::unique_ptr<TARQServices> m_services;

    static inline tarq::test::PrivateKeyring* s_keyring = nullptr;
};

} // namespace tarq::services::test
