#include "ui/LazyRowList.h"

#include <QAbstractItemModel>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <unordered_set>

namespace tarq::ui {

namespace {

// Whether `focused`, the focus of the row's window (active or not), lies in the row.
bool holdsFocus(const QWidget* row, const QWidget* focused) {
    return focused && (row == focused || row->isAncestorOf(focused));
}

} // namespace

LazyRowList::LazyRowList(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(40);
}

LazyRowList::~LazyRowList() {
    for (const auto& connection : m_connections)
        disconnect(connection);
}

void LazyRowList::setDelegate(Delegate delegate) {
    m_delegate = std::move(delegate);
    for (auto& [id, kept] : m_widgets)
        delete kept.widget;
    m_widgets.clear();
    m_offScreen.clear();
    rowsChanged();
    settle();
}

void LazyRowList::setModel(QAbstractItemModel* model) {
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_model = model;
    connectModel();
    rowsChanged();
    settle();
}

void LazyRowList::connectModel() {
    if (!m_model)
        return;
    QAbstractItemModel* model = m_model;
    const auto changed = [this] { rowsChanged(); };
    m_connections = {
        connect(model, &QAbstractItemModel::modelReset, this, changed),
        connect(model, &QAbstractItemModel::rowsInserted, this, changed),
        connect(model, &QAbstractItemModel::rowsRemoved, this, changed),
        connect(model, &QAbstractItemModel::rowsMoved, this, changed),
        connect(model, &QAbstractItemModel::layoutChanged, this, changed),
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& first, const QModelIndex& last) {
                    dataChanged(first, last);
                }),
    };
}

int LazyRowList::rowCount() const {
    return m_model ? m_model->rowCount() : 0;
}

int LazyRowList::contentHeight() {
    settle();
    return m_offsets.empty() ? 0 : m_offsets.back();
}

int LazyRowList::widgetCount() {
    settle();
    return static_cast<int>(m_widgets.size());
}

void LazyRowList::scheduleSettle() {
    if (m_settleQueued)
        return;
    m_settleQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { settle(); }, Qt::QueuedConnection);
}

void LazyRowList::rowsChanged() {
    m_rowsChanged = true;
    m_measured = false;
    scheduleSettle();
}

void LazyRowList::settle() {
    m_settleQueued = false;
    if (m_rowsChanged)
        applyRowChanges();
    if (!m_measured)
        layoutRows();
}

void LazyRowList::applyRowChanges() {
    m_rowsChanged = false;
    m_measured = false;
    if (m_widgets.empty())
        return;
    // Widgets of rows that are gone go too; the others show their row again.
    std::unordered_set<QString> ids;
    if (m_model && m_delegate.id) {
        const int rows = m_model->rowCount();
        ids.reserve(static_cast<std::size_t>(rows));
        for (int row = 0; row < rows; ++row)
            ids.insert(m_delegate.id(m_model->index(row, 0)));
    }
    std::vector<QString> gone;
    for (auto& [id, kept] : m_widgets) {
        if (ids.contains(id))
            kept.stale = true;
        else
            gone.push_back(id);
    }
    for (const QString& id : gone)
        dropWidget(id);
}

void LazyRowList::dataChanged(const QModelIndex& first, const QModelIndex& last) {
    if (!m_model || !m_delegate.id)
        return;
    for (int row = first.row(); row <= last.row(); ++row) {
        const auto found = m_widgets.find(m_delegate.id(m_model->index(row, 0)));
        if (found != m_widgets.end())
            found->second.stale = true;
    }
    // A row's height may follow its data; an id may have changed too.
    rowsChanged();
}

void LazyRowList::measure() {
    const int width = viewport()->width();
    const int rows = rowCount();
    m_offsets.assign(static_cast<std::size_t>(rows) + 1, 0);
    for (int row = 0; row < rows; ++row) {
        const int height =
            m_delegate.height ? std::max(0, m_delegate.height(m_model->index(row, 0), width)) : 0;
        m_offsets[static_cast<std::size_t>(row) + 1] =
            m_offsets[static_cast<std::size_t>(row)] + height;
    }
    m_measuredWidth = width;
    m_measured = true;
    QScrollBar* bar = verticalScrollBar();
    const int page = viewport()->height();
    bar->setPageStep(std::max(1, page));
    bar->setRange(0, std::max(0, m_offsets.back() - page));
}

int LazyRowList::rowAt(int y) const {
    // The last row whose top is at or above y.
    const auto after = std::upper_bound(m_offsets.begin(), m_offsets.end() - 1, y);
    return static_cast<int>(after - m_offsets.begin()) - 1;
}

void LazyRowList::layoutRows() {
    if (m_rowsChanged)
        applyRowChanges();
    if (!m_measured || m_measuredWidth != viewport()->width())
        measure();
    const int rows = rowCount();
    const int top = verticalScrollBar()->value();
    const int width = viewport()->width();
    const int bottom = top + viewport()->height();
    std::pair<int, int> inView{-1, -1};
    // A list not on screen makes no widgets: its size is not yet what it will show.
    if (rows > 0 && isVisible() && m_delegate.make && m_delegate.id && width > 0 && bottom > top) {
        inView = {std::max(0, rowAt(top)), std::min(rows - 1, rowAt(bottom - 1))};
    }
    for (auto& [id, kept] : m_widgets)
        kept.inView = false;
    for (int row = inView.first; row >= 0 && row <= inView.second; ++row) {
        const QModelIndex index = m_model->index(row, 0);
        const QString id = m_delegate.id(index);
        auto found = m_widgets.find(id);
        if (found == m_widgets.end()) {
            QWidget* widget = m_delegate.make(index);
            widget->setParent(viewport());
            if (m_delegate.objectName)
                widget->setObjectName(m_delegate.objectName(index));
            found = m_widgets.emplace(id, Kept{widget}).first;
        } else if (found->second.stale || found->second.widget->isHidden()) {
            if (m_delegate.update)
                m_delegate.update(found->second.widget, index);
            if (m_delegate.objectName)
                found->second.widget->setObjectName(m_delegate.objectName(index));
        }
        Kept& kept = found->second;
        kept.inView = true;
        kept.stale = false;
        std::erase(m_offScreen, id);
        const int y = m_offsets[static_cast<std::size_t>(row)] - top;
        const int height =
            m_offsets[static_cast<std::size_t>(row) + 1] - m_offsets[static_cast<std::size_t>(row)];
        kept.widget->setGeometry(0, y, width, height);
        kept.widget->show();
    }
    const QWidget* focused = window()->focusWidget();
    for (auto& [id, kept] : m_widgets) {
        if (kept.inView)
            continue;
        const bool wasOnScreen = !kept.widget->isHidden() && kept.widget->y() > -kept.widget->height();
        if (holdsFocus(kept.widget, focused)) {
            // Hidden, the row would hand the focus on to the next field, and
            // what is typed on would land there: it stays shown, above the view.
            kept.widget->move(0, -kept.widget->height());
        } else if (!kept.widget->isHidden()) {
            kept.widget->hide();
        }
        if (wasOnScreen)
            m_offScreen.push_front(id);
    }
    m_inView = inView;
    dropOffScreenBeyondLimit();
}

void LazyRowList::dropWidget(const QString& id) {
    const auto found = m_widgets.find(id);
    if (found == m_widgets.end())
        return;
    QWidget* widget = found->second.widget;
    m_widgets.erase(found);
    std::erase(m_offScreen, id);
    widget->hide();
    widget->deleteLater(); // it may be inside one of its own event handlers
}

void LazyRowList::dropOffScreenBeyondLimit() {
    const QWidget* focused = window()->focusWidget();
    std::size_t index = m_offScreen.size();
    while (m_offScreen.size() > static_cast<std::size_t>(std::max(0, m_keptOffScreen)) &&
           index > 0) {
        --index;
        const QString id = m_offScreen[index];
        // The row being typed into keeps its widget however far it scrolls.
        if (holdsFocus(m_widgets.at(id).widget, focused))
            continue;
        dropWidget(id);
    }
}

QWidget* LazyRowList::widgetForRow(int row) {
    settle();
    if (!m_model || !m_delegate.id || row < 0 || row >= rowCount())
        return nullptr;
    const auto found = m_widgets.find(m_delegate.id(m_model->index(row, 0)));
    return found == m_widgets.end() ? nullptr : found->second.widget;
}

std::pair<int, int> LazyRowList::rowsInView() {
    settle();
    return m_inView;
}

void LazyRowList::scrollToRow(int row) {
    settle();
    if (row < 0 || row >= rowCount())
        return;
    QScrollBar* bar = verticalScrollBar();
    const int top = m_offsets[static_cast<std::size_t>(row)];
    const int bottom = m_offsets[static_cast<std::size_t>(row) + 1];
    if (top < bar->value())
        bar->setValue(top);
    else if (bottom > bar->value() + viewport()->height())
        bar->setValue(bottom - viewport()->height());
}

void LazyRowList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    m_measured = m_measured && m_measuredWidth == viewport()->width();
    if (m_measured) {
        // Only the page changed.
        QScrollBar* bar = verticalScrollBar();
        bar->setPageStep(std::max(1, viewport()->height()));
        bar->setRange(0, std::max(0, m_offsets.back() - viewport()->height()));
    }
    layoutRows();
}

void LazyRowList::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    layoutRows();
}

void LazyRowList::scrollContentsBy(int, int) {
    layoutRows();
}

void LazyRowList::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Up:
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return;
    case Qt::Key_Down:
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return;
    case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        return;
    case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return;
    case Qt::Key_Home:
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        return;
    case Qt::Key_End:
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

} // namespace tarq::ui
