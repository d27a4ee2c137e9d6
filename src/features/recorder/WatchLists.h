#pragma once

#include "features/recorder/RecordingToWorkflow.h"

#include "desktop/RecordedAction.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractScrollArea;
class QCheckBox;
class QLabel;
class QLineEdit;

namespace tarq::ui {
class Pill;
class ThemedLabel;
} // namespace tarq::ui

namespace tarq::features::recorder {

// Gives a scroll area's bars the appearance's colours, now and on every
// change, so they never glare light in dark.
void themeScrollBars(QAbstractScrollArea* area);

// Gives a check box the appearance's colours, now and on every change.
void themeCheckBox(QCheckBox* box);

// The symbol of a kind of recorded action, in the live list and the review.
std::string kindSymbol(desktop::RecordedAction::Kind kind);
// The application of an action as lists show it: its name, else its
// identifier, else `otherwise`.
QString applicationOf(const desktop::RecordedAction& action, const QString& otherwise);

// The newest listed actions of a recording under way, oldest first. Updates
// move the window of rows instead of resetting, so the view keeps its place.
class LiveActionModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr std::size_t kShown = 200;

    using QAbstractListModel::QAbstractListModel;
    // The reviewable actions among `actions`, the last kShown of them.
    void update(const std::vector<desktop::RecordedAction>& actions);
    const desktop::RecordedAction& action(int row) const {
        return m_rows.at(static_cast<std::size_t>(row));
    }
    // The row's number among the recording's listed actions, from 1.
    int number(int row) const { return m_first + row; }

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: the summary; accessible text: the whole line.
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<desktop::RecordedAction> m_rows;
    int m_first = 1;
};

// One line of the live list: number, kind symbol, application, summary
// wrapped to the width.
class LiveActionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The review rows over the model's items, keyed by action id.
class ReviewListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kIDRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;
    void reset(const std::vector<ReviewedAction>& items);
    // The row of the action took `item`'s redaction and parameter.
    void change(const ReviewedAction& item);
    const ReviewedAction& item(int row) const { return m_items.at(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<ReviewedAction> m_items;
};

// One review row: its number in the list (the one the proposal's notes
// use), kind symbol, summary (or the redaction text), pills, the parameter
// field of a value change with its preview, Redact and remove. Edits go out
// through the callbacks; display() takes the row's current state.
class ReviewRow : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(bool)> redact;
        std::function<void(std::optional<std::string>)> name;
        std::function<void()> remove;
    };
    ReviewRow(const ReviewedAction& item, int number, Actions actions, QWidget* parent = nullptr);
    void display(const ReviewedAction& item, int number);
    // The height of the row for `item` at `width`, without a widget.
    static int heightFor(const ReviewedAction& item, int width);
    static bool hasParameterField(const desktop::RecordedAction& action);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ui::ThemedLabel* m_number;
    ui::ThemedLabel* m_summary;
    QCheckBox* m_redact;
    QLineEdit* m_variable = nullptr;
    ui::ThemedLabel* m_preview = nullptr;
};

} // namespace tarq::features::recorder
