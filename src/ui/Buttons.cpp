#include "ui/Buttons.h"

#include "ui/Icons.h"
#include "ui/ThemedLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <optional>
#include <utility>

namespace tarq::ui {

namespace {

constexpr int kSymbolPixels = 14;
constexpr int kSymbolGap = 6;
constexpr int kSecondaryPadding = 12;

int labelWidth(const QFont& font, const QString& text, const std::string& symbol) {
    const int textWidth = QFontMetrics(font).horizontalAdvance(text);
    if (symbol.empty())
        return textWidth;
    return text.isEmpty() ? kSymbolPixels : kSymbolPixels + kSymbolGap + textWidth;
}

QSize buttonSize(const QFont& font, const QString& text, const std::string& symbol, int horizontal,
                 int vertical) {
    const QFontMetrics metrics(font);
    const int height = std::max(metrics.height(), symbol.empty() ? 0 : kSymbolPixels);
    return {labelWidth(font, text, symbol) + 2 * horizontal, height + 2 * vertical};
}

// The symbol and the text as one group, both in `color`: centred in the
// button, or from `leadingInset` on at the left when that is set.
void paintLabel(QPainter& painter, const QWidget& button, const QString& text,
                const std::string& symbol, const QColor& color, std::optional<int> leadingInset = std::nullopt) {
    painter.setFont(button.font());
    painter.setPen(color);
    if (symbol.empty()) {
        if (leadingInset)
            painter.drawText(button.rect().adjusted(*leadingInset, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
        else
            painter.drawText(button.rect(), Qt::AlignCenter, text);
        return;
    }
    const int width = labelWidth(button.font(), text, symbol);
    const int left = leadingInset ? *leadingInset : (button.width() - width) / 2;
    const QPixmap image = Icons::pixmap(symbol, color, kSymbolPixels, button.devicePixelRatioF());
    painter.drawPixmap(QPoint(left, (button.height() - kSymbolPixels) / 2), image);
    const QRect textBox(left + kSymbolPixels + kSymbolGap, 0, width - kSymbolPixels - kSymbolGap,
                        button.height());
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, text);
}

// A button disabled while it has the focus (its work runs) hands the focus
// on; once enabled again it takes it back, unless the person has moved the
// focus or typed or clicked in the control it went to meanwhile, so that the
// keyboard stays where the person pressed. One such hand-over at a time, as
// the focus is one; a screen that disables a row of buttons at once hands
// the focus along the row, and it comes back to the one pressed. The
// window's own focus is followed, as Qt moves it also while the window is not
// active (a file dialog just closed).
class FocusHandOver : public QObject {
public:
    static FocusHandOver& shared() {
        static auto* one = new FocusHandOver; // for the application's life
        return *one;
    }
    QPushButton* owner() const { return m_owner.data(); }
    QWidget* takenBy() const { return m_takenBy.data(); }
    void take(QPushButton* owner, QWidget* takenBy) {
        m_owner = owner;
        watch(takenBy);
    }
    void handOn(QWidget* takenBy) { watch(takenBy); }
    void end() {
        m_owner = nullptr;
        watch(nullptr);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::InputMethod:
            end(); // the person works where the focus went
            break;
        default:
            break;
        }
        return false;
    }

private:
    void watch(QWidget* widget) {
        if (m_takenBy)
            m_takenBy->removeEventFilter(this);
        m_takenBy = widget;
        if (widget)
            widget->installEventFilter(this);
    }
    QPointer<QPushButton> m_owner;
    QPointer<QWidget> m_takenBy; // null when it went nowhere
};

class FocusComesBack : public QObject {
public:
    explicit FocusComesBack(QPushButton* button) : QObject(button), m_button(button) {
        button->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        auto& handOver = FocusHandOver::shared();
        switch (event->type()) {
        case QEvent::FocusIn:
            m_focused = true;
            if (handOver.owner() == m_button)
                handOver.end();
            break;
        case QEvent::FocusOut: {
            // The window going inactive or a popup leaves the focus here.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (m_button->isEnabled() && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                m_focused = false;
            break;
        }
        case QEvent::EnabledChange:
            m_button->isEnabled() ? enabled(handOver) : disabled(handOver);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void disabled(FocusHandOver& handOver) {
        QWidget* now = m_button->window()->focusWidget();
        if (handOver.owner() && !handOver.owner()->isEnabled() && handOver.takenBy() == m_button)
            handOver.handOn(now);
        else if (m_focused && now != m_button)
            handOver.take(m_button, now);
        m_focused = false;
    }
    void enabled(FocusHandOver& handOver) {
        if (handOver.owner() != m_button)
            return;
        const bool untouched = m_button->window()->focusWidget() == handOver.takenBy();
        handOver.end();
        if (untouched && m_button->isVisible()) {
            m_button->setFocus(Qt::OtherFocusReason);
            m_focused = true;
        }
    }

    QPushButton* m_button;
    bool m_focused = false; // the window's focus is here
};

} // namespace

void paintFocusRing(QPainter& painter, const QWidget& button, bool onAccent, qreal radius) {
    if (button.hasFocus())
        paintFocusRing(painter, QRectF(button.rect()), onAccent, radius);
}

void focusFollowsClick(QAbstractButton& row) {
    QObject::connect(&row, &QAbstractButton::clicked, &row, [&row] {
        const QWidget* focused = row.window()->focusWidget();
        if (focused && focused != &row && focused->parent() == row.parent() &&
            focused->metaObject() == row.metaObject())
            row.setFocus(Qt::MouseFocusReason);
    });
}

void paintFocusRing(QPainter& painter, const QRectF& face, bool onAccent, qreal radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor white(Qt::white);
    white.setAlphaF(0.85);
    painter.setPen(QPen(onAccent ? white : Theme::violet().withOpacity(0.6), onAccent ? 1.5 : 2));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = onAccent ? 3 : 1;
    painter.drawRoundedRect(face.adjusted(inset, inset, -inset, -inset), radius - inset + 1, radius - inset + 1);
    painter.restore();
}

PrimaryButton::PrimaryButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFont(Theme::Font::bodyStrong());
    setCursor(Qt::PointingHandCursor);
    repaintOnAppearanceChange(this);
    new FocusComesBack(this);
}

void PrimaryButton::setSymbol(std::string symbol) {
    if (symbol == m_symbol)
        return;
    m_symbol = std::move(symbol);
    updateGeometry();
    update();
}

QSize PrimaryButton::sizeHint() const {
    return buttonSize(font(), text(), m_symbol, 14, 7);
}

double PrimaryButton::backgroundOpacity() const {
    if (!isEnabled())
        return 0.4;
    return isDown() ? 0.8 : 1.0;
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    painter.translate(bounds.center());
    painter.scale(scale(), scale());
    painter.translate(-bounds.center());
    painter.setOpacity(backgroundOpacity());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::accentGradient(bounds));
    painter.drawRoundedRect(bounds, 8, 8);
    paintLabel(painter, *this, text(), m_symbol, Qt::white);
    painter.setOpacity(1);
    paintFocusRing(painter, *this, true);
}

SecondaryButton::SecondaryButton(const QString& text, const ThemeColor& tint, QWidget* parent)
    : QPushButton(text, parent), m_tint(tint) {
    setFont(Theme::Font::bodyStrong());
    setCursor(Qt::PointingHandCursor);
    repaintOnAppearanceChange(this);
    new FocusComesBack(this);
}

void SecondaryButton::setSymbol(std::string symbol) {
    if (symbol == m_symbol)
        return;
    m_symbol = std::move(symbol);
    updateGeometry();
    update();
}

void SecondaryButton::setLeading(bool leading) {
    if (leading == m_leading)
        return;
    m_leading = leading;
    update();
}

void SecondaryButton::setSymbolOnly(bool symbolOnly) {
    if (symbolOnly == m_symbolOnly)
        return;
    m_symbolOnly = symbolOnly;
    updateGeometry();
    update();
}

QSize SecondaryButton::labelledSizeHint() const {
    return buttonSize(font(), text(), m_symbol, kSecondaryPadding, 6);
}

QSize SecondaryButton::symbolOnlySizeHint() const {
    return buttonSize(font(), m_symbol.empty() ? text() : QString(), m_symbol, kSecondaryPadding, 6);
}

QSize SecondaryButton::sizeHint() const {
    return isSymbolOnly() ? symbolOnlySizeHint() : labelledSizeHint();
}

void SecondaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::surfaceRaised().withOpacity(backgroundOpacity()));
    painter.drawRoundedRect(shape, 8, 8);
    painter.setPen(QPen(Theme::strokeStrong().current(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(shape, 8, 8);
    paintLabel(painter, *this, isSymbolOnly() ? QString() : text(), m_symbol,
               m_tint.withOpacity(textOpacity()),
               m_leading ? std::optional<int>(kSecondaryPadding) : std::nullopt);
    paintFocusRing(painter, *this);
}

} // namespace tarq::ui
