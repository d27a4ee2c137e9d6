#pragma once

#include "features/runs/console/ConsoleModel.h"

#include <QWidget>

#include <set>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QSpacerItem;
class QToolButton;
class QTimer;

namespace tarq::ui {
class AppModel;
class Banner;
class PulseDot;
} // namespace tarq::ui

namespace tarq::features::runs {

class ConsoleTable;

// The Console tab of one run: search with match navigation, the level filter,
// Follow, Copy and Clear above the lines, and the live state and counts below.
// Where the toolbar's one row does not fit, its buttons go on a row of their
// own under the search. Main thread only.
class ConsoleView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 200;
    static constexpr int kCopiedMs = 1500;

    // Starts on the run at once; re-reads the stored events at every revision
    // of `app` when given.
    ConsoleView(std::string runID, ConsoleServices services, ui::AppModel* app = nullptr,
                QWidget* parent = nullptr);
    ~ConsoleView() override;

    ConsoleModel& console() { return *m_console; }
    // The buttons are on a row of their own under the search.
    bool isToolbarStacked() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitToolbar();
    void build();
    void refresh();
    void restyle();
    void copy(bool feedback);
    void applySearchNow();
    QString filterLabel() const;

    ConsoleModel* m_console;
    std::set<std::int64_t> m_selection;
    bool m_copied = false;
    std::int64_t m_noticeDropped = 0;

    QLineEdit* m_search = nullptr;
    QLabel* m_counter = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
    QToolButton* m_filter = nullptr;
    QToolButton* m_follow = nullptr;
    QToolButton* m_copy = nullptr;
    QToolButton* m_clear = nullptr;
    QWidget* m_toolbar = nullptr;
    QBoxLayout* m_toolbarRows = nullptr;
    QHBoxLayout* m_searchPart = nullptr;
    QHBoxLayout* m_buttonsPart = nullptr;
    QSpacerItem* m_searchEnd = nullptr;
    QSpacerItem* m_buttonsEnd = nullptr;
    QWidget* m_footer = nullptr;
    QWidget* m_noticeBox = nullptr;
    ui::Banner* m_notice = nullptr;
    ConsoleTable* m_table = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_liveBox = nullptr;
    ui::PulseDot* m_dot = nullptr;
    QLabel* m_recorded = nullptr;
    QLabel* m_shown = nullptr;
    QLabel* m_hidden = nullptr;
    QLabel* m_selected = nullptr;
    QLabel* m_followText = nullptr;
    QTimer* m_debounce = nullptr;
};

} // namespace tarq::features::runs
