#pragma once

#include "features/workflow/WorkflowStudioModel.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <vector>

class QListView;

namespace tarq::ui {
class LazyRowList;
}
class QStackedWidget;
class QVBoxLayout;

namespace tarq::features::workflow {

class ChangeListModel;
using VersionRow = persistence::WorkflowVersionRow;

// The version compared first: the newest whose number is not the loaded one,
// else the newest; none for no versions. `versions` are newest first.
std::optional<VersionRow> preselectedVersion(const std::vector<VersionRow>& versions,
                                             std::int64_t loadedVersion);
// Restoring changes nothing when the chosen version is the loaded one and
// nothing is edited; never while the model is busy.
bool restoreEnabled(const WorkflowStudioModel& model, const VersionRow& selected);
QString restoreMessage(bool dirty);
// What changed from the version `from` to the version `to`, each read from its
// stored text in its own format; a text that does not parse gives its error.
// Pure, any thread.
std::expected<std::vector<tarq::workflow::WorkflowChange>, FormError>
versionChanges(const VersionRow& from, const VersionRow& to);

// The versions as a list, newest first.
class VersionListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ObjectNameRole = Qt::UserRole + 1, // "workflow.history.version.<n>"
        DateRole,
        NoteRole,
        CurrentRole,
        SelectedRole,
    };
    explicit VersionListModel(const WorkflowStudioModel& model, QObject* parent = nullptr);
    void setVersions(std::vector<VersionRow> versions);
    void setSelected(std::optional<std::string> id);
    const std::vector<VersionRow>& versions() const noexcept { return m_versions; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The row showing version `number`, or -1.
    int rowOf(std::int64_t number) const;

private:
    const WorkflowStudioModel& m_model;
    std::vector<VersionRow> m_versions;
    std::optional<std::string> m_selected;
};

// Draws a version: "Version n" with the "current" pill, the date, the note
// in at most two lines, on the accent fill when selected.
class VersionRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit VersionRowDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The version history of the open workflow: the saved versions on the left;
// on the right what differs between the chosen one and the document open now
// (unsaved edits included) or, picked in "Compare with"
// ("workflow.history.against"), another saved version, and "Restore this
// version…", which asks in place
// before it saves the version's text again as the newest version. Loads the
// versions once when made. A comparison is computed off the main thread and
// kept per version until the open document changes; one that comes back
// after the document or the version moved on is dropped. The changes are
// listed with widgets for the lines in view only. The restore goes on when the popover closes; a
// successful one closes it. Main thread only; the model outlives it.
class HistoryPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kListWidth = 230;
    static constexpr int kDetailWidth = 380;
    static constexpr int kHeight = 420;

    explicit HistoryPopover(WorkflowStudioModel& model, QWidget* parent = nullptr);

    bool isLoaded() const noexcept { return m_loaded; }
    const std::optional<VersionRow>& selected() const noexcept { return m_selected; }
    const std::optional<VersionRow>& confirmRestore() const noexcept { return m_confirmRestore; }
    void select(const VersionRow& version);
    // Compares the selected version with version `number`; none: with the
    // document open now. A number without a saved version compares with that.
    void compareWith(std::optional<std::int64_t> number);
    const std::optional<std::int64_t>& against() const noexcept { return m_against; }
    QListView* list() const noexcept { return m_list; }

Q_SIGNALS:
    void hidden();

protected:
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    using Changes = std::expected<std::vector<tarq::workflow::WorkflowChange>, FormError>;
    struct Comparison {
        // The open document compared with; none when comparing two versions.
        std::optional<WorkflowStudioModel::Document> against;
        std::optional<Changes> changes; // absent while it is computed
        std::uint64_t ticket = 0;       // of the computation whose result is awaited
    };
    // The changes from `version` to what it is compared with, or null while
    // they are computed (the detail is shown again when they come).
    const Changes* changes(const VersionRow& version);
    // The saved version compared with, when it is one.
    const VersionRow* againstVersion() const;
    QWidget* againstPicker();
    void syncDetail();
    void setConfirmRestore(std::optional<VersionRow> version);
    QWidget* changeLine(const tarq::workflow::WorkflowChange& change);
    ui::LazyRowList* changeList(const std::vector<tarq::workflow::WorkflowChange>& changes,
                                QAbstractItemModel*& rows);
    void showLines(ui::LazyRowList* lines, QAbstractItemModel* rows);

    WorkflowStudioModel& m_model;
    VersionListModel* m_versions;
    QListView* m_list;
    QStackedWidget* m_left;
    QWidget* m_detail;
    QVBoxLayout* m_detailLayout;
    QWidget* m_detailBody = nullptr;
    std::optional<VersionRow> m_selected;
    std::optional<VersionRow> m_confirmRestore;
    std::optional<std::int64_t> m_against; // none: the document open now
    bool m_loaded = false;
    std::map<std::string, Comparison> m_comparisons; // by the ids of the versions compared
    std::uint64_t m_tickets = 0;
};

} // namespace tarq::features::workflow
