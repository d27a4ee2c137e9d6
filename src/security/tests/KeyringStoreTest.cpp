#include "security/KeyringStore.h"
#include "security/KeyringError.h"
#include "security/KeyringSecretResolver.h"

#include "tests/support/PrivateKeyring.h"
#include "tests/support/SecretStoreBackends.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tarq::security {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs `operation` and returns the KeyringError it throws.
KeyringError thrownBy(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const KeyringError& error) {
        return error;
    }
    ADD_FAILURE() << "no KeyringError was thrown";
    return KeyringError(KeyringError::InvalidAccount{});
}

template <class Backend> class KeyringStoreTest : public test::SecretBackendTest<Backend> {
protected:
    void SetUp() override {
        test::SecretBackendTest<Backend>::SetUp();
        if (this->IsSkipped() || this->HasFatalFailure())
            return;
        items = this->makeStore();
        store.emplace(items);
    }

    std::shared_ptr<platform::SecretStore> items;
    std::optional<KeyringStore> store;
};
TYPED_TEST_SUITE(KeyringStoreTest, test::SecretBackends, test::SecretBackendNames);

TYPED_TEST(KeyringStoreTest, KeepsProviderKeysAndNamedSecrets) {
    const auto& store = *this->store;
    const auto anthropic = KeyringStore::providerAccount("anthropic");
    const auto database = KeyringStore::secretAccount("db-password");
    store.set("sk-ant-first", anthropic);
    store.set("hunter2hunter2", database);
    store.set("sk-openai", KeyringStore::providerAccount("openai"));

    EXPECT_EQ(store.get("provider.anthropic"), "sk-ant-first");
    EXPECT_EQ(store.get("secret.db-password"), "hunter2hunter2");
    EXPECT_THAT(store.accounts(),
                ElementsAre("provider.anthropic", "provider.openai", "secret.db-password"));

    store.set("sk-ant-second", anthropic);
    EXPECT_EQ(store.get(anthropic), "sk-ant-second");
    EXPECT_EQ(this->items->list().size(), 3u) << "overwriting adds no item";

    EXPECT_TRUE(store.exists(database));
    store.deleteAccount(database);
    EXPECT_FALSE(store.exists(database));
    EXPECT_EQ(store.get(database), std::nullopt);
    EXPECT_THAT(store.accounts(), ElementsAre("provider.anthropic", "provider.openai"));
}

TYPED_TEST(KeyringStoreTest, LabelsTheItemsItCreatesAndKeepsOtherLabels) {
    this->store->set("value", "secret.new");
    EXPECT_EQ(this->items->find("secret.new")->label, "TARQ OS Automation (secret.new)");

    this->items->add("secret.theirs", "old", "Made elsewhere");
    this->store->set("new", "secret.theirs");
    EXPECT_EQ(this->items->find("secret.theirs")->label, "Made elsewhere");
    EXPECT_EQ(this->store->get("secret.theirs"), "new");
}

TYPED_TEST(KeyringStoreTest, RefusesAnEmptyAccountAndTouchesNothing) {
    const auto& store = *this->store;
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"set", [&] { store.set("value", ""); }},
        {"get", [&] { store.get(""); }},
        {"delete", [&] { store.deleteAccount(""); }},
    };
    for (const auto& [name, operation] : operations) {
        auto error = thrownBy(operation);
        EXPECT_EQ(error, KeyringError(KeyringError::InvalidAccount{})) << name;
        EXPECT_STREQ(error.what(), "A keyring account name cannot be empty.") << name;
    }
    EXPECT_FALSE(store.exists(""));
    EXPECT_THAT(this->items->list(), IsEmpty());
}

TYPED_TEST(KeyringStoreTest, AMissingItemIsNoError) {
    const auto& store = *this->store;
    EXPECT_EQ(store.get("secret.absent"), std::nullopt);
    EXPECT_NO_THROW(store.deleteAccount("secret.absent"));
    EXPECT_FALSE(store.exists("secret.absent"));
    EXPECT_THAT(store.accounts(), IsEmpty());
}

TYPED_TEST(KeyringStoreTest, ReadsOnlyText) {
    this->items->add("secret.binary", std::string("\xFF\xFE\x00", 3), "label");
    auto error = thrownBy([&] { this->store->get("secret.binary"); });
    EXPECT_EQ(error, KeyringError(KeyringError::InvalidData{"secret.binary"}));
    EXPECT_STREQ(error.what(), "The keyring item secret.binary does not contain text.");

    this->store->set("", "secret.empty");
    EXPECT_EQ(this->store->get("secret.empty"), "") << "an empty value is text, not absent";
}

TYPED_TEST(KeyringStoreTest, RacingWritersLeaveOneItem) {
    const auto& store = *this->store;
    std::vector<std::jthread> writers;
    for (int writer = 0; writer < 4; ++writer)
        writers.emplace_back([&store, writer] {
            for (int round = 0; round < 5; ++round)
                store.set("value-" + std::to_string(writer), "secret.shared");
        });
    writers.clear();
    EXPECT_EQ(this->items->list().size(), 1u);
    EXPECT_THAT(*store.get("secret.shared"), ::testing::StartsWith("value-"));
}

TYPED_TEST(KeyringStoreTest, ResolvesNamedSecretsAndRegistersThem) {
    std::vector<std::string> registered;
    KeyringSecretResolver resolver(
        *this->store, [&](std::string_view secret) { registered.emplace_back(secret); });
    this->store->set("s3cr3t-value", "secret.deploy");
    this->store->set("provider-key", "provider.deploy");

    EXPECT_EQ(resolver.secret("deploy", {}), "s3cr3t-value");
    EXPECT_THAT(registered, ElementsAre("s3cr3t-value"));

    auto error = thrownBy([&] { resolver.secret("missing", {}); });
    EXPECT_EQ(error, KeyringError(KeyringError::MissingSecret{"missing"}));
    EXPECT_STREQ(error.what(), "No secret named missing is stored in the keyring. Add it in "
                               "Settings \xE2\x80\xBA Secrets, then run again.");
    EXPECT_THAT(registered, ElementsAre("s3cr3t-value")) << "nothing registered for a miss";
}

TEST(KeyringStoreWithoutServiceTest, ReportsTheFailureWithItsOperation) {
    test::TempDir folder;
    test::SessionBusAddress nowhere("unix:path=" + (folder / "no-bus").string());
    const KeyringStore store("tarq.test.unreachable");
    const std::vector<std::pair<std::string, std::function<void()>>> operations = {
        {"update", [&] { store.set("S3cret-Value-42", "secret.a"); }},
        {"read", [&] { store.get("secret.a"); }},
        {"delete", [&] { store.deleteAccount("secret.a"); }},
        {"list", [&] { store.accounts(); }},
    };
    for (const auto& [word, operation] : operations) {
        auto error = thrownBy(operation);
        const auto* status = std::get_if<KeyringError::Status>(&error.errorCase());
        ASSERT_NE(status, nullptr) << word;
        EXPECT_EQ(status->operation, word);
        EXPECT_EQ(error.osStatus(), status->code);
        EXPECT_THAT(error.what(), ::testing::StartsWith("Keyring " + word + " failed (")) << word;
        EXPECT_THAT(error.what(), ::testing::Not(::testing::HasSubstr("S3cret")));
    }
    EXPECT_FALSE(store.exists("secret.a"));

    KeyringSecretResolver resolver(store, [](std::string_view) {});
    auto error = thrownBy([&] { resolver.secret("a", {}); });
    ASSERT_TRUE(error.osStatus().has_value()) << "the read failure passes through";
    EXPECT_EQ(std::get<KeyringError::Status>(error.errorCase()).operation, "read");
}

TEST(KeyringMaskTest, MasksSecretsForDisplay) {
    const std::string acute = "e\xCC\x81"; // one character, three bytes
    std::string eightAccented;
    for (int i = 0; i < 8; ++i)
        eightAccented += acute;
    struct Case {
        const char* label;
        std::string value;
        std::string masked;
    };
    const Case cases[] = {
        {"empty", "", "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"},
        {"7 characters", "abcdefg", "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"},
        {"8 characters", "abcdefgh", "\xE2\x80\xA6gh"},
        {"15 characters", "abcdefghijklmno", "\xE2\x80\xA6no"},
        {"16 without hyphen", "abcdefghijklmnop", "\xE2\x80\xA6mnop"},
        {"short letter prefix", "sk-ant-api03-abcdefghijkl", "sk-\xE2\x80\xA6ijkl"},
        {"five letters and hyphen", "abcde-fghijklmnopq", "abcde-\xE2\x80\xA6nopq"},
        {"hyphen after the sixth", "abcdef-ghijklmnopq", "\xE2\x80\xA6nopq"},
        {"digit before hyphen", "sk1-abcdefghijklmno", "\xE2\x80\xA6lmno"},
        {"leading hyphen", "-abcdefghijklmnopq", "-\xE2\x80\xA6nopq"},
        {"non-latin letters", "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87-abcdefghijkl",
         "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87-\xE2\x80\xA6ijkl"},
        {"counted in characters", eightAccented, "\xE2\x80\xA6" + acute + acute},
        {"7 characters of many bytes", eightAccented.substr(3),
         "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyringStore::masked(c.value), c.masked) << c.label;
}

TEST(KeyringErrorTest, DescribesEachCase) {
    struct Case {
        KeyringError error;
        const char* text;
        std::optional<std::int32_t> status;
    };
    const Case cases[] = {
        {KeyringError(KeyringError::Status{2, "read", "The name is not activatable"}),
         "Keyring read failed (2): The name is not activatable", 2},
        {KeyringError(KeyringError::Status{-1, "add", ""}),
         "Keyring add failed (-1): unknown error", -1},
        {KeyringError(KeyringError::InvalidData{"secret.x"}),
         "The keyring item secret.x does not contain text.", std::nullopt},
        {KeyringError(KeyringError::InvalidAccount{}), "A keyring account name cannot be empty.",
         std::nullopt},
        {KeyringError(KeyringError::MissingSecret{"db"}),
         "No secret named db is stored in the keyring. Add it in Settings \xE2\x80\xBA Secrets, "
         "then run again.",
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.error.what(), c.text);
        EXPECT_EQ(c.error.osStatus(), c.status) << c.text;
    }
    EXPECT_NE(KeyringError(KeyringError::Status{2, "read", "m"}),
              KeyringError(KeyringError::Status{2, "list", "m"}));
}

} // namespace
} // namespace tarq::security
