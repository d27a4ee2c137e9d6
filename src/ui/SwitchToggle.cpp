#include "ui/SwitchToggle.h"

#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tarq::ui {

namespace {
constexpr int kGap = 8;
}

SwitchToggle::SwitchToggle(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setFont(Theme::Font::body());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_slide.setDuration(160);
    m_slide.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this] { update(); });
    repaintOnAppearanceChange(this);
}

QSize SwitchToggle::sizeHint() const {
    const QFontMetrics metrics(font());
    const int textWidth =
        text().isEmpty()
            ? 0
            : kGap + static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) +
                  1;
    return {kTrackWidth + textWidth + 4, std::max(kTrackHeight, metrics.height()) + 4};
}

double SwitchToggle::knobPosition() const {
    if (m_slide.state() == QAbstractAnimation::Running)
        return m_slide.currentValue().toDouble();
    return isChecked() ? 1.0 : 0.0;
}

bool SwitchToggle::hitButton(const QPoint& position) const {
    return rect().contains(position);
}

void SwitchToggle::checkStateSet() {
    QCheckBox::checkStateSet();
    m_slide.stop(); // set from outside: no slide
    update();
}

void SwitchToggle::nextCheckState() {
    QCheckBox::nextCheckState();
    slideTo(isChecked());
}

void SwitchToggle::slideTo(bool on) {
    m_slide.stop();
    if (AppearanceState::shared().reduceMotion()) {
        update();
        return;
    }
    m_slide.setStartValue(on ? 0.0 : 1.0);
    m_slide.setEndValue(on ? 1.0 : 0.0);
    m_slide.start();
}

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double position = knobPosition();
    const QRectF track(2, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    const double opacity = isEnabled() ? 1.0 : 0.4;
    painter.setOpacity(opacity);
    // The off track, then the on colour fading in as the knob travels.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::strokeStrong().current());
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.setOpacity(opacity * position);
    painter.setBrush(Theme::violet().current());
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.setOpacity(opacity);

    const double knob = kTrackHeight - 4;
    const QPointF center(track.left() + 2 + knob / 2 + position * (kTrackWidth - knob - 4),
                         track.center().y());
    painter.setBrush(QColor(255, 255, 255));
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.drawEllipse(center, knob / 2, knob / 2);

    if (!text().isEmpty()) {
        painter.setPen(Theme::text().current());
        painter.setFont(font());
        const QRect textBox(kTrackWidth + 2 + kGap, 0, width() - kTrackWidth - 2 - kGap, height());
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    }
    if (hasFocus()) {
        painter.setOpacity(1);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::violet().withOpacity(0.6), 2));
        painter.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), track.height() / 2 + 1.5,
                                track.height() / 2 + 1.5);
    }
}

} // namespace tarq::ui
