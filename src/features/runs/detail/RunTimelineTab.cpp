#include "features/runs/detail/RunTimelineTab.h"

#include "features/runs/RunFilterPanel.h"
#include "features/runs/RunWidgets.h"
#include "features/runs/detail/DetailStyle.h"
#include "features/runs/detail/ToolEventDetail.h"

#include "ui/Icons.h"
#include "ui/RunEventList.h"
#include "ui/RunTimelineModel.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace tarq::features::runs {

using Kind = RunEvent::Kind;

QString title(TimelineGroup group) {
    switch (group) {
    case TimelineGroup::messages: return QStringLiteral("Messages");
    case TimelineGroup::tools: return QStringLiteral("Tool calls");
    case TimelineGroup::approvals: return QStringLiteral("Approvals");
    case TimelineGroup::steps: return QStringLiteral("Steps");
    case TimelineGroup::verification: return QStringLiteral("Verification");
    case TimelineGroup::errors: return QStringLiteral("Errors");
    case TimelineGroup::notes: return QStringLiteral("Notes");
    }
    return {};
}

std::string_view rawValue(TimelineGroup group) {
    switch (group) {
    case TimelineGroup::messages: return "messages";
    case TimelineGroup::tools: return "tools";
    case TimelineGroup::approvals: return "approvals";
    case TimelineGroup::steps: return "steps";
    case TimelineGroup::verification: return "verification";
    case TimelineGroup::errors: return "errors";
    case TimelineGroup::notes: return "notes";
    }
    return {};
}

const std::set<Kind>& kinds(TimelineGroup group) {
    static const std::array<std::set<Kind>, 7> table{{
        {Kind::userMessage, Kind::assistantText, Kind::reasoningSummary, Kind::planUpdated},
        {Kind::toolRequested, Kind::toolFinished},
        {Kind::approvalRequested, Kind::approvalResolved},
        {Kind::stepStarted, Kind::stepFinished, Kind::statusChanged},
        {Kind::verification, Kind::receipt},
        {Kind::error, Kind::retry},
        {Kind::log, Kind::checkpoint, Kind::memory},
    }};
    return table[static_cast<std::size_t>(group)];
}

std::optional<std::set<Kind>> allowedKinds(const std::set<TimelineGroup>& groups) {
    if (groups.empty())
        return std::nullopt;
    std::set<Kind> allowed;
    for (TimelineGroup group : groups)
        allowed.insert(kinds(group).begin(), kinds(group).end());
    return allowed;
}

bool timelineShows(Kind kind, const std::optional<std::set<Kind>>& allowed) {
    if (kind == Kind::toolProgress || kind == Kind::usage)
        return false;
    return !allowed || allowed->contains(kind);
}

bool isToolRow(Kind kind) { return kind == Kind::toolRequested || kind == Kind::toolFinished; }

QString timelineEmptyText(bool loaded, bool filtered) {
    if (!loaded)
        return QStringLiteral("Loading the timeline");
    return filtered ? QStringLiteral("No event of these kinds.")
                    : QStringLiteral("No event was recorded for this run.");
}

bool timelineFollows(std::size_t before, std::size_t after, const std::optional<RunRecord>& run) {
    return before != after && ui::followsTail(run);
}

// ---- rows

int TimelineRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

QVariant TimelineRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return content(index.row()).spoken();
    case Qt::AccessibleDescriptionRole:
        if (!isToolRow(event(index.row()).kind))
            return {};
        return isExpanded(index.row()) ? QStringLiteral("Hides the details of this call")
                                       : QStringLiteral("Shows the details of this call");
    case kEventIDRole:
        return QString::fromStdString(event(index.row()).id);
    default:
        return {};
    }
}

void TimelineRows::take(const std::vector<RunEvent>& events) {
    if (m_events != &events) {
        beginResetModel();
        m_events = &events;
        m_taken = 0;
        m_stopNoted = false;
        m_all.clear();
        m_shown.clear();
        endResetModel();
    }
    const bool noted =
        m_stopNoted || std::any_of(events.begin() + static_cast<std::ptrdiff_t>(m_taken),
                                   events.end(), ui::isEmergencyStopNote);
    const std::set<std::string> stopped =
        noted ? ui::emergencyStopAnswers(events) : std::set<std::string>{};
    if (noted)
        rewordStoppedAnswers(stopped);
    m_stopNoted = noted;
    std::vector<std::size_t> fresh;
    for (; m_taken < events.size(); ++m_taken) {
        const RunEvent& added = events[m_taken];
        if (!timelineShows(added.kind, std::nullopt))
            continue;
        m_all.push_back({m_taken, ui::EventRowContent::of(added, stopped.contains(added.id))});
        if (timelineShows(added.kind, m_allowed))
            fresh.push_back(m_all.size() - 1);
    }
    if (fresh.empty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
    m_shown.insert(m_shown.end(), fresh.begin(), fresh.end());
    endInsertRows();
}

void TimelineRows::rewordStoppedAnswers(const std::set<std::string>& stopped) {
    // An agent run notes the emergency stop after the answers it took away.
    for (std::size_t i = 0; i < m_all.size(); ++i) {
        Entry& entry = m_all[i];
        const RunEvent& shown = (*m_events)[entry.event];
        if (shown.kind != Kind::approvalResolved)
            continue;
        ui::EventRowContent content = ui::EventRowContent::of(shown, stopped.contains(shown.id));
        if (content.text == entry.content.text)
            continue;
        entry.content = std::move(content);
        entry.width = -1;
        if (const auto row = std::ranges::find(m_shown, i); row != m_shown.end()) {
            const QModelIndex at = index(static_cast<int>(row - m_shown.begin()));
            Q_EMIT dataChanged(at, at);
        }
    }
}

void TimelineRows::setAllowed(std::optional<std::set<Kind>> allowed) {
    beginResetModel();
    m_allowed = std::move(allowed);
    m_shown.clear();
    for (std::size_t i = 0; i < m_all.size(); ++i)
        if (timelineShows(m_all[i].content.kind, m_allowed))
            m_shown.push_back(i);
    endResetModel();
}

const RunEvent& TimelineRows::event(int row) const {
    return (*m_events)[m_all[m_shown[static_cast<std::size_t>(row)]].event];
}

const ui::EventRowContent& TimelineRows::content(int row) const {
    return m_all[m_shown[static_cast<std::size_t>(row)]].content;
}

std::optional<int> TimelineRows::rowOf(const std::string& eventID) const {
    for (std::size_t row = 0; row < m_shown.size(); ++row)
        if ((*m_events)[m_all[m_shown[row]].event].id == eventID)
            return static_cast<int>(row);
    return std::nullopt;
}

bool TimelineRows::isExpanded(int row) const { return m_expanded.contains(event(row).id); }

void TimelineRows::setExpanded(const std::string& eventID, bool expanded) {
    if (expanded)
        m_expanded.insert(eventID);
    else
        m_expanded.erase(eventID);
    if (const auto row = rowOf(eventID)) {
        const QModelIndex at = index(*row);
        Q_EMIT dataChanged(at, at, {Qt::AccessibleDescriptionRole});
    }
}

int TimelineRows::rowHeight(int row, int width) const {
    const Entry& entry = m_all[m_shown[static_cast<std::size_t>(row)]];
    const bool first = row == 0;
    // An open row's end padding goes below its details.
    const bool last = row == rowCount() - 1 && !isExpanded(row);
    const int flags = (first ? 1 : 0) | (last ? 2 : 0);
    if (entry.width != width || entry.flags != flags) {
        entry.width = width;
        entry.flags = flags;
        entry.height = ui::RunEventDelegate::measureRow(entry.content, width, first, last);
    }
    return entry.height;
}

// ---- delegate

TimelineDelegate::TimelineDelegate(const TimelineRows& rows, TimelineList& list)
    : QStyledItemDelegate(&list), m_rows(rows), m_list(list) {}

int TimelineDelegate::detailLeft() {
    return kDisclosure + ui::RunEventDelegate::kSidePadding + ui::eventTimeWidth() + 8 + 16 + 8;
}

int TimelineDelegate::detailHeight(const QModelIndex& index, int width) const {
    QWidget* detail = m_list.indexWidget(index);
    if (!detail)
        return 0;
    const int inner = std::max(80, width - detailLeft() - ui::RunEventDelegate::kSidePadding);
    const int height = detail->hasHeightForWidth() ? detail->heightForWidth(inner)
                                                   : detail->sizeHint().height();
    const bool last = index.row() == m_rows.rowCount() - 1;
    return height + kDetailBottom + (last ? ui::RunEventDelegate::kEndPadding : 0);
}

QSize TimelineDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int width = m_list.viewport()->width();
    return {width, m_rows.rowHeight(index.row(), width - kDisclosure) + detailHeight(index, width)};
}

void TimelineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const int row = index.row();
    const QRect bounds = option.rect;
    const int height = m_rows.rowHeight(row, bounds.width() - kDisclosure);
    QStyleOptionViewItem shifted(option);
    shifted.rect = QRect(bounds.x() + kDisclosure, bounds.y(), bounds.width() - kDisclosure, height);
    const bool first = row == 0;
    const bool last = row == m_rows.rowCount() - 1 && !m_rows.isExpanded(row);
    ui::RunEventDelegate::paintRow(painter, shifted, m_rows.content(row), first, last);
    if (!isToolRow(m_rows.event(row).kind))
        return;
    // The chevron sits on the first line, in front of the time.
    constexpr int kChevron = 9;
    const int top = bounds.y() + ui::RunEventDelegate::kRowPadding +
                    (first ? ui::RunEventDelegate::kEndPadding : 0) +
                    (QFontMetrics(ui::Theme::Font::monoSmall()).height() - kChevron) / 2;
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(bounds.x() + ui::RunEventDelegate::kSidePadding / 2 + 2, top,
                        ui::Icons::pixmap(m_rows.isExpanded(row) ? "chevron.down" : "chevron.right",
                                          ui::Theme::textTertiary().current(), kChevron, ratio));
}

void TimelineDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    const QRect bounds = option.rect;
    const int top = m_rows.rowHeight(index.row(), bounds.width() - kDisclosure);
    const int left = detailLeft();
    const int width = std::max(80, bounds.width() - left - ui::RunEventDelegate::kSidePadding);
    const int height = editor->hasHeightForWidth() ? editor->heightForWidth(width)
                                                   : editor->sizeHint().height();
    editor->setGeometry(bounds.x() + left, bounds.y() + top, width, height);
}

// ---- list

TimelineList::TimelineList(TimelineRows& rows, QWidget* parent) : QListView(parent), m_rows(rows) {
    setObjectName(QStringLiteral("runs.timeline.list"));
    setAccessibleName(QStringLiteral("Run events"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    viewport()->setAutoFillBackground(false);
    setModel(&m_rows);
    m_delegate = new TimelineDelegate(m_rows, *this);
    setItemDelegate(m_delegate);
    ui::repaintOnAppearanceChange(viewport());
    themeScrollBars(this);
}

void TimelineList::follow() {
    executeDelayedItemsLayout();
    scrollToBottom();
}

bool TimelineList::isAtEnd() const {
    return verticalScrollBar()->value() == verticalScrollBar()->maximum();
}

void TimelineList::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || !isToolRow(m_rows.event(index.row()).kind))
        return;
    const QRect bounds = visualRect(index);
    const int rowHeight = m_rows.rowHeight(index.row(), bounds.width() - TimelineDelegate::kDisclosure);
    if (event->position().y() < bounds.top() + rowHeight)
        Q_EMIT toggled(index.row());
}

void TimelineList::keyPressEvent(QKeyEvent* event) {
    const QModelIndex index = currentIndex();
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space) &&
        index.isValid() && isToolRow(m_rows.event(index.row()).kind)) {
        Q_EMIT toggled(index.row());
        event->accept();
        return;
    }
    executeDelayedItemsLayout();
    QListView::keyPressEvent(event);
}

// ---- tab

namespace {

// The chips' strip, scrolled sideways without scroll bars: a mouse's wheel
// turns it too, so a chip past the edge of a narrow pane is in reach.
class ChipStrip : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent* event) override {
        QScrollBar* sideways = horizontalScrollBar();
        const QPoint delta = event->angleDelta();
        if (delta.x() == 0 && delta.y() != 0 && sideways->maximum() > 0) {
            sideways->setValue(sideways->value() - delta.y() * sideways->singleStep() / 40);
            event->accept();
            return;
        }
        QScrollArea::wheelEvent(event);
    }
};

} // namespace

RunTimelineTab::RunTimelineTab(std::string runID, std::shared_ptr<ui::RunReading> store,
                               QWidget* parent)
    : QWidget(parent), m_timeline(new ui::RunTimelineModel(std::move(runID), std::move(store), this)) {
    setObjectName(QStringLiteral("runs.timeline"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new ChipStrip(this);
    bar->setObjectName(QStringLiteral("runs.timeline.filters"));
    bar->setAccessibleName(QStringLiteral("Show"));
    bar->setFrameShape(QFrame::NoFrame);
    bar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bar->setWidgetResizable(true);
    bar->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    bar->viewport()->setAutoFillBackground(false);
    auto* chips = new QWidget(bar);
    auto* row = new QHBoxLayout(chips);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(6);
    m_everything = new FilterChip(QStringLiteral("Everything"), chips);
    m_everything->setObjectName(QStringLiteral("runs.timeline.chip.everything"));
    connect(m_everything, &QToolButton::clicked, this, [this] { setGroups({}); });
    row->addWidget(m_everything);
    for (TimelineGroup group : kTimelineGroups) {
        auto* chip = new FilterChip(title(group), chips);
        chip->setObjectName(QStringLiteral("runs.timeline.chip.") +
                            QString::fromLatin1(rawValue(group).data(),
                                                static_cast<qsizetype>(rawValue(group).size())));
        connect(chip, &QToolButton::clicked, this, [this, group] { toggleGroup(group); });
        row->addWidget(chip);
        m_chips.emplace_back(group, chip);
    }
    row->addStretch(1);
    bar->setWidget(chips);
    chips->setAutoFillBackground(false); // setWidget filled it
    bar->setFixedHeight(chips->sizeHint().height());
    column->addWidget(bar);
    auto* line = new FilledArea(ui::Theme::stroke(), this);
    line->setFixedHeight(1);
    column->addWidget(line);

    m_list = new TimelineList(m_rows, this);
    column->addWidget(m_list, 1);
    m_empty = new ui::ThemedLabel({}, ui::Theme::Font::caption(), ui::Theme::textTertiary(),
                                  m_list->viewport());
    m_empty->setObjectName(QStringLiteral("runs.timeline.empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    auto* overlay = new QVBoxLayout(m_list->viewport());
    overlay->addWidget(m_empty, 0, Qt::AlignCenter);

    connect(m_list, &TimelineList::toggled, this, [this](int row) {
        const std::string id = m_rows.event(row).id;
        setExpanded(id, !m_rows.isExpanded(id));
    });
    connect(m_timeline, &ui::RunTimelineModel::refreshed, this, &RunTimelineTab::apply);
    setGroups({});
    m_timeline->refresh();
}

void RunTimelineTab::refresh() {
    // During the first load this queues one more read behind it, so events
    // stored meanwhile are not left for a revision that may never come.
    m_timeline->refresh();
}

void RunTimelineTab::apply() {
    const std::size_t before = static_cast<std::size_t>(m_rows.rowCount());
    m_rows.take(m_timeline->events());
    m_loaded = true;
    const std::size_t after = static_cast<std::size_t>(m_rows.rowCount());
    updateEmpty();
    if (timelineFollows(before, after, m_timeline->run()))
        m_list->follow();
    Q_EMIT updated();
}

void RunTimelineTab::setGroups(std::set<TimelineGroup> groups) {
    m_groups = std::move(groups);
    m_everything->setChecked(m_groups.empty());
    for (const auto& [group, chip] : m_chips)
        chip->setChecked(m_groups.contains(group));
    applyFilter();
}

void RunTimelineTab::toggleGroup(TimelineGroup group) {
    std::set<TimelineGroup> groups = m_groups;
    if (!groups.erase(group))
        groups.insert(group);
    setGroups(std::move(groups));
}

void RunTimelineTab::applyFilter() {
    const std::size_t before = static_cast<std::size_t>(m_rows.rowCount());
    m_rows.setAllowed(allowedKinds(m_groups));
    syncDetails();
    updateEmpty();
    if (m_loaded && timelineFollows(before, static_cast<std::size_t>(m_rows.rowCount()),
                                    m_timeline->run()))
        m_list->follow();
}

void RunTimelineTab::setExpanded(const std::string& eventID, bool expanded) {
    if (m_rows.isExpanded(eventID) == expanded)
        return;
    m_rows.setExpanded(eventID, expanded);
    const auto row = m_rows.rowOf(eventID);
    if (!row)
        return;
    const QModelIndex index = m_rows.index(*row);
    if (expanded)
        openDetail(*row);
    else
        m_list->setIndexWidget(index, nullptr);
    m_list->delegate().emitSizeHintChanged(index);
}

void RunTimelineTab::openDetail(int row) {
    const QModelIndex index = m_rows.index(row);
    auto* detail = new ToolEventDetail(m_rows.event(row));
    const std::string id = m_rows.event(row).id;
    connect(detail, &ToolEventDetail::heightChanged, this, [this, id] {
        if (const auto at = m_rows.rowOf(id))
            m_list->delegate().emitSizeHintChanged(m_rows.index(*at));
    });
    m_list->setIndexWidget(index, detail);
}

void RunTimelineTab::syncDetails() {
    // A reset of the rows let go of every detail; the open ones come back.
    for (const std::string& id : m_rows.expanded())
        if (const auto row = m_rows.rowOf(id); row && !m_list->indexWidget(m_rows.index(*row)))
            openDetail(*row);
}

void RunTimelineTab::updateEmpty() {
    m_empty->setText(emptyText());
    m_empty->setVisible(m_rows.rowCount() == 0);
}

QString RunTimelineTab::emptyText() const { return timelineEmptyText(m_loaded, !m_groups.empty()); }

} // namespace tarq::features::runs
