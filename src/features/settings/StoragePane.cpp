#include "features/settings/StoragePane.h"

#include "features/settings/PaneParts.h"
#include "features/settings/RetentionPruner.h"
#include "features/settings/StorageModel.h"

#include "ui/AppModel.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/ConfirmDialog.h"
#include "ui/Counted.h"
#include "ui/Divider.h"
#include "ui/FileReveal.h"
#include "ui/FlowLayout.h"
#include "ui/Format.h"
#include "ui/Headers.h"
#include "ui/SharedWorkflowEdits.h"
#include "ui/SwitchToggle.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/AuditList.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/NumberFields.h"
#include "ui/manage/SettingBinding.h"
#include "ui/manage/SettingRow.h"

#include "services/TARQServices.h"

#include "core/PathResolver.h"

#include <QDate>
#include <QPointer>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::settings {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

ui::SecondaryButton* actionButton(const QString& text, const std::string& symbol, const QString& name,
                                  QWidget* parent) {
    auto* button = new ui::SecondaryButton(text, ui::Theme::text(), parent);
    button->setSymbol(symbol);
    button->setObjectName(name);
    return button;
}

QWidget* row(std::initializer_list<QWidget*> widgets, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (auto* widget : widgets) {
        widget->setParent(box);
        layout->addWidget(widget);
    }
    return box;
}

} // namespace

QString StoragePane::proposedBackupName() {
    return QStringLiteral("tarq-backup-%1.sqlite")
        .arg(QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate));
}

StoragePane::StoragePane(const SettingsServices& services, QWidget* parent)
    : ui::ManagePage(parent), m_services(services), m_storage(new StorageModel(services.services, this)) {
    setObjectName("settings.storage");
    const auto root = m_services.services.paths().root;
    addWidget(new ui::PageHeader(tr("Storage & backup"),
                                 tr("Your data is a folder on this computer. Back it up, move it, inspect it."),
                                 nullptr, content()));
    auto* messages = new QWidget(content());
    m_messageSlot = new QVBoxLayout(messages);
    m_messageSlot->setContentsMargins(0, 0, 0, 0);
    addWidget(messages);

    auto* tiles = new QWidget(content());
    auto* flow = new ui::FlowLayout(tiles, 12, 12);
    m_database = new ui::MetricTile(tr("Database"), "—", qs((root / "tarq.sqlite").filename().string()),
                                    "cylinder", ui::Theme::violet(), tiles);
    m_artifacts = new ui::MetricTile(tr("Artifacts"), "…", tr("files produced by runs"), "archivebox",
                                     ui::Theme::blue(), tiles);
    m_audit = new ui::MetricTile(tr("Audit entries"), "—", qs((root / "audit.jsonl").filename().string()),
                                 "list.bullet.rectangle", ui::Theme::success(), tiles);
    m_database->setObjectName("settings.storage.database");
    m_artifacts->setObjectName("settings.storage.artifacts");
    m_audit->setObjectName("settings.storage.auditCount");
    for (auto* tile : {m_database, m_artifacts, m_audit}) {
        tile->setMinimumWidth(200);
        flow->addWidget(tile);
    }
    addWidget(tiles);

    // Data folder.
    auto* folder = paneCard(content());
    auto* reveal = actionButton(tr("Reveal data folder"), "folder", "settings.storage.reveal", folder);
    connect(reveal, &QPushButton::clicked, this, [root] { ui::revealInFileManager(root.string()); });
    folder->contentLayout()->addWidget(new ui::SectionHeader(tr("Data folder"), std::nullopt, reveal, folder));
    auto* path = new ui::ThemedLabel(qs(PathResolver::shared().display(root.string())), ui::Theme::Font::monoSmall(),
                                     ui::Theme::textSecondary(), folder);
    path->setObjectName("settings.storage.folder");
    path->setSelectable(true);
    folder->contentLayout()->addWidget(path);
    // The path above is where this window opened the folder; once it is not
    // there any more, say where it went.
    auto* moved = new ui::ThemedLabel(QString(), ui::Theme::Font::body(), ui::Theme::warning(), folder);
    moved->setObjectName("settings.storage.folderMoved");
    moved->setWordWrap(true);
    moved->setSelectable(true);
    folder->contentLayout()->addWidget(moved);
    const auto showMoved = [moved, &app = m_services.app] {
        moved->setText(app.dataFolderMoved().value_or(QString()));
        moved->setVisible(app.dataFolderMoved().has_value());
    };
    showMoved();
    connect(&m_services.app, &ui::AppModel::dataFolderMovedChanged, moved, showMoved);
    addWidget(folder);

    // Automatic deletion, in plain sight: the daily pruning waits until this
    // has been shown once.
    auto* history = paneCard(content());
    history->setObjectName("settings.storage.history");
    history->contentLayout()->addWidget(new ui::SectionHeader(tr("Run history"), std::nullopt, nullptr, history));
    m_pruneSentence = new ui::ThemedLabel(QString(), ui::Theme::Font::bodyStrong(), ui::Theme::text(), history);
    m_pruneSentence->setObjectName("settings.storage.pruneSentence");
    m_pruneSentence->setWordWrap(true);
    history->contentLayout()->addWidget(m_pruneSentence);
    auto& app = m_services.app;
    auto* daily = new ui::SwitchToggle(QString(), history);
    daily->setObjectName("settings.storage.pruneDaily");
    daily->setAccessibleName(tr("Remove old runs every day"));
    ui::bindSetting(*daily, app, ui::setting(app, &services::AppSettings::pruneHistoryDaily));
    history->contentLayout()->addWidget(new ui::SettingRow(
        tr("Remove old runs every day"),
        tr("Their events and receipts go with them. Runs still in progress and the files runs produced "
           "stay."),
        daily, history));
    auto* retention = new ui::IntField(1, 3650, 10, "settings.storage.retention", history);
    retention->setAccessibleName(tr("Keep finished runs for"));
    ui::bindSetting(*retention, app, ui::setting(app, &services::AppSettings::retentionDays));
    history->contentLayout()->addWidget(new ui::SettingRow(
        tr("Keep finished runs for"), QString(), ui::withUnit(retention, tr("days"), history), history));
    m_lastPruned = new ui::ThemedLabel(QString(), ui::Theme::Font::caption(), ui::Theme::textSecondary(), history);
    m_lastPruned->setObjectName("settings.storage.lastPruned");
    history->contentLayout()->addWidget(m_lastPruned);
    addWidget(history);
    connect(&app, &ui::AppModel::settingsChanged, this, &StoragePane::syncHistory);
    syncHistory();

    // Backup and transfer.
    auto* transfer = paneCard(content());
    transfer->contentLayout()->addWidget(new ui::SectionHeader(tr("Backup and transfer"), std::nullopt, nullptr, transfer));
    m_backup = actionButton(tr("Back up database…"), "square.and.arrow.down", "settings.storage.backup", transfer);
    transfer->contentLayout()->addWidget(new ui::SettingRow(
        tr("Back up the database"),
        tr("A complete, consistent copy for this computer, including grants and history. Keep it private. API "
           "keys are not in it."),
        m_backup, transfer));
    transfer->contentLayout()->addWidget(new ui::Divider(Qt::Horizontal, transfer));
    m_export = actionButton(tr("Export…"), "square.and.arrow.up", "settings.storage.export", transfer);
    m_import = actionButton(tr("Import…"), "square.and.arrow.up.on.square", "settings.storage.import", transfer);
    transfer->contentLayout()->addWidget(new ui::SettingRow(
        tr("Export workflows and settings"),
        tr("A portable file for another computer. Grants, keys and run history are left out; secret-shaped values "
           "are replaced."),
        row({m_export, m_import}, transfer), transfer));
    m_importProgress = new QWidget(transfer);
    m_importProgress->setObjectName("settings.storage.importProgress");
    auto* progressLayout = new QHBoxLayout(m_importProgress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(8);
    auto* progressColumn = new QVBoxLayout();
    progressColumn->setSpacing(4);
    m_importProgressText = new ui::ThemedLabel(QString(), ui::Theme::Font::caption(), ui::Theme::textSecondary(),
                                               m_importProgress);
    m_importProgressText->setObjectName("settings.storage.importProgress.text");
    m_importProgressText->setWordWrap(true);
    m_importProgressBar = new QProgressBar(m_importProgress);
    m_importProgressBar->setObjectName("settings.storage.importProgress.bar");
    m_importProgressBar->setAccessibleName(tr("Import progress"));
    m_importProgressBar->setTextVisible(false);
    m_importProgressBar->setFixedHeight(6);
    progressColumn->addWidget(m_importProgressText);
    progressColumn->addWidget(m_importProgressBar);
    progressLayout->addLayout(progressColumn, 1);
    m_cancelImport = actionButton(tr("Cancel import"), "xmark", "settings.storage.cancelImport", m_importProgress);
    m_cancelImport->setAccessibleName(tr("Cancel import"));
    progressLayout->addWidget(m_cancelImport, 0, Qt::AlignVCenter);
    m_importProgress->hide();
    transfer->contentLayout()->addWidget(m_importProgress);
    connect(m_cancelImport, &QPushButton::clicked, this, [this] { m_storage->cancelImport(); });
    m_transferMessageSlot = new QVBoxLayout();
    m_transferMessageSlot->setContentsMargins(0, 0, 0, 0);
    transfer->contentLayout()->addLayout(m_transferMessageSlot);
    m_summarySlot = new QVBoxLayout();
    m_summarySlot->setContentsMargins(0, 0, 0, 0);
    transfer->contentLayout()->addLayout(m_summarySlot);
    addWidget(transfer);

    // Audit log.
    auto* audit = paneCard(content());
    m_verify = actionButton(tr("Verify integrity"), "checkmark.shield", "settings.storage.verify", audit);
    auto* exportAuditButton = actionButton(tr("Export…"), "square.and.arrow.up", "settings.storage.exportAudit", audit);
    audit->contentLayout()->addWidget(new ui::SectionHeader(
        tr("Audit log"), tr("Every decision and consequential action, each line chained to the one before."),
        row({m_verify, exportAuditButton}, audit), audit));
    m_auditMessageSlot = new QVBoxLayout();
    m_auditMessageSlot->setContentsMargins(0, 0, 0, 0);
    audit->contentLayout()->addLayout(m_auditMessageSlot);
    m_verificationSlot = new QVBoxLayout();
    m_verificationSlot->setContentsMargins(0, 0, 0, 0);
    audit->contentLayout()->addLayout(m_verificationSlot);
    m_auditCaption = new ui::ThemedLabel(QString(), ui::Theme::Font::caption(), ui::Theme::textSecondary(), audit);
    m_auditCaption->setObjectName("settings.storage.auditCaption");
    audit->contentLayout()->addWidget(m_auditCaption);
    m_auditList = new ui::AuditList(320, audit);
    m_auditList->setObjectName("settings.storage.auditList");
    audit->contentLayout()->addWidget(m_auditList);
    addWidget(audit);
    column()->addStretch(1);

    connect(m_backup, &QPushButton::clicked, this, &StoragePane::backup);
    connect(m_export, &QPushButton::clicked, this, &StoragePane::exportBundle);
    connect(m_import, &QPushButton::clicked, this, &StoragePane::importBundle);
    connect(exportAuditButton, &QPushButton::clicked, this, &StoragePane::exportAudit);
    connect(m_verify, &QPushButton::clicked, this, [this] { m_storage->verifyAudit(); });
    connect(m_storage, &StorageModel::changed, this, &StoragePane::refresh);
    // The summary box is painted by a style sheet of the appearance it was
    // built in; an import may change the appearance right after building it.
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, &StoragePane::refresh);
    connect(&m_services.app, &ui::AppModel::revisionChanged, this, [this] { m_storage->reload(); });
    refresh();
    m_storage->reload();
}

void StoragePane::syncHistory() {
    const auto& settings = m_services.app.settings();
    m_pruneSentence->setText(retentionSentence(settings));
    m_lastPruned->setText(settings.historyPrunedAt
                              ? tr("Last removal pass: %1").arg(qs(ui::Format::dateTime(settings.historyPrunedAt)))
                              : tr("No removal pass has run yet."));
}

void StoragePane::showEvent(QShowEvent* event) {
    ui::ManagePage::showEvent(event);
    // The person has now seen what happens to old runs.
    if (!m_services.app.settings().retentionNoticeSeen) {
        m_services.app.editSettings([](services::AppSettings& settings) { settings.retentionNoticeSeen = true; });
        m_services.app.saveSettings();
    }
}

void StoragePane::refresh() {
    const auto& storage = *m_storage;
    // A message stands where its operation was asked for, and comes into
    // view when it is new: the page may be scrolled far from the top.
    for (auto* slot : {m_messageSlot, m_transferMessageSlot, m_auditMessageSlot})
        clearLayout(slot);
    ui::Banner* shown = nullptr;
    if (const auto& message = storage.message()) {
        const std::string& operation = message->operation;
        QVBoxLayout* slot = operation == "backup" || operation == "export" || operation == "import"
                                ? m_transferMessageSlot
                            : operation == "exportAudit" ? m_auditMessageSlot
                                                         : m_messageSlot;
        shown = new ui::Banner(message->kind, message->text, std::nullopt, nullptr, this);
        shown->setObjectName("settings.storage.message");
        slot->addWidget(shown);
    }
    m_database->setValue(storage.databaseBytes() ? qs(ui::Format::bytes(*storage.databaseBytes())) : "—");
    m_artifacts->setValue(storage.artifactsBytes() ? qs(ui::Format::bytes(*storage.artifactsBytes())) : "…");
    m_audit->setValue(storage.auditCount() ? ui::number(*storage.auditCount()) : "—");

    const bool working = storage.working().has_value();
    for (auto* button : {m_backup, m_export, m_import})
        button->setEnabled(!working);
    const auto busy = [&](ui::SecondaryButton* button, const char* operation, const QString& idle,
                          const QString& running) {
        button->setText(storage.working() == operation ? running : idle);
    };
    busy(m_backup, "backup", tr("Back up database…"), tr("Backing up…"));
    busy(m_export, "export", tr("Export…"), tr("Exporting…"));
    busy(m_import, "import", tr("Import…"), tr("Importing…"));
    syncImportProgress();
    m_verify->setEnabled(!storage.isVerifying());
    m_verify->setText(storage.isVerifying() ? tr("Verifying…") : tr("Verify integrity"));

    clearLayout(m_summarySlot);
    if (const auto& summary = storage.lastSummary()) {
        auto* box = new QWidget(this);
        box->setObjectName("settings.storage.summary");
        box->setAttribute(Qt::WA_StyledBackground, true);
        box->setStyleSheet(QStringLiteral("QWidget#settings\\.storage\\.summary { background: %1; border-radius: 10px; }")
                               .arg(ui::Theme::surfaceRaised().current().name(QColor::HexArgb)));
        auto* lines = new QVBoxLayout(box);
        lines->setContentsMargins(12, 12, 12, 12);
        lines->setSpacing(4);
        lines->addWidget(new ui::ThemedLabel(summary->title, ui::Theme::Font::bodyStrong(), ui::Theme::text(), box));
        for (const auto& line : StorageModel::summaryLines(summary->summary, summary->imported)) {
            auto* text = new ui::ThemedLabel("•  " + line, ui::Theme::Font::caption(), ui::Theme::textSecondary(), box);
            text->setWordWrap(true);
            lines->addWidget(text);
        }
        m_summarySlot->addWidget(box);
    }

    clearLayout(m_verificationSlot);
    if (const auto& verification = storage.verification()) {
        const QString text =
            verification->isValid
                ? tr("The chain is intact: %1 verified. Removal of the newest lines cannot be detected from "
                     "the file alone.")
                      .arg(ui::counted(verification->verifiedEntries, "entry", "entries"))
                : tr("The chain is broken at line %1: %2")
                      .arg(verification->firstBrokenLine.value_or(0))
                      .arg(qs(verification->reason.value_or("")));
        auto* banner = new ui::Banner(verification->isValid ? ui::BannerKind::success : ui::BannerKind::error, text,
                                      std::nullopt, nullptr, this);
        banner->setObjectName("settings.storage.verification");
        m_verificationSlot->addWidget(banner);
    }
    // With nothing recorded the list says so itself.
    const auto listed = static_cast<std::int64_t>(storage.auditEntries().size());
    const std::int64_t total = std::max(listed, storage.auditCount().value_or(listed));
    m_auditCaption->setVisible(listed > 0);
    m_auditCaption->setText(listed == 0 ? QString()
                            : listed == total
                                ? (listed == 1 ? tr("The only entry") : tr("All %1, newest first").arg(ui::counted(listed, "entry", "entries")))
                                : tr("The newest %1 of %2, newest first")
                                      .arg(ui::number(listed), ui::counted(total, "entry", "entries")));
    if (storage.auditEntries() != m_listed) {
        m_listed = storage.auditEntries();
        m_auditList->setEntries(m_listed);
    }

    const QString message = storage.message() ? storage.message()->text : QString();
    if (shown && message != m_shownMessage) {
        content()->layout()->activate();
        ensureWidgetVisible(shown, 0, 24);
    }
    m_shownMessage = message;
}

void StoragePane::syncImportProgress() {
    const auto& progress = m_storage->importProgress();
    m_importProgress->setVisible(progress.has_value());
    if (!progress)
        return;
    m_importProgressText->setText(StorageModel::progressText(*progress));
    // Copying has no count: the bar runs without an end.
    const bool counted = progress->total > 0;
    m_importProgressBar->setRange(0, counted ? 1000 : 0);
    if (counted)
        m_importProgressBar->setValue(static_cast<int>(progress->done * 1000 / progress->total));
    m_cancelImport->setVisible(progress->stage != persistence::ImportProgress::Stage::checking);
    m_cancelImport->setEnabled(m_storage->canCancelImport());
    m_cancelImport->setText(m_storage->canCancelImport() || progress->stage == persistence::ImportProgress::Stage::checking
                                ? tr("Cancel import")
                                : tr("Cancelling…"));
    m_cancelImport->setAccessibleName(m_cancelImport->text());
}

void StoragePane::afterSettingsSaved(std::function<void()> then) {
    // A setting changed a moment ago may still be on its way to the store.
    m_services.app.afterSettingsSaved([self = QPointer<StoragePane>(this), then = std::move(then)] {
        if (self)
            then();
    });
}

void StoragePane::backup() {
    ui::DialogFilePanels dialogs(this);
    ui::FilePanels& panels = m_services.panels ? *m_services.panels : dialogs;
    if (const auto chosen = panels.chooseSaveFile(tr("Choose where to write the database backup"),
                                                  proposedBackupName(), {tr("SQLite database (*.sqlite)"), tr("All files (*)")}))
        afterSettingsSaved([this, file = *chosen] { m_storage->backup(file); });
}

void StoragePane::exportBundle() {
    ui::DialogFilePanels dialogs(this);
    ui::FilePanels& panels = m_services.panels ? *m_services.panels : dialogs;
    if (const auto chosen = panels.chooseSaveFile(tr("Choose where to write the export"),
                                                  "tarq-workflows-and-settings.json", {tr("JSON (*.json)")}))
        afterSettingsSaved([this, file = *chosen] { m_storage->exportBundle(file); });
}

void StoragePane::importBundle() {
    ui::DialogFilePanels dialogs(this);
    ui::FilePanels& panels = m_services.panels ? *m_services.panels : dialogs;
    const auto chosen = panels.chooseFile(tr("Choose a TARQ export file"), {tr("JSON (*.json)")});
    if (!chosen)
        return;
    // The question is planned against the store once a setting changed a
    // moment ago is in it, so it tells what the import will find.
    afterSettingsSaved([this, file = *chosen] {
        QPointer<StoragePane> self(this);
        m_storage->previewImport(file, [self, file](std::optional<StorageModel::ImportQuestion> question) {
            if (self && question)
                self->confirmImport(file, std::move(*question), false);
        });
    });
}

void StoragePane::confirmImport(const std::filesystem::path& file, StorageModel::ImportQuestion question,
                                bool again) {
    // Nothing is written before the person has seen what it replaces.
    const auto& preview = question.plan.preview;
    if (!preview.changesNothing()) {
        QString message = StorageModel::importQuestion(preview, unsavedWorkflows(), question.running);
        if (again)
            message = tr("Something was stored while you were deciding, so the import was not made. This is what "
                         "it would change now.") +
                      "\n\n" + message;
        if (!ui::ConfirmDialog::ask(this, {tr("Import this file?"), message, tr("Import"),
                                           !preview.replacedDocuments.empty(),
                                           ui::ConfirmDialog::DefaultButton::cancel}))
            return;
    }
    ui::AppModel* app = &m_services.app;
    // Every screen shows what is stored now: the settings held in memory
    // are read again, and the revision makes the others reload.
    afterSettingsSaved([this, app, file, plan = std::move(question.plan)]() mutable {
        QPointer<StoragePane> self(this);
        m_storage->importConfirmed(
            file, std::move(plan),
            [self, file](StorageModel::ImportQuestion now) {
                if (self)
                    self->confirmImport(file, std::move(now), true);
            },
            [self, app] {
                if (self)
                    self->announceImported();
                app->reloadSettings([app] { app->refreshShared(); });
            });
    });
}

std::set<std::string> StoragePane::unsavedWorkflows() const {
    const auto ids = ui::sharedWorkflowEditsFor(m_services.app).unsavedWorkflowIDs();
    return {ids.begin(), ids.end()};
}

void StoragePane::announceImported() {
    const auto& summary = m_storage->lastSummary();
    if (!summary || !summary->imported)
        return;
    std::vector<std::string> changed;
    for (const auto& change : summary->summary.changes.changedWorkflows)
        if (change.newVersion)
            changed.push_back(change.id);
    ui::sharedWorkflowEditsFor(m_services.app).announceImported(changed);
}

void StoragePane::exportAudit() {
    ui::DialogFilePanels dialogs(this);
    ui::FilePanels& panels = m_services.panels ? *m_services.panels : dialogs;
    if (const auto chosen = panels.chooseSaveFile(tr("Choose where to copy the audit log"), "tarq-audit.jsonl",
                                                  {tr("Audit log (*.jsonl)"), tr("All files (*)")}))
        m_storage->exportAudit(*chosen);
}

} // namespace tarq::features::settings
