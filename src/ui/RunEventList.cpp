#include "ui/RunEventList.h"

#include "ui/RunEventRow.h"
#include "ui/ThemedLabel.h"

#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace tarq::ui {

RunEventList::RunEventList(std::shared_ptr<RunReading> store, std::string runID,
                           std::optional<std::set<RunEvent::Kind>> kinds, QWidget* parent)
    : QScrollArea(parent), m_store(std::move(store)), m_runID(std::move(runID)),
      m_kinds(std::move(kinds)) {
    setObjectName("runEvents");
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    m_rows = new QWidget();
    m_rows->setAutoFillBackground(false);
    m_rowLayout = new QVBoxLayout(m_rows);
    m_rowLayout->setContentsMargins(12, 8, 12, 8);
    m_rowLayout->setSpacing(0);
    m_rowLayout->addStretch(1);
    setWidget(m_rows);
    m_empty = new ThemedLabel("No events yet", Theme::Font::caption(), Theme::textTertiary(), this);
    m_empty->setObjectName("runEvents.empty");
    m_empty->setAlignment(Qt::AlignCenter);
    auto* overlay = new QVBoxLayout(viewport());
    overlay->addWidget(m_empty, 0, Qt::AlignCenter);
}

void RunEventList::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    if (!m_loaded)
        load();
}

void RunEventList::setRunID(std::string runID) {
    if (runID == m_runID && m_loaded)
        return;
    m_runID = std::move(runID);
    load();
}

void RunEventList::load() {
    m_loaded = true;
    if (m_timeline)
        m_timeline->deleteLater();
    while (m_rowLayout->count() > 1) {
        QLayoutItem* item = m_rowLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    m_consumed = 0;
    m_shown = 0;
    m_empty->show();
    m_timeline = new RunTimelineModel(m_runID, m_store, this);
    connect(m_timeline, &RunTimelineModel::eventsAppended, this, &RunEventList::appendRows);
    m_timeline->refresh();
}

void RunEventList::refresh() {
    if (m_timeline)
        m_timeline->refresh();
}

void RunEventList::appendRows() {
    const std::vector<RunEvent>& events = m_timeline->events();
    const std::vector<RunEvent> fresh(events.begin() + static_cast<std::ptrdiff_t>(m_consumed),
                                      events.end());
    m_consumed = events.size();
    const int before = m_shown;
    for (const RunEvent* event : shownEvents(fresh, m_kinds)) {
        m_rowLayout->insertWidget(m_rowLayout->count() - 1, new RunEventRow(*event, m_rows));
        ++m_shown;
    }
    m_empty->setVisible(m_shown == 0);
    if (m_shown != before && followsTail(m_timeline->run()))
        scrollToEnd();
}

void RunEventList::scrollToEnd() {
    // After the new rows are laid out.
    QTimer::singleShot(0, this, [this] {
        m_rows->adjustSize();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    });
}

bool RunEventList::isAtEnd() const {
    return verticalScrollBar()->value() == verticalScrollBar()->maximum();
}

} // namespace tarq::ui
