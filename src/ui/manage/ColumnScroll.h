#pragma once

#include <QScrollArea>

namespace tarq::ui {

// A scroll area that scrolls up and down only and asks the layout it stands
// in for the least width of its content (with its scroll bar), so that the
// panes beside it give their width first and its content folds to what it
// shows instead of running past its right edge. A content set later, or one
// whose least width changes, is asked again. Main thread only.
class ColumnScroll : public QScrollArea {
public:
    explicit ColumnScroll(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace tarq::ui
