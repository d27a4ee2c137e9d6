#include "features/permissions/WizardProviderStep.h"
#include "features/permissions/OnboardingWizard.h"
#include "features/permissions/tests/PermissionsFixture.h"

#include "features/settings/ProvidersModel.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/tests/Shots.h"

#include "services/ProviderHub.h"

#include "security/KeyringStore.h"

#include "platform/InMemorySecretStore.h"

#include "tests/support/LoopbackHTTPServer.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarq::features::permissions {
namespace {

// The step over a hub whose keys live in memory and whose OpenAI answers
// from a loopback server that fails every request.
class WizardProviderStepTest : public test::PermissionsFixture {
protected:
    WizardProviderStepTest() : app(ui::PreviewEnvironment::make(container, false)) {
        vendor.setHandler([](const tarq::test::RecordedRequest&) {
            return tarq::test::ScriptedResponse::json(500, R"({"error":{"message":"overloaded"}})");
        });
    }

    // The hub below must outlive the reads the step started.
    ~WizardProviderStepTest() override { ui::backgroundPool().waitForDone(); }

    std::unique_ptr<WizardProviderStep> step() {
        auto made = std::make_unique<WizardProviderStep>(*app, hub);
        made->resize(700, 600);
        made->show();
        return made;
    }
    static bool eventually(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, 60000);
    }
    // The model picker once the list is loaded, else null.
    static QComboBox* listedPicker(const QWidget& step) {
        auto* picker = step.findChild<QComboBox*>("onboarding.model");
        return picker && !picker->isHidden() ? picker : nullptr;
    }

    std::unique_ptr<ui::AppModel> app;
    security::KeyringStore keyring{std::make_shared<platform::InMemorySecretStore>("tarq-wizard-test")};
    tarq::test::LoopbackHTTPServer vendor;
    services::ProviderHub hub{keyring, false,
                              {{ProviderID::openai(), {vendor.url("/v1"), std::nullopt}}}};
};

TEST_F(WizardProviderStepTest, KeysAreSavedFromTheFieldWhichEveryAttemptEmpties) {
    auto shown = step();
    shown->setProvider(ProviderID::openai());
    auto* field = shown->findChild<QLineEdit*>("onboarding.keyField");
    auto* save = shown->findChild<QPushButton*>("onboarding.saveKey");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(shown->findChild<QPushButton*>("onboarding.test")->isEnabled()) << "no key yet";

    // Blank: emptied, nothing stored, Save stays disabled.
    field->setText("  \t ");
    EXPECT_FALSE(save->isEnabled());
    shown->saveKey();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(hub.keySource(ProviderID::openai()), services::KeySource::none);

    // Refused by the hub: its sentence, never the pasted text.
    field->setText("short");
    EXPECT_TRUE(save->isEnabled());
    save->click();
    EXPECT_TRUE(field->text().isEmpty()) << "emptied before the answer";
    ASSERT_TRUE(eventually([&] { return shown->findChild<QWidget*>("onboarding.keyError") != nullptr; }));
    QString error;
    auto labels = shown->findChild<QWidget*>("onboarding.keyError")->findChildren<QLabel*>();
    bool saidWhy = false;
    for (auto* label : labels) {
        saidWhy = saidWhy || label->text().contains("does not look like an API key");
        error += label->text();
        EXPECT_FALSE(label->text().contains("short")) << label->text().toStdString();
    }
    EXPECT_TRUE(saidWhy) << error.toStdString();

    // A key pasted with a line break is stored trimmed; the model list follows at once.
    field->setText("sk-wizard-test-0123456789\n");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] {
        return hub.keySource(ProviderID::openai()) == services::KeySource::keychain;
    }));
    EXPECT_EQ(keyring.get(security::KeyringStore::providerAccount("openai")), "sk-wizard-test-0123456789");
    ASSERT_TRUE(eventually([&] { return listedPicker(*shown) != nullptr; }));
    EXPECT_EQ(save->text(), "Replace key");
    EXPECT_TRUE(shown->findChild<QPushButton*>("onboarding.test")->isEnabled());
}

TEST_F(WizardProviderStepTest, PickerShowsOnlyThisProvidersDefaultAndStoresAChoiceAtOnce) {
    services::AppSettings settings;
    settings.defaultModel = ModelRef{ProviderID::openai(), "gpt-5"};
    struct Case {
        const char* label;
        ProviderID shown;
        std::string value;
    };
    for (const auto& row : std::vector<Case>{{"another provider's default", ProviderID::anthropic(), ""},
                                             {"this provider's default", ProviderID::openai(), "gpt-5"}}) {
        EXPECT_EQ(WizardProviderStep::pickerValue(row.shown, settings), row.value) << row.label;
    }
    EXPECT_EQ(WizardProviderStep::pickerValue(ProviderID::openai(), services::AppSettings{}), "");

    hub.setKey("sk-ant-wizard-0123456789", ProviderID::anthropic());
    app->editSettings([&](services::AppSettings& edited) { edited.defaultModel = settings.defaultModel; });
    auto shown = step();
    shown->setProvider(ProviderID::anthropic());
    QComboBox* picker = nullptr;
    ASSERT_TRUE(eventually([&] { return (picker = listedPicker(*shown)); }));
    EXPECT_EQ(picker->currentData().toString(), "") << "“Choose a model” while the default is OpenAI's";
    ASSERT_GT(picker->count(), 1);
    picker->setCurrentIndex(1);
    const std::string chosen = picker->itemData(1).toString().toStdString();
    ASSERT_TRUE(app->settings().defaultModel);
    EXPECT_EQ(*app->settings().defaultModel, (ModelRef{ProviderID::anthropic(), chosen}));
    EXPECT_TRUE(eventually([&] { return container->runs().settings().defaultModel == app->settings().defaultModel; }));
}

// Answers that come close together (the stored choice, a settings change)
// update the picker in place: the person choosing in it keeps the focus.
TEST_F(WizardProviderStepTest, ThePickerKeepsTheFocusThroughAnswersThatComeTogether) {
    hub.setKey("sk-wizard-test-0123456789", ProviderID::openai());
    auto shown = step();
    shown->setProvider(ProviderID::openai());
    shown->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.get()));
    QComboBox* picker = nullptr;
    ASSERT_TRUE(eventually([&] { return (picker = listedPicker(*shown)) && picker->isVisible(); }));
    ASSERT_GT(picker->count(), 2);
    picker->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(picker->hasFocus());
    const QPointer<QComboBox> kept(picker);
    for (int index : {1, 2}) {
        // Down as a keyboard user presses it, then a second change before any event is handled.
        QTest::keyClick(picker, Qt::Key_Down);
        app->editSettings([](services::AppSettings& settings) { settings.defaultWorkspace = "/tmp"; });
        EXPECT_EQ(kept.data(), listedPicker(*shown)) << "press " << index << ": the same picker";
        QCoreApplication::processEvents();
        ASSERT_TRUE(kept && kept->hasFocus()) << "press " << index;
        EXPECT_EQ(kept->currentIndex(), index);
        EXPECT_EQ(app->settings().defaultModel->model, kept->itemData(index).toString().toStdString());
    }
}

// In the wizard, Return in the key field stores the key and stays on the step,
// where the person sees "Key stored" and the model list; the wizard's
// default, Continue, is not pressed.
TEST_F(WizardProviderStepTest, ReturnInTheWizardsKeyFieldSavesAndStays) {
    const auto make = [&] {
        OnboardingServices services{probesOf(answers), nullptr,
                                    [this](ui::AppModel& model) -> QWidget* {
                                        auto* made = new WizardProviderStep(model, hub);
                                        made->setProvider(ProviderID::openai());
                                        return made;
                                    }};
        return new OnboardingWizard(*app, std::move(services), 1);
    };
    std::unique_ptr<OnboardingWizard> wizard(make());
    wizard->resize(760, 640);
    wizard->show();
    wizard->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(wizard.get()));
    auto* field = wizard->findChild<QLineEdit*>("onboarding.keyField");
    ASSERT_TRUE(field);
    ASSERT_TRUE(wizard->findChild<QPushButton*>("onboarding.continue")->isDefault());
    field->setFocus();
    QTest::keyClicks(field, "sk-wizard-test-0123456789");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(wizard->step(), 1) << "Continue was not pressed";
    ASSERT_TRUE(eventually([&] { return hub.keySource(ProviderID::openai()) == services::KeySource::keychain; }));
    ASSERT_TRUE(eventually([&] { return listedPicker(*wizard) != nullptr; }));
    EXPECT_EQ(wizard->step(), 1);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_TRUE(field->text().isEmpty());
    // Enter on the keypad is the same key.
    QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(wizard->step(), 1);

    // Drawn as shown on the screen after Return, in both appearances.
    wizard.reset();
    auto& appearance = ui::AppearanceState::shared();
    const ui::Appearance before = appearance.appearance();
    for (const bool dark : {false, true}) {
        appearance.setAppearance(dark ? ui::Appearance::dark : ui::Appearance::light);
        std::unique_ptr<OnboardingWizard> shown(make());
        shown->setFixedSize(760, 640);
        shown->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
        auto* key = shown->findChild<QLineEdit*>("onboarding.keyField");
        key->setText("sk-wizard-test-0123456789");
        QTest::keyClick(key, Qt::Key_Return);
        ASSERT_TRUE(eventually([&] {
            auto* picker = shown->findChild<QComboBox*>("onboarding.model");
            return picker && picker->isVisible();
        }));
        QCoreApplication::processEvents();
        EXPECT_EQ(shown->step(), 1);
        const auto file = ui::test::shotsFolder() /
                          (std::string("onboarding-provider-after-return") + (dark ? "-dark.png" : "-light.png"));
        std::filesystem::create_directories(file.parent_path());
        EXPECT_TRUE(shown->grab().save(QString::fromStdString(file.string()), "PNG"));
    }
    appearance.setAppearance(before);
}

TEST_F(WizardProviderStepTest, Pictures) {
    const QSize size(720, 620);
    const auto render = [&](const std::string& name, const std::function<void(WizardProviderStep&)>& prepare) {
        ui::test::renderBoth(name, size, [&] {
            auto* box = new QWidget;
            box->setFixedSize(size);
            auto* layout = new QVBoxLayout(box);
            layout->setContentsMargins(24, 24, 24, 24);
            auto* made = new WizardProviderStep(*app, hub);
            layout->addWidget(made);
            layout->addStretch(1);
            prepare(*made);
            return box;
        });
    };
    render("onboarding-provider-nokey", [&](WizardProviderStep& made) {
        made.setProvider(ProviderID::openai());
        EXPECT_TRUE(eventually([&] { return !made.providers().states().empty(); }));
    });
    hub.setKey("sk-wizard-test-0123456789", ProviderID::openai());
    render("onboarding-provider-key", [&](WizardProviderStep& made) {
        made.setProvider(ProviderID::openai());
        EXPECT_TRUE(eventually([&] { return listedPicker(made) != nullptr; }));
    });
    render("onboarding-provider-failed", [&](WizardProviderStep& made) {
        made.setProvider(ProviderID::openai());
        EXPECT_TRUE(eventually([&] { return listedPicker(made) != nullptr; }));
        made.findChild<QPushButton*>("onboarding.test")->click();
        EXPECT_TRUE(eventually([&] { return made.findChild<QWidget*>("onboarding.testResult") != nullptr; }));
    });
}

} // namespace
} // namespace tarq::features::permissions
