#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace tarq::ui {

// The frame of a management page: a vertical scroll area on the canvas colour
// whose content is a column (24 around, 16 between items) at most 1,180 wide,
// kept at the left of a wider window. Main thread only.
class ManagePage : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kMaximumWidth = 1180;

    explicit ManagePage(QWidget* parent = nullptr);

    // Adds to the column, below what is there.
    void addWidget(QWidget* widget);
    QVBoxLayout* column() const noexcept { return m_column; }
    // The column's widget.
    QWidget* content() const noexcept { return m_content; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* m_content;
    QVBoxLayout* m_column;
};

} // namespace tarq::ui
