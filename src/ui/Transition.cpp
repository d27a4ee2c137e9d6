#include "ui/Transition.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarq::ui {

namespace {

// The response is the period of the undamped spring.
double angularFrequency(const Spring& spring) {
    return 2 * std::numbers::pi / std::max(spring.response, 0.01);
}

double dampingFraction(const Spring& spring) {
    return std::clamp(spring.dampingFraction, 0.05, 0.99);
}

} // namespace

double settlingSeconds(const Spring& spring) {
    // The envelope e^(-ζωt) down to a thousandth.
    return std::log(1000.0) / (dampingFraction(spring) * angularFrequency(spring));
}

double springPosition(const Spring& spring, double seconds) {
    if (seconds <= 0)
        return 0;
    if (seconds >= settlingSeconds(spring))
        return 1;
    const double omega = angularFrequency(spring);
    const double zeta = dampingFraction(spring);
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    const double decay = std::exp(-zeta * omega * seconds);
    return 1 - decay * (std::cos(damped * seconds) +
                        zeta * omega / damped * std::sin(damped * seconds));
}

PresenceTransition::PresenceTransition(std::function<void(double)> apply, QObject* parent)
    : QObject(parent), m_apply(std::move(apply)) {
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& progress) { step(progress.toDouble()); });
    connect(&m_animation, &QVariantAnimation::finished, this,
            [this] { Q_EMIT settled(m_present); });
}

void PresenceTransition::setPresent(bool present, bool animated) {
    const double end = present ? 1 : 0;
    if (animated && present == m_present && (isMoving() || m_value == end))
        return;
    m_present = present;
    m_animation.stop();
    const std::optional<Spring> spring =
        animated ? Theme::spring(AppearanceState::shared().reduceMotion()) : std::nullopt;
    if (!spring) {
        m_value = end;
        m_apply(m_value);
        Q_EMIT settled(present);
        return;
    }
    m_spring = *spring;
    m_from = m_value;
    m_animation.setDuration(static_cast<int>(std::ceil(settlingSeconds(m_spring) * 1000)));
    m_animation.start();
}

void PresenceTransition::step(double progress) {
    if (m_animation.state() != QAbstractAnimation::Running && progress < 1)
        return; // the value a stopped animation reports on its way out
    const double to = m_present ? 1 : 0;
    const double seconds = progress * m_animation.duration() / 1000.0;
    m_value = m_from + (to - m_from) * springPosition(m_spring, seconds);
    m_apply(m_value);
}

} // namespace tarq::ui
