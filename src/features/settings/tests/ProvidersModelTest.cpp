#include "features/settings/ProvidersModel.h"

#include "services/tests/ServicesFixture.h"

#include "providers/ModelRegistry.h"

#include "security/KeyringStore.h"

#include "core/JSONValue.h"
#include "core/LLMError.h"
#include "core/Redactor.h"
#include "core/UUID.h"

#include "ui/Background.h"

#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/ListedProvider.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarq::features::settings {
namespace {

using services::KeySource;
using test::ListedProvider;
using test::ScriptedResponse;

ModelInfo priced(std::string id, std::string name, std::optional<double> input) {
    auto info = ModelInfo::make(std::move(id), ProviderID::openrouter(), std::move(name), true,
                                false, false, "api");
    info.inputPricePerMTok = input;
    info.outputPricePerMTok = input;
    return info;
}

bool eventually(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 30000);
}

// Waits for one operation's `done`.
void await(const std::function<void(ProvidersModel::Done)>& operation) {
    bool finished = false;
    operation([&finished] { finished = true; });
    ASSERT_TRUE(eventually([&] { return finished; })) << "the operation never finished";
}

bool saveKey(ProvidersModel& model, const std::string& key, const ProviderID& provider) {
    std::optional<bool> stored;
    model.saveKey(key, provider, [&](bool result) { stored = result; });
    EXPECT_TRUE(eventually([&] { return stored.has_value(); }));
    return stored.value_or(false);
}

// The hub over the keyring of a private D-Bus session, with OpenAI at a
// loopback server.
class ProvidersModelTest : public services::test::ServicesFixture {
protected:
    std::string service = options().keychainService;
    security::KeyringStore keyring{service};
    test::LoopbackHTTPServer vendor;
    services::ProviderHub hub{keyring, false,
                              {{ProviderID::openai(), {vendor.url("/v1"), std::nullopt}}}};
    ProvidersModel model{hub};
};

TEST_F(ProvidersModelTest, AProviderNeverReloadedReadsAsDefault) {
    for (const auto& provider : ProviderID::all())
        EXPECT_EQ(model.state(provider), ProvidersModel::State()) << provider.rawValue;
    EXPECT_EQ(model.state({"elsewhere"}), ProvidersModel::State());
}

TEST_F(ProvidersModelTest, SavesChecksAndRemovesKeysInTheKeyring) {
    model.loadCatalog(ProviderID::openai(), false);
    ASSERT_TRUE(eventually([&] { return model.state(ProviderID::openai()).catalogLoaded; }));
    const auto catalogueBefore = model.state(ProviderID::openai()).models;

    // Too short: refused, nothing stored, catalogue kept, not busy.
    EXPECT_FALSE(saveKey(model, "abc1234", ProviderID::openai()));
    auto state = model.state(ProviderID::openai());
    ASSERT_TRUE(state.keyError.has_value());
    // Nothing was sent, so no provider is blamed.
    EXPECT_EQ(*state.keyError, "That does not look like an API key.");
    EXPECT_FALSE(state.saving);
    EXPECT_EQ(state.models, catalogueBefore);
    EXPECT_EQ(keyring.get("provider.openai"), std::nullopt);

    // A pasted key with its line feed is stored trimmed and shown masked.
    const std::string key = "sk-settings-0123456789abcdef";
    EXPECT_TRUE(saveKey(model, key + "\n", ProviderID::openai()));
    state = model.state(ProviderID::openai());
    EXPECT_EQ(keyring.get("provider.openai"), key);
    EXPECT_EQ(state.source, KeySource::keychain);
    EXPECT_EQ(state.masked, security::KeyringStore::masked(key));
    EXPECT_EQ(state.keyError, std::nullopt) << "a later success clears the error";
    EXPECT_FALSE(state.catalogLoaded) << "a new key asks for the catalogue again";
    EXPECT_FALSE(state.saving);
    EXPECT_EQ(model.state(ProviderID::anthropic()).source, KeySource::none);

    await([&](auto done) { model.removeKey(ProviderID::openai(), done); });
    state = model.state(ProviderID::openai());
    EXPECT_EQ(keyring.get("provider.openai"), std::nullopt);
    EXPECT_EQ(state.source, KeySource::none);
    EXPECT_EQ(state.masked, std::nullopt);
    EXPECT_TRUE(state.models.empty());
    EXPECT_EQ(state.test, std::nullopt);
}

// The vendor's first model list is held until release(); later ones answer at once.
struct HeldListing {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    int asked = 0;
    ScriptedResponse answer(const std::string& first, const std::string& later) {
        std::unique_lock lock(mutex);
        if (asked++ > 0)
            return ScriptedResponse::json(200, later);
        released.wait(lock, [this] { return open; });
        return ScriptedResponse::json(200, first);
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }
};

// Lets every load in flight deliver what it brought.
void settle(HeldListing& held) {
    held.release();
    ui::backgroundPool().waitForDone();
    QCoreApplication::processEvents();
}

TEST_F(ProvidersModelTest, AnEarlierLoadAnsweringLastNeverReplacesANewerList) {
    ASSERT_TRUE(saveKey(model, "sk-settings-0123456789abcdef", ProviderID::openai()));
    HeldListing held;
    vendor.serveRoutes({{"/v1/models", [&held](const auto&) {
                             return held.answer(R"({"data":[{"id":"gpt-older"}]})",
                                                R"({"data":[{"id":"gpt-newer"}]})");
                         }}});
    const auto ids = [&] {
        std::vector<std::string> listed;
        for (const auto& info : model.state(ProviderID::openai()).models)
            listed.push_back(info.id);
        return listed;
    };

    // A refresh while the first load waits: its list is the one shown, and
    // both callers hear of it.
    bool firstDone = false;
    bool secondDone = false;
    model.loadCatalog(ProviderID::openai(), true, [&] { firstDone = true; });
    ASSERT_TRUE(vendor.waitForRequests(1, std::chrono::seconds(30)));
    model.loadCatalog(ProviderID::openai(), true, [&] { secondDone = true; });
    ASSERT_TRUE(eventually([&] { return secondDone; }));
    EXPECT_TRUE(firstDone);
    EXPECT_EQ(ids(), std::vector<std::string>{"gpt-newer"});
    EXPECT_FALSE(model.state(ProviderID::openai()).loadingCatalog);
    settle(held);
    EXPECT_EQ(ids(), std::vector<std::string>{"gpt-newer"}) << "the held answer came last and was dropped";
    EXPECT_FALSE(model.state(ProviderID::openai()).loadingCatalog);

    // A key removed while a load is in flight: the old key's list never comes back.
    HeldListing again;
    vendor.serveRoutes({{"/v1/models", [&again](const auto&) {
                             return again.answer(R"({"data":[{"id":"gpt-old-key"}]})", "{}");
                         }}});
    bool loaded = false;
    const std::size_t before = vendor.requests().size();
    model.loadCatalog(ProviderID::openai(), true, [&] { loaded = true; });
    ASSERT_TRUE(vendor.waitForRequests(before + 1, std::chrono::seconds(30)));
    await([&](auto done) { model.removeKey(ProviderID::openai(), done); });
    EXPECT_TRUE(loaded) << "a load the key change outdated still ends for its caller";
    settle(again);
    const auto state = model.state(ProviderID::openai());
    EXPECT_TRUE(state.models.empty());
    EXPECT_FALSE(state.catalogLoaded);
    EXPECT_FALSE(state.loadingCatalog);
}

TEST_F(ProvidersModelTest, TestsTheDefaultModelAndReportsItsAnswer) {
    ASSERT_TRUE(saveKey(model, "sk-settings-0123456789abcdef", ProviderID::openai()));
    vendor.serveRoutes({
        {"/v1/models", [](const auto&) {
             return ScriptedResponse::json(200, R"({"data":[{"id":"gpt-answering"}]})");
         }},
        {"/v1/chat/completions", [](const auto&) {
             return ScriptedResponse::eventStream(
                 {test::sse({test::textChunk("ok"), test::finishChunk("stop"), "[DONE]"})});
         }},
    });
    services::AppSettings settings;
    settings.defaultModel = ModelRef{ProviderID::openai(), "gpt-answering"};
    await([&](auto done) { model.test(ProviderID::openai(), settings, done); });
    const auto state = model.state(ProviderID::openai());
    ASSERT_TRUE(state.test.has_value());
    EXPECT_TRUE(state.test->ok) << state.test->message.value_or("");
    EXPECT_EQ(state.test->model, (ModelRef{ProviderID::openai(), "gpt-answering"}));
    EXPECT_TRUE(state.catalogLoaded) << "the test loads the catalogue first";
    EXPECT_FALSE(state.testing);
}

TEST_F(ProvidersModelTest, WithoutAKeyTheCatalogueFallsBackToTheRegistry) {
    await([&](auto done) { model.loadCatalog(ProviderID::anthropic(), false, done); });
    const auto state = model.state(ProviderID::anthropic());
    EXPECT_TRUE(state.catalogLoaded);
    EXPECT_FALSE(state.loadingCatalog);
    EXPECT_EQ(state.catalogError,
              "No API key is stored for Anthropic. Add one in Settings › Providers.");
    auto registry = providers::ModelRegistry::models(ProviderID::anthropic());
    ProvidersModel::sortByDisplayName(registry);
    EXPECT_EQ(state.models, registry);

    // Without a key the test fails with the hub's reason.
    await([&](auto done) { model.test(ProviderID::anthropic(), {}, done); });
    ASSERT_TRUE(model.state(ProviderID::anthropic()).test.has_value());
    EXPECT_FALSE(model.state(ProviderID::anthropic()).test->ok);
}

TEST_F(ProvidersModelTest, ChoosesTheTestModelByTheCheapestKnownPrice) {
    struct Case {
        const char* label;
        std::vector<ModelInfo> models;
        std::optional<ModelRef> defaultModel;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"cheapest wins", {priced("b", "Beta", 3.0), priced("a", "Alpha", 1.0)}, {}, "a"},
        {"a tie goes to the first by name",
         {priced("z", "Zeta", 1.0), priced("y", "alpha", 1.0), priced("x", "Mid", 2.0)}, {}, "y"},
        {"unpriced models are passed over",
         {priced("n", "Aardvark", std::nullopt), priced("p", "Priced", 4.0)}, {}, "p"},
        {"no price: the first by name",
         {priced("m", "Mu", std::nullopt), priced("l", "lambda", std::nullopt)}, {}, "l"},
        {"the default model of this provider wins",
         {priced("a", "Alpha", 1.0)}, ModelRef{ProviderID::openrouter(), "own"}, "own"},
        {"a default model of another provider does not",
         {priced("a", "Alpha", 1.0)}, ModelRef{ProviderID::openai(), "gpt"}, "a"},
        {"an empty default model id does not",
         {priced("a", "Alpha", 1.0)}, ModelRef{ProviderID::openrouter(), ""}, "a"},
        {"empty catalogue", {}, {}, std::nullopt},
    };
    for (const auto& testCase : cases) {
        services::ProviderHub local{security::KeyringStore(service)};
        local.registerProvider(std::make_shared<ListedProvider>(ProviderID::openrouter(), testCase.models));
        ProvidersModel subject{local};
        await([&](auto done) { subject.loadCatalog(ProviderID::openrouter(), false, done); });
        services::AppSettings settings;
        settings.defaultModel = testCase.defaultModel;
        EXPECT_EQ(subject.testModel(ProviderID::openrouter(), settings), testCase.expected)
            << testCase.label;
    }
}

// Without a known model the test lists the models again and sends its request
// to the cheapest one; a list that brings none fails the test with its reason.
TEST_F(ProvidersModelTest, AnEmptyCatalogueIsListedAgainAndItsCheapestModelTested) {
    const std::string arriving =
        R"({"data":[{"id":"b/dear","pricing":{"prompt":"0.00001"}},{"id":"a/cheap","pricing":{"prompt":"0.000001"}}]})";
    struct Case {
        const char* label;
        int status;
        std::string second; // the listing Test connection asks for
        bool ok;
        std::string message;
        std::string detail; // contained in the test's detail; empty for none
        bool refused;
    };
    const Case cases[] = {
        {"still an empty list", 200, R"({"data":[]})", false,
         "No model is known for this provider yet.", "", false},
        {"a refused key", 401, R"({"error":{"message":"No auth credentials found","code":401}})",
         false, "No model is known for this provider yet.", "No auth credentials found", true},
        {"a vendor failure", 500, R"({"error":{"message":"down","code":500}})", false,
         "No model is known for this provider yet.", "down", false},
        {"models arrive", 200, arriving, true, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::LoopbackHTTPServer openrouter;
        int listings = 0;
        openrouter.serveRoutes({
            {"/api/v1/models",
             [&c, &listings](const auto&) {
                 return ++listings == 1 ? ScriptedResponse::json(200, R"({"data":[]})")
                                        : ScriptedResponse::json(c.status, c.second);
             }},
            {"/api/v1/chat/completions",
             [](const auto&) {
                 return ScriptedResponse::eventStream(
                     {test::sse({test::textChunk("ok"), test::finishChunk("length"), "[DONE]"})});
             }},
        });
        // A keyring service of its own per case, so that each key is new to it.
        services::ProviderHub local{
            security::KeyringStore(service + "-" + c.label),
            false,
            {{ProviderID::openrouter(), {openrouter.url("/api/v1"), std::nullopt}}}};
        ProvidersModel subject{local};
        ASSERT_TRUE(saveKey(subject, "sk-or-listing-0123456789", ProviderID::openrouter()));
        await([&](auto done) { subject.loadCatalog(ProviderID::openrouter(), false, done); });
        ASSERT_TRUE(subject.state(ProviderID::openrouter()).models.empty());
        bool everTesting = false;
        QObject::connect(&subject, &ProvidersModel::stateChanged, [&] {
            everTesting = everTesting || subject.state(ProviderID::openrouter()).testing;
        });
        await([&](auto done) { subject.test(ProviderID::openrouter(), {}, done); });
        const auto state = subject.state(ProviderID::openrouter());
        EXPECT_EQ(listings, 2) << "the test lists the models again";
        ASSERT_TRUE(state.test.has_value());
        EXPECT_EQ(state.test->ok, c.ok) << state.test->message.value_or("");
        EXPECT_EQ(state.test->message.value_or(""), c.message);
        if (c.detail.empty())
            EXPECT_EQ(state.test->detail, std::nullopt);
        else
            EXPECT_NE(state.test->detail.value_or("").find(c.detail), std::string::npos)
                << state.test->detail.value_or("");
        EXPECT_EQ(state.keyRefused, c.refused);
        EXPECT_TRUE(everTesting);
        EXPECT_FALSE(state.testing);
        const auto requests = openrouter.requests();
        if (c.ok) {
            EXPECT_EQ(state.test->model, (ModelRef{ProviderID::openrouter(), "a/cheap"}));
            ASSERT_EQ(requests.size(), 3u);
            EXPECT_EQ(requests.back().target, "/api/v1/chat/completions");
            const auto body = JSONValue::parse(requests.back().body);
            EXPECT_EQ(body.find("model")->stringValue(), "a/cheap");
            EXPECT_EQ(body.find("max_tokens")->intValue(), 8);
        } else {
            EXPECT_EQ(state.test->model, (ModelRef{ProviderID::openrouter(), ""}));
            EXPECT_EQ(requests.size(), 2u) << "no model, no request beyond the list";
        }
    }
}

TEST_F(ProvidersModelTest, SortsStablyAndFiltersByIdOrName) {
    services::ProviderHub local{security::KeyringStore(service)};
    local.registerProvider(std::make_shared<ListedProvider>(
        ProviderID::openrouter(),
        std::vector<ModelInfo>{priced("z/zeta", "Zeta", 1.0), priced("first/gpt", "GPT", 1.0),
                               priced("a/alpha", "alpha", 1.0), priced("second/gpt", "gpt", 1.0)}));
    ProvidersModel subject{local};
    await([&](auto done) { subject.loadCatalog(ProviderID::openrouter(), false, done); });
    const auto ids = [](const std::vector<ModelInfo>& models) {
        std::vector<std::string> result;
        for (const auto& model : models)
            result.push_back(model.id);
        return result;
    };
    EXPECT_EQ(ids(subject.state(ProviderID::openrouter()).models),
              (std::vector<std::string>{"a/alpha", "first/gpt", "second/gpt", "z/zeta"}))
        << "names equal but for case keep the vendor's order";

    struct Case {
        const char* search;
        std::vector<std::string> expected;
    };
    for (const auto& [search, expected] : std::vector<Case>{
             {"", {"a/alpha", "first/gpt", "second/gpt", "z/zeta"}},
             {"   \t", {"a/alpha", "first/gpt", "second/gpt", "z/zeta"}},
             {"  GPT ", {"first/gpt", "second/gpt"}},
             {"SECOND", {"second/gpt"}},
             {"eta", {"z/zeta"}},
             {"nothing", {}},
         })
        EXPECT_EQ(ids(subject.filtered(ProviderID::openrouter(), search)), expected)
            << "search \"" << search << "\"";

    // A refreshed catalogue is searched, not the names of the one before.
    local.registerProvider(std::make_shared<ListedProvider>(
        ProviderID::openrouter(),
        std::vector<ModelInfo>{priced("b/beta", "Beta", 1.0), priced("c/chi", "Chi", 1.0),
                               priced("d/delta", "Delta", 1.0),
                               priced("z/zeta", "GPT Zeta", 1.0)}));
    await([&](auto done) { subject.loadCatalog(ProviderID::openrouter(), true, done); });
    EXPECT_EQ(ids(subject.filtered(ProviderID::openrouter(), "gpt")),
              (std::vector<std::string>{"z/zeta"}));
    EXPECT_EQ(ids(subject.filtered(ProviderID::openrouter(), "BETA")),
              (std::vector<std::string>{"b/beta"}));
}

TEST(ProvidersModelKeyErrorTest, NeverShowsThePastedKey) {
    // Not shaped like any known credential, so only the replacement hides it.
    const std::string pasted = "Zx9vQ2mN8pL4kR7tW3\n";
    struct Case {
        const char* label;
        std::string error;
        std::string expected;
    };
    const std::string placeholder(Redactor::placeholder);
    for (const auto& testCase : std::vector<Case>{
             {"untrimmed", "refused: " + pasted, "refused: " + placeholder},
             {"trimmed", "refused 'Zx9vQ2mN8pL4kR7tW3'.", "refused '" + placeholder + "'."},
         }) {
        EXPECT_EQ(ProvidersModel::keyErrorText(testCase.error, pasted), testCase.expected)
            << testCase.label;
    }
    // A short text is cut only where it stands alone.
    EXPECT_EQ(ProvidersModel::keyErrorText("That does not look like an API key.", "a"),
              "That does not look like an API key.");
    EXPECT_EQ(ProvidersModel::keyErrorText("bad key: an", "an"), "bad key: " + placeholder);
}

// In a suite of its own, after the private keyring has gone: the session
// connection is the process's, and only a closed one is made again.
TEST(ProvidersModelNoKeyringTest, WithoutASecretServiceTheKeyErrorShowsAndNothingIsStored) {
    tarq::test::TempDir folder;
    tarq::test::SessionBusAddress nowhere("unix:path=" + (folder / "no-bus").string());
    services::ProviderHub unreachable{security::KeyringStore("tarq-settings-unreachable")};
    ProvidersModel subject{unreachable};
    EXPECT_FALSE(saveKey(subject, "sk-unreachable-0123456789", ProviderID::openai()));
    const auto state = subject.state(ProviderID::openai());
    ASSERT_TRUE(state.keyError.has_value());
    EXPECT_FALSE(state.keyError->empty());
    EXPECT_EQ(state.keyError->find("0123456789"), std::string::npos);
    EXPECT_EQ(state.source, KeySource::none);
}

} // namespace
} // namespace tarq::features::settings
