#include "features/settings/ProviderCard.h"

#include "features/settings/ModelList.h"
#include "features/settings/PaneParts.h"
#include "features/settings/SettingsView.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/ConfirmDialog.h"
#include "ui/Divider.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/drafts/UnsavedForm.h"
#include "ui/WholeText.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/ManageText.h"

#include "providers/ModelRegistry.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace tarq::features::settings {

namespace {

using services::KeySource;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The catalogue heading: a click anywhere on the row presses its toggle.
class HeadingRow : public QWidget {
public:
    using QWidget::QWidget;
    QAbstractButton* toggle = nullptr;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (toggle && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            toggle->click();
    }
};

QHBoxLayout* rowLayout(int spacing) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

QWidget* refusedPill(QWidget* parent) {
    auto* pill = new ui::StatePill(QObject::tr("Key refused"), "xmark.seal.fill",
                                   ui::Theme::danger(), parent);
    pill->setObjectName("settings.providers.keyRefusedPill");
    return pill;
}

QWidget* maskedLabel(const std::string& key, QWidget* parent) {
    auto* masked = new ui::ThemedLabel(qs(key), ui::Theme::Font::monoSmall(),
                                       ui::Theme::textSecondary(), parent);
    masked->setAccessibleName(QObject::tr("Stored key, masked"));
    masked->setObjectName("settings.providers.masked");
    return masked;
}

// The header's key state for `state`.
QWidget* keyStateView(const ProvidersModel::State& state, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = rowLayout(8);
    box->setLayout(row);
    if (state.keyUnreadable) {
        // What the keyring told last stays, marked as not read now.
        if (state.masked)
            row->addWidget(maskedLabel(*state.masked, box));
        auto* pill = new ui::StatePill(QObject::tr("Cannot read key now"),
                                       "exclamationmark.triangle.fill", ui::Theme::warning(), box);
        pill->setObjectName("settings.providers.keyUnreadablePill");
        row->addWidget(pill);
        return box;
    }
    switch (state.source) {
    case KeySource::keychain:
        if (state.masked)
            row->addWidget(maskedLabel(*state.masked, box));
        if (state.keyRefused)
            row->addWidget(refusedPill(box));
        else
            row->addWidget(new ui::StatePill(QObject::tr("Key stored"), "checkmark.seal.fill",
                                             ui::Theme::success(), box));
        break;
    case KeySource::developmentEnvironment:
        row->addWidget(state.keyRefused
                           ? refusedPill(box)
                           : new ui::StatePill(QObject::tr("Development key from the environment"),
                                               "hammer.fill", ui::Theme::warning(), box));
        break;
    case KeySource::none:
        row->addWidget(new ui::StatePill(QObject::tr("No key"), "key.slash", ui::Theme::neutral(), box));
        break;
    }
    return box;
}

} // namespace

ProviderCard::ProviderCard(ProviderID provider, ProvidersModel& providers, ui::AppModel& app,
                           bool startExpanded, QWidget* parent)
    : ui::Card(nullptr, 16, parent), m_provider(std::move(provider)), m_providers(providers),
      m_app(app) {
    setObjectName(name(""));
    auto* column = contentLayout();
    column->setSpacing(12);

    // Header.
    auto* header = rowLayout(8);
    header->addWidget(new ui::ProviderGlyph(m_provider, 28, this));
    header->addWidget(new ui::ThemedLabel(qs(m_provider.displayName()), ui::Theme::Font::heading(),
                                          ui::Theme::text(), this));
    header->addStretch(1);
    m_keyState = new QWidget(this);
    m_keyState->setLayout(rowLayout(0));
    header->addWidget(m_keyState);
    column->addLayout(header);

    // Key row.
    auto* keyRow = rowLayout(8);
    m_keyField = ui::wholeTextLine(this);
    m_keyField->setObjectName(name(".keyField"));
    // The key typed here is this provider's, kept and given back under its name.
    ui::typed::own(this, qs("provider.key:" + m_provider.rawValue));
    // Named as its form names it, so that every sentence about it says the same.
    ui::typed::describe(m_keyField, tr("API key"), tr("the %1 API key you entered").arg(qs(m_provider.displayName())));
    m_keyField->setEchoMode(QLineEdit::Password);
    // Each vendor's card has these; the vendor tells them apart.
    m_keyField->setAccessibleName(tr("%1 API key").arg(qs(m_provider.displayName())));
    m_keyField->setAttribute(Qt::WA_InputMethodEnabled, false);
    ui::themeTextField(m_keyField);
    keyRow->addWidget(m_keyField, 1);
    m_saving = new ui::BusySpinner(this);
    m_saving->hide();
    keyRow->addWidget(m_saving);
    m_save = new ui::PrimaryButton(tr("Save key"), this);
    m_save->setObjectName(name(".saveKey"));
    keyRow->addWidget(m_save);
    m_delete = new ui::SecondaryButton(QString(), ui::Theme::danger(), this);
    m_delete->setSymbol("trash");
    m_delete->setObjectName(name(".deleteKey"));
    m_delete->setAccessibleName(tr("Delete key"));
    m_delete->setToolTip(tr("Delete key"));
    keyRow->addWidget(m_delete);
    column->addLayout(keyRow);
    m_keyErrorSlot = new QVBoxLayout();
    m_keyErrorSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_keyErrorSlot);

    // Test.
    auto* testRow = rowLayout(8);
    m_testing = new ui::BusySpinner(this);
    m_testing->hide();
    m_test = new ui::SecondaryButton(tr("Test connection"), ui::Theme::text(), this);
    m_test->setSymbol("bolt.horizontal");
    m_test->setObjectName(name(".test"));
    testRow->addWidget(m_test);
    testRow->addWidget(m_testing);
    m_testNote = new ui::ThemedLabel(QString(), ui::Theme::Font::caption(), ui::Theme::textSecondary(), this);
    m_testNote->setObjectName(name(".testNote"));
    m_testNote->setWordWrap(true);
    testRow->addWidget(m_testNote, 1);
    column->addLayout(testRow);
    m_testSlot = new QVBoxLayout();
    m_testSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_testSlot);

    column->addWidget(new ui::Divider(Qt::Horizontal, this));

    // Catalogue heading: one target that opens and closes the list.
    auto* headingRow = new HeadingRow(this);
    headingRow->setCursor(Qt::PointingHandCursor);
    headingRow->setObjectName(name(".catalogHeading"));
    auto* heading = rowLayout(6);
    headingRow->setLayout(heading);
    m_disclosure = new QToolButton(headingRow);
    headingRow->toggle = m_disclosure;
    m_disclosure->setObjectName(name(".catalog"));
    m_disclosure->setCheckable(true);
    m_disclosure->setAutoRaise(true);
    m_disclosure->setCursor(Qt::PointingHandCursor);
    m_disclosure->setText(tr("Models"));
    m_disclosure->setAccessibleName(tr("%1 models").arg(qs(m_provider.displayName())));
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setFont(ui::Theme::Font::bodyStrong());
    ui::themeFlatButton(m_disclosure, ui::Theme::text());
    heading->addWidget(m_disclosure);
    m_count = new ui::ThemedLabel("0", ui::Theme::Font::captionStrong(), ui::Theme::textSecondary(), headingRow);
    m_count->setObjectName(name(".count"));
    heading->addWidget(m_count);
    heading->addStretch(1);
    column->addWidget(headingRow);

    m_catalog = new QWidget(this);
    auto* catalog = new QVBoxLayout(m_catalog);
    catalog->setContentsMargins(0, 8, 0, 0);
    catalog->setSpacing(8);
    auto* searchBox = new QWidget(m_catalog);
    searchBox->setObjectName("settings.providers.searchBox");
    searchBox->setAttribute(Qt::WA_StyledBackground, true);
    const auto styleSearch = [searchBox] {
        searchBox->setStyleSheet(QStringLiteral("#settings\\.providers\\.searchBox { background: %1; border-radius: 6px; }")
                                     .arg(ui::Theme::surfaceRaised().current().name(QColor::HexArgb)));
    };
    styleSearch();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, searchBox, styleSearch);
    auto* searchRow = rowLayout(8);
    searchRow->setContentsMargins(8, 6, 8, 6);
    searchBox->setLayout(searchRow);
    searchRow->addWidget(ui::symbolLabel("magnifyingglass", ui::Theme::textTertiary(), 12, searchBox));
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName(name(".search"));
    ui::typed::markSearch(m_search);
    m_search->setAccessibleName(tr("Search %1 models").arg(qs(m_provider.displayName())));
    m_search->setPlaceholderText(tr("Search models"));
    m_search->setFrame(false);
    m_search->setStyleSheet("QLineEdit { background: transparent; border: none; }");
    searchRow->addWidget(m_search, 1);
    m_refresh = linkButton(tr("Refresh"), name(".refresh"), ui::Theme::violet(), searchBox, "arrow.clockwise");
    searchRow->addWidget(m_refresh);
    catalog->addWidget(searchBox);
    m_sourceSlot = new QVBoxLayout();
    m_sourceSlot->setContentsMargins(0, 0, 0, 0);
    catalog->addLayout(m_sourceSlot);
    m_list = new ModelListView(app, m_catalog);
    m_list->setObjectName(name(".models"));
    catalog->addWidget(m_list);
    m_emptyText = new ui::ThemedLabel(QString(), ui::Theme::Font::caption(), ui::Theme::textTertiary(), m_catalog);
    m_emptyText->setObjectName(name(".empty"));
    m_emptyText->setContentsMargins(0, 8, 0, 8);
    catalog->addWidget(m_emptyText);
    column->addWidget(m_catalog);

    connect(m_keyField, &QLineEdit::returnPressed, this, &ProviderCard::save);
    connect(m_keyField, &QLineEdit::textChanged, this, [this] {
        m_save->setEnabled(!m_providers.state(m_provider).saving &&
                           !m_keyField->text().trimmed().isEmpty());
    });
    connect(m_save, &QPushButton::clicked, this, &ProviderCard::save);
    connect(m_delete, &QPushButton::clicked, this, &ProviderCard::confirmDelete);
    connect(m_test, &QPushButton::clicked, this, [this] {
        m_providers.test(m_provider, m_app.settings());
    });
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_providers.loadCatalog(m_provider, true); });
    connect(m_disclosure, &QToolButton::toggled, this, [this] { refreshCatalog(current()); });
    // A key typed into the search changes only which models are listed.
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        if (m_disclosure->isChecked())
            refreshList(current());
    });
    connect(&m_app, &ui::AppModel::settingsChanged, this, &ProviderCard::refreshTestNote);
    connect(&m_providers, &ProvidersModel::stateChanged, this, [this](const QString& changed) {
        if (changed.toStdString() == m_provider.rawValue)
            refresh();
    });

    m_disclosure->setChecked(startExpanded);
    refresh();
    followQuit();
}

void ProviderCard::followQuit() {
    // A key pasted but not yet saved is lost with the window: a Quit asks about
    // it, and Save all stores it as Save key does.
    ui::UnsavedForm::Options options;
    options.noun = "API key";
    options.unsaved = [this] {
        if (m_keyField->text().trimmed().isEmpty())
            return QString();
        return tr("the %1 API key you entered").arg(qs(m_provider.displayName()));
    };
    options.save = [this](std::function<void(bool saved)> done) {
        const std::string typed = m_keyField->text().toStdString();
        if (QString::fromStdString(typed).trimmed().isEmpty())
            return done(true);
        // The field keeps the key until it is stored, so a refused one can be mended.
        m_providers.saveKey(
            typed, m_provider,
            [card = QPointer<ProviderCard>(this), typed, done = std::move(done)](bool saved) {
                if (card) {
                    if (saved && card->m_keyField->text().toStdString() == typed)
                        card->m_keyField->clear();
                    card->m_app.refreshShared();
                }
                done(saved);
            });
    };
    options.show = [this] {
        m_app.setSection(ui::AppSection::settings);
        for (QWidget* above = parentWidget(); above; above = above->parentWidget())
            if (auto* view = qobject_cast<SettingsView*>(above))
                view->select(SettingsTab::providers);
        m_keyField->setFocus(Qt::OtherFocusReason);
    };
    new ui::UnsavedForm(this, std::move(options));
}

QString ProviderCard::name(const char* control) const {
    return qs("settings.providers." + m_provider.rawValue) + QString::fromUtf8(control);
}

bool ProviderCard::isCatalogShown() const {
    return m_disclosure->isChecked();
}

void ProviderCard::save() {
    const std::string typed = m_keyField->text().toStdString();
    // Save turns off with the field emptied; the focus stays with the key
    // rather than moving on to whatever follows the card.
    if (m_save->hasFocus())
        m_keyField->setFocus(Qt::OtherFocusReason);
    m_keyField->clear();
    if (QString::fromStdString(typed).trimmed().isEmpty())
        return;
    m_providers.saveKey(typed, m_provider, [this](bool) { m_app.refreshShared(); });
}

void ProviderCard::confirmDelete() {
    const bool confirmed = ui::ConfirmDialog::ask(
        this, {tr("Delete the %1 key?").arg(qs(m_provider.displayName())),
               tr("The key is removed from the keyring of this computer. Agents and workflows that "
                  "use this provider stop working until you add a key again. The key itself is not "
                  "revoked at the provider."),
               tr("Delete key"), true, ui::ConfirmDialog::DefaultButton::cancel});
    if (!confirmed)
        return;
    m_providers.removeKey(m_provider, [this] { m_app.refreshShared(); });
}

const ProvidersModel::State& ProviderCard::current() const {
    static const ProvidersModel::State none;
    const auto found = m_providers.states().find(m_provider);
    return found == m_providers.states().end() ? none : found->second;
}

void ProviderCard::refresh() {
    const auto& state = current();
    const bool stored = state.source == KeySource::keychain;

    clearLayout(m_keyState->layout());
    m_keyState->layout()->addWidget(keyStateView(state, m_keyState));

    const bool unknown = state.keyUnreadable && !state.keyLastKnown;
    m_keyField->setPlaceholderText(stored    ? tr("Paste a new key to replace the stored one")
                                   : unknown ? tr("Paste a key to store it, or to replace a stored one")
                                             : tr("Paste your API key"));
    m_save->setText(stored ? tr("Replace key") : tr("Save key"));
    m_save->setEnabled(!state.saving && !m_keyField->text().trimmed().isEmpty());
    m_saving->setVisible(state.saving);
    m_delete->setVisible(stored);

    clearLayout(m_keyErrorSlot);
    if (state.keyError) {
        auto* banner = new ui::Banner(ui::BannerKind::error, qs(*state.keyError), std::nullopt, nullptr, this);
        banner->setObjectName(name(".keyError"));
        m_keyErrorSlot->addWidget(banner);
    }
    if (state.keyUnreadable) {
        QString told = qs(state.keyProblem.value_or(""));
        if (!state.keyLastKnown)
            told += " " + tr("Whether a key is stored is not known yet.");
        else if (state.masked)
            told += " " + tr("When it last answered, a key was stored (%1).").arg(qs(*state.masked));
        else
            told += " " + tr("When it last answered, no key was stored.");
        told += " " + tr("This card reads it again as soon as the keyring answers.");
        auto* banner = new ui::Banner(ui::BannerKind::warning, told.trimmed(), std::nullopt, nullptr, this);
        banner->setObjectName(name(".keyUnreadable"));
        m_keyErrorSlot->addWidget(banner);
    }
    if (state.keyRefused && state.source != KeySource::none) {
        auto* banner = new ui::Banner(ui::BannerKind::error,
                                      tr("%1 refused this key: requests with it are not accepted. "
                                         "Paste a working key above and "
                                         "press %2.")
                                          .arg(qs(m_provider.displayName()), m_save->text()),
                                      std::nullopt, nullptr, this);
        banner->setObjectName(name(".keyRefused"));
        m_keyErrorSlot->addWidget(banner);
    }

    m_test->setEnabled(state.source != KeySource::none && !state.testing);
    m_testing->setVisible(state.testing);
    refreshTestNote();
    clearLayout(m_testSlot);
    if (state.test) {
        const auto& test = *state.test;
        QString told;
        if (test.ok) {
            told = tr("%1 answered in %2 ms.")
                       .arg(qs(test.model.model))
                       .arg(test.latencyMs);
        } else {
            told = test.message ? qs(*test.message) : tr("The provider did not answer.");
            if (test.detail)
                told += "\n" + tr("%1 said: %2").arg(qs(m_provider.displayName()), qs(*test.detail));
        }
        auto* banner = new ui::Banner(test.ok ? ui::BannerKind::success : ui::BannerKind::error, told,
                                      std::nullopt, nullptr, this);
        banner->setObjectName(name(".testResult"));
        m_testSlot->addWidget(banner);
    }

    // A new key (or none) brings its own catalogue.
    const std::string masked = state.masked.value_or("");
    if (m_loadedFor != masked) {
        m_loadedFor = masked;
        m_providers.loadCatalog(m_provider, false);
        return; // loadCatalog changed the state: refresh runs again
    }
    refreshCatalog(state);
}

void ProviderCard::refreshTestNote() {
    // Says what the test sends: the request goes to the model it will pick.
    const auto model = m_providers.testModel(m_provider, m_app.settings());
    m_testNote->setText(
        model ? tr("Sends one minimal request to %1 (at most 8 output tokens), billed to your key: "
                   "a fraction of a cent.")
                    .arg(qs(*model))
              : tr("Asks %1 for its model list, then sends one minimal request (at most 8 output "
                   "tokens) to its cheapest model, billed to your key: a fraction of a cent.")
                    .arg(qs(m_provider.displayName())));
}

void ProviderCard::refreshCatalog(const ProvidersModel::State& state) {
    const bool shown = m_disclosure->isChecked();
    m_disclosure->setIcon(ui::Icons::icon(shown ? "chevron.down" : "chevron.right",
                                          ui::Theme::textSecondary().current(), 12));
    m_count->setText(QString::number(state.models.size()));
    m_catalog->setVisible(shown);
    m_refresh->setEnabled(!state.loadingCatalog);
    m_refresh->setText(state.loadingCatalog ? tr("Refreshing…") : tr("Refresh"));
    if (!shown)
        return;

    clearLayout(m_sourceSlot);
    auto* source = new QWidget(m_catalog);
    source->setObjectName(name(".source"));
    auto* line = rowLayout(6);
    source->setLayout(line);
    QString text;
    if (!state.catalogLoaded) {
        auto* spinner = new ui::BusySpinner(source);
        line->addWidget(spinner);
        text = tr("Loading the model list…");
    } else if (state.catalogError) {
        line->setAlignment(Qt::AlignTop);
        line->addWidget(ui::symbolLabel("books.vertical", ui::Theme::warning(), 12, source), 0, Qt::AlignTop);
        text = tr("Source: maintained registry built into TARQ (verified %1). The live list was not "
                  "available: %2")
                   .arg(qs(std::string(providers::ModelRegistry::lastVerified)),
                        ui::ManageText::describe(*state.catalogError));
    } else {
        line->addWidget(ui::symbolLabel("dot.radiowaves.left.and.right", ui::Theme::success(), 12, source));
        text = tr("Source: live list from the provider, completed with known prices.");
    }
    auto* label = new ui::ThemedLabel(text, ui::Theme::Font::caption(), ui::Theme::textSecondary(), source);
    label->setObjectName(name(".sourceText"));
    label->setWordWrap(true);
    line->addWidget(label, 1);
    m_sourceSlot->addWidget(source);
    m_list->setCatalogue(state.models);
    refreshList(state);
}

void ProviderCard::refreshList(const ProvidersModel::State& state) {
    auto entries = m_providers.filtered(m_provider, m_search->text().toStdString());
    const bool none = entries.empty();
    m_list->setVisible(!none);
    m_emptyText->setVisible(none);
    if (none)
        m_emptyText->setText(
            !state.models.empty() ? tr("No model matches the search.")
            : state.keyRefused
                ? tr("No model is known for this provider yet. Paste a working key and refresh.")
                : tr("No model is known for this provider yet. Add a key and refresh."));
    if (entries != m_list->models())
        m_list->setModels(std::move(entries));
}

} // namespace tarq::features::settings
