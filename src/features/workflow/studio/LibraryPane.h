#pragma once

#include "features/workflow/WorkflowStudioModel.h"

#include "ui/ConfirmDialog.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>
#include <set>
#include <string>
#include <vector>

class QLineEdit;
class QListView;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace tarq::ui {
class ThemedLabel;
} // namespace tarq::ui

namespace tarq::features::workflow {

// What one library row shows, read from the model when the list is built.
struct LibraryRowState {
    persistence::WorkflowRow row;
    bool open = false;
    bool draft = false;
    QString subtitle; // "v3 · 5 minutes ago"
};

// Which of its four contents the pane shows, in the order they are tested.
enum class LibraryContent { loading, empty, list, noMatch };
LibraryContent libraryContent(const WorkflowStudioModel& model);
// "No workflow matches “<search as typed>”."
QString noMatchText(const std::string& search);
// `sharesName`: another stored workflow has the row's name, so the row
// tells its id too.
LibraryRowState libraryRowState(const WorkflowStudioModel& model,
                                const persistence::WorkflowRow& row, bool sharesName);

// The model's filteredRows as a list, rebuilt when the rows or the search
// change and refreshed in place when the open workflow or a draft changes.
// The names two workflows share are found once per list the model reads.
// Main thread only.
class LibraryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IDRole = Qt::UserRole + 1,
        ObjectNameRole, // "workflow.library.row.<id>"
        SubtitleRole,
        DraftRole,
        OpenRole,
    };

    explicit LibraryListModel(WorkflowStudioModel& model, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const LibraryRowState& state(int row) const { return m_rows.at(static_cast<std::size_t>(row)); }
    // The row of a workflow id, or -1.
    int rowOf(const std::string& id) const;

Q_SIGNALS:
    // After the list was rebuilt (its index widgets are gone).
    void rebuilt();
    // After rows changed their open or draft state in place.
    void refreshed();

private:
    void rebuild();
    void refresh();

    WorkflowStudioModel& m_model;
    std::vector<LibraryRowState> m_rows;
    std::set<std::string> m_sharingAName; // ids, over all of the model's rows
};

// Draws a row: the rounded fill of the open or hovered row, the name with
// the draft dot, and the version line. Leaves room on the right for the
// actions button.
class LibraryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kHeight = 48;
    explicit LibraryRowDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setHovered(std::optional<int> row) { m_hovered = row; }

private:
    std::optional<int> m_hovered;
};

// The studio's left column: "Workflows" with the New menu, the search field,
// then the list of saved workflows (or the loading lines, the empty state,
// the no-match line) and the template gallery button. Rows open on click;
// the open or hovered row carries the actions menu, every row the same
// actions as its context menu; delete asks first. Everything is read from
// and sent to the studio model. Main thread only; the model outlives it.
class LibraryPane : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kDeleteMessage =
        "Every saved version, its schedules and its accepted permissions are removed. Past runs "
        "stay in Runs. This cannot be undone.";

    explicit LibraryPane(WorkflowStudioModel& model, QWidget* parent = nullptr);
    ~LibraryPane() override;

    QListView* list() const noexcept { return m_list; }
    LibraryListModel* listModel() const noexcept { return m_rows; }
    // The delete confirmation while pendingDelete is set.
    ui::ConfirmDialog* deleteDialog() const { return m_deleteDialog; }
    // The row menu, as the actions button and the context menu show it.
    QMenu* rowMenu(const persistence::WorkflowRow& row, bool withSymbols, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncContent();
    void syncSearch();
    void syncDelete();
    void setHovered(std::optional<int> row);
    // The actions button on the open and the hovered row only.
    void placeActions();

    WorkflowStudioModel& m_model;
    QLineEdit* m_search;
    QToolButton* m_clear;
    QStackedWidget* m_content;
    QWidget* m_loading;
    QWidget* m_empty;
    ui::ThemedLabel* m_noMatch;
    QListView* m_list;
    LibraryListModel* m_rows;
    LibraryRowDelegate* m_delegate;
    std::optional<int> m_hovered;
    std::vector<int> m_actionRows;
    QPointer<ui::ConfirmDialog> m_deleteDialog;
};

} // namespace tarq::features::workflow
