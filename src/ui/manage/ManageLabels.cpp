#include "ui/manage/ManageLabels.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>

namespace tarq::ui {

FieldLabel::FieldLabel(const QString& title, QWidget* parent)
    : ThemedLabel(title, Theme::Font::captionStrong(), Theme::textSecondary(), parent) {}

void nameAfterCaption(QWidget& control, const QString& caption) {
    QWidget* target = control.focusPolicy() != Qt::NoFocus ? &control : nullptr;
    if (!target) {
        for (QWidget* inner : control.findChildren<QWidget*>()) {
            // The text box inside a spin box or combo box is a part of it.
            QWidget* holder = inner->parentWidget();
            if (inner->focusPolicy() == Qt::NoFocus || qobject_cast<QAbstractSpinBox*>(holder) ||
                qobject_cast<QComboBox*>(holder))
                continue;
            if (target)
                return;
            target = inner;
        }
    }
    if (!target || !target->accessibleName().isEmpty())
        return;
    const auto* button = qobject_cast<const QAbstractButton*>(target);
    const QString words = button ? QString(button->text()).remove(u'&').trimmed() : QString();
    if (words.isEmpty()) {
        target->setAccessibleName(caption);
        return;
    }
    // A button is named by the words it shows, which a person reads out or
    // says to speech input. A bare verb ("Choose…") takes the caption as its
    // object; longer words keep the caption as their description.
    QString verb = words;
    const bool opensMore = verb.endsWith(u'…');
    if (opensMore)
        verb.chop(1);
    if (verb.contains(u' ')) {
        if (target->accessibleDescription().isEmpty())
            target->setAccessibleDescription(caption);
        return;
    }
    QString object = caption;
    if (object.size() > 1 && object[1].isLower())
        object[0] = object[0].toLower();
    target->setAccessibleName(verb + u' ' + object + (opensMore ? QStringLiteral("…") : QString()));
}

Explanation::Explanation(const QString& text, QWidget* parent)
    : ThemedLabel(text, Theme::Font::caption(), Theme::textSecondary(), parent) {
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

CapsuleLabel::Look StatePill::lookOf(const QString& text, const std::string& symbol,
                                     const ThemeColor& color) {
    // A pill with stronger type and a little more room.
    Look look = Pill::lookOf(text, symbol, color);
    look.font = Theme::Font::captionStrong();
    look.horizontalPadding = 8;
    look.verticalPadding = 3;
    look.fillOpacity = 0.13;
    return look;
}

StatePill::StatePill(const QString& text, const std::string& symbol, const ThemeColor& color,
                     QWidget* parent)
    : CapsuleLabel(lookOf(text, symbol, color), parent) {
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAccessibleName(text);
    setToolTip(text);
}

QSize StatePill::minimumSizeHint() const {
    // Room for the symbol and an ellipsis; the text is cut below its full size.
    const QSize full = sizeHint();
    const int ellipsis = QFontMetrics(m_look.font).horizontalAdvance(QStringLiteral("W…"));
    return {std::min(full.width(),
                     2 * m_look.horizontalPadding + leadingWidth() + m_look.spacing + ellipsis),
            full.height()};
}

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(360.0);
    m_turn.setDuration(900);
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
    repaintOnAppearanceChange(this);
}

bool BusySpinner::isSpinning() const {
    return m_turn.state() == QAbstractAnimation::Running;
}

void BusySpinner::showEvent(QShowEvent*) {
    if (!AppearanceState::shared().reduceMotion())
        m_turn.start();
}

void BusySpinner::hideEvent(QHideEvent*) {
    m_turn.stop();
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(Theme::stroke().current(), 1.5));
    painter.drawEllipse(box);
    QPen arc(Theme::textSecondary().current(), 1.5);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    const double angle = isSpinning() ? m_turn.currentValue().toDouble() : 0.0;
    painter.drawArc(box, static_cast<int>((90 - angle) * 16), -100 * 16);
}

BusyLabel::BusyLabel(const QString& title, const std::string& symbol, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_spinner = new BusySpinner(this);
    m_spinner->setObjectName("busy.spinner");
    layout->addWidget(m_spinner);
    m_symbol = nullptr;
    if (!symbol.empty()) {
        m_symbol = symbolLabel(symbol, Theme::text(), 12, this);
        m_symbol->setObjectName("busy.symbol");
        layout->addWidget(m_symbol);
    }
    m_title = new ThemedLabel(title, Theme::Font::bodyStrong(), Theme::text(), this);
    m_title->setObjectName("busy.title");
    layout->addWidget(m_title);
    setAccessibleName(title);
    refresh();
}

void BusyLabel::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    refresh();
}

void BusyLabel::refresh() {
    m_spinner->setVisible(m_busy);
    if (m_symbol)
        m_symbol->setVisible(!m_busy);
    setAccessibleDescription(m_busy ? tr("In progress") : QString());
}

bool BusyLabel::showsSymbol() const {
    return m_symbol && !m_symbol->isHidden();
}

bool BusyLabel::showsSpinner() const {
    return !m_spinner->isHidden();
}

} // namespace tarq::ui
