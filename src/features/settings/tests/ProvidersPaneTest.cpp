#include "features/settings/ModelList.h"
#include "features/settings/ProviderCard.h"
#include "features/settings/ProvidersModel.h"
#include "features/settings/ProvidersPane.h"
#include "features/settings/tests/SettingsFixture.h"

#include "ui/Banner.h"
#include "ui/manage/NumberFields.h"
#include "ui/tests/Shots.h"

#include "core/JSONValue.h"

#include <QAccessible>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>

namespace tarq::features::settings {
namespace {

using test::eventually;
using test::find;
using test::textOf;

struct ProvidersPaneTest : test::SettingsFixture {
    std::unique_ptr<ProvidersPane> makePane(std::optional<ProviderID> expand = std::nullopt) {
        auto pane = std::make_unique<ProvidersPane>(settingsServices(), std::move(expand));
        pane->resize(1000, 900);
        return pane;
    }
    // The card loads its catalogue again once the key's state is read, and its
    // Refresh is disabled meanwhile: a test that walks the card waits for that.
    static bool settled(ProvidersPane& pane, const ProviderID& provider, std::size_t models) {
        const auto& state = pane.providers().state(provider);
        return state.keyRead && state.catalogLoaded && !state.loadingCatalog && state.models.size() == models;
    }
    ProviderCard* card(ProvidersPane& pane, const ProviderID& provider) {
        for (auto* each : pane.cards())
            if (each->provider() == provider)
                return each;
        return nullptr;
    }
    // Whether `target` is among the accessible descendants of `from`.
    static bool reachable(QAccessibleInterface* from, QObject* target) {
        if (!from)
            return false;
        if (from->object() == target)
            return true;
        for (int i = 0; i < from->childCount(); ++i)
            if (reachable(from->child(i), target))
                return true;
        return false;
    }
    void shoot(QWidget& pane, const std::string& name, int height = 1500) {
        pane.setFixedSize(1000, height);
        for (bool dark : {false, true})
            ui::ShotRenderer::render(pane, {1000, height}, dark, 0.1,
                                     ui::test::shotsFolder() / (name + (dark ? "-dark.png" : "-light.png")));
    }
};

TEST_F(ProvidersPaneTest, WithoutKeysShowsUnsetRolesAndNoKeyState) {
    auto pane = makePane(ProviderID::anthropic());
    EXPECT_EQ(textOf(*card(*pane, ProviderID::anthropic()), "settings.providers.anthropic.sourceText"),
              "Loading the model list…");
    pane->setFixedSize(1000, 1500);
    for (bool dark : {false, true})
        ui::ShotRenderer::render(*pane, {1000, 1500}, dark, 0,
                                 ui::test::shotsFolder() / (std::string("settings-providers-loading") + (dark ? "-dark.png" : "-light.png")));
    ASSERT_TRUE(eventually([&] { return pane->providers().state(ProviderID::openrouter()).catalogLoaded; }));
    EXPECT_EQ(textOf(*pane, "settings.providers.roleValue.default"), "Not chosen yet");
    EXPECT_EQ(textOf(*pane, "settings.providers.roleValue.planner"), "Same as the default");
    EXPECT_EQ(pane->findChild<QWidget*>("settings.providers.clear.planner"), nullptr);
    auto* openai = card(*pane, ProviderID::openai());
    EXPECT_EQ(find<QLineEdit>(*openai, "settings.providers.openai.keyField")->placeholderText(), "Paste your API key");
    EXPECT_FALSE(find<QPushButton>(*openai, "settings.providers.openai.saveKey")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(*openai, "settings.providers.openai.test")->isEnabled());
    EXPECT_TRUE(find<QPushButton>(*openai, "settings.providers.openai.deleteKey")->isHidden());
    shoot(*pane, "settings-providers-empty");
}

TEST_F(ProvidersPaneTest, AKeyIsStoredTestedAndItsCatalogueSearched) {
    serveVendor();
    auto pane = makePane(ProviderID::openai());
    pane->show();
    auto* openai = card(*pane, ProviderID::openai());
    auto* field = find<QLineEdit>(*openai, "settings.providers.openai.keyField");

    // A short key: the field empties, the banner explains, nothing is stored.
    QTest::keyClicks(field, "abc1234");
    find<QPushButton>(*openai, "settings.providers.openai.saveKey")->click();
    EXPECT_TRUE(field->text().isEmpty());
    ASSERT_TRUE(eventually([&] { return openai->findChild<ui::Banner*>("settings.providers.openai.keyError"); }));
    EXPECT_EQ(container->keychain().get("provider.openai"), std::nullopt);

    // Shown in the catalogue before the key: the registry with the reason.
    ASSERT_TRUE(eventually([&] { return pane->providers().state(ProviderID::openai()).catalogLoaded; }));
    EXPECT_TRUE(textOf(*openai, "settings.providers.openai.sourceText")
                    .startsWith("Source: maintained registry built into TARQ (verified 2026-11-21). The live "
                                "list was not available: "))
        << textOf(*openai, "settings.providers.openai.sourceText").toStdString();
    shoot(*pane, "settings-providers-fallback");

    const std::string key = "sk-settings-screen-0123456789";
    QTest::keyClicks(field, QString::fromStdString(key));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] {
        return pane->providers().state(ProviderID::openai()).source == services::KeySource::keychain &&
               pane->providers().state(ProviderID::openai()).catalogLoaded;
    }));
    EXPECT_EQ(container->keychain().get("provider.openai"), key);
    EXPECT_EQ(openai->findChild<ui::Banner*>("settings.providers.openai.keyError"), nullptr);
    EXPECT_EQ(find<QPushButton>(*openai, "settings.providers.openai.saveKey")->text(), "Replace key");
    EXPECT_EQ(textOf(*openai, "settings.providers.openai.sourceText"),
              "Source: live list from the provider, completed with known prices.");

    find<QPushButton>(*openai, "settings.providers.openai.test")->click();
    ASSERT_TRUE(eventually([&] { return openai->findChild<ui::Banner*>("settings.providers.openai.testResult"); }));
    const auto test = pane->providers().state(ProviderID::openai()).test;
    ASSERT_TRUE(test.has_value());
    ASSERT_TRUE(test->ok) << test->message.value_or("");
    const QString answer = textOf(*openai, "settings.providers.openai.testResult");
    EXPECT_TRUE(answer.startsWith(QString::fromStdString(test->model.model) + " answered in ")) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith(" ms.")) << answer.toStdString();

    // The count stays the full catalogue while a search narrows it to nothing.
    const QString count = textOf(*openai, "settings.providers.openai.count");
    EXPECT_EQ(count, "2");
    auto* search = find<QLineEdit>(*openai, "settings.providers.openai.search");
    QTest::keyClicks(search, "zzz-none");
    EXPECT_EQ(textOf(*openai, "settings.providers.openai.count"), count);
    EXPECT_EQ(textOf(*openai, "settings.providers.openai.empty"), "No model matches the search.");
    search->clear();
    QTest::keyClicks(search, "other");
    EXPECT_EQ(openai->modelList()->models().size(), 1u);
    test::shootInWindow(*pane, "settings-providers-searched", "settings.providers.openai.models");
    search->clear();
    shoot(*pane, "settings-providers-stored");
}

// A keyring that stops answering is said to be so on the card, with the key
// it last told of kept; the card reads the key again as soon as the keyring
// answers, not once its rest has run out.
TEST_F(ProvidersPaneTest, AKeyringThatDoesNotAnswerIsSaidSoAndReadAgainOnceItAnswers) {
    const ProviderID anthropic = ProviderID::anthropic();
    container->providers().setKey("sk-ant-settings-stopped-0123456789", anthropic);
    auto pane = makePane();
    pane->show();
    auto* card = this->card(*pane, anthropic);
    ASSERT_TRUE(eventually([&] { return pane->providers().state(anthropic).masked.has_value(); }));
    const QString masked = textOf(*card, "settings.providers.masked");
    EXPECT_EQ(masked.toStdString(), "sk-\u20266789");

    ASSERT_EQ(::kill(s_keyring->daemonPid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{s_keyring->daemonPid()};
    pane->providers().reload();
    ASSERT_TRUE(eventually(
        [&] { return card->findChild<QWidget*>("settings.providers.keyUnreadablePill"); }, 60000));
    EXPECT_EQ(textOf(*card, "settings.providers.masked"), masked) << "the last known key stays";
    EXPECT_EQ(find<QLineEdit>(*card, "settings.providers.anthropic.keyField")->placeholderText(),
              "Paste a new key to replace the stored one");
    EXPECT_TRUE(find<QPushButton>(*card, "settings.providers.anthropic.test")->isEnabled());
    const QString told = textOf(*card, "settings.providers.anthropic.keyUnreadable");
    EXPECT_TRUE(told.startsWith("The keyring did not answer, so the API key for Anthropic could not "
                                "be read.")) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("When it last answered, a key was stored (%1).").arg(masked)))
        << told.toStdString();
    shoot(*pane, "settings-providers-keyring-silent");
    // The window's reading, which the sidebar and the Dashboard show, says the same, unasked.
    EXPECT_TRUE(eventually(
        [&] { return app->keyState(anthropic).presence == services::KeyPresence::unreadable; }, 60000))
        << "the sidebar still says what the keyring last told";
    EXPECT_TRUE(app->keyState(anthropic).lastKnown);
    EXPECT_EQ(app->keyState(ProviderID::openai()).presence, services::KeyPresence::unreadable)
        << "never read: not said to be missing";

    ASSERT_EQ(::kill(s_keyring->daemonPid(), SIGCONT), 0);
    // Well within the rest of 30 s that follows the keyring's silence.
    EXPECT_TRUE(eventually(
        [&] {
            return !card->findChild<QWidget*>("settings.providers.keyUnreadablePill") &&
                   !card->findChild<QWidget*>("settings.providers.anthropic.keyUnreadable");
        },
        15000));
    EXPECT_EQ(textOf(*card, "settings.providers.masked"), masked);
    EXPECT_TRUE(eventually(
        [&] { return app->keyState(anthropic).presence == services::KeyPresence::stored; }, 15000))
        << "the window reads it again as soon as the keyring answers";
    EXPECT_EQ(app->keyState(ProviderID::openai()).presence, services::KeyPresence::none);
}

TEST_F(ProvidersPaneTest, UseAsStoresTheRoleAndClearForgetsIt) {
    serveVendor();
    container->providers().setKey("sk-settings-roles-0123456789", ProviderID::openai());
    auto pane = makePane(ProviderID::openai());
    pane->show();
    auto* openai = card(*pane, ProviderID::openai());
    ASSERT_TRUE(eventually([&] { return settled(*pane, ProviderID::openai(), 2); }));
    ASSERT_EQ(openai->modelList()->models().size(), 2u);
    auto* list = openai->modelList();
    const int row = 1; // "gpt-other"
    ASSERT_EQ(list->models()[row].id, "gpt-other");
    QTest::mouseClick(list->row(row)->useAs(), Qt::LeftButton);
    auto* menu = pane->findChild<QMenu*>("settings.providers.model.gpt-other.useAs");
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>("planner")->trigger();
    EXPECT_EQ(app->settings().plannerModel, (ModelRef{ProviderID::openai(), "gpt-other"}));
    ASSERT_TRUE(eventually([&] { return stored().plannerModel == ModelRef{ProviderID::openai(), "gpt-other"}; }));
    EXPECT_EQ(textOf(*pane, "settings.providers.roleValue.planner"), "gpt-other");
    EXPECT_TRUE(holdsRole(app->settings(), list->models()[row], ModelRole::planner));
    EXPECT_FALSE(holdsRole(app->settings(), list->models()[0], ModelRole::planner));

    find<QToolButton>(*pane, "settings.providers.clear.planner")->click();
    ASSERT_TRUE(eventually([&] { return !stored().plannerModel.has_value(); }));
    EXPECT_EQ(textOf(*pane, "settings.providers.roleValue.planner"), "Same as the default");
}

TEST_F(ProvidersPaneTest, ARoleIsChosenByKeyboardAndTheHeadingTogglesOnItsWholeRow) {
    serveVendor();
    container->providers().setKey("sk-settings-keys-0123456789", ProviderID::openai());
    auto pane = makePane(ProviderID::openai());
    pane->show();
    pane->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    auto* openai = card(*pane, ProviderID::openai());
    ASSERT_TRUE(eventually([&] { return settled(*pane, ProviderID::openai(), 2); }));
    ASSERT_EQ(openai->modelList()->models().size(), 2u);

    // Each row's "Use as" is a real button, named for its model, in the accessibility tree.
    const QString names[] = {"gpt-answering", "gpt-other"};
    std::vector<QToolButton*> buttons;
    for (const QString& id : names) {
        auto* button = find<QToolButton>(*openai, "settings.providers.model." + id + ".useAs");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->accessibleName(), "Use as: " + id) << "the display name is the id here";
        EXPECT_TRUE(button->accessibleName().startsWith(button->text()));
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Button);
        EXPECT_EQ(accessible->text(QAccessible::Name), button->accessibleName());
        EXPECT_TRUE(reachable(QAccessible::queryAccessibleInterface(pane.get()), button))
            << "a screen reader walking down from the pane finds it";
        buttons.push_back(button);
    }

    // Tab goes from the search's Refresh through the rows' buttons, in order.
    find<QToolButton>(*openai, "settings.providers.openai.refresh")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), buttons[0]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), buttons[1]);
    QTest::keyClick(buttons[1], Qt::Key_Space);
    QMenu* menu = nullptr;
    ASSERT_TRUE(eventually([&] {
        menu = pane->findChild<QMenu*>("settings.providers.model.gpt-other.useAs");
        return menu && menu->isVisible();
    })) << "Space opens the row's menu";
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_EQ(app->settings().defaultModel, (ModelRef{ProviderID::openai(), "gpt-other"}));
    test::shootInWindow(*pane, "settings-providers-model-rows", "settings.providers.openai.models");

    // The heading's count, not its button, takes the click.
    auto* toggle = find<QToolButton>(*openai, "settings.providers.openai.catalog");
    const bool open = toggle->isChecked();
    QTest::mouseClick(find<QWidget>(*openai, "settings.providers.openai.count"), Qt::LeftButton);
    EXPECT_NE(toggle->isChecked(), open);
}

TEST_F(ProvidersPaneTest, AFailedTestShowsTheVendorsAnswer) {
    vendor.serveRoutes({
        {"/v1/models", [](const auto&) { return tarq::test::ScriptedResponse::json(200, R"({"data":[{"id":"gpt-x"}]})"); }},
        {"/v1/chat/completions", [](const auto&) {
             return tarq::test::ScriptedResponse::json(401, R"({"error":{"message":"Incorrect API key provided."}})");
         }},
    });
    container->providers().setKey("sk-settings-refused-0123456789", ProviderID::openai());
    auto pane = makePane();
    auto* openai = card(*pane, ProviderID::openai());
    ASSERT_TRUE(eventually([&] { return pane->providers().state(ProviderID::openai()).source == services::KeySource::keychain; }));
    find<QPushButton>(*openai, "settings.providers.openai.test")->click();
    ASSERT_TRUE(eventually([&] { return openai->findChild<ui::Banner*>("settings.providers.openai.testResult"); }));
    EXPECT_EQ(openai->findChild<ui::Banner*>("settings.providers.openai.testResult")->kind(), ui::BannerKind::error);
    EXPECT_FALSE(textOf(*openai, "settings.providers.openai.testResult").isEmpty());
    shoot(*pane, "settings-providers-failed-test");
}

TEST_F(ProvidersPaneTest, AKeyTheVendorRefusesIsShownAsRefusedForEveryVendor) {
    // Each vendor's own answer to a key it does not know, on the list and on a request.
    const auto refuse = [](std::string body) {
        return [body](const auto&) { return tarq::test::ScriptedResponse::json(401, body); };
    };
    const std::string anthropic =
        R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
    const std::string openai =
        R"({"error":{"message":"Incorrect API key provided.","code":"invalid_api_key"}})";
    const std::string openrouter =
        R"({"error":{"message":"No auth credentials found","code":401}})";
    vendor.serveRoutes({
        {"/anthropic/v1/models", refuse(anthropic)},
        {"/anthropic/v1/messages", refuse(anthropic)},
        {"/v1/models", refuse(openai)},
        {"/v1/chat/completions", refuse(openai)},
        {"/openrouter/api/v1/models", refuse(openrouter)},
        {"/openrouter/api/v1/chat/completions", refuse(openrouter)},
    });
    app->editSettings([](services::AppSettings& settings) {
        settings.defaultModel = ModelRef{ProviderID::openrouter(), "some/model"};
    });
    auto pane = makePane(ProviderID::openrouter());
    pane->show();
    ASSERT_TRUE(eventually(
        [&] { return pane->findChild<QLabel*>("settings.providers.roleWarning.default"); }));
    EXPECT_EQ(textOf(*pane, "settings.providers.roleWarning.default"),
              "No OpenRouter key: add one below.");

    for (const auto& provider : ProviderID::all()) {
        SCOPED_TRACE(provider.rawValue);
        const QString prefix = QString::fromStdString("settings.providers." + provider.rawValue);
        auto* vendorCard = card(*pane, provider);
        QTest::keyClicks(find<QLineEdit>(*vendorCard, prefix + ".keyField"),
                         "sk-refused-by-vendor-0123456789");
        find<QPushButton>(*vendorCard, prefix + ".saveKey")->click();
        ASSERT_TRUE(eventually([&] {
            const auto state = pane->providers().state(provider);
            return state.source == services::KeySource::keychain && state.catalogLoaded &&
                   !state.saving;
        }));
        ASSERT_TRUE(
            eventually([&] { return vendorCard->findChild<ui::Banner*>(prefix + ".keyRefused"); }));
        EXPECT_TRUE(pane->providers().state(provider).keyRefused);
        EXPECT_NE(vendorCard->findChild<QWidget*>("settings.providers.keyRefusedPill"), nullptr);
        EXPECT_TRUE(
            textOf(*vendorCard, prefix + ".keyRefused")
                .startsWith(QString::fromStdString(provider.displayName()) + " refused this key"));

        // The test asks the vendor even when no model is known, and says why it failed.
        const std::size_t asked = vendor.requests().size();
        find<QPushButton>(*vendorCard, prefix + ".test")->click();
        ASSERT_TRUE(eventually([&] {
            const auto state = pane->providers().state(provider);
            return state.test.has_value() && !state.testing;
        }));
        EXPECT_GT(vendor.requests().size(), asked);
        auto* result = vendorCard->findChild<ui::Banner*>(prefix + ".testResult");
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->kind(), ui::BannerKind::error);
        // In our words first; the vendor's own text follows as the detail.
        const QString told = textOf(*vendorCard, prefix + ".testResult");
        EXPECT_TRUE(told.startsWith(QString::fromStdString(provider.displayName()) +
                                    " refused the key: the test request was not accepted.\n" +
                                    QString::fromStdString(provider.displayName()) + " said: "))
            << told.toStdString();
    }
    EXPECT_EQ(textOf(*pane, "settings.providers.roleWarning.default"),
              "OpenRouter refused its key: replace it below.");
    test::shootInWindow(*pane, "settings-providers-refused", "settings.providers.openrouter");
    test::shootInWindow(*pane, "settings-providers-roles-warning", "settings.providers.roles");
}

// OpenRouter lists its models to anyone: only the test's request to a model
// tells a refused key, and the list that still arrives does not undo it.
TEST_F(ProvidersPaneTest, AnOpenRouterKeyIsJudgedByTheTestRequestNotByItsPublicList) {
    vendor.serveRoutes({
        {"/openrouter/api/v1/models",
         [](const auto&) {
             return tarq::test::ScriptedResponse::json(
                 200, R"({"data":[{"id":"b/dear","pricing":{"prompt":"0.00001"}},)"
                      R"({"id":"a/cheap","pricing":{"prompt":"0.000001"}}]})");
         }},
        {"/openrouter/api/v1/chat/completions",
         [](const auto&) {
             return tarq::test::ScriptedResponse::json(
                 401, R"({"error":{"message":"User not found.","code":401}})");
         }},
    });
    auto pane = makePane(ProviderID::openrouter());
    pane->show();
    const ProviderID openrouter = ProviderID::openrouter();
    auto* vendorCard = card(*pane, openrouter);
    const QString prefix = "settings.providers.openrouter";
    EXPECT_EQ(textOf(*vendorCard, prefix + ".testNote"),
              "Asks OpenRouter for its model list, then sends one minimal request (at most 8 output "
              "tokens) to its cheapest model, billed to your key: a fraction of a cent.");
    QTest::keyClicks(find<QLineEdit>(*vendorCard, prefix + ".keyField"), "sk-or-unknown-0123456789");
    find<QPushButton>(*vendorCard, prefix + ".saveKey")->click();
    ASSERT_TRUE(eventually([&] {
        const auto state = pane->providers().state(openrouter);
        return state.source == services::KeySource::keychain && state.catalogLoaded && !state.saving &&
               state.models.size() == 2;
    }));
    EXPECT_FALSE(pane->providers().state(openrouter).keyRefused) << "the list says nothing of the key";
    // The save's own refresh of the application state has ended.
    ASSERT_TRUE(eventually([&] { return app->configuredProviders() == std::vector{openrouter}; }));
    ASSERT_FALSE(app->isKeyRefused(openrouter));
    EXPECT_EQ(textOf(*vendorCard, prefix + ".testNote"),
              "Sends one minimal request to a/cheap (at most 8 output tokens), billed to your key: a "
              "fraction of a cent.");

    find<QPushButton>(*vendorCard, prefix + ".test")->click();
    ASSERT_TRUE(eventually([&] {
        const auto state = pane->providers().state(openrouter);
        return state.test.has_value() && !state.testing;
    }));
    const auto sent = vendor.requests().back();
    EXPECT_EQ(sent.target, "/openrouter/api/v1/chat/completions");
    EXPECT_EQ(JSONValue::parse(sent.body).find("max_tokens")->intValue(), 8);
    EXPECT_EQ(textOf(*vendorCard, prefix + ".testResult"),
              "OpenRouter refused the key: the test request was not accepted.\nOpenRouter said: User "
              "not found.");
    EXPECT_NE(vendorCard->findChild<ui::Banner*>(prefix + ".keyRefused"), nullptr);
    // The rest of the window hears of it.
    ASSERT_TRUE(eventually([&] { return app->isKeyRefused(openrouter); }));

    find<QToolButton>(*vendorCard, prefix + ".refresh")->click();
    ASSERT_TRUE(eventually([&] { return !pane->providers().state(openrouter).loadingCatalog; }));
    EXPECT_TRUE(pane->providers().state(openrouter).keyRefused);
    EXPECT_NE(vendorCard->findChild<ui::Banner*>(prefix + ".keyRefused"), nullptr);
    EXPECT_TRUE(app->isKeyRefused(openrouter));
    test::shootInWindow(*pane, "settings-providers-openrouter-refused-test", prefix);
}

TEST_F(ProvidersPaneTest, TheDailyLimitTellsItsRangeAndWhenATypedAmountWasMovedIntoIt) {
    auto pane = makePane();
    pane->show();
    pane->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    auto* limit = find<ui::DoubleField>(*pane, "settings.providers.dailyLimit");
    EXPECT_EQ(textOf(*pane, "settings.providers.dailyLimit.range"), "0.1 to 500");
    EXPECT_EQ(limit->accessibleDescription(), "From 0.1 to 500 USD.");
    auto* note = find<QLabel>(*pane, "settings.providers.dailyLimit.note");

    struct Case {
        const char* typed;
        double stored;
        QString note;
    };
    const Case cases[] = {
        {"0.01", 0.1, "Raised to 0.1, the lowest allowed (you typed 0.01)."},
        {"12.5", 12.5, ""},
        {"0", 0.1, "Raised to 0.1, the lowest allowed (you typed 0)."},
        {"600", 500, "Lowered to 500, the highest allowed (you typed 600)."},
        {"0.1", 0.1, ""},
        {"0.01", 0.1, "Raised to 0.1, the lowest allowed (you typed 0.01)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        limit->setFocus(Qt::TabFocusReason);
        limit->selectAll();
        QTest::keyClicks(limit, c.typed);
        QTest::keyClick(limit, Qt::Key_Tab);
        EXPECT_FALSE(limit->hasFocus()) << "Tab leaves the field";
        EXPECT_DOUBLE_EQ(app->settings().dailySpendLimitUSD, c.stored);
        EXPECT_EQ(note->text(), c.note);
        EXPECT_EQ(note->isVisible(), !c.note.isEmpty());
        EXPECT_EQ(limit->accessibleDescription(), c.note.isEmpty()
                                                      ? QString("From 0.1 to 500 USD.")
                                                      : "From 0.1 to 500 USD. " + c.note);
    }
    // Return commits, then leaving the field commits again without a change:
    // the note of the first commit stands.
    limit->setFocus(Qt::TabFocusReason);
    limit->selectAll();
    QTest::keyClicks(limit, "0.01");
    QTest::keyClick(limit, Qt::Key_Return);
    EXPECT_EQ(note->text(), "Raised to 0.1, the lowest allowed (you typed 0.01).");
    QTest::keyClick(limit, Qt::Key_Tab);
    EXPECT_FALSE(limit->hasFocus());
    EXPECT_EQ(note->text(), "Raised to 0.1, the lowest allowed (you typed 0.01).");
    EXPECT_TRUE(note->isVisible());
    ASSERT_TRUE(eventually([&] { return stored().dailySpendLimitUSD == 0.1; }));
    test::shootInWindow(*pane, "settings-providers-limit-raised", "settings.providers.spending");
}

TEST_F(ProvidersPaneTest, ResetRestoresOnlyTheSpendingLimits) {
    app->editSettings([](services::AppSettings& settings) {
        settings.dailySpendLimitUSD = 42;
        settings.defaultBudget.maxTurns = 7;
        settings.defaultBudget.maxCostUSD = 9;
        settings.defaultModel = ModelRef{ProviderID::openai(), "kept"};
    });
    auto pane = makePane();
    EXPECT_DOUBLE_EQ(find<ui::DoubleField>(*pane, "settings.providers.dailyLimit")->value(), 42);

    test::answerNextDialog(false);
    find<QToolButton>(*pane, "settings.providers.resetBudget")->click();
    EXPECT_DOUBLE_EQ(app->settings().dailySpendLimitUSD, 42);

    test::answerNextDialog(true);
    find<QToolButton>(*pane, "settings.providers.resetBudget")->click();
    const services::AppSettings fresh;
    EXPECT_DOUBLE_EQ(app->settings().dailySpendLimitUSD, 5.0);
    EXPECT_EQ(app->settings().defaultBudget, Budget::standard());
    EXPECT_EQ(app->settings().defaultModel, (ModelRef{ProviderID::openai(), "kept"}));
    EXPECT_DOUBLE_EQ(find<ui::DoubleField>(*pane, "settings.providers.dailyLimit")->value(), 5.0);
    ASSERT_TRUE(eventually([&] { return stored().defaultBudget == Budget::standard(); }));
    EXPECT_DOUBLE_EQ(stored().dailySpendLimitUSD, fresh.dailySpendLimitUSD);
}

} // namespace
} // namespace tarq::features::settings
