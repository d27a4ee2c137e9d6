#pragma once

#include "ui/Theme.h"

#include <QFrame>

class QVBoxLayout;

namespace tarq::ui {

// The frame of the cards that wait for the user's answer: the raised surface
// in a 14-pixel rounded rectangle, outlined in `outline` at 0.45 opacity, rows
// 12 pixels apart inside 16 pixels of padding. Cards bind Return and Escape
// with a shortcut context of the card and its children, so keys act only on
// the card that holds the focus, never window-wide. The card asks for the
// height its wrapped rows take at its width, so a column short of room
// scrolls it rather than drawing its rows over each other. Main thread only.
class AttentionFrame : public QFrame {
    Q_OBJECT
public:
    explicit AttentionFrame(const ThemeColor& outline, QWidget* parent = nullptr);
    QVBoxLayout* rows() const noexcept { return m_rows; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ThemeColor m_outline;
    QVBoxLayout* m_rows;
};

} // namespace tarq::ui
