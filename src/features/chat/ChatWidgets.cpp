#include "features/chat/ChatWidgets.h"

#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>

namespace tarq::features::chat::widgets {

QWidget* symbolText(const std::string& symbol, const ui::ThemeColor& symbolColor, const QString& text,
                    const QFont& font, const ui::ThemeColor& textColor, bool selectable, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const int pixels = QFontMetrics(font).height() - 2;
    QLabel* icon = ui::symbolLabel(symbol, symbolColor, pixels, row);
    icon->setFixedSize(pixels, QFontMetrics(font).height());
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* words = label(text, font, textColor, row);
    words->setWordWrap(true);
    words->setSelectable(selectable);
    layout->addWidget(words, 1);
    return row;
}

ui::ThemedLabel* label(const QString& text, const QFont& font, const ui::ThemeColor& color, QWidget* parent) {
    auto* made = new ui::ThemedLabel(text, font, color, parent);
    made->setTextFormat(Qt::PlainText);
    return made;
}

void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            delete widget;
        else if (QLayout* inner = item->layout())
            clear(inner);
        delete item;
    }
}

QString qt(const std::string& text) { return QString::fromStdString(text); }

void styleScrollBars(QWidget* scrollArea) {
    const auto apply = [scrollArea] {
        scrollArea->setStyleSheet(
            QString("QScrollArea { background: transparent; border: none; }"
                    " QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
                    " QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 28px; }"
                    " QScrollBar::handle:vertical:hover { background: %2; }"
                    " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                    " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
                .arg(ui::Theme::strokeStrong().current().name(QColor::HexArgb),
                     ui::Theme::textTertiary().current().name(QColor::HexArgb)));
    };
    apply();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, scrollArea, apply);
}

Filled::Filled(const ui::ThemeColor& color, QWidget* parent) : QWidget(parent), m_color(color) {
    ui::repaintOnAppearanceChange(this);
}

void Filled::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), m_color.current()); }

void styleFlatButton(QAbstractButton* button, const ui::ThemeColor& color) {
    const auto apply = [button, color] {
        button->setStyleSheet(
            QString("QToolButton { color: %1; border: none; border-radius: 6px; padding: 3px 6px; background: transparent; }"
                    " QToolButton:hover, QToolButton:focus { background: %2; }"
                    " QToolButton:disabled { color: %3; }"
                    " QToolButton::menu-indicator { image: none; width: 0; }")
                .arg(color.current().name(), ui::Theme::surfaceSunken().current().name(),
                     ui::Theme::textTertiary().current().name()));
    };
    apply();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, button, apply);
}

ClickableRow::ClickableRow(QWidget* parent) : QAbstractButton(parent) {
    // Labels inside take their text colour from the window roles, as everywhere else.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // A button keeps its full size hint by default; a row gives way down to
    // its minimum so a narrow transcript elides its texts instead of cutting them.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(8);
    ui::repaintOnAppearanceChange(this);
}

QSize ClickableRow::sizeHint() const { return layout()->sizeHint(); }
QSize ClickableRow::minimumSizeHint() const { return layout()->minimumSize(); }

void ClickableRow::passClicksThroughChildren() {
    for (QObject* child : children()) {
        if (auto* widget = qobject_cast<QWidget*>(child))
            widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void ClickableRow::paintEvent(QPaintEvent*) {
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ui::Theme::violet().withOpacity(0.6), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

} // namespace tarq::features::chat::widgets
