#include "features/workflow/studio/StudioWidgets.h"

#include "ui/Icons.h"
#include "ui/ThemedLabel.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;

StudioFill::StudioFill(const ui::ThemeColor& color, QWidget* parent)
    : QWidget(parent), m_color(color) {
    ui::repaintOnAppearanceChange(this);
}

void StudioFill::setCorners(int radius, double opacity) {
    m_radius = radius;
    m_opacity = opacity;
    update();
}

void StudioFill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_radius == 0 && m_opacity == 1) {
        painter.fillRect(rect(), m_color.current());
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color.withOpacity(m_opacity));
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

StudioIconButton::StudioIconButton(std::string symbol, const QString& help, QWidget* parent)
    : QToolButton(parent), m_symbol(std::move(symbol)), m_color(Theme::textSecondary()) {
    setAutoRaise(true);
    setFixedSize(26, 24);
    setToolTip(help);
    setAccessibleName(help);
    setCursor(Qt::PointingHandCursor);
    setPopupMode(QToolButton::InstantPopup);
    setProperty("symbol", QString::fromStdString(m_symbol));
    ui::repaintOnAppearanceChange(this);
}

void StudioIconButton::setColor(const ui::ThemeColor& color) {
    m_color = color;
    update();
}

void StudioIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isEnabled() && (underMouse() || isDown() || hasFocus())) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::surfaceSunken().current());
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    const int side = 15;
    const QPixmap symbol = ui::Icons::pixmap(m_symbol, m_color.current(), side, devicePixelRatioF());
    painter.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side), symbol);
}

StudioRowButton::StudioRowButton(QWidget* parent) : QAbstractButton(parent) {
    // A button's children would otherwise draw with the button-text role,
    // which the themed labels do not set.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QSize StudioRowButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(40, 24); }

QSize StudioRowButton::minimumSizeHint() const {
    return layout() ? layout()->minimumSize() : QSize(0, 24);
}

void StudioRowButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void StudioRowButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void StudioRowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isEnabled() && (isDown() || m_hovered)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(isDown() ? Theme::accentSoft().current() : Theme::surfaceSunken().current());
        painter.drawRoundedRect(area, 6, 6);
    }
    if (hasFocus()) {
        painter.setPen(QPen(Theme::violet().current(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
}

StudioElidedLabel::StudioElidedLabel(const QFont& font, const ui::ThemeColor& color, QWidget* parent)
    : QWidget(parent), m_color(color) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ui::repaintOnAppearanceChange(this);
}

void StudioElidedLabel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    setToolTip(text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize StudioElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + 2, metrics.height()};
}

QSize StudioElidedLabel::minimumSizeHint() const { return {24, QFontMetrics(font()).height()}; }

void StudioElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(m_color.current());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font()).elidedText(m_text, Qt::ElideRight, width()));
}

StudioClampedLabel::StudioClampedLabel(const QString& text, const QFont& font, const ui::ThemeColor& color,
                                       int maxLines, QWidget* parent)
    : QWidget(parent), m_text(text), m_color(color), m_maxLines(std::max(1, maxLines)) {
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setToolTip(text);
    setAccessibleName(text);
    ui::repaintOnAppearanceChange(this);
}

QStringList StudioClampedLabel::shownLines(int width) const {
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return lines;
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == m_maxLines - 1) {
            // The last line holds the rest, cut with an ellipsis where it no longer fits.
            const QString rest = m_text.mid(line.textStart()).simplified();
            lines.push_back(QFontMetrics(font()).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.push_back(m_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

int StudioClampedLabel::heightForWidth(int width) const {
    const auto count = std::max<qsizetype>(1, shownLines(width).size());
    return static_cast<int>(count) * QFontMetrics(font()).lineSpacing();
}

QSize StudioClampedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int width = std::min(metrics.horizontalAdvance(m_text) + 2, 320);
    return {width, heightForWidth(width)};
}

QSize StudioClampedLabel::minimumSizeHint() const { return {24, QFontMetrics(font()).lineSpacing()}; }

void StudioClampedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(m_color.current());
    const QFontMetrics metrics(font());
    int y = 0;
    for (const auto& line : shownLines(width())) {
        painter.drawText(QRect(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

QToolButton* studioTextButton(const QString& text, const std::string& symbol,
                              const ui::ThemeColor& color, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolButtonStyle(symbol.empty() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
    button->setIconSize({14, 14});
    const auto apply = [button, symbol, color] {
        if (!symbol.empty()) {
            QIcon icon;
            icon.addPixmap(ui::Icons::pixmap(symbol, color.current(), 14, 2), QIcon::Normal);
            icon.addPixmap(ui::Icons::pixmap(symbol, Theme::textTertiary().current(), 14, 2),
                           QIcon::Disabled);
            button->setIcon(icon);
        }
        button->setStyleSheet(
            QStringLiteral("QToolButton { color: %1; border: none; border-radius: 5px;"
                           " padding: 3px 4px; background: transparent; }"
                           " QToolButton:hover, QToolButton:focus { background: %2; }"
                           " QToolButton:disabled { color: %3; }")
                .arg(color.current().name(), Theme::surfaceSunken().current().name(),
                     Theme::textTertiary().current().name()));
    };
    apply();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, button, apply);
    return button;
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            delete widget;
        else if (QLayout* inner = item->layout())
            clearLayout(inner);
        delete item;
    }
}

void passClicksThrough(QWidget* row) {
    for (auto* child : row->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void fillWithCanvas(QWidget* sheet) {
    sheet->setAutoFillBackground(true);
    const auto paint = [sheet] {
        QPalette palette = sheet->palette();
        palette.setColor(QPalette::Window, Theme::canvas().current());
        sheet->setPalette(palette);
    };
    paint();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, sheet, paint);
}

void studioScrollBars(QAbstractScrollArea* area) {
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const auto style = [area] {
        area->verticalScrollBar()->setStyleSheet(
            QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                           " QScrollBar::handle:vertical { background: %1; border-radius: 3px;"
                           " min-height: 24px; margin: 1px; }"
                           " QScrollBar::handle:vertical:hover { background: %2; }"
                           " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical"
                           " { height: 0; }"
                           " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
                           " { background: transparent; }")
                .arg(Theme::strokeStrong().current().name(QColor::HexArgb),
                     Theme::textTertiary().current().name(QColor::HexArgb)));
    };
    style();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, area, style);
}

int wrappedHeight(const QFont& font, const QString& text, int width) {
    const QFontMetrics metrics(font);
    width = std::max(width, 1);
    if (text.contains(QLatin1Char('\n')))
        return metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text).height();
    // Shaping a whole line is slow beside adding up the advances of its
    // characters, which kerning and ligatures only shorten; a line well
    // within the width needs no more.
    int advances = 0;
    for (const QChar character : text)
        advances += metrics.horizontalAdvance(character);
    if (advances + advances / 20 + 2 <= width || metrics.horizontalAdvance(text) <= width)
        return metrics.height();
    return metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text).height();
}

QScrollArea* studioScrollArea(QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->viewport()->setAutoFillBackground(false);
    area->setAutoFillBackground(false);
    studioScrollBars(area);
    return area;
}

} // namespace tarq::features::workflow
