#include "features/permissions/WizardProviderStep.h"

#include "features/settings/ProvidersModel.h"

#include "ui/WholeText.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/ManageText.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Card.h"
#include "ui/Headers.h"
#include "ui/SegmentedControl.h"
#include "ui/ThemedLabel.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace tarq::features::permissions {

namespace {

void clear(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        if (auto* inner = item->layout())
            clear(inner);
        delete item;
    }
}

QWidget* slot() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return box;
}

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

} // namespace

WizardProviderStep::WizardProviderStep(ui::AppModel& app, services::ProviderHub& hub, QWidget* parent)
    : QWidget(parent), m_app(app), m_providers(std::make_unique<settings::ProvidersModel>(hub)) {
    setObjectName("onboarding.providerStep");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* connection = new ui::Card;
    connection->contentLayout()->setSpacing(12);
    std::vector<ui::SegmentedControl::Segment> segments;
    for (const auto& provider : ProviderID::all()) {
        segments.push_back({QString::fromStdString(provider.displayName()),
                            "onboarding.provider." + QString::fromStdString(provider.rawValue)});
    }
    m_segments = new ui::SegmentedControl(segments);
    m_segments->setObjectName("onboarding.provider");
    m_segments->setCurrentIndex(0);
    auto* segmentRow = new QHBoxLayout;
    segmentRow->addWidget(m_segments);
    segmentRow->addStretch(1);
    connection->contentLayout()->addLayout(segmentRow);

    m_status = new QWidget;
    new QHBoxLayout(m_status);
    m_status->layout()->setContentsMargins(0, 0, 0, 0);
    m_status->layout()->setSpacing(8);
    connection->contentLayout()->addWidget(m_status);

    m_keyField = ui::wholeTextLine();
    m_keyField->setObjectName("onboarding.keyField");
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setPlaceholderText(tr("Paste your API key"));
    m_keyField->setAccessibleName(tr("API key"));
    ui::themeTextField(m_keyField);
    m_save = new BusyPrimaryButton(tr("Save key"), std::string());
    m_save->setObjectName("onboarding.saveKey");
    m_save->setAutoDefault(false);
    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(8);
    keyRow->addWidget(m_keyField, 1);
    keyRow->addWidget(m_save);
    connection->contentLayout()->addLayout(keyRow);
    m_keyError = slot();
    connection->contentLayout()->addWidget(m_keyError);

    m_test = new BusySecondaryButton(tr("Test connection"), "bolt.horizontal");
    m_test->setObjectName("onboarding.test");
    m_test->setAutoDefault(false);
    auto* note = new ui::ThemedLabel(tr("Sends one minimal request (at most 8 output tokens), billed "
                                        "to your key: a fraction of a cent."),
                                     ui::Theme::Font::caption(), ui::Theme::textSecondary());
    note->setWordWrap(true);
    auto* testRow = new QHBoxLayout;
    testRow->setSpacing(8);
    testRow->addWidget(m_test);
    testRow->addWidget(note, 1);
    connection->contentLayout()->addLayout(testRow);
    m_testResult = slot();
    connection->contentLayout()->addWidget(m_testResult);
    column->addWidget(connection);

    auto* models = new ui::Card;
    models->contentLayout()->setSpacing(8);
    models->contentLayout()->addWidget(new ui::SectionHeader(
        tr("Default model"), tr("Used by agents that do not name one. You can change it any time.")));
    m_noKey = new ui::Explanation(tr("Add a key first; the list of models comes from the provider."));
    models->contentLayout()->addWidget(m_noKey);
    m_loading = new QWidget;
    m_loading->setObjectName("onboarding.modelsLoading");
    auto* loadingRow = new QHBoxLayout(m_loading);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    loadingRow->setSpacing(6);
    loadingRow->addWidget(new ui::BusySpinner);
    loadingRow->addWidget(new ui::ThemedLabel(tr("Loading the model list…"), ui::Theme::Font::caption(),
                                              ui::Theme::textSecondary()));
    loadingRow->addStretch(1);
    models->contentLayout()->addWidget(m_loading);
    m_picker = new QComboBox;
    m_picker->setObjectName("onboarding.model");
    m_picker->setAccessibleName(tr("Default model"));
    m_picker->setMaximumWidth(460);
    models->contentLayout()->addWidget(m_picker);
    m_catalogNote = new ui::ThemedLabel(QString(), ui::Theme::Font::caption(), ui::Theme::textTertiary());
    m_catalogNote->setWordWrap(true);
    models->contentLayout()->addWidget(m_catalogNote);
    auto* star = new QWidget;
    auto* starRow = new QHBoxLayout(star);
    starRow->setContentsMargins(0, 0, 0, 0);
    starRow->setSpacing(4);
    starRow->addWidget(ui::symbolLabel("star.fill", ui::Theme::violet(), 12, star));
    m_defaultModel = new ui::ThemedLabel(QString(), ui::Theme::Font::caption(), ui::Theme::violet());
    m_defaultModel->setObjectName("onboarding.defaultModel");
    starRow->addWidget(m_defaultModel);
    starRow->addStretch(1);
    models->contentLayout()->addWidget(star);
    column->addWidget(models);
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_filling)
            pick(m_picker->itemData(index).toString());
    });

    connect(m_segments, &ui::SegmentedControl::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(ProviderID::all().size()))
            setProvider(ProviderID::all()[static_cast<std::size_t>(index)]);
    });
    // Return in the key field saves the key and nothing else: the field would
    // pass the key on to the dialog, whose default button is Continue.
    m_keyField->installEventFilter(this);
    connect(m_keyField, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_save->setAllowed(!isBlank(text)); });
    connect(m_save, &QPushButton::clicked, this, &WizardProviderStep::saveKey);
    connect(m_test, &QPushButton::clicked, this,
            [this] { m_providers->test(m_provider, m_app.settings()); });
    connect(m_providers.get(), &settings::ProvidersModel::stateChanged, this, [this] {
        sync();
        syncCatalog();
    });
    connect(&m_app, &ui::AppModel::settingsChanged, this, &WizardProviderStep::sync);

    sync();
    m_providers->reload([this] {
        const auto& configured = m_app.configuredProviders();
        if (!configured.empty())
            setProvider(configured.front());
        sync();
        syncCatalog();
    });
}

WizardProviderStep::~WizardProviderStep() = default;

bool WizardProviderStep::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_keyField && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            saveKey();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void WizardProviderStep::setProvider(const ProviderID& provider) {
    m_provider = provider;
    const auto& all = ProviderID::all();
    const auto found = std::ranges::find(all, provider);
    if (found != all.end())
        m_segments->setCurrentIndex(static_cast<int>(found - all.begin()));
    sync();
    syncCatalog();
}

std::string WizardProviderStep::pickerValue(const ProviderID& shown,
                                            const services::AppSettings& settings) {
    if (settings.defaultModel && settings.defaultModel->provider == shown)
        return settings.defaultModel->model;
    return {};
}

void WizardProviderStep::saveKey() {
    const QString text = m_keyField->text();
    m_keyField->clear();
    if (isBlank(text))
        return;
    const ProviderID provider = m_provider;
    m_providers->saveKey(text.toStdString(), provider, [this, provider](bool stored) {
        // The list at once: a new key of the same masked form would not change the key.
        if (stored)
            m_providers->loadCatalog(provider, false);
        m_app.refreshShared();
    });
}

void WizardProviderStep::syncCatalog() {
    const auto state = m_providers->state(m_provider);
    const QString key = QString::fromStdString(m_provider.rawValue + "|" + state.masked.value_or(""));
    if (key == m_catalogKey)
        return;
    m_catalogKey = key;
    if (state.source != services::KeySource::none && !state.catalogLoaded && !state.loadingCatalog)
        m_providers->loadCatalog(m_provider, false);
}

void WizardProviderStep::sync() {
    const auto state = m_providers->state(m_provider);
    const bool hasKey = state.source != services::KeySource::none;

    auto* status = static_cast<QHBoxLayout*>(m_status->layout());
    clear(status);
    status->addWidget(new ui::ProviderGlyph(m_provider, 24));
    if (!hasKey) {
        status->addWidget(new ui::StatePill(tr("No key"), "key.slash", ui::Theme::neutral()));
    } else {
        status->addWidget(new ui::StatePill(tr("Key stored"), "checkmark.seal.fill", ui::Theme::success()));
        if (state.masked) {
            auto* masked = new ui::ThemedLabel(QString::fromStdString(*state.masked),
                                               ui::Theme::Font::monoSmall(), ui::Theme::textSecondary());
            masked->setObjectName("onboarding.masked");
            status->addWidget(masked);
        }
    }
    status->addStretch(1);

    m_save->setText(hasKey ? tr("Replace key") : tr("Save key"));
    m_save->setBusy(state.saving);
    m_save->setAllowed(!isBlank(m_keyField->text()));
    m_test->setBusy(state.testing);
    m_test->setAllowed(hasKey);

    clear(m_keyError->layout());
    if (state.keyError) {
        auto* banner = new ui::Banner(ui::BannerKind::error, QString::fromStdString(*state.keyError));
        banner->setObjectName("onboarding.keyError");
        m_keyError->layout()->addWidget(banner);
    }
    m_keyError->setVisible(state.keyError.has_value());
    clear(m_testResult->layout());
    if (state.test) {
        const auto& test = *state.test;
        const QString text =
            test.ok ? tr("%1 answered in %2 ms.")
                          .arg(QString::fromStdString(test.model.model))
                          .arg(test.latencyMs)
                    : QString::fromStdString(test.message.value_or(
                          tr("The provider did not answer.").toStdString()));
        auto* banner = new ui::Banner(test.ok ? ui::BannerKind::success : ui::BannerKind::error, text);
        banner->setObjectName("onboarding.testResult");
        m_testResult->layout()->addWidget(banner);
    }
    m_testResult->setVisible(state.test.has_value());

    // The model area is updated in place: a picker made anew would take the
    // keyboard focus away from whoever is choosing in it.
    m_noKey->setVisible(!hasKey);
    m_loading->setVisible(hasKey && !state.catalogLoaded);
    const bool listed = hasKey && state.catalogLoaded;
    m_picker->setVisible(listed);
    if (listed)
        fillPicker(state.models);
    m_catalogNote->setVisible(listed && state.catalogError.has_value());
    if (state.catalogError)
        m_catalogNote->setText(tr("This list is the registry built into TARQ; the live list was not available: ") +
                               QString::fromStdString(*state.catalogError));
    const auto& defaultModel = m_app.settings().defaultModel;
    const bool starred = defaultModel && !defaultModel->model.empty();
    m_defaultModel->parentWidget()->setVisible(starred);
    if (starred)
        m_defaultModel->setText(QString::fromStdString(defaultModel->displayString()));
}

void WizardProviderStep::fillPicker(const std::vector<ModelInfo>& models) {
    std::vector<std::pair<QString, QString>> items{{tr("Choose a model"), QString()}};
    for (const auto& model : models)
        items.emplace_back(QString::fromStdString(model.displayName) + QString::fromUtf8(" \u2014 ") +
                               ui::ManageText::price(model),
                           QString::fromStdString(model.id));
    const auto shown = [this](const std::pair<QString, QString>& item, int index) {
        return m_picker->itemText(index) == item.first && m_picker->itemData(index).toString() == item.second;
    };
    bool same = m_picker->count() == static_cast<int>(items.size());
    for (int index = 0; same && index < m_picker->count(); ++index)
        same = shown(items[static_cast<std::size_t>(index)], index);
    const QScopedValueRollback filling(m_filling, true);
    if (!same) {
        m_picker->clear();
        for (const auto& [text, id] : items)
            m_picker->addItem(text, id);
    }
    const int current = m_picker->findData(QString::fromStdString(pickerValue(m_provider, m_app.settings())));
    if (m_picker->currentIndex() != std::max(0, current))
        m_picker->setCurrentIndex(std::max(0, current));
}

void WizardProviderStep::pick(const QString& modelID) {
    if (modelID.isEmpty())
        return;
    const ModelRef chosen{m_provider, modelID.toStdString()};
    m_app.editSettings([chosen](services::AppSettings& settings) { settings.defaultModel = chosen; });
    m_app.saveSettings();
}

} // namespace tarq::features::permissions
