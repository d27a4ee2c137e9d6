#pragma once

#include <QWidget>

namespace tarq::ui {

// A hairline in the stroke colour between columns (vertical) or rows
// (horizontal). Main thread only.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace tarq::ui
