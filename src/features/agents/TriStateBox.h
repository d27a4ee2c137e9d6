#pragma once

#include "features/agents/ToolGrantTree.h"

#include <QAbstractButton>
#include <QCheckBox>

class QPainter;

namespace tarq::features::agents {

// A three-state check box: an empty square (off), a filled square with a
// dash (partly on) or with a check mark (on). A click only emits clicked();
// the owner decides the next state (a mixed family turns on). Read by
// assistive technologies as a button whose value is "off", "partly on" or
// "on". Main thread only.
class TriStateBox : public QAbstractButton {
    Q_OBJECT
public:
    explicit TriStateBox(TriState state = TriState::off, QWidget* parent = nullptr);

    TriState state() const noexcept { return m_state; }
    void setState(TriState state);
    // "off", "partly on" or "on".
    static QString accessibleValue(TriState state);

    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TriState m_state;
};

// Draws the box of a TriStateBox in `rect` (enabled or dimmed, with a focus ring).
void paintTriStateBox(QPainter& painter, const QRectF& rect, TriState state, bool enabled, bool focused);

// A two-state check box drawn like TriStateBox, its text beside it in the
// widget's font and the theme's text colour. Main thread only.
class ThemedCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit ThemedCheckBox(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }
};

} // namespace tarq::features::agents
