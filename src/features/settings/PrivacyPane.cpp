#include "features/settings/PrivacyPane.h"

#include "features/settings/MemoryPanel.h"
#include "features/settings/PaneParts.h"
#include "features/settings/StorageModel.h"

#include "ui/AppModel.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/ConfirmDialog.h"
#include "ui/Counted.h"
#include "ui/Divider.h"
#include "ui/FileReveal.h"
#include "ui/Headers.h"
#include "ui/SwitchToggle.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/NumberFields.h"
#include "ui/manage/SettingBinding.h"
#include "ui/manage/SettingRow.h"

#include "services/TARQServices.h"

#include "core/PathResolver.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarq::features::settings {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The pane's services with Qt's dialogs for pickers when none were given:
// the memory panel keeps a reference to them.
SettingsServices withPickers(SettingsServices services, QWidget* owner) {
    if (!services.panels)
        services.panels = std::make_shared<ui::DialogFilePanels>(owner);
    return services;
}

} // namespace

PrivacyPane::PrivacyPane(const SettingsServices& services, QWidget* parent)
    : ui::ManagePage(parent), m_services(withPickers(services, this)), m_storage(new StorageModel(services.services, this)) {
    setObjectName("settings.privacy");
    auto& app = m_services.app;
    const auto root = m_services.services.paths().root;
    addWidget(new ui::PageHeader(tr("Privacy"), tr("What leaves this computer, what stays, and for how long."),
                                 nullptr, content()));

    auto* sending = paneCard(content());
    auto* screen = new ui::SwitchToggle(QString(), sending);
    screen->setObjectName("settings.privacy.screenContent");
    screen->setAccessibleName(tr("Send screen content to the model provider"));
    ui::bindSetting(*screen, app, ui::setting(app, &services::AppSettings::allowScreenContentToProvider));
    sending->contentLayout()->addWidget(new ui::SettingRow(
        tr("Send screen content to the model provider"),
        tr("Off: screen captures and text read from them stay on this computer, and a step that would send them to "
           "a model is refused. On: a run you started may include a capture in what it sends to the provider you "
           "chose. Secure fields are never captured either way."),
        screen, sending));
    sending->contentLayout()->addWidget(new ui::Divider(Qt::Horizontal, sending));
    auto* telemetry = new QHBoxLayout();
    telemetry->setSpacing(8);
    telemetry->addWidget(ui::symbolLabel("checkmark.shield", ui::Theme::success(), 16, sending), 0, Qt::AlignTop);
    auto* telemetryText = new QVBoxLayout();
    telemetryText->setSpacing(2);
    telemetryText->addWidget(new ui::ThemedLabel(tr("No telemetry"), ui::Theme::Font::bodyStrong(), ui::Theme::text(), sending));
    telemetryText->addWidget(new ui::Explanation(
        tr("TARQ sends no usage data, crash report or analytics anywhere. The only network traffic is to the model "
           "provider you configured and to the hosts you granted."),
        sending));
    telemetry->addLayout(telemetryText, 1);
    sending->contentLayout()->addLayout(telemetry);
    addWidget(sending);

    auto* stored = paneCard(content());
    stored->setObjectName("settings.privacy.stored");
    stored->contentLayout()->addWidget(new ui::SectionHeader(
        tr("Stored on this computer"), tr("Everything is in one folder, readable only by your user account."), nullptr,
        stored));
    const std::vector<std::tuple<QString, QString, bool>> rows{
        {tr("Data folder"), qs(PathResolver::shared().display(root.string())), true},
        {tr("Database"), tr("Runs, events, receipts, workflows, agents, grants, memory, settings — %1").arg("tarq.sqlite"), false},
        {tr("Audit log"), tr("Decisions and consequential actions, hash-chained — %1").arg("audit.jsonl"), false},
        {tr("Artifacts"), tr("Files produced by runs — %1").arg("artifacts/"), false},
        {tr("Skills"), tr("Installed skill packages — %1").arg("skills/"), false},
        {tr("API keys"), tr("Not in that folder: only in your login keyring."), false},
    };
    for (const auto& [key, value, mono] : rows)
        stored->contentLayout()->addWidget(new ui::KeyValueRow(key, value, mono, stored));
    auto* reveal = new ui::SecondaryButton(tr("Reveal data folder"), ui::Theme::text(), stored);
    reveal->setSymbol("folder");
    reveal->setObjectName("settings.privacy.reveal");
    connect(reveal, &QPushButton::clicked, this, [root] { ui::revealInFileManager(root.string()); });
    auto* revealRow = new QHBoxLayout();
    revealRow->addWidget(reveal);
    revealRow->addStretch(1);
    stored->contentLayout()->addLayout(revealRow);
    addWidget(stored);

    auto* history = paneCard(content());
    history->contentLayout()->addWidget(new ui::SectionHeader(tr("Run history"), std::nullopt, nullptr, history));
    auto* retention = new ui::IntField(1, 3650, 10, "settings.privacy.retention", history);
    ui::bindSetting(*retention, app, ui::setting(app, &services::AppSettings::retentionDays));
    history->contentLayout()->addWidget(new ui::SettingRow(
        tr("Keep finished runs for"),
        tr("Older runs, with their events and receipts, are removed. Runs still in progress are never removed."),
        ui::withUnit(retention, tr("days"), history), history));
    m_delete = new ui::SecondaryButton(tr("Delete history now"), ui::Theme::danger(), history);
    m_delete->setSymbol("trash");
    m_delete->setObjectName("settings.privacy.deleteHistory");
    connect(m_delete, &QPushButton::clicked, this, &PrivacyPane::deleteHistory);
    auto* deleteRow = new QHBoxLayout();
    deleteRow->addWidget(m_delete);
    deleteRow->addStretch(1);
    history->contentLayout()->addLayout(deleteRow);
    m_messageSlot = new QVBoxLayout();
    m_messageSlot->setContentsMargins(0, 0, 0, 0);
    history->contentLayout()->addLayout(m_messageSlot);
    addWidget(history);

    auto* remembered = paneCard(content());
    remembered->setObjectName("settings.privacy.memory");
    remembered->contentLayout()->addWidget(
        new ui::SectionHeader(tr("Memory"), tr("What agents were allowed to remember."), nullptr, remembered));
    remembered->contentLayout()->addWidget(
        new MemoryPanel(app, m_services.services.memory(), *m_services.panels, true, remembered));
    addWidget(remembered);
    column()->addStretch(1);

    connect(m_storage, &StorageModel::changed, this, &PrivacyPane::refresh);
    // A removal the person asked for is a removal pass like the daily one.
    connect(m_storage, &StorageModel::historyPruned, this, [this] {
        m_services.app.editSettings([](services::AppSettings& settings) { settings.historyPrunedAt = Date::now(); });
        m_services.app.saveSettings();
    });
    refresh();
}

void PrivacyPane::deleteHistory() {
    const auto days = m_services.app.settings().retentionDays;
    const auto choice = ui::ConfirmDialog::choose(
        this, {tr("Delete run history?"),
               tr("The runs, their events and their receipts are removed from the database. Files they produced stay "
                  "where they are. This cannot be undone."),
               tr("Delete runs older than %1").arg(ui::counted(days, "day", "days")), true, ui::ConfirmDialog::DefaultButton::cancel,
               tr("Delete every finished run")});
    switch (choice) {
    case ui::ConfirmDialog::Choice::cancel:
        return;
    case ui::ConfirmDialog::Choice::confirm:
        m_storage->pruneRuns(m_services.app.settings().retentionDays);
        return;
    case ui::ConfirmDialog::Choice::alternative:
        m_storage->pruneRuns(0);
        return;
    }
}

void PrivacyPane::refresh() {
    const bool pruning = m_storage->working() == std::optional<std::string>("prune");
    m_delete->setEnabled(!m_storage->working().has_value());
    m_delete->setText(pruning ? tr("Deleting…") : tr("Delete history now"));
    clearLayout(m_messageSlot);
    if (const auto& message = m_storage->message()) {
        auto* banner = new ui::Banner(message->kind, message->text, std::nullopt, nullptr, this);
        banner->setObjectName("settings.privacy.message");
        m_messageSlot->addWidget(banner);
    }
}

} // namespace tarq::features::settings
