#pragma once

#include "ui/RunTimelineModel.h"

#include <QScrollArea>

#include <memory>
#include <optional>
#include <set>
#include <string>

class QLabel;
class QVBoxLayout;

namespace tarq::ui {

// A scrolling list of one run's events that keeps itself current: it loads
// the run when shown or when its run changes, and refreshes whenever
// `refresh()` is called (the application state's revision). New rows scroll
// into view while the run is unfinished. Rows are added as events arrive,
// never rebuilt. Main thread only.
class RunEventList : public QScrollArea {
    Q_OBJECT
public:
    RunEventList(std::shared_ptr<RunReading> store, std::string runID,
                 std::optional<std::set<RunEvent::Kind>> kinds = std::nullopt,
                 QWidget* parent = nullptr);

    // Starts over with an empty timeline for another run.
    void setRunID(std::string runID);
    RunTimelineModel* timeline() const noexcept { return m_timeline; }
    int shownCount() const noexcept { return m_shown; }
    bool isAtEnd() const;

public Q_SLOTS:
    void refresh();

protected:
    void showEvent(QShowEvent*) override;

private:
    void load();
    void appendRows();
    void scrollToEnd();

    std::shared_ptr<RunReading> m_store;
    std::string m_runID;
    std::optional<std::set<RunEvent::Kind>> m_kinds;
    RunTimelineModel* m_timeline = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowLayout = nullptr;
    QLabel* m_empty = nullptr;
    std::size_t m_consumed = 0; // events of the timeline already looked at
    int m_shown = 0;
    bool m_loaded = false;
};

} // namespace tarq::ui
