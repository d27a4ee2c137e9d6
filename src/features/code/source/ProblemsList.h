#pragma once

#include "features/code/engine/EditorDiagnostic.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>
#include <vector>

class QStackedWidget;

namespace tarq::ui {
class ThemedLabel;
}

namespace tarq::features::code {

// The rows of the Problems list: one diagnostic each, in the given order.
class ProblemsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setDiagnostics(std::vector<EditorDiagnostic> diagnostics);
    const std::vector<EditorDiagnostic>& diagnostics() const noexcept { return m_diagnostics; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<EditorDiagnostic> m_diagnostics;
};

// Draws a problem: the severity (78 wide), the message wrapped over as many
// lines as it needs, the code when there is one, and the place (52 wide).
class ProblemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // "line:column", or "—" without a line.
    static QString location(const EditorDiagnostic& diagnostic);
    static QString severityTitle(EditorDiagnostic::Severity severity);
};

// The Problems tab: "Nothing to check yet." for an empty text, "No problems
// found." for a clean one, else the list ("code.problems"); a click on a row
// calls `onSelect` with its diagnostic. Main thread only.
class ProblemsList : public QWidget {
    Q_OBJECT
public:
    explicit ProblemsList(QWidget* parent = nullptr);
    void setDiagnostics(std::vector<EditorDiagnostic> diagnostics, bool isEmptyDocument);
    QListView* list() const noexcept { return m_list; }
    std::function<void(const EditorDiagnostic&)> onSelect;

private:
    ProblemsModel m_model;
    QStackedWidget* m_stack;
    QListView* m_list;
    ui::ThemedLabel* m_empty;
};

} // namespace tarq::features::code
