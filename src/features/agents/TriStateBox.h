#pragma once

#include "features/agents/ToolGrantTree.h"

#include <QAbstractButton>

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

} // namespace tarq::features::agents
