#include "features/settings/ProvidersPane.h"

#include "features/settings/PaneParts.h"
#include "features/settings/ProviderCard.h"
#include "features/settings/ProvidersModel.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Card.h"
#include "ui/ConfirmDialog.h"
#include "ui/Divider.h"
#include "ui/Headers.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/BudgetEditor.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/NumberFields.h"
#include "ui/manage/SettingBinding.h"
#include "ui/manage/SettingRow.h"

#include "services/TARQServices.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace tarq::features::settings {

namespace {

struct RoleRow {
    const char* id;
    const char* title;
    const char* detail;
    std::optional<ModelRef> services::AppSettings::*field;
    bool clearable;
};

const std::array<RoleRow, 3> kRoleRows{{
    {"default", "Default model", "Used by agents that do not name a model.",
     &services::AppSettings::defaultModel, false},
    {"planner", "Planner",
     "Optional. Writes plans and drafts workflows; the default model does it otherwise.",
     &services::AppSettings::plannerModel, true},
    {"verifier", "Verifier", "Optional. A second model that checks the result against the objective.",
     &services::AppSettings::verifierModel, true},
}};

} // namespace

ProvidersPane::ProvidersPane(const SettingsServices& services,
                             std::optional<ProviderID> expandCatalogFor, QWidget* parent)
    : ui::ManagePage(parent), m_app(services.app),
      m_providers(new ProvidersModel(services.services.providers(), this)) {
    setObjectName("settings.providers");
    addWidget(new ui::PageHeader(tr("Providers"),
                                 tr("Your own keys, your own account with each provider."), nullptr,
                                 content()));
    addWidget(new ui::Banner(
        ui::BannerKind::info,
        tr("Bring your own key. Keys are stored only in the login keyring of this computer. Requests "
           "go directly from this computer to the provider you choose; TARQ has no server and no "
           "account."),
        std::nullopt, nullptr, content()));
    addWidget(rolesCard());
    for (const auto& provider : ProviderID::all()) {
        auto* card = new ProviderCard(provider, *m_providers, m_app,
                                      expandCatalogFor == provider, content());
        m_cards.push_back(card);
        addWidget(card);
    }
    addWidget(spendingCard());
    column()->addStretch(1);

    connect(&m_app, &ui::AppModel::settingsChanged, this, &ProvidersPane::refreshRoles);
    connect(&m_app, &ui::AppModel::revisionChanged, this, [this] { m_providers->reload(); });
    connect(m_providers, &ProvidersModel::stateChanged, this, &ProvidersPane::refreshRoles);
    // The window's reading of the keys (the sidebar's marks, the Dashboard) is read again
    // whenever this pane's reading tells of a key otherwise: both say the same.
    connect(m_providers, &ProvidersModel::stateChanged, this, [this](const QString& changed) {
        const ProviderID provider{changed.toStdString()};
        const auto& state = m_providers->state(provider);
        if (!state.keyRead)
            return;
        const KeyShown shown{state.source != services::KeySource::none, state.keyUnreadable, state.keyRefused};
        const auto [told, fresh] = m_keyShown.try_emplace(provider, shown);
        if (!fresh && told->second == shown)
            return;
        told->second = shown;
        const auto window = m_app.keyState(provider);
        const KeyShown read{window.source != services::KeySource::none,
                            window.presence == services::KeyPresence::unreadable,
                            m_app.isKeyRefused(provider)};
        if (read != shown)
            m_app.refreshShared();
    });
    refreshRoles();
    m_providers->reload();
}

QWidget* ProvidersPane::rolesCard() {
    auto* card = paneCard(content());
    card->setObjectName("settings.providers.roles");
    auto* column = card->contentLayout();
    column->addWidget(new ui::SectionHeader(
        tr("Models in use"), tr("Choose them from a provider's model list below (the “Use as” menu)."),
        nullptr, card));
    for (std::size_t index = 0; index < kRoleRows.size(); ++index) {
        if (index > 0)
            column->addWidget(new ui::Divider(Qt::Horizontal, card));
        auto* control = new QWidget(card);
        auto* row = new QHBoxLayout(control);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        m_roleControls.push_back(row);
        auto* setting = new ui::SettingRow(tr(kRoleRows[index].title), tr(kRoleRows[index].detail),
                                           control, card);
        setting->setObjectName(QStringLiteral("settings.providers.role.") + kRoleRows[index].id);
        column->addWidget(setting);
    }
    return card;
}

void ProvidersPane::refreshRoles() {
    const auto& settings = m_app.settings();
    for (std::size_t index = 0; index < kRoleRows.size(); ++index) {
        const RoleRow& role = kRoleRows[index];
        QHBoxLayout* row = m_roleControls[index];
        clearLayout(row);
        QWidget* owner = row->parentWidget();
        const auto& ref = settings.*role.field;
        if (!ref || ref->model.empty()) {
            auto* unset = new ui::ThemedLabel(role.clearable ? tr("Same as the default") : tr("Not chosen yet"),
                                              ui::Theme::Font::caption(), ui::Theme::textTertiary(), owner);
            unset->setObjectName(QStringLiteral("settings.providers.roleValue.") + role.id);
            row->addWidget(unset);
            continue;
        }
        row->addWidget(new ui::ProviderGlyph(ref->provider, 18, owner));
        auto* id = new ui::ThemedLabel(QString::fromStdString(ref->model), ui::Theme::Font::monoSmall(),
                                       ui::Theme::text(), owner);
        id->setObjectName(QStringLiteral("settings.providers.roleValue.") + role.id);
        id->setMaximumWidth(260);
        id->setText(id->fontMetrics().elidedText(id->text(), Qt::ElideMiddle, 260));
        row->addWidget(id);
        // A role whose vendor cannot be asked fails every run that uses it.
        const auto vendor = m_providers->state(ref->provider);
        QString warning;
        if (vendor.keyUnreadable && vendor.source == services::KeySource::none)
            warning = tr("The %1 key cannot be read now: the keyring is not answering.")
                          .arg(QString::fromStdString(ref->provider.displayName()));
        else if (vendor.keyRead && vendor.source == services::KeySource::none)
            warning = tr("No %1 key: add one below.")
                          .arg(QString::fromStdString(ref->provider.displayName()));
        else if (vendor.keyRefused)
            warning = tr("%1 refused its key: replace it below.")
                          .arg(QString::fromStdString(ref->provider.displayName()));
        if (!warning.isEmpty()) {
            auto* note = new ui::ThemedLabel(warning, ui::Theme::Font::caption(),
                                             ui::Theme::warning(), owner);
            note->setObjectName(QStringLiteral("settings.providers.roleWarning.") + role.id);
            row->addWidget(
                ui::symbolLabel("exclamationmark.triangle.fill", ui::Theme::warning(), 11, owner));
            row->addWidget(note);
        }
        if (role.clearable) {
            auto* clearButton = linkButton(tr("Clear"), QStringLiteral("settings.providers.clear.") + role.id,
                                           ui::Theme::violet(), owner);
            const auto field = role.field;
            connect(clearButton, &QToolButton::clicked, this, [this, field] {
                m_app.editSettings([&](services::AppSettings& edited) { (edited.*field).reset(); });
                m_app.saveSettings();
            });
            row->addWidget(clearButton);
        }
    }
}

QWidget* ProvidersPane::spendingCard() {
    auto* card = paneCard(content());
    card->setObjectName("settings.providers.spending");
    auto* column = card->contentLayout();
    auto* reset = linkButton(tr("Reset to defaults"), "settings.providers.resetBudget",
                             ui::Theme::violet(), card);
    column->addWidget(new ui::SectionHeader(tr("Spending limits"),
                                            tr("Enforced by the runtime, not by the model."), reset, card));
    auto* daily = new ui::DoubleField(0.1, 500, 1, 2, "settings.providers.dailyLimit", card);
    ui::bindSetting(*daily, m_app, ui::setting(m_app, &services::AppSettings::dailySpendLimitUSD));
    column->addWidget(new ui::SettingRow(
        tr("Daily spending limit"),
        tr("When today's known cost reaches this amount, new runs that use a model are refused until "
           "tomorrow."),
        ui::withUnit(daily, "USD", card), card));
    column->addWidget(new ui::Divider(Qt::Horizontal, card));
    column->addWidget(new ui::ThemedLabel(tr("Default budget of one run"), ui::Theme::Font::bodyStrong(),
                                          ui::Theme::text(), card));
    column->addWidget(new ui::Explanation(
        tr("A run stops with “Budget exceeded” when it reaches any of these. Costs are known only for "
           "models with a published price."),
        card));
    auto* budget = new ui::BudgetEditor("settings.providers.budget", card);
    ui::bindSetting(*budget, m_app, ui::setting(m_app, &services::AppSettings::defaultBudget));
    column->addWidget(budget);

    connect(reset, &QToolButton::clicked, this, [this] {
        const bool confirmed = ui::ConfirmDialog::ask(
            this, {tr("Reset spending limits?"),
                   tr("The daily limit and the default run budget return to their original values."),
                   tr("Reset to defaults"), true, ui::ConfirmDialog::DefaultButton::cancel});
        if (confirmed)
            resetSpending();
    });
    return card;
}

void ProvidersPane::resetSpending() {
    m_app.editSettings([](services::AppSettings& settings) {
        const services::AppSettings fresh;
        settings.defaultBudget = fresh.defaultBudget;
        settings.dailySpendLimitUSD = fresh.dailySpendLimitUSD;
    });
    m_app.saveSettings();
}

} // namespace tarq::features::settings
