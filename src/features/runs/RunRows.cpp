#include "features/runs/RunRows.h"

#include "features/runs/RunWidgets.h"
#include "features/runs/RunsListModel.h"

#include "ui/Buttons.h"
#include "ui/Theme.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QTimer>

namespace tarq::features::runs {

RunRows::RunRows(RunsListModel& list, QObject* parent)
    : QAbstractListModel(parent), m_list(list), m_ticker(new QTimer(this)) {
    m_ticker->setInterval(1000);
    connect(m_ticker, &QTimer::timeout, this, &RunRows::tick);
    m_ticker->start();
    connect(&m_list, &RunsListModel::rowsChanged, this, &RunRows::rowsChanged);
    connect(&m_list, &RunsListModel::hasMoreChanged, this, &RunRows::rowsChanged);
    connect(&m_list, &RunsListModel::filterChanged, this, &RunRows::rowsChanged);
    rowsChanged();
}

bool RunRows::wantsLoadingRow() const { return m_list.hasMore() && m_list.filter().newestFirst; }

void RunRows::rowsChanged() {
    m_shownAt = Date::now();
    const auto& rows = m_list.rows();
    const bool loadingRow = wantsLoadingRow();
    const bool grown = rows.size() >= m_ids.size() &&
                       std::equal(m_ids.begin(), m_ids.end(), rows.begin(),
                                  [](const std::string& id, const RunRecord& run) {
                                      return id == run.id;
                                  });
    if (!grown) {
        beginResetModel();
        m_ids.clear();
        for (const auto& run : rows)
            m_ids.push_back(run.id);
        m_loadingRow = loadingRow;
        endResetModel();
        return;
    }
    const int old = static_cast<int>(m_ids.size());
    // Records of rows already shown may have changed (a status, a cost).
    if (old > 0)
        Q_EMIT dataChanged(index(0), index(old - 1));
    if (m_loadingRow && !loadingRow) {
        beginRemoveRows({}, old, old);
        m_loadingRow = false;
        endRemoveRows();
    }
    if (rows.size() > m_ids.size()) {
        const int first = old;
        const int last = static_cast<int>(rows.size()) - 1;
        beginInsertRows({}, first, last);
        for (std::size_t i = m_ids.size(); i < rows.size(); ++i)
            m_ids.push_back(rows[i].id);
        endInsertRows();
    }
    if (!m_loadingRow && loadingRow) {
        const int at = static_cast<int>(m_ids.size());
        beginInsertRows({}, at, at);
        m_loadingRow = true;
        endInsertRows();
    }
}

void RunRows::tick() {
    const auto& rows = m_list.rows();
    for (std::size_t i = 0; i < rows.size() && i < m_ids.size(); ++i)
        if (isElapsedLive(rows[i])) {
            const QModelIndex at = index(static_cast<int>(i));
            Q_EMIT dataChanged(at, at, {Qt::DisplayRole});
        }
}

int RunRows::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return static_cast<int>(m_ids.size()) + (m_loadingRow ? 1 : 0);
}

const RunRecord* RunRows::run(int row) const {
    const auto& rows = m_list.rows();
    if (row < 0 || static_cast<std::size_t>(row) >= m_ids.size() ||
        static_cast<std::size_t>(row) >= rows.size())
        return nullptr;
    return &rows[static_cast<std::size_t>(row)];
}

Date RunRows::moment(const RunRecord& run) const { return elapsedMoment(run, m_shownAt); }

int RunRows::rowOf(const std::string& runID) const {
    for (std::size_t i = 0; i < m_ids.size(); ++i)
        if (m_ids[i] == runID)
            return static_cast<int>(i);
    return -1;
}

QVariant RunRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const RunRecord* record = run(index.row());
    switch (role) {
    case IsLoadingRowRole:
        return record == nullptr;
    case NameRole:
        return record ? QStringLiteral("runs.row") : QStringLiteral("runs.loadingRow");
    case RunIDRole:
        return record ? QString::fromStdString(record->id) : QVariant();
    case Qt::DisplayRole:
        return record ? QString::fromStdString(record->title) : QStringLiteral("Loading older runs");
    case Qt::AccessibleTextRole:
        return record ? RunLinePainter::accessibleText(*record, true, moment(*record))
                      : QStringLiteral("Loading older runs");
    default:
        return {};
    }
}

Qt::ItemFlags RunRows::flags(const QModelIndex& index) const {
    if (!index.isValid() || run(index.row()) == nullptr)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void RunLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    painter->save();
    const QRect box = option.rect.adjusted(6, 0, -6, 0);
    const bool loading = index.data(RunRows::IsLoadingRowRole).toBool();
    if (!loading && (option.state & QStyle::State_Selected)) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(ui::Theme::accentSoft().current());
        painter->drawRoundedRect(QRectF(box.adjusted(0, 1, 0, -1)), ui::Theme::Radius::s,
                                 ui::Theme::Radius::s);
    } else if (!loading && (option.state & QStyle::State_MouseOver)) {
        painter->fillRect(box.adjusted(0, 1, 0, -1), ui::Theme::surfaceSunken().withOpacity(0.6));
    }
    if (loading) {
        painter->setFont(ui::Theme::Font::caption());
        painter->setPen(ui::Theme::textSecondary().current());
        painter->drawText(option.rect, Qt::AlignCenter, QStringLiteral("Loading older runs"));
        painter->restore();
        return;
    }
    const auto* rows = static_cast<const RunRows*>(index.model());
    if (const RunRecord* run = rows->run(index.row()))
        RunLinePainter::paint(*painter, box.adjusted(8, 3, -8, -3), *run, true, rows->moment(*run),
                              painter->device() ? painter->device()->devicePixelRatioF() : 1.0);
    painter->setPen(ui::Theme::stroke().current());
    painter->drawLine(box.left() + 8, option.rect.bottom(), box.right() - 8, option.rect.bottom());
    // The row the keyboard is on, while the list holds the focus.
    if (option.state & QStyle::State_HasFocus)
        ui::paintFocusRing(*painter, QRectF(box.adjusted(0, 1, 0, -1)), false, ui::Theme::Radius::s);
    painter->restore();
}

QSize RunLineDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    if (index.data(RunRows::IsLoadingRowRole).toBool())
        return {200, 32};
    // As wide as the list, less the margins paint() keeps: a caption that does
    // not fit takes a second line rather than being cut.
    const auto* view = qobject_cast<const QAbstractItemView*>(parent());
    const int width = view ? view->viewport()->width() : option.rect.width();
    const auto* rows = static_cast<const RunRows*>(index.model());
    const RunRecord* run = rows->run(index.row());
    if (!run || width <= 0)
        return {200, RunLinePainter::kHeight + 6};
    return {200, RunLinePainter::heightFor(width - 28, *run, true, rows->moment(*run)) + 6};
}

} // namespace tarq::features::runs
