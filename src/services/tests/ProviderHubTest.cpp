#include "services/ProviderHub.h"

#include "persistence/TARQStore.h"

#include "providers/ModelRegistry.h"
#include "providers/ProviderHealth.h"

#include "platform/InMemorySecretStore.h"
#include "platform/InMemorySignal.h"
#include "platform/SecretStore.h"

#include "core/LLMError.h"
#include "core/Redactor.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/Eventually.h"
#include "tests/support/ListedProvider.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

namespace tarq::services {
namespace {

using test::ListedProvider;
using test::LoopbackHTTPServer;
using test::ScriptedResponse;

ModelInfo model(std::string id, ProviderID provider) {
    return ModelInfo::make(std::move(id), std::move(provider), std::nullopt, true, false, false, "");
}

struct ProviderHubTest : ::testing::Test {
    std::shared_ptr<platform::InMemorySecretStore> items =
        std::make_shared<platform::InMemorySecretStore>("tarq-test");
    LoopbackHTTPServer server;
    ProviderHub hub{security::KeyringStore(items), false,
                    {{ProviderID::openai(), {server.url("/v1"), std::nullopt}},
                     {ProviderID::openrouter(), {server.url("/openrouter/api/v1"), std::nullopt}}}};
};

std::string modelList(std::initializer_list<const char*> ids) {
    JSONValue::Array arrayItems;
    for (const char* id : ids)
        arrayItems.push_back(JSONValue::object({{"id", id}}));
    return JSONValue::object({{"data", JSONValue(std::move(arrayItems))}}).serialized();
}

TEST_F(ProviderHubTest, KeysAreTrimmedCheckedAndRegisteredWithTheRedactor) {
    const auto refused = [&](const std::string& key) {
        try {
            hub.setKey(key, ProviderID::openai());
        } catch (const LLMError& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    EXPECT_EQ(refused("  sk-1234 \n"), "The provider rejected the request: That does not look like an API key.");
    EXPECT_EQ(hub.keySource(ProviderID::openai()), KeySource::none);

    hub.setKey("  sk-hub-key-2718281828 \n", ProviderID::openai());
    EXPECT_EQ(items->read("provider.openai"), "sk-hub-key-2718281828");
    EXPECT_EQ(hub.keySource(ProviderID::openai()), KeySource::keychain);
    EXPECT_EQ(hub.maskedKey(ProviderID::openai()), security::KeyringStore::masked("sk-hub-key-2718281828"));
    EXPECT_EQ(Redactor::shared().redact("key sk-hub-key-2718281828").find("2718281828"), std::string::npos);
    EXPECT_EQ(hub.configuredProviders(), std::vector<ProviderID>{ProviderID::openai()});

    hub.removeKey(ProviderID::openai());
    hub.removeKey(ProviderID::openai()); // a missing key is fine
    EXPECT_EQ(hub.keySource(ProviderID::openai()), KeySource::none);
}

TEST_F(ProviderHubTest, WithoutAKeyCallsFailWithTheMissingCredentialText) {
    const std::string text =
        "No API key is stored for Anthropic. Add one in Settings › Providers.";
    EXPECT_THROW(hub.provider(ProviderID::anthropic()), LLMError);
    const auto catalogue = hub.models(ProviderID::anthropic(), false);
    EXPECT_EQ(catalogue.models, providers::ModelRegistry::models(ProviderID::anthropic()));
    EXPECT_EQ(catalogue.error, text);
    const auto tested = hub.test({ProviderID::anthropic(), "claude-x"});
    EXPECT_EQ(tested, (ProviderTestResult{{ProviderID::anthropic(), "claude-x"}, false, 0, text}));
}

TEST_F(ProviderHubTest, RegisteredProvidersShadowKeysAndComeLastWhenForeign) {
    items->add("provider.openai", "sk-stored-0000000001", "label");
    auto injected = std::make_shared<ListedProvider>(ProviderID::openai(), std::vector<ModelInfo>{});
    auto local = std::make_shared<ListedProvider>(ProviderID{"local"},
                                                 std::vector<ModelInfo>{model("tiny", {"local"})});
    hub.registerProvider(injected);
    hub.registerProvider(local);
    EXPECT_EQ(hub.provider(ProviderID::openai()), injected);
    EXPECT_EQ(hub.configuredProviders(), (std::vector<ProviderID>{ProviderID::openai(), {"local"}}));
    EXPECT_EQ(hub.keySource({"local"}), KeySource::keychain);
    // Neither cached nor built in: the registered provider's list answers.
    EXPECT_EQ(hub.modelInfo({{"local"}, "tiny"})->id, "tiny");
    EXPECT_EQ(hub.modelInfo({{"local"}, "huge"}), std::nullopt);
    EXPECT_EQ(hub.modelInfo({ProviderID::anthropic(), "no-such-model"}), std::nullopt);
}

TEST_F(ProviderHubTest, CataloguesAndClientsAreCachedUntilTheKeyChanges) {
    hub.setKey("sk-first-key-0000001", ProviderID::openai());
    server.enqueue(ScriptedResponse::json(200, modelList({"gpt-alpha"})));
    server.enqueue(ScriptedResponse::json(200, modelList({"gpt-beta"})));
    server.enqueue(ScriptedResponse::json(500, R"({"error":{"message":"down"}})"));
    server.enqueue(ScriptedResponse::json(200, modelList({"gpt-gamma"})));

    const auto client = hub.provider(ProviderID::openai());
    EXPECT_EQ(hub.provider(ProviderID::openai()), client);
    EXPECT_EQ(hub.models(ProviderID::openai(), false).models.at(0).id, "gpt-alpha");
    EXPECT_EQ(hub.models(ProviderID::openai(), false).models.at(0).id, "gpt-alpha");
    EXPECT_EQ(hub.models(ProviderID::openai(), true).models.at(0).id, "gpt-beta");
    EXPECT_EQ(hub.modelInfo({ProviderID::openai(), "gpt-beta"})->id, "gpt-beta");

    // A failing refresh answers the built-in rows and keeps the cached list.
    const auto failed = hub.models(ProviderID::openai(), true);
    EXPECT_EQ(failed.models, providers::ModelRegistry::models(ProviderID::openai()));
    EXPECT_TRUE(failed.error.has_value());
    EXPECT_EQ(hub.models(ProviderID::openai(), false).models.at(0).id, "gpt-beta");
    EXPECT_EQ(server.requests().size(), 3u);

    hub.setKey("sk-second-key-000002", ProviderID::openai());
    EXPECT_NE(hub.provider(ProviderID::openai()), client);
    EXPECT_EQ(hub.models(ProviderID::openai(), false).models.at(0).id, "gpt-gamma");
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-second-key-000002");
}

// A refusal counts from any answer; an accepted key only from a request the
// vendor judges the key by, which OpenRouter's public model list is not.
TEST_F(ProviderHubTest, TheVerdictOnAKeyFollowsOnlyAnswersThatJudgeIt) {
    hub.setKey("sk-or-judged-0000000001", ProviderID::openrouter());
    hub.setKey("sk-oa-judged-0000000002", ProviderID::openai());
    const ProviderID openrouter = ProviderID::openrouter();
    const ProviderID openai = ProviderID::openai();
    const ModelRef cheap{openrouter, "a/cheap"};
    const auto refusal = [] {
        return ScriptedResponse::json(401, R"({"error":{"message":"User not found.","code":401}})");
    };
    const auto answer = [] {
        return ScriptedResponse::eventStream(
            {test::sse({test::textChunk("ok"), test::finishChunk("length"), "[DONE]"})});
    };
    const auto list = [] { return ScriptedResponse::json(200, modelList({"a/cheap"})); };
    struct Step {
        const char* label;
        std::optional<ScriptedResponse> response;
        std::function<void()> ask;
        ProviderID provider;
        bool refused;
    };
    const auto listing = [&](const ProviderID& id) { return [&, id] { hub.models(id, true); }; };
    const auto testing = [&] { return [&] { hub.test(cheap); }; };
    const Step steps[] = {
        {"the public list", list(), listing(openrouter), openrouter, false},
        {"the test refused", refusal(), testing(), openrouter, true},
        {"the public list again", list(), listing(openrouter), openrouter, true},
        {"the list failing", ScriptedResponse::json(500, "{}"), listing(openrouter), openrouter, true},
        {"the test answered", answer(), testing(), openrouter, false},
        {"the test refused again", refusal(), testing(), openrouter, true},
        {"the key replaced", std::nullopt,
         [&] { hub.setKey("sk-or-judged-0000000003", openrouter); }, openrouter, false},
        {"OpenAI's list refused", refusal(), listing(openai), openai, true},
        {"OpenAI's list accepted", list(), listing(openai), openai, false},
    };
    for (const auto& step : steps) {
        if (step.response)
            server.enqueue(*step.response);
        step.ask();
        EXPECT_EQ(hub.keyRefused(step.provider), step.refused) << step.label;
    }
    EXPECT_EQ(hub.refusedProviders(), std::vector<ProviderID>{});

    // The test is one request to the model, told in our words with the vendor's after.
    server.enqueue(refusal());
    const auto tested = hub.test(cheap);
    EXPECT_EQ(server.requests().back().target, "/openrouter/api/v1/chat/completions");
    EXPECT_EQ(JSONValue::parse(server.requests().back().body).find("max_tokens")->intValue(), 8);
    EXPECT_FALSE(tested.ok);
    EXPECT_TRUE(tested.keyRefused);
    EXPECT_EQ(tested.message, "OpenRouter refused the key: the test request was not accepted.");
    EXPECT_EQ(tested.detail, "User not found.");
    EXPECT_EQ(hub.refusedProviders(), std::vector<ProviderID>{openrouter});
    EXPECT_TRUE(hub.models(openrouter, false).keyRefused) << "a cached list tells the verdict too";
}

// The person's keyring, which can stop answering reads for a while.
class FlakySecretStore final : public platform::SecretStore {
public:
    const std::string& service() const override { return m_items.service(); }
    std::optional<std::string> read(std::string_view account) override {
        if (const auto failure = m_failure.load(); failure)
            throw platform::SecretStoreError(*failure, "Cannot read from a locked collection");
        return m_items.read(account);
    }
    std::optional<platform::SecretItemInfo> find(std::string_view account) override {
        return m_items.find(account);
    }
    std::vector<platform::SecretItemInfo> list() override { return m_items.list(); }
    bool update(std::string_view account, std::string_view value) override {
        return m_items.update(account, value);
    }
    void add(std::string_view account, std::string_view value, std::string_view label) override {
        m_items.add(account, value, label);
    }
    bool remove(std::string_view account) override { return m_items.remove(account); }

    // Reads fail with this code from now on; nullopt answers them again.
    void failReads(std::optional<int> code) { m_failure = code; }

private:
    platform::InMemorySecretStore m_items{"tarq-test"};
    std::atomic<std::optional<int>> m_failure;
};

// A keyring that cannot be read never turns into the missing-key words while
// a key is stored: a client goes on with the key it last read, and one that
// cannot be made says the keyring did not answer or failed.
TEST(ProviderHubKeyringTest, AKeyringThatCannotBeReadIsNotAMissingKey) {
    auto items = std::make_shared<FlakySecretStore>();
    LoopbackHTTPServer vendor;
    const ProviderID openai = ProviderID::openai();
    const std::map<ProviderID, providers::ProviderSettings> endpoints{
        {openai, {vendor.url("/v1"), std::nullopt}}};
    ProviderHub hub(security::KeyringStore(items), false, endpoints);
    hub.setKey("sk-kept-key-3141592653", openai);
    const auto client = hub.provider(openai);
    const auto answer = [] {
        return ScriptedResponse::eventStream(
            {test::sse({test::textChunk("ok"), test::finishChunk("stop"), "[DONE]"})});
    };

    items->failReads(platform::SecretStoreError::kUnanswered);
    vendor.enqueue(answer());
    EXPECT_NO_THROW(client->complete(providers::ProviderHealth::request("gpt-x"), {}, {}));
    EXPECT_EQ(vendor.requests().back().header("authorization"), "Bearer sk-kept-key-3141592653");

    struct Case {
        const char* label;
        int code;
        std::string words;
    };
    const Case cases[] = {
        {"no answer", platform::SecretStoreError::kUnanswered,
         "The keyring did not answer, so the API key for OpenAI could not be read. Try again in "
         "a moment."},
        {"a failure", 2,
         "The API key for OpenAI could not be read from the keyring: Keyring read failed (2): "
         "Cannot read from a locked collection"},
    };
    for (const auto& c : cases) {
        items->failReads(c.code);
        ProviderHub fresh(security::KeyringStore(items), false, endpoints); // no client yet
        try {
            fresh.provider(openai);
            ADD_FAILURE() << c.label << ": a client was made";
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), c.words) << c.label;
        }
        EXPECT_EQ(fresh.models(openai, true).error, c.words) << c.label;
    }
}

// Every screen reads a key through one reading: stored, none, or cannot be
// read now, which keeps what the keyring told last (the masked key, the
// vendor's verdict) and counts the provider as configured on that word,
// never as having no key; a hub that never read it says it is not known.
TEST(ProviderHubKeyringTest, AKeyThatCannotBeReadNowKeepsItsLastReading) {
    auto items = std::make_shared<FlakySecretStore>();
    const ProviderID openai = ProviderID::openai();
    const ProviderID anthropic = ProviderID::anthropic();
    ProviderHub hub{security::KeyringStore(items)};
    hub.setKey("sk-kept-key-3141592653", openai);
    const KeyState stored = hub.keyState(openai);
    EXPECT_EQ(stored.presence, KeyPresence::stored);
    EXPECT_EQ(stored.masked, "sk-\u20262653");
    EXPECT_EQ(hub.keyState(anthropic).presence, KeyPresence::none);

    items->failReads(platform::SecretStoreError::kUnanswered);
    const std::string words = "The keyring did not answer, so the API key for OpenAI could not be "
                              "read. Try again in a moment.";
    const KeyState unread = hub.keyState(openai);
    EXPECT_EQ(unread.presence, KeyPresence::unreadable);
    EXPECT_TRUE(unread.lastKnown);
    EXPECT_EQ(unread.source, KeySource::keychain);
    EXPECT_EQ(unread.masked, stored.masked);
    EXPECT_EQ(unread.problem, words);
    EXPECT_EQ(hub.keySource(openai), KeySource::keychain);
    EXPECT_EQ(hub.maskedKey(openai), stored.masked);
    EXPECT_EQ(hub.configuredProviders(), std::vector<ProviderID>{openai});
    const KeyState none = hub.keyState(anthropic);
    EXPECT_EQ(none.presence, KeyPresence::unreadable);
    EXPECT_TRUE(none.lastKnown) << "it was read as none before";
    EXPECT_EQ(none.source, KeySource::none);

    ProviderHub fresh{security::KeyringStore(items)};
    const KeyState unknown = fresh.keyState(openai);
    EXPECT_EQ(unknown.presence, KeyPresence::unreadable);
    EXPECT_FALSE(unknown.lastKnown);
    EXPECT_EQ(unknown.masked, std::nullopt);
    EXPECT_EQ(unknown.problem, words);
    try {
        fresh.provider(openai);
        ADD_FAILURE() << "a client was made";
    } catch (const KeyUnreadable& error) {
        EXPECT_EQ(error.what(), words) << "a request meets the words the screens show";
    }

    items->failReads(std::nullopt);
    EXPECT_EQ(fresh.keyState(openai), stored);
}

// One process's hub on the data folder's store; the keyring is the person's,
// shared by every process.
struct Process {
    Process(const std::filesystem::path& database, std::shared_ptr<platform::InMemorySecretStore> items,
            LoopbackHTTPServer& vendor)
        : store(database, std::make_shared<platform::InMemorySignal>()),
          hub(security::KeyringStore(std::move(items)), false,
              {{ProviderID::openai(), {vendor.url("/v1"), std::nullopt}}}, &store) {}

    // A model request as a run makes it; true when the vendor answered.
    bool ask(const std::shared_ptr<LLMProvider>& client) {
        try {
            client->complete(providers::ProviderHealth::request("gpt-x"), {}, {});
            return true;
        } catch (const LLMError&) {
            return false;
        }
    }
    bool ask() { return ask(hub.provider(ProviderID::openai())); }

    persistence::TARQStore store;
    ProviderHub hub;
};

// A refusal met by any request, a run's included, is kept in the data folder
// with the key's fingerprint only: the next start and every other process on
// the folder know it, until the key it names is replaced. A key replaced in
// one process is the one every process's clients use for their next request.
TEST(ProviderHubVerdictTest, ARefusalOutlivesTheProcessUntilTheKeyChanges) {
    const test::TempDir folder;
    const auto database = folder / "tarq.sqlite";
    auto items = std::make_shared<platform::InMemorySecretStore>("tarq-test");
    LoopbackHTTPServer vendor;
    const ProviderID openai = ProviderID::openai();
    const std::string firstKey = "sk-refused-key-4242424242";
    const auto refusal = [] {
        return ScriptedResponse::json(401, R"({"error":{"message":"Incorrect API key provided."}})");
    };
    const auto answer = [] {
        return ScriptedResponse::eventStream(
            {test::sse({test::textChunk("ok"), test::finishChunk("stop"), "[DONE]"})});
    };

    {
        Process first(database, items, vendor);
        first.hub.setKey(firstKey, openai);
        vendor.enqueue(refusal());
        EXPECT_FALSE(first.ask());
        EXPECT_TRUE(first.hub.keyRefused(openai));
    }

    Process restarted(database, items, vendor);
    EXPECT_TRUE(restarted.hub.keyRefused(openai)) << "the refusal after a restart";
    EXPECT_EQ(restarted.hub.refusedProviders(), std::vector<ProviderID>{openai});
    EXPECT_TRUE(restarted.hub.models(openai, false).keyRefused);
    for (const char* suffix : {"", "-wal"}) {
        std::ifstream file(database.string() + suffix, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), {}};
        EXPECT_EQ(bytes.find("4242424242"), std::string::npos) << "the key itself in tarq.sqlite" << suffix;
    }

    // Another process on the folder sees each verdict the first one meets.
    Process other(database, items, vendor);
    vendor.enqueue(answer());
    EXPECT_TRUE(restarted.ask());
    EXPECT_FALSE(other.hub.keyRefused(openai)) << "an answered request clears the refusal";
    vendor.enqueue(refusal());
    EXPECT_FALSE(restarted.ask());
    EXPECT_TRUE(other.hub.keyRefused(openai)) << "refused again";

    // The key replaced elsewhere while a request with the old one is on its
    // way, and the new key refused: the old key's late refusal says nothing
    // about the new key, and changes nothing.
    const std::string newKey = "sk-replacing-key-0000000007";
    std::atomic<bool> answerTheOldKey = false;
    vendor.setHandler([&](const test::RecordedRequest& request) {
        if (request.header("authorization") == "Bearer " + firstKey) {
            EXPECT_TRUE(test::eventually([&] { return answerTheOldKey.load(); }));
        }
        return refusal();
    });
    const auto sent = vendor.requests().size();
    // As a run under way holds it.
    const auto heldClient = restarted.hub.provider(openai);
    std::jthread late([&] { EXPECT_FALSE(restarted.ask(heldClient)); });
    ASSERT_TRUE(vendor.waitForRequests(sent + 1, std::chrono::seconds(30)));
    other.hub.setKey(newKey, openai);
    EXPECT_FALSE(restarted.hub.keyRefused(openai));
    EXPECT_FALSE(other.ask());
    EXPECT_EQ(vendor.requests().back().header("authorization"), "Bearer " + newKey);
    EXPECT_TRUE(restarted.hub.keyRefused(openai)) << "the new key refused";
    answerTheOldKey = true;
    late.join();
    EXPECT_TRUE(other.hub.keyRefused(openai)) << "after the old key's late refusal";
    EXPECT_TRUE(restarted.hub.keyRefused(openai)) << "after the old key's late refusal";

    // The client made before the change uses the key stored now for its next
    // request; once the key is removed elsewhere, its requests fail as
    // missing without reaching the vendor.
    vendor.enqueue(answer());
    EXPECT_TRUE(restarted.ask(heldClient));
    EXPECT_EQ(vendor.requests().back().header("authorization"), "Bearer " + newKey);
    EXPECT_FALSE(other.hub.keyRefused(openai)) << "the new key answered";
    other.hub.removeKey(openai);
    const auto reached = vendor.requests().size();
    EXPECT_FALSE(restarted.ask(heldClient));
    EXPECT_EQ(vendor.requests().size(), reached);
}

} // namespace
} // namespace tarq::services
