#pragma once

#include "features/runs/console/ConsoleModel.h"

#include "ui/Theme.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <set>

namespace tarq::features::runs {

const ui::ThemeColor& levelTint(Level level);

// The rows of the console: the model's shown lines, reset once per version.
class ConsoleLineList : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ConsoleLineList(const ConsoleModel& console, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void reload();
    const ConsoleLine* line(int row) const;
    int rowOf(std::int64_t id) const; // -1 when not shown

private:
    const ConsoleModel& m_console;
    std::span<const ConsoleLine> m_lines;
};

// Draws a row: time, tag and text with the matches marked.
class ConsoleLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ConsoleLineDelegate(const ConsoleModel& console, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    // Whole row text as drawn, with the marker of the current match.
    static QString rowText(const ConsoleLine& line, bool isCurrent);

private:
    const ConsoleModel& m_console;
};

// The lines of a run's console: fixed rows, following the newest line or
// keeping the reader's place, centring the current match.
class ConsoleTable : public QTableView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 17;

    explicit ConsoleTable(ConsoleModel& console, QWidget* parent = nullptr);

    const std::set<std::int64_t>& selectedIDs() const { return m_selection; }
    void setSelectedIDs(std::set<std::int64_t> ids);
    void setOnCopy(std::function<void()> onCopy) { m_onCopy = std::move(onCopy); }
    // Brings the rows in line with the model.
    void apply();

Q_SIGNALS:
    void selectionChangedByUser();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void scrollToY(double y);
    void scrolled();
    // Notes the line at the top and how far it is scrolled past, while the
    // rows and the buffer agree.
    void rememberAnchor();
    void restoreSelection();
    void selectionFeedback();

    ConsoleModel& m_console;
    ConsoleLineList* m_list;
    std::function<void()> m_onCopy;
    std::set<std::int64_t> m_selection;
    std::int64_t m_shownVersion = -1;
    std::optional<std::int64_t> m_shownMatch;
    std::optional<std::pair<std::int64_t, double>> m_anchor; // line id, pixels past its top
    bool m_programmatic = false;
    bool m_applyingSelection = false;
    QAction* m_copy = nullptr;
};

} // namespace tarq::features::runs
