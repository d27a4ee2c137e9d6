#include "ui/ThemedLabel.h"

#include "ui/Icons.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMovie>
#include <QPainter>

namespace tarq::ui {

ThemedLabel::ThemedLabel(const QString& text, const QFont& font, const ThemeColor& color,
                         QWidget* parent)
    : QLabel(text, parent), m_color(color) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    applyColor();
    connect(&AppearanceState::shared(), &AppearanceState::changed, this, &ThemedLabel::applyColor);
}

void ThemedLabel::setColor(const ThemeColor& color) {
    m_color = color;
    applyColor();
}

void ThemedLabel::setSelectable(bool selectable) {
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                       : Qt::NoTextInteraction);
    // Reached by a click, never by Tab: Tab walks the controls only.
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
}

int ThemedLabel::heightForWidth(int width) const {
    if (!pixmap().isNull() || movie() || textFormat() != Qt::PlainText)
        return QLabel::heightForWidth(width);
    HeightInputs inputs{text(),      font(),     contentsMargins(), frameWidth(),
                        margin(),    indent(),   alignment(),       textFormat(),
                        layoutDirection(), wordWrap(), minimumSize(), maximumSize()};
    if (inputs != m_heightInputs) {
        m_heightInputs = std::move(inputs);
        forgetHeights();
    }
    for (const auto& answer : m_heights) {
        if (answer.width == width)
            return answer.height;
    }
    const int height = QLabel::heightForWidth(width);
    m_heights[m_nextHeight] = {width, height};
    m_nextHeight = (m_nextHeight + 1) % m_heights.size();
    return height;
}

void ThemedLabel::forgetHeights() const {
    m_heights.fill({});
    m_nextHeight = 0;
}

bool ThemedLabel::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::ContentsRectChange:
    // Not PolishRequest: every widget posts one when it is made, and it
    // changes nothing itself; a polish it starts sends Polish.
    case QEvent::Polish:
    case QEvent::LayoutDirectionChange:
    case QEvent::ScreenChangeInternal:
        forgetHeights();
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

void ThemedLabel::applyColor() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, m_color.current());
    palette.setColor(QPalette::Text, m_color.current());
    setPalette(palette);
}

QLabel* symbolLabel(const std::string& symbol, const ThemeColor& color, int pixels,
                    QWidget* parent) {
    auto* label = new QLabel(parent);
    const auto paint = [label, symbol, color, pixels] {
        label->setPixmap(Icons::pixmap(symbol, color.current(), pixels, label->devicePixelRatioF()));
    };
    paint();
    QObject::connect(&AppearanceState::shared(), &AppearanceState::changed, label, paint);
    return label;
}

void repaintOnAppearanceChange(QWidget* widget) {
    QObject::connect(&AppearanceState::shared(), &AppearanceState::changed, widget,
                     [widget] { widget->update(); });
}

void themeTextField(QWidget* field) {
    // Selectors name Qt's own classes: ours carry a namespace a selector cannot spell.
    const char* selector = field->inherits("QPlainTextEdit") ? "QPlainTextEdit"
                           : field->inherits("QTextEdit")    ? "QTextEdit"
                                                             : "QLineEdit";
    const auto apply = [field, selector] {
        field->setStyleSheet(
            QString("%1 { background: %2; color: %3; border: 1px solid %4; border-radius: 6px;"
                    " padding: 4px 6px; selection-background-color: %5; }")
                .arg(selector, Theme::surface().current().name(QColor::HexArgb),
                     Theme::text().current().name(QColor::HexArgb),
                     Theme::strokeStrong().current().name(QColor::HexArgb),
                     Theme::accentSoft().current().name(QColor::HexArgb)));
    };
    apply();
    QObject::connect(&AppearanceState::shared(), &AppearanceState::changed, field, apply);
}

void themeFlatButton(QWidget* button, const ThemeColor& color) {
    const char* selector = button->inherits("QToolButton") ? "QToolButton" : "QPushButton";
    const auto apply = [button, color, selector] {
        button->setStyleSheet(QString("%1 { color: %2; border: none; padding: 0 4px; background: transparent; }")
                                  .arg(selector, color.current().name()));
    };
    apply();
    QObject::connect(&AppearanceState::shared(), &AppearanceState::changed, button, apply);
}

ElidedLabel::ElidedLabel(const QString& text, const QFont& font, const ThemeColor& color,
                         Qt::TextElideMode mode, QWidget* parent)
    : ThemedLabel(text, font, color, parent), m_mode(mode) {
    // Never wider than its text, narrower down to a few characters.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    setToolTip(text);
}

QSize ElidedLabel::minimumSizeHint() const { return {QFontMetrics(font()).height() * 2, sizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font()).elidedText(text(), m_mode, area.width()));
}

} // namespace tarq::ui
