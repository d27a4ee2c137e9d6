#include "ui/SegmentedControl.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace tarq::ui {

namespace {
constexpr int kInset = 2;
constexpr double kRadius = 7;
} // namespace

SegmentedControl::SegmentedControl(const std::vector<Segment>& segments, QWidget* parent)
    : QFrame(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kInset, kInset, kInset, kInset);
    layout->setSpacing(0);
    m_group.setExclusive(true);
    for (const auto& segment : segments) {
        auto* button = new QToolButton(this);
        button->setObjectName(segment.objectName);
        button->setText(segment.title);
        button->setAccessibleName(segment.title);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus); // the frame takes focus; arrows move the choice
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(Theme::Font::bodyStrong());
        button->setToolButtonStyle(segment.symbol.empty() ? Qt::ToolButtonTextOnly
                                                          : Qt::ToolButtonTextBesideIcon);
        if (!segment.symbol.empty())
            button->setProperty("symbol", QString::fromStdString(segment.symbol));
        m_group.addButton(button, static_cast<int>(m_buttons.size()));
        m_buttons.push_back(button);
        layout->addWidget(button);
    }
    // The frame holds the focus: named by its choices until its screen names what they choose.
    setAccessibleName(choicesName());
    // The checked segment is the choice, whatever checked it: a click, or a screen reader's
    // press or toggle, which checks the button without a click.
    connect(&m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked && id != m_current)
            choose(id, true);
    });
    m_slide.setDuration(180);
    m_slide.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&AppearanceState::shared(), &AppearanceState::changed, this,
            &SegmentedControl::restyle);
    restyle();
}

QString SegmentedControl::choicesName() const {
    QStringList titles;
    for (const QToolButton* button : m_buttons)
        titles.push_back(button->text());
    return titles.join(" or ");
}

int SegmentedControl::currentIndex() const {
    return m_current;
}

QToolButton* SegmentedControl::button(int index) const {
    return index >= 0 && index < count() ? m_buttons[static_cast<std::size_t>(index)] : nullptr;
}

void SegmentedControl::setTitle(int index, const QString& title) {
    QToolButton* segment = button(index);
    if (!segment)
        return;
    const bool namedByChoices = accessibleName() == choicesName();
    segment->setText(title);
    segment->setAccessibleName(title);
    if (namedByChoices)
        setAccessibleName(choicesName());
}

void SegmentedControl::setCurrentIndex(int index) {
    choose(index, false);
}

QRectF SegmentedControl::targetRect(int index) const {
    const QToolButton* chosen = button(index);
    return chosen ? QRectF(chosen->geometry()) : QRectF();
}

QRectF SegmentedControl::highlightRect() const {
    if (m_slide.state() == QAbstractAnimation::Running)
        return m_slide.currentValue().toRectF();
    return targetRect(m_current);
}

void SegmentedControl::choose(int index, bool animated) {
    if (index < -1 || index >= count())
        index = -1;
    if (index == m_current) {
        if (QToolButton* chosen = button(index))
            chosen->setChecked(true);
        return;
    }
    const QRectF from = highlightRect();
    m_current = index;
    if (QToolButton* chosen = button(index)) {
        chosen->setChecked(true);
    } else if (QAbstractButton* checked = m_group.checkedButton()) {
        m_group.setExclusive(false);
        checked->setChecked(false);
        m_group.setExclusive(true);
    }
    m_slide.stop();
    if (animated && !from.isNull() && index >= 0 && !AppearanceState::shared().reduceMotion()) {
        m_slide.setStartValue(from);
        m_slide.setEndValue(targetRect(index));
        m_slide.start();
    }
    restyle();
    Q_EMIT currentIndexChanged(index);
}

void SegmentedControl::restyle() {
    for (int index = 0; index < count(); ++index) {
        QToolButton* each = m_buttons[static_cast<std::size_t>(index)];
        const ThemeColor& color = index == m_current ? Theme::text() : Theme::textSecondary();
        each->setStyleSheet(
            QString("QToolButton { color: %1; border: none; background: transparent;"
                    " padding: 4px 12px; }")
                .arg(color.current().name()));
        const QString symbol = each->property("symbol").toString();
        if (!symbol.isEmpty())
            each->setIcon(Icons::icon(symbol.toStdString(), color.current(), 13));
    }
    update();
}

void SegmentedControl::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    m_slide.stop();
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    const int step = event->key() == Qt::Key_Left || event->key() == Qt::Key_Up      ? -1
                     : event->key() == Qt::Key_Right || event->key() == Qt::Key_Down ? 1
                                                                                     : 0;
    if (step == 0 || count() == 0)
        return QFrame::keyPressEvent(event);
    const int from = m_current < 0 ? (step > 0 ? -1 : count()) : m_current;
    choose(std::clamp(from + step, 0, count() - 1), true);
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::stroke().current(), 1));
    painter.setBrush(Theme::surfaceSunken().current());
    painter.drawRoundedRect(frame, kRadius + kInset, kRadius + kInset);
    const QRectF highlight = highlightRect();
    if (!highlight.isNull()) {
        painter.setPen(QPen(Theme::stroke().current(), 1));
        painter.setBrush(Theme::surfaceRaised().current());
        painter.drawRoundedRect(highlight.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    }
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::violet().withOpacity(0.6), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius + kInset,
                                kRadius + kInset);
    }
}

} // namespace tarq::ui
