#pragma once

#include "features/code/editor/DiffRowModel.h"
#include "features/code/engine/LineDiff.h"
#include "workflow/graph/WorkflowDiff.h"

#include <QListView>
#include <QWidget>

#include <optional>
#include <vector>

class QStackedWidget;
class QVBoxLayout;

namespace tarq::ui {
class SegmentedControl;
class ThemedLabel;
} // namespace tarq::ui

namespace tarq::features::code {

enum class DiffMode { sideBySide, unified };
QString diffModeID(DiffMode mode);
std::optional<DiffMode> diffMode(const QString& rawValue);

// The table of a diff: rows are copied whole (Ctrl+C or "Copy line" on the
// selected rows), never selected inside a row.
class DiffTable : public QListView {
    Q_OBJECT
public:
    explicit DiffTable(QWidget* parent = nullptr);
    // The selected rows' texts, top to bottom, joined with "\n".
    QString selectedText() const;
    void copySelection() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// How a new text differs from an old one: the added and removed counts, the
// layout picker, the workflow's structural changes, and the rows of the line
// diff side by side or unified, with unchanged stretches collapsed. The diff
// runs on a worker over copies of the two texts, once per pair of texts; a
// computation overtaken by newer texts is dropped, and until the first result
// arrives three skeleton lines stand in. A change of titles, changes or
// layout starts no computation; the layout only rebuilds the rows. Main
// thread only.
class DiffView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kContext = 3;

    DiffView(QString oldText, QString newText, QString oldTitle, QString newTitle,
             std::vector<workflow::WorkflowChange> changes, DiffMode mode,
             QWidget* parent = nullptr);

    // Starts a computation only when either text differs from the current pair.
    void setTexts(const QString& oldText, const QString& newText);
    DiffMode mode() const noexcept { return m_mode; }
    void setMode(DiffMode mode);

    const std::optional<LineDiff>& diff() const noexcept { return m_diff; }
    // Computations started so far.
    int computations() const noexcept { return m_generation; }
    DiffTable* table() const noexcept { return m_table; }
    const DiffRowModel& rows() const noexcept { return m_model; }

Q_SIGNALS:
    // A result was shown.
    void diffChanged();

private:
    void buildHeader(QVBoxLayout* column);
    void buildChanges(QVBoxLayout* column, const std::vector<workflow::WorkflowChange>& changes);
    void buildContent(QVBoxLayout* column);
    void compute();
    void showDiff();
    void rebuildRows();
    void restyle();

    QString m_old;
    QString m_new;
    QString m_oldTitle;
    QString m_newTitle;
    DiffMode m_mode;
    std::optional<LineDiff> m_diff;
    int m_generation = 0;

    DiffRowModel m_model;
    QWidget* m_counts = nullptr;
    ui::ThemedLabel* m_added = nullptr;
    ui::ThemedLabel* m_removed = nullptr;
    ui::SegmentedControl* m_picker = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_empty = nullptr;
    QWidget* m_tableFrame = nullptr;
    QWidget* m_titleBar = nullptr;
    ui::ThemedLabel* m_oldTitleLabel = nullptr;
    ui::ThemedLabel* m_newTitleLabel = nullptr;
    DiffTable* m_table = nullptr;
    DiffRowDelegate* m_delegate = nullptr;
};

} // namespace tarq::features::code
