#include "ui/Stepper.h"

#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QToolButton>

#include <algorithm>

namespace tarq::ui {

namespace {

QToolButton* stepButton(const char* symbol, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setFocusPolicy(Qt::NoFocus); // the stepper takes focus; arrows step it
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRepeat(true);
    button->setFixedSize(24, 24);
    const auto paint = [button, symbol] {
        button->setIcon(Icons::icon(symbol, Theme::text().current(), 12));
        button->setStyleSheet(
            QString("QToolButton { border: 1px solid %1; border-radius: 6px; background: %2; }"
                    " QToolButton:pressed { background: %3; }"
                    " QToolButton:disabled { border-color: %4; }")
                .arg(Theme::strokeStrong().current().name(QColor::HexArgb),
                     Theme::surfaceRaised().current().name(QColor::HexArgb),
                     Theme::surfaceSunken().current().name(QColor::HexArgb),
                     Theme::stroke().current().name(QColor::HexArgb)));
    };
    paint();
    QObject::connect(&AppearanceState::shared(), &AppearanceState::changed, button, paint);
    return button;
}

} // namespace

Stepper::Stepper(const QString& name, int minimum, int maximum, int step, QWidget* parent)
    : QWidget(parent), m_minimum(minimum), m_maximum(std::max(minimum, maximum)),
      m_step(std::max(1, step)), m_value(minimum) {
    setObjectName(name);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_decrement = stepButton("minus", tr("Decrease"), this);
    m_increment = stepButton("plus", tr("Increase"), this);
    m_label = new ThemedLabel(QString(), Theme::Font::body(), Theme::text(), this);
    m_label->setMinimumWidth(24);
    m_decrement->setObjectName(name + ".decrement");
    m_increment->setObjectName(name + ".increment");
    m_label->setObjectName(name + ".label");
    layout->addWidget(m_decrement);
    layout->addWidget(m_label);
    layout->addWidget(m_increment);
    connect(m_decrement, &QToolButton::clicked, this, [this] { setValue(m_value - m_step); });
    connect(m_increment, &QToolButton::clicked, this, [this] { setValue(m_value + m_step); });
    refresh();
}

void Stepper::setValue(int value) {
    value = std::clamp(value, m_minimum, m_maximum);
    if (value == m_value)
        return;
    m_value = value;
    refresh();
    Q_EMIT valueChanged(value);
}

void Stepper::setLabel(const QString& text) {
    m_label->setText(text);
    setAccessibleDescription(text);
    announce();
}

void Stepper::setCaption(const QString& caption) {
    m_caption = caption;
    announce();
}

// The focus stops on the stepper itself, so its name carries the words shown.
void Stepper::announce() {
    const QString shown = m_label->text();
    setAccessibleName(m_caption.isEmpty() ? shown
                      : shown.isEmpty()   ? m_caption
                                          : m_caption + ": " + shown);
}

QString Stepper::label() const {
    return m_label->text();
}

void Stepper::refresh() {
    m_decrement->setEnabled(m_value > m_minimum);
    m_increment->setEnabled(m_value < m_maximum);
}

void Stepper::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Plus:
        setValue(m_value + m_step);
        return;
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Minus:
        setValue(m_value - m_step);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace tarq::ui
