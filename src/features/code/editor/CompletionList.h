#pragma once

#include "features/code/editor/CodeEditorController.h"

#include <QWidget>

class QLabel;
class QListView;

namespace tarq::features::code {

class CompletionModel;

// The completion popup drawn over the editor: one row per item (the kind's
// symbol, the label, the detail), eight rows at most in view, the highlighted
// row kept in view, and the highlighted item's documentation under a divider.
// It never takes focus: the text view keeps the keys and routes them to the
// controller. A click on a row reports its index. Main thread only.
class CompletionList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 430;
    static constexpr int kRowHeight = 24;
    static constexpr int kMaxVisibleRows = 8;
    static constexpr int kDocumentationHeight = 44;

    explicit CompletionList(QWidget* parent = nullptr);
    ~CompletionList() override;

    // min(items, 8) rows of 24 plus 8, and 44 more when the highlighted item has documentation.
    static int height(const CompletionSession& session);

    void setSession(const CompletionSession& session);
    QListView* list() const noexcept { return m_list; }

Q_SIGNALS:
    void picked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();

    CompletionModel* m_model;
    QListView* m_list;
    QWidget* m_divider;
    QLabel* m_documentation;
};

} // namespace tarq::features::code
