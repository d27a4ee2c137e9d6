#pragma once

#include "core/MemoryRecord.h"

#include <QWidget>

class QPushButton;
class QVBoxLayout;

namespace tarq::services {
class StoreMemory;
}

namespace tarq::ui {
class AppModel;
class FilePanels;
} // namespace tarq::ui

namespace tarq::features::settings {

class MemoryModel;

// The memory records agents proposed, to approve, delete, delete all (each
// behind a confirmation) and export as JSON. The full form (the agents
// screen) and the compact form (the privacy pane) differ only when nothing
// is remembered, and in that the compact form, which sits in a page that
// scrolls, shows the newest kDirectCards cards of a long list only. Loads
// when first shown and again on each revision of the application state;
// holds its own MemoryModel. The full form draws a long list lazily in a list
// that takes the height the panel is given (at least kListMinimumHeight), so
// its page need not scroll as well. Main thread only.
class MemoryPanel : public QWidget {
    Q_OBJECT
public:
    // `app`, `memory` and `panels` outlive the panel.
    MemoryPanel(ui::AppModel& app, services::StoreMemory& memory, ui::FilePanels& panels,
                bool compact = false, QWidget* parent = nullptr);

    MemoryModel& memory() const noexcept { return *m_model; }
    // Past this many records the cards are built as they scroll into view.
    static constexpr std::size_t kDirectCards = 40;
    static constexpr int kListMinimumHeight = 360;

    void confirmDelete(const MemoryRecord& record);
    void confirmDeleteAll();
    void exportToFile();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    QWidget* makeCard(const MemoryRecord& record, QWidget* parent);

    ui::FilePanels& m_panels;
    bool m_compact;
    bool m_shown = false;
    MemoryModel* m_model;
    QVBoxLayout* m_errorSlot;
    QVBoxLayout* m_contentSlot;
    QPushButton* m_deleteAll = nullptr; // in the header refresh() built last; null without one
};

} // namespace tarq::features::settings
