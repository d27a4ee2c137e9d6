#include "features/settings/MemoryPanel.h"

#include "features/settings/MemoryModel.h"
#include "features/settings/PaneParts.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/ConfirmDialog.h"
#include "ui/Counted.h"
#include "ui/Format.h"
#include "ui/Headers.h"
#include "ui/LazyRowList.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageLabels.h"

#include <QAbstractListModel>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::features::settings {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// One line, shortened in the middle to the width it is given.
class MiddleElidedLabel : public ui::ThemedLabel {
public:
    MiddleElidedLabel(const QString& text, QWidget* parent)
        : ui::ThemedLabel(text, ui::Theme::Font::monoSmall(), ui::Theme::textTertiary(), parent), m_full(text) {
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(text);
    }
    QString fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        setText(QFontMetrics(font()).elidedText(m_full, Qt::ElideMiddle, event->size().width()));
        ui::ThemedLabel::resizeEvent(event);
    }

private:
    QString m_full;
};

// The records as rows of the lazy list, keyed by id and state.
class RecordRows : public QAbstractListModel {
public:
    void reset(std::vector<MemoryRecord> records) {
        beginResetModel();
        m_records = std::move(records);
        endResetModel();
    }
    const MemoryRecord& record(int row) const { return m_records.at(static_cast<std::size_t>(row)); }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_records.size());
    }
    QVariant data(const QModelIndex&, int) const override { return {}; }

private:
    std::vector<MemoryRecord> m_records;
};

} // namespace

MemoryPanel::MemoryPanel(ui::AppModel& app, services::StoreMemory& memory, ui::FilePanels& panels, bool compact,
                         QWidget* parent)
    : QWidget(parent), m_panels(panels), m_compact(compact), m_model(new MemoryModel(memory, this)) {
    setObjectName("memory.panel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* info = new ui::Banner(
        ui::BannerKind::info,
        tr("Memory is advice for the agent, never permission. A remembered preference or approval grants nothing: "
           "every action is still checked against your grants."),
        std::nullopt, nullptr, this);
    info->setObjectName("memory.info");
    column->addWidget(info);
    m_errorSlot = new QVBoxLayout();
    m_errorSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_errorSlot);
    m_contentSlot = new QVBoxLayout();
    m_contentSlot->setContentsMargins(0, 0, 0, 0);
    m_contentSlot->setSpacing(12);
    column->addLayout(m_contentSlot, 1);

    connect(m_model, &MemoryModel::changed, this, &MemoryPanel::refresh);
    // Starting or ending delete all only switches its button; the cards stay.
    connect(m_model, &MemoryModel::deletingAllChanged, this, [this] {
        if (m_deleteAll)
            m_deleteAll->setEnabled(!m_model->records().empty() && !m_model->isDeletingAll());
    });
    // Records added, approved or removed elsewhere show without an action.
    connect(&app, &ui::AppModel::revisionChanged, this, [this] {
        if (m_shown)
            m_model->reload();
    });
    refresh();
}

void MemoryPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    m_model->reload();
}

void MemoryPanel::refresh() {
    clearLayout(m_errorSlot);
    if (const auto& error = m_model->exportError()) {
        auto* banner = new ui::Banner(ui::BannerKind::error, *error, std::nullopt, nullptr, this);
        banner->setObjectName("memory.error");
        m_errorSlot->addWidget(banner);
    }
    clearLayout(m_contentSlot);
    m_deleteAll = nullptr;
    if (!m_model->isLoaded()) {
        auto* skeleton = new QWidget(this);
        skeleton->setObjectName("memory.loading");
        auto* lines = new QVBoxLayout(skeleton);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->addWidget(new ui::SkeletonLine(260, 12, skeleton));
        lines->addWidget(new ui::SkeletonLine(180, 12, skeleton));
        m_contentSlot->addWidget(skeleton, 0, Qt::AlignLeft);
        return;
    }
    const auto& records = m_model->records();
    const bool any = !records.empty();

    auto* header = new QWidget(this);
    header->setObjectName("memory.header");
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    auto* count = new ui::ThemedLabel(ui::counted(records.size(), "record", "records"), ui::Theme::Font::caption(),
                                      ui::Theme::textSecondary(), header);
    count->setObjectName("memory.count");
    headerRow->addWidget(count);
    if (const auto pending = m_model->pendingCount(); pending > 0) {
        auto* pill = new ui::StatePill(tr("%L1 waiting for your approval").arg(pending), "hourglass",
                                       ui::Theme::warning(), header);
        pill->setObjectName("memory.pending");
        headerRow->addWidget(pill);
    }
    headerRow->addStretch(1);
    auto* exporting = new ui::SecondaryButton(tr("Export as JSON…"), ui::Theme::text(), header);
    exporting->setSymbol("square.and.arrow.up");
    exporting->setObjectName("memory.export");
    exporting->setEnabled(any);
    connect(exporting, &QPushButton::clicked, this, &MemoryPanel::exportToFile);
    headerRow->addWidget(exporting);
    auto* deleteAll = new ui::SecondaryButton(tr("Delete all"), ui::Theme::danger(), header);
    deleteAll->setSymbol("trash");
    deleteAll->setObjectName("memory.deleteAll");
    deleteAll->setEnabled(any && !m_model->isDeletingAll());
    connect(deleteAll, &QPushButton::clicked, this, &MemoryPanel::confirmDeleteAll);
    headerRow->addWidget(deleteAll);
    m_deleteAll = deleteAll;
    m_contentSlot->addWidget(header);
    // Nothing here adds or edits an entry: say where they come from.
    auto* origin = new ui::ThemedLabel(tr("Entries come from agents: while they run, they remember a preference, a "
                                          "convention, a fix or a fact. You can approve, delete or export them here; "
                                          "they cannot be written or edited by hand."),
                                       ui::Theme::Font::caption(), ui::Theme::textSecondary(), this);
    origin->setObjectName("memory.origin");
    origin->setWordWrap(true);
    m_contentSlot->addWidget(origin);

    if (!any) {
        if (m_compact) {
            auto* line = new ui::ThemedLabel(tr("Nothing is remembered. Agents propose memories during runs; "
                                                "preferences for all your runs wait for your approval here."),
                                             ui::Theme::Font::caption(), ui::Theme::textTertiary(), this);
            line->setWordWrap(true);
            line->setObjectName("memory.empty");
            m_contentSlot->addWidget(line);
            return;
        }
        auto* empty = new ui::EmptyState("tray", tr("Nothing is remembered"),
                                         tr("Agents propose memories during runs. Preferences meant for all your "
                                            "runs wait for your approval here before any model sees them."),
                                         std::nullopt, nullptr, this);
        empty->setObjectName("memory.empty");
        empty->setMinimumHeight(260);
        m_contentSlot->addWidget(empty);
        return;
    }
    // Inside a page that scrolls (the compact form) a long list shows its
    // newest cards only: a list that scrolls inside a page that scrolls gives
    // two scroll bars.
    if (records.size() <= kDirectCards || m_compact) {
        auto* list = new QWidget(this);
        list->setObjectName("memory.list");
        auto* cards = new QVBoxLayout(list);
        cards->setContentsMargins(0, 0, 0, 0);
        cards->setSpacing(8);
        const std::size_t shown = std::min(records.size(), kDirectCards);
        for (std::size_t index = 0; index < shown; ++index)
            cards->addWidget(makeCard(records[index], list));
        if (shown < records.size()) {
            auto* more = new ui::ThemedLabel(
                tr("The newest %1 of %2 are shown here; the Memory tab of the Agents section lists them all.")
                    .arg(ui::number(static_cast<std::int64_t>(shown)))
                    .arg(ui::counted(static_cast<std::int64_t>(records.size()), "record", "records")),
                ui::Theme::Font::caption(), ui::Theme::textSecondary(), list);
            more->setObjectName("memory.more");
            more->setWordWrap(true);
            cards->addWidget(more);
        }
        cards->addStretch(1);
        m_contentSlot->addWidget(list);
        return;
    }
    // A long list builds only the cards in view, and is the page's one
    // scroller: it takes the height the page has, at least a few cards.
    auto* rows = new RecordRows();
    rows->reset(records);
    auto* list = new ui::LazyRowList(this);
    rows->setParent(list);
    list->setObjectName("memory.list");
    list->setFrameShape(QFrame::NoFrame);
    list->viewport()->setAutoFillBackground(false);
    list->setMinimumHeight(kListMinimumHeight);
    list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    ui::LazyRowList::Delegate delegate;
    delegate.id = [rows](const QModelIndex& index) {
        const auto& record = rows->record(index.row());
        return qs(record.id) + (record.approved ? ":1" : ":0");
    };
    delegate.objectName = [rows](const QModelIndex& index) { return "memory.card." + qs(rows->record(index.row()).id); };
    delegate.height = [this, rows](const QModelIndex& index, int width) {
        const auto& record = rows->record(index.row());
        const QFontMetrics body(ui::Theme::Font::body());
        const int textHeight =
            body.boundingRect(QRect(0, 0, std::max(40, width - 26), 100000), Qt::TextWordWrap, qs(record.text)).height();
        return 12 + 24 + 6 + textHeight + 6 + 24 + 12 + 8;
    };
    delegate.make = [this, rows](const QModelIndex& index) -> QWidget* {
        auto* holder = new QWidget();
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 8);
        layout->addWidget(makeCard(rows->record(index.row()), holder));
        return holder;
    };
    list->setDelegate(std::move(delegate));
    list->setModel(rows);
    m_contentSlot->addWidget(list);
}

QWidget* MemoryPanel::makeCard(const MemoryRecord& record, QWidget* parent) {
    auto* card = new ui::Card(nullptr, 12, parent);
    card->setObjectName("memory.card." + qs(record.id));
    card->contentLayout()->setSpacing(6);
    const bool isUser = record.scope.is<MemoryScope::User>();

    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    const auto scope = MemoryModel::scopeLabel(record.scope);
    top->addWidget(new ui::Pill(scope.text, scope.symbol, ui::Theme::violet(), card));
    top->addWidget(new ui::Pill(qs(record.kind), "tag", ui::Theme::textSecondary(), card));
    if (isUser) {
        auto* state = record.approved
                          ? new ui::StatePill(tr("Approved"), "checkmark.circle.fill", ui::Theme::success(), card)
                          : new ui::StatePill(tr("Waiting for approval"), "hourglass", ui::Theme::warning(), card);
        state->setObjectName("memory.state");
        top->addWidget(state);
    }
    top->addStretch(1);
    top->addWidget(new ui::ThemedLabel(qs(ui::Format::dateTime(record.createdAt)), ui::Theme::Font::caption(),
                                       ui::Theme::textTertiary(), card));
    card->contentLayout()->addLayout(top);

    auto* text = new ui::ThemedLabel(qs(record.text), ui::Theme::Font::body(), ui::Theme::text(), card);
    text->setObjectName("memory.text");
    text->setWordWrap(true);
    text->setSelectable(true);
    card->contentLayout()->addWidget(text);

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(8);
    auto* provenance = new MiddleElidedLabel(tr("From %1").arg(qs(record.provenance)), card);
    provenance->setObjectName("memory.provenance");
    bottom->addWidget(provenance, 1);
    if (isUser && !record.approved) {
        auto* approve = linkButton(tr("Approve"), "memory.approve." + qs(record.id), ui::Theme::blue(), card);
        connect(approve, &QToolButton::clicked, this, [this, id = record.id] { m_model->approve(id); });
        bottom->addWidget(approve);
    }
    auto* remove = linkButton(tr("Delete"), "memory.delete." + qs(record.id), ui::Theme::danger(), card);
    connect(remove, &QToolButton::clicked, this, [this, record] { confirmDelete(record); });
    bottom->addWidget(remove);
    card->contentLayout()->addLayout(bottom);
    return card;
}

void MemoryPanel::confirmDelete(const MemoryRecord& record) {
    if (!ui::ConfirmDialog::ask(this, {tr("Delete this memory?"),
                                       tr("The agent will no longer be given this record. This cannot be undone."),
                                       tr("Delete"), true}))
        return;
    m_model->remove(record.id);
}

void MemoryPanel::confirmDeleteAll() {
    if (!ui::ConfirmDialog::ask(this, {tr("Delete every memory record?"),
                                       tr("Agents lose every remembered preference, fix and fact. Run history and "
                                          "workflows are not affected. This cannot be undone."),
                                       tr("Delete all"), true}))
        return;
    m_model->deleteAll();
}

void MemoryPanel::exportToFile() {
    m_model->exportTo(m_panels.chooseSaveFile(tr("Choose where to write the memory export"), "tarq-memory.json",
                                              {tr("JSON (*.json)")}));
}

} // namespace tarq::features::settings
