#include "features/workflow/studio/HistoryPopover.h"

#include "features/workflow/inspector/InspectorSections.h"
#include "features/workflow/studio/StudioWidgets.h"

#include "ui/Background.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Divider.h"
#include "ui/Format.h"
#include "ui/LazyRowList.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include "workflow/document/WorkflowCodec.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using Field = WorkflowStudioModel::Field;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

constexpr int kRowPadding = 8;

QString versionTitle(std::int64_t number) {
    return QStringLiteral("Version %1").arg(static_cast<qlonglong>(number));
}

ui::CapsuleLabel::Look currentPill() { return ui::Pill::lookOf("current", {}, Theme::violet()); }

// The note's wrapped height in at most two caption lines.
int noteHeight(const QString& note, int width) {
    if (note.isEmpty())
        return 0;
    const QFontMetrics metrics(Theme::Font::caption());
    const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, note);
    return std::min(bounds.height(), 2 * metrics.lineSpacing());
}

constexpr int kLineGap = 5;

// A change line's height at `width`, as changeLine lays it out, known
// without its widgets.
int changeLineHeight(const tarq::workflow::WorkflowChange& change, int width) {
    const bool security = change.isSecurityRelevant();
    const int margin = security ? 6 : 0;
    int texts = wrappedHeight(Theme::Font::caption(), qt(change.summary()), width - 2 * margin - 14 - 6);
    if (security)
        texts += 1 + QFontMetrics(Theme::Font::system(10, QFont::DemiBold)).height();
    return std::max(texts, 13) + 2 * margin;
}

} // namespace

// The changes of one comparison, one row each.
class ChangeListModel : public QAbstractListModel {
public:
    ChangeListModel(std::vector<tarq::workflow::WorkflowChange> changes, QObject* parent)
        : QAbstractListModel(parent), m_changes(std::move(changes)) {}
    const tarq::workflow::WorkflowChange& change(int row) const { return m_changes[static_cast<std::size_t>(row)]; }
    // Measured once per width: the list measures every row whenever it lays out.
    int height(int row, int width) {
        if (width != m_measuredWidth) {
            m_heights.assign(m_changes.size(), -1);
            m_measuredWidth = width;
        }
        int& height = m_heights[static_cast<std::size_t>(row)];
        if (height < 0)
            height = changeLineHeight(change(row), width) + kLineGap;
        return height;
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_changes.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || role != Qt::DisplayRole)
            return {};
        return qt(change(index.row()).summary());
    }

private:
    std::vector<tarq::workflow::WorkflowChange> m_changes;
    std::vector<int> m_heights; // at m_measuredWidth; -1 not yet measured
    int m_measuredWidth = -1;
};

std::optional<VersionRow> preselectedVersion(const std::vector<VersionRow>& versions,
                                             std::int64_t loadedVersion) {
    for (const auto& version : versions)
        if (version.version != loadedVersion)
            return version;
    if (versions.empty())
        return std::nullopt;
    return versions.front();
}

bool restoreEnabled(const WorkflowStudioModel& model, const VersionRow& selected) {
    if (model.isBusy())
        return false;
    return selected.version != model.loadedVersion() || model.isDirty();
}

QString restoreMessage(bool dirty) {
    return dirty ? QStringLiteral("The chosen version is saved again as the newest one. Your "
                                  "unsaved changes in the editor are discarded; every saved "
                                  "version stays in the history.")
                 : QStringLiteral("The chosen version is saved again as the newest one. Every "
                                  "saved version stays in the history.");
}

// ---- list ----

VersionListModel::VersionListModel(const WorkflowStudioModel& model, QObject* parent)
    : QAbstractListModel(parent), m_model(model) {}

void VersionListModel::setVersions(std::vector<VersionRow> versions) {
    beginResetModel();
    m_versions = std::move(versions);
    endResetModel();
}

void VersionListModel::setSelected(std::optional<std::string> id) {
    m_selected = std::move(id);
    if (!m_versions.empty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
}

int VersionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_versions.size());
}

int VersionListModel::rowOf(std::int64_t number) const {
    for (std::size_t i = 0; i < m_versions.size(); ++i)
        if (m_versions[i].version == number)
            return static_cast<int>(i);
    return -1;
}

QVariant VersionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const VersionRow& version = m_versions[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return versionTitle(version.version);
    case ObjectNameRole:
        return QStringLiteral("workflow.history.version.%1").arg(static_cast<qlonglong>(version.version));
    case DateRole:
        return qt(ui::Format::dateTime(version.createdAt));
    case NoteRole:
        return qt(version.note);
    case CurrentRole:
        return version.version == m_model.loadedVersion();
    case SelectedRole:
        return m_selected == version.id();
    case Qt::AccessibleDescriptionRole:
        return qt(ui::Format::dateTime(version.createdAt) + (version.note.empty() ? "" : " · " + version.note));
    default:
        return {};
    }
}

VersionRowDelegate::VersionRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize VersionRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int width = std::max(80, option.rect.width() > 0 ? option.rect.width() : HistoryPopover::kListWidth - 16);
    const QString note = index.data(VersionListModel::NoteRole).toString();
    int height = kRowPadding * 2 + QFontMetrics(Theme::Font::bodyStrong()).height() + 2 +
                 QFontMetrics(Theme::Font::caption()).height();
    if (!note.isEmpty())
        height += 2 + noteHeight(note, width - 2 * kRowPadding);
    return {width, height};
}

void VersionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect box = option.rect;
    if (index.data(VersionListModel::SelectedRole).toBool()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::accentSoft().current());
        painter->drawRoundedRect(QRectF(box), Theme::Radius::s, Theme::Radius::s);
    } else if (option.state & QStyle::State_MouseOver) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::stroke().current());
        painter->drawRoundedRect(QRectF(box), Theme::Radius::s, Theme::Radius::s);
    }
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(Theme::violet().withOpacity(0.6), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), Theme::Radius::s,
                                 Theme::Radius::s);
    }
    const int left = box.left() + kRowPadding;
    const int width = box.width() - 2 * kRowPadding;
    int top = box.top() + kRowPadding;

    const QFontMetrics titleMetrics(Theme::Font::bodyStrong());
    const QString title = index.data(Qt::DisplayRole).toString();
    painter->setFont(Theme::Font::bodyStrong());
    painter->setPen(Theme::text().current());
    painter->drawText(QRect(left, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    if (index.data(VersionListModel::CurrentRole).toBool()) {
        const auto look = currentPill();
        const QSize size = ui::CapsuleLabel::sizeOf(look, 0);
        const QRect pill(left + titleMetrics.horizontalAdvance(title) + 6,
                         top + (titleMetrics.height() - size.height()) / 2, size.width(), size.height());
        ui::CapsuleLabel::paintSymbolCapsule(*painter, pill, look, painter->device()->devicePixelRatioF());
    }
    top += titleMetrics.height() + 2;

    const QFontMetrics captionMetrics(Theme::Font::caption());
    painter->setFont(Theme::Font::caption());
    painter->setPen(Theme::textTertiary().current());
    painter->drawText(QRect(left, top, width, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(VersionListModel::DateRole).toString());
    top += captionMetrics.height() + 2;

    const QString note = index.data(VersionListModel::NoteRole).toString();
    if (!note.isEmpty()) {
        const int height = noteHeight(note, width);
        painter->setPen(Theme::textSecondary().current());
        painter->setClipRect(QRect(left, top, width, height));
        painter->drawText(QRect(left, top, width, 10000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, note);
    }
    painter->restore();
}

std::expected<std::vector<tarq::workflow::WorkflowChange>, FormError>
versionChanges(const VersionRow& from, const VersionRow& to) {
    const auto formatOf = [](const VersionRow& row) {
        return row.format == "json" ? tarq::workflow::WorkflowFormat::json : tarq::workflow::WorkflowFormat::yaml;
    };
    try {
        const auto newer = tarq::workflow::WorkflowCodec::parse(to.source, formatOf(to));
        return WorkflowStudioModel::changes(from, newer);
    } catch (const std::exception& error) {
        return std::unexpected(FormError{QStringLiteral("Version %1: %2")
                                             .arg(static_cast<qlonglong>(to.version))
                                             .arg(QString::fromUtf8(error.what()))
                                             .toStdString()});
    }
}

// ---- popover ----

HistoryPopover::HistoryPopover(WorkflowStudioModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName("workflow.history.popover");
    setFixedSize(kListWidth + 1 + kDetailWidth, kHeight);
    ui::repaintOnAppearanceChange(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* left = new QWidget(this);
    left->setFixedWidth(kListWidth);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    auto* heading = new ui::ThemedLabel("Versions", Theme::Font::heading(), Theme::text(), left);
    heading->setContentsMargins(12, 12, 12, 12);
    leftColumn->addWidget(heading);
    leftColumn->addWidget(new ui::Divider(Qt::Horizontal, left));
    m_left = new QStackedWidget(left);
    auto* loading = new QWidget(m_left);
    loading->setObjectName("workflow.history.loading");
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->setContentsMargins(12, 12, 12, 12);
    loadingColumn->addWidget(new ui::SkeletonLine(160, 12, loading));
    loadingColumn->addStretch(1);
    m_left->addWidget(loading);

    m_versions = new VersionListModel(m_model, this);
    m_list = new QListView(m_left);
    m_list->setObjectName("workflow.history.versions");
    m_list->setModel(m_versions);
    m_list->setItemDelegate(new VersionRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(1);
    m_list->setMouseTracking(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; padding: 7px; }"));
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAccessibleName("Versions");
    studioScrollBars(m_list);
    const auto choose = [this](const QModelIndex& index) {
        select(m_versions->versions()[static_cast<std::size_t>(index.row())]);
    };
    connect(m_list, &QListView::clicked, this, choose);
    connect(m_list, &QListView::activated, this, choose);
    m_left->addWidget(m_list);
    leftColumn->addWidget(m_left, 1);
    row->addWidget(left);
    row->addWidget(new ui::Divider(Qt::Vertical, this));

    m_detail = new QWidget(this);
    m_detail->setObjectName("workflow.history.detail");
    m_detail->setFixedWidth(kDetailWidth);
    m_detailLayout = new QVBoxLayout(m_detail);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_detail);

    connect(&m_model, &WorkflowStudioModel::changed, this, [this](Field field) {
        switch (field) {
        case Field::document:
        case Field::savedDocument:
        case Field::isBusy:
        case Field::loadedVersion:
            m_versions->setSelected(m_selected ? std::optional(m_selected->id()) : std::nullopt);
            syncDetail();
            break;
        default:
            break;
        }
    });
    syncDetail();

    QPointer<HistoryPopover> self(this);
    m_model.versions([self](std::vector<VersionRow> versions) {
        if (!self)
            return;
        self->m_selected = preselectedVersion(versions, self->m_model.loadedVersion());
        self->m_versions->setVersions(std::move(versions));
        self->m_versions->setSelected(self->m_selected ? std::optional(self->m_selected->id()) : std::nullopt);
        self->m_loaded = true;
        self->m_left->setCurrentWidget(self->m_list);
        self->syncDetail();
    });
}

void HistoryPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::surfaceRaised().current());
    painter.setPen(Theme::strokeStrong().current());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void HistoryPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    Q_EMIT hidden();
}

void HistoryPopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_confirmRestore) {
        setConfirmRestore(std::nullopt);
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        m_model.setShowHistory(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

void HistoryPopover::select(const VersionRow& version) {
    m_selected = version;
    m_versions->setSelected(version.id());
    // A version is not compared with itself: back to what is open.
    if (m_against == version.version)
        m_against.reset();
    setConfirmRestore(std::nullopt);
}

void HistoryPopover::compareWith(std::optional<std::int64_t> number) {
    m_against = number;
    syncDetail();
}

const VersionRow* HistoryPopover::againstVersion() const {
    if (!m_against)
        return nullptr;
    const auto& versions = m_versions->versions();
    const auto found = std::ranges::find(versions, *m_against, &VersionRow::version);
    return found == versions.end() ? nullptr : &*found;
}

const HistoryPopover::Changes* HistoryPopover::changes(const VersionRow& version) {
    const VersionRow* other = againstVersion();
    const std::string key = other ? version.id() + "\n" + other->id() : version.id();
    auto found = m_comparisons.find(key);
    if (found != m_comparisons.end() && (other || found->second.against == m_model.document()))
        return found->second.changes ? &*found->second.changes : nullptr;
    // Comparing long step lists takes a while: never on the main thread.
    const std::uint64_t ticket = ++m_tickets;
    m_comparisons.insert_or_assign(
        key, Comparison{other ? std::nullopt : m_model.document(), std::nullopt, ticket});
    ui::runInBackground<Changes>(
        this,
        [version, other = other ? std::optional(*other) : std::nullopt, now = m_model.document()] {
            return other ? versionChanges(version, *other) : WorkflowStudioModel::changes(version, now);
        },
        [this, id = key, ticket](std::expected<Changes, std::string> result) {
            const auto waiting = m_comparisons.find(id);
            if (waiting == m_comparisons.end() || waiting->second.ticket != ticket)
                return; // the document or the comparison moved on meanwhile
            waiting->second.changes =
                result ? std::move(*result) : Changes(std::unexpected(FormError{result.error()}));
            if (m_selected && id.starts_with(m_selected->id()))
                syncDetail();
        });
    return nullptr;
}

void HistoryPopover::setConfirmRestore(std::optional<VersionRow> version) {
    m_confirmRestore = std::move(version);
    syncDetail();
}

QWidget* HistoryPopover::changeLine(const tarq::workflow::WorkflowChange& change) {
    const bool security = change.isSecurityRelevant();
    auto* line = new StudioFill(security ? Theme::warning() : Theme::surfaceRaised());
    line->setCorners(Theme::Radius::s, security ? 0.1 : 0);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(security ? 6 : 0, security ? 6 : 0, security ? 6 : 0, security ? 6 : 0);
    row->setSpacing(6);
    QLabel* icon = security ? ui::symbolLabel("lock.trianglebadge.exclamationmark.fill", Theme::warning(), 11, line)
                            : ui::symbolLabel("circle.fill", Theme::textTertiary(), 5, line);
    icon->setFixedWidth(14);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    icon->setContentsMargins(0, security ? 2 : 6, 0, 0);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* summary = new ui::ThemedLabel(qt(change.summary()), Theme::Font::caption(), Theme::text(), line);
    summary->setObjectName("workflow.history.change.summary");
    summary->setWordWrap(true);
    summary->setSelectable(true);
    texts->addWidget(summary);
    if (security) {
        auto* warning = new ui::ThemedLabel("Changes what the workflow is allowed to do",
                                            Theme::Font::system(10, QFont::DemiBold), Theme::warning(), line);
        warning->setObjectName("workflow.history.change.warning");
        texts->addWidget(warning);
    }
    row->addLayout(texts, 1);
    return line;
}

ui::LazyRowList* HistoryPopover::changeList(const std::vector<tarq::workflow::WorkflowChange>& changes,
                                            QAbstractItemModel*& shownRows) {
    auto* list = new ui::LazyRowList(m_detailBody);
    list->setObjectName("workflow.history.changes");
    studioScrollBars(list);
    auto* rows = new ChangeListModel(changes, list);
    ui::LazyRowList::Delegate delegate;
    delegate.id = [](const QModelIndex& index) { return QString::number(index.row()); };
    delegate.objectName = [](const QModelIndex& index) {
        return QStringLiteral("workflow.history.change.%1").arg(index.row());
    };
    delegate.height = [rows](const QModelIndex& index, int width) { return rows->height(index.row(), width); };
    delegate.make = [this, rows](const QModelIndex& index) -> QWidget* {
        const auto& change = rows->change(index.row());
        auto* holder = new QWidget;
        holder->setProperty("securityRelevant", change.isSecurityRelevant());
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, kLineGap);
        column->addWidget(changeLine(change));
        return holder;
    };
    list->setDelegate(std::move(delegate));
    // Measured once the list has its width (showLines): each measure is a
    // pass over every line.
    shownRows = rows;
    return list;
}

void HistoryPopover::syncDetail() {
    // Often called from a button of the old body: it goes once that returns.
    if (m_detailBody) {
        m_detailBody->hide();
        m_detailBody->setParent(nullptr);
        m_detailBody->deleteLater();
    }
    m_detailBody = new QWidget(m_detail);
    m_detailLayout->addWidget(m_detailBody);
    auto* column = new QVBoxLayout(m_detailBody);
    if (!m_selected) {
        column->setContentsMargins(12, 12, 12, 12);
        auto* none = new ui::ThemedLabel("Choose a version to compare.", Theme::Font::caption(),
                                         Theme::textTertiary(), m_detailBody);
        none->setObjectName("workflow.history.none");
        none->setAlignment(Qt::AlignCenter);
        column->addWidget(none, 1);
        return;
    }
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    const VersionRow* other = againstVersion();
    const QString target = other ? versionTitle(other->version).toLower() : QStringLiteral("what is open now");
    auto* title = new ui::ThemedLabel(QStringLiteral("From version %1 to %2")
                                          .arg(static_cast<qlonglong>(m_selected->version))
                                          .arg(target),
                                      Theme::Font::bodyStrong(), Theme::text(), m_detailBody);
    title->setObjectName("workflow.history.title");
    title->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(againstPicker());

    const Changes* found = changes(*m_selected);
    ui::LazyRowList* lines = nullptr;
    QAbstractItemModel* rows = nullptr;
    if (!found) {
        auto* comparing =
            new ui::ThemedLabel("Comparing…", Theme::Font::caption(), Theme::textTertiary(), m_detailBody);
        comparing->setObjectName("workflow.history.comparing");
        column->addWidget(comparing);
    } else if (!*found) {
        auto* banner = new ui::Banner(ui::BannerKind::error, qt(found->error().message), std::nullopt, nullptr,
                                      m_detailBody);
        banner->setObjectName("workflow.history.error");
        column->addWidget(banner);
    } else if ((*found)->empty()) {
        auto* same =
            new ui::ThemedLabel("No difference.", Theme::Font::caption(), Theme::textTertiary(), m_detailBody);
        same->setObjectName("workflow.history.same");
        column->addWidget(same);
    } else {
        lines = changeList(**found, rows);
        column->addWidget(lines, 1);
    }
    if (!found || !*found || (*found)->empty())
        column->addStretch(1);

    if (m_confirmRestore) {
        auto* confirm = new QWidget(m_detailBody);
        confirm->setObjectName("workflow.history.confirm");
        auto* confirmColumn = new QVBoxLayout(confirm);
        confirmColumn->setContentsMargins(0, 4, 0, 0);
        confirmColumn->setSpacing(6);
        auto* question = new ui::ThemedLabel(
            QStringLiteral("Restore version %1?").arg(static_cast<qlonglong>(m_confirmRestore->version)),
            Theme::Font::bodyStrong(), Theme::text(), confirm);
        question->setObjectName("workflow.history.confirm.title");
        confirmColumn->addWidget(question);
        auto* message = new ui::ThemedLabel(restoreMessage(m_model.isDirty()), Theme::Font::caption(),
                                            Theme::textSecondary(), confirm);
        message->setObjectName("workflow.history.confirm.message");
        message->setWordWrap(true);
        confirmColumn->addWidget(message);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* cancel = new ui::SecondaryButton("Cancel", Theme::text(), confirm);
        cancel->setObjectName("workflow.history.confirm.cancel");
        connect(cancel, &QPushButton::clicked, this, [this] { setConfirmRestore(std::nullopt); });
        buttons->addWidget(cancel);
        auto* restore = new ui::PrimaryButton("Restore as a new version", confirm);
        restore->setObjectName("workflow.history.confirm.restore");
        connect(restore, &QPushButton::clicked, this, [this] {
            if (!m_confirmRestore)
                return;
            // The restore is the model's: it finishes when the popover has gone.
            WorkflowStudioModel* model = &m_model;
            model->restore(*m_confirmRestore, [model](bool restored) {
                if (restored)
                    model->setShowHistory(false);
            });
            setConfirmRestore(std::nullopt);
        });
        buttons->addWidget(restore);
        confirmColumn->addLayout(buttons);
        column->addWidget(confirm);
        restore->setFocus();
        showLines(lines, rows);
        return;
    }

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    if (m_model.isBusy()) {
        auto* progress = new QProgressBar(m_detailBody);
        progress->setObjectName("workflow.history.busy");
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(48, 6);
        bottom->addWidget(progress, 0, Qt::AlignVCenter);
    }
    auto* restore = new ui::SecondaryButton("Restore this version…", Theme::text(), m_detailBody);
    restore->setObjectName("workflow.history.restore");
    restore->setEnabled(restoreEnabled(m_model, *m_selected));
    connect(restore, &QPushButton::clicked, this, [this] { setConfirmRestore(m_selected); });
    bottom->addWidget(restore);
    column->addLayout(bottom);
    showLines(lines, rows);
}

// "Compare with": what is open now, then every other saved version, newest first.
QWidget* HistoryPopover::againstPicker() {
    auto* row = new QWidget(m_detailBody);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* label = new ui::ThemedLabel("Compare with", Theme::Font::caption(), Theme::textSecondary(), row);
    line->addWidget(label);
    auto* picker = new QComboBox(row);
    picker->setObjectName("workflow.history.against");
    picker->setAccessibleName("Compare with");
    label->setBuddy(picker);
    picker->addItem("What is open now", QVariant());
    for (const auto& version : m_versions->versions()) {
        if (m_selected && version.version == m_selected->version)
            continue;
        picker->addItem(versionTitle(version.version), QVariant::fromValue(static_cast<qlonglong>(version.version)));
        if (m_against == version.version)
            picker->setCurrentIndex(picker->count() - 1);
    }
    connect(picker, &QComboBox::activated, this, [this, picker](int index) {
        const QVariant value = picker->itemData(index);
        // Rebuilt on the next turn: the picker goes with the old detail.
        QTimer::singleShot(0, this, [this, value] {
            compareWith(value.isValid() ? std::optional<std::int64_t>(value.toLongLong()) : std::nullopt);
        });
    });
    line->addWidget(picker, 1);
    themeControls(row);
    return row;
}

// Laid out at once, so that the lines in view have their widgets now.
void HistoryPopover::showLines(ui::LazyRowList* lines, QAbstractItemModel* rows) {
    if (!lines)
        return;
    m_detailBody->show();
    if (layout())
        layout()->activate();
    lines->setModel(rows);
    lines->settle();
}

} // namespace tarq::features::workflow
