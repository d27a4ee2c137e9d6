#include "features/runs/console/ConsoleTable.h"

#include "ui/Theme.h"

#include <QAction>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

namespace tarq::features::runs {

namespace {

const QFont& monoFont(bool bold) {
    static const QFont regular = [] {
        QFont font = ui::Theme::Font::mono();
        font.setPixelSize(11);
        return font;
    }();
    static const QFont strong = [] {
        QFont font = regular;
        font.setWeight(QFont::DemiBold);
        return font;
    }();
    return bold ? strong : regular;
}

const QString& currentMarker() {
    static const QString marker = QStringLiteral("  \u25C0 ") + QObject::tr("current match");
    return marker;
}

QString prefixText(const ConsoleLine& line) {
    return QStringLiteral("  ") + QString::fromStdString(ConsoleBuffer::timestamp(line.time)) +
           QStringLiteral("  ");
}

QString tagText(Level level) {
    return QString::fromUtf8(levelTag(level).data(), static_cast<int>(levelTag(level).size()))
        .leftJustified(7, QLatin1Char(' '));
}

} // namespace

const ui::ThemeColor& levelTint(Level level) {
    using namespace ui::Theme;
    switch (level) {
    case Level::user:
        return blue();
    case Level::agent:
        return violet();
    case Level::stdout:
        return text();
    case Level::stderr:
    case Level::error:
        return danger();
    case Level::approval:
        return warning();
    case Level::verification:
        return success();
    default:
        return textSecondary();
    }
}

// ConsoleLineList

ConsoleLineList::ConsoleLineList(const ConsoleModel& console, QObject* parent)
    : QAbstractListModel(parent), m_console(console) {}

int ConsoleLineList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

QVariant ConsoleLineList::data(const QModelIndex& index, int role) const {
    const ConsoleLine* line = this->line(index.row());
    if (line == nullptr)
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return QString::fromStdString(ConsoleBuffer::render(*line));
    return {};
}

void ConsoleLineList::reload() {
    beginResetModel();
    m_lines = m_console.visible();
    endResetModel();
}

const ConsoleLine* ConsoleLineList::line(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= m_lines.size())
        return nullptr;
    return &m_lines[static_cast<std::size_t>(row)];
}

int ConsoleLineList::rowOf(std::int64_t id) const {
    // Ids rise along the lines unless an older line was inserted among them.
    const auto it = std::lower_bound(m_lines.begin(), m_lines.end(), id,
                                     [](const ConsoleLine& l, std::int64_t v) { return l.id < v; });
    if (it != m_lines.end() && it->id == id)
        return static_cast<int>(it - m_lines.begin());
    const auto found = std::find_if(m_lines.begin(), m_lines.end(),
                                    [id](const ConsoleLine& l) { return l.id == id; });
    return found == m_lines.end() ? -1 : static_cast<int>(found - m_lines.begin());
}

// ConsoleLineDelegate

ConsoleLineDelegate::ConsoleLineDelegate(const ConsoleModel& console, QObject* parent)
    : QStyledItemDelegate(parent), m_console(console) {}

QSize ConsoleLineDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {0, ConsoleTable::kRowHeight};
}

QString ConsoleLineDelegate::rowText(const ConsoleLine& line, bool isCurrent) {
    QString text = prefixText(line) + tagText(line.level) +
                   (line.text.empty() ? QStringLiteral(" ") : QString::fromStdString(line.text));
    if (isCurrent)
        text += currentMarker();
    return text;
}

void ConsoleLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const auto* list = static_cast<const ConsoleLineList*>(index.model());
    const ConsoleLine* line = list->line(index.row());
    if (line == nullptr)
        return;
    using namespace ui::Theme;
    painter->save();
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, accentSoft().current());
    const QFont& regular = monoFont(false);
    const QFont& bold = monoFont(true);
    const QFontMetricsF metrics(regular);
    const QFontMetricsF boldMetrics(bold);
    const QRectF rect = option.rect;
    const double baseline = rect.top() + (rect.height() + metrics.ascent() - metrics.descent()) / 2;
    double x = rect.left();
    const double right = rect.right();

    painter->setFont(regular);
    painter->setPen(textTertiary().current());
    const QString prefix = prefixText(*line);
    painter->drawText(QPointF(x, baseline), prefix);
    x += metrics.horizontalAdvance(prefix);

    painter->setFont(bold);
    painter->setPen(levelTint(line->level).current());
    const QString tag = tagText(line->level);
    painter->drawText(QPointF(x, baseline), tag);
    x += boldMetrics.horizontalAdvance(tag);

    const bool isCurrent = m_console.currentMatchID() == line->id;
    const QString marker = isCurrent ? currentMarker() : QString();
    const double markerWidth = isCurrent ? boldMetrics.horizontalAdvance(marker) : 0;
    const QString body =
        line->text.empty() ? QStringLiteral(" ") : QString::fromStdString(line->text);
    const double available = std::max(0.0, right - x - markerWidth);
    const QString shown = metrics.elidedText(body, Qt::ElideRight, available);

    // Matches, marked in the same fold the search uses.
    if (m_console.matchSet().contains(line->id)) {
        if (const auto matcher = ConsoleMatcher::make(m_console.query())) {
            QColor fill = warning().current();
            fill.setAlphaF(isCurrent ? 0.6f : 0.3f);
            for (const auto& [begin, end] : matcher->ranges(line->text)) {
                const QString before =
                    QString::fromUtf8(line->text.data(), static_cast<int>(begin));
                const QString hit =
                    QString::fromUtf8(line->text.data() + begin, static_cast<int>(end - begin));
                const double from = x + metrics.horizontalAdvance(before);
                if (from >= x + available)
                    break;
                const double width = std::min(metrics.horizontalAdvance(hit), x + available - from);
                const QRectF mark(from, rect.top() + 1, width, rect.height() - 2);
                painter->fillRect(mark, fill);
                painter->setPen(warning().current());
                painter->drawLine(QPointF(from, baseline + 2), QPointF(from + width, baseline + 2));
            }
        }
    }
    painter->setFont(regular);
    const bool danger = line->level == Level::stderr || line->level == Level::error;
    painter->setPen((danger ? ui::Theme::danger() : ui::Theme::text()).current());
    painter->drawText(QPointF(x, baseline), shown);
    x += metrics.horizontalAdvance(shown);

    if (isCurrent) {
        painter->setFont(bold);
        painter->setPen(warning().current());
        painter->drawText(QPointF(x, baseline), marker);
    }
    painter->restore();
}

bool ConsoleLineDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto* list = static_cast<const ConsoleLineList*>(index.model());
    const ConsoleLine* line = list ? list->line(index.row()) : nullptr;
    if (event == nullptr || line == nullptr || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString whole = rowText(*line, false);
    if (QFontMetricsF(monoFont(false)).horizontalAdvance(whole) > option.rect.width())
        QToolTip::showText(event->globalPos(), QString::fromStdString(line->text), view);
    else
        QToolTip::hideText();
    return true;
}

// ConsoleTable

ConsoleTable::ConsoleTable(ConsoleModel& console, QWidget* parent)
    : QTableView(parent), m_console(console), m_list(new ConsoleLineList(console, this)) {
    setObjectName(QStringLiteral("console.lines"));
    setAccessibleName(tr("Log lines"));
    setModel(m_list);
    setItemDelegate(new ConsoleLineDelegate(console, this));
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    setShowGrid(false);
    setWordWrap(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));

    m_copy = new QAction(tr("Copy"), this);
    m_copy->setShortcut(QKeySequence::Copy);
    m_copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_copy, &QAction::triggered, this, [this] {
        if (m_onCopy && m_list->rowCount() > 0)
            m_onCopy();
    });
    addAction(m_copy);

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrolled(); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionFeedback(); });
    connect(&m_console, &ConsoleModel::versionChanged, this, [this] { apply(); });
    connect(&m_console, &ConsoleModel::followChanged, this, [this] { apply(); });
    apply();
}

void ConsoleTable::apply() {
    const double viewHeight = viewport()->height();
    if (m_console.version() != m_shownVersion) {
        m_shownVersion = m_console.version();
        // The reader's line as it was last shown: the rows read the buffer
        // itself, which has already changed under them by now.
        const auto anchor = m_console.follow() ? std::nullopt : m_anchor;
        m_programmatic = true;
        m_list->reload();
        m_programmatic = false;
        restoreSelection();
        m_copy->setEnabled(m_list->rowCount() > 0);
        if (anchor) {
            const auto lines = m_console.visible();
            const auto it = std::find_if(lines.begin(), lines.end(), [&](const ConsoleLine& l) {
                return l.id >= anchor->first;
            });
            if (it != lines.end())
                scrollToY(anchor->second + kRowHeight * static_cast<double>(it - lines.begin()));
        }
    }
    const int rows = m_list->rowCount();
    const auto matchID = m_console.currentMatchID();
    if (m_console.follow() && rows > 0) {
        scrollToY(kRowHeight * static_cast<double>(rows) - viewHeight);
    } else if (matchID && matchID != m_shownMatch) {
        const int row = m_list->rowOf(*matchID);
        if (row >= 0)
            scrollToY(kRowHeight * static_cast<double>(row) - viewHeight / 2);
    }
    if (matchID != m_shownMatch) {
        m_shownMatch = matchID;
        viewport()->update();
    }
    rememberAnchor();
}

void ConsoleTable::rememberAnchor() {
    m_anchor.reset();
    const double top = verticalScrollBar()->value();
    const auto row = std::max<std::int64_t>(0, static_cast<std::int64_t>(top / kRowHeight));
    if (const ConsoleLine* line = m_list->line(static_cast<int>(row)))
        m_anchor = std::pair{line->id, top - kRowHeight * static_cast<double>(row)};
}

void ConsoleTable::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // A new height moves the end: following keeps the newest line in view.
    if (m_console.follow() && m_list->rowCount() > 0)
        scrollToY(kRowHeight * static_cast<double>(m_list->rowCount()) - viewport()->height());
}

void ConsoleTable::scrollToY(double y) {
    const double maximum =
        kRowHeight * static_cast<double>(m_list->rowCount()) - viewport()->height();
    const double target = std::max(0.0, std::min(y, maximum));
    QScrollBar* bar = verticalScrollBar();
    if (std::abs(bar->value() - target) <= 0.5)
        return;
    m_programmatic = true;
    bar->setValue(static_cast<int>(std::lround(target)));
    m_programmatic = false;
}

void ConsoleTable::scrolled() {
    if (m_programmatic)
        return;
    rememberAnchor();
    const double bottom = verticalScrollBar()->value() + viewport()->height();
    const double distance = kRowHeight * static_cast<double>(m_list->rowCount()) - bottom;
    // Posted, so the model does not change inside the scroll bar's signal.
    if (distance > 3 * kRowHeight && m_console.follow())
        QTimer::singleShot(0, this, [this] { m_console.setFollow(false); });
    else if (distance < 2 && !m_console.follow())
        QTimer::singleShot(0, this, [this] { m_console.setFollow(true); });
}

void ConsoleTable::setSelectedIDs(std::set<std::int64_t> ids) {
    m_selection = std::move(ids);
    restoreSelection();
}

void ConsoleTable::restoreSelection() {
    m_applyingSelection = true;
    clearSelection();
    if (!m_selection.empty()) {
        QItemSelection selection;
        for (const auto id : m_selection) {
            const int row = m_list->rowOf(id);
            if (row >= 0)
                selection.select(m_list->index(row), m_list->index(row));
        }
        selectionModel()->select(selection, QItemSelectionModel::Select);
    }
    m_applyingSelection = false;
}

void ConsoleTable::selectionFeedback() {
    if (m_applyingSelection)
        return;
    std::set<std::int64_t> ids;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        if (const ConsoleLine* line = m_list->line(index.row()))
            ids.insert(line->id);
    }
    if (ids == m_selection)
        return;
    m_selection = std::move(ids);
    Q_EMIT selectionChangedByUser();
}

} // namespace tarq::features::runs
