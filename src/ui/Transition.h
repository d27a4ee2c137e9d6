#pragma once

#include "ui/Theme.h"

#include <QObject>
#include <QVariantAnimation>

#include <functional>

namespace tarq::ui {

// Where a damped spring starting at 0 stands after `seconds`, on its way to 1
// (exactly 1 from settlingSeconds on).
double springPosition(const Spring& spring, double seconds);
// When the spring is within a thousandth of its end.
double settlingSeconds(const Spring& spring);

// A widget's presence, from 0 (gone) to 1 (in place), moved on the theme's
// spring so that its view can slide and fade it in and out. With reduce
// motion on (read as each change starts) the value jumps at once. A change
// that overtakes a running one goes on from where the value stands.
// `apply` receives every value; `settled` follows once a change reaches its
// end (at once for a jump), never for an overtaken one. Main thread only.
class PresenceTransition : public QObject {
    Q_OBJECT
public:
    PresenceTransition(std::function<void(double)> apply, QObject* parent = nullptr);

    // Moves towards 1 (present) or 0. Without `animated` it jumps whatever
    // the motion preference, as for a view's first state.
    void setPresent(bool present, bool animated = true);
    // The value being moved to, not the one reached.
    bool isPresent() const noexcept { return m_present; }
    bool isMoving() const { return m_animation.state() == QAbstractAnimation::Running; }
    double value() const noexcept { return m_value; }

Q_SIGNALS:
    void settled(bool present);

private:
    void step(double progress);

    std::function<void(double)> m_apply;
    QVariantAnimation m_animation; // linear 0 to 1; the spring is applied in step
    Spring m_spring;
    bool m_present = false;
    double m_value = 0;
    double m_from = 0; // where the running change started
};

} // namespace tarq::ui
