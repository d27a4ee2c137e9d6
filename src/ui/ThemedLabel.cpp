#include "ui/ThemedLabel.h"

#include "ui/AppStyle.h"
#include "ui/Icons.h"
#include "ui/PlainTextLayout.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMovie>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cstring>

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

ThemedLabel::~ThemedLabel() = default;

namespace {

// Styles that draw an enabled label's text as QStyle itself does: with the
// foreground role's brush as the pen, through QPainter::drawText. A style
// sheet's or another platform style may draw it otherwise.
bool drawsItemTextPlainly(const QStyle* style) {
    if (const auto* app = dynamic_cast<const AppStyle*>(style))
        style = app->baseStyle();
    return style && std::strcmp(style->metaObject()->className(), "QFusionStyle") == 0;
}

// QLabel draws through a text document once it has made one, even after the
// focus policy that asked for it is gone.
bool hasTextControl(const QLabel& label) {
    const auto& children = label.children();
    return std::any_of(children.begin(), children.end(),
                       [](const QObject* child) { return child->inherits("QWidgetTextControl"); });
}

} // namespace

bool ThemedLabel::laysOutText() const {
    // QLabel makes a text document for a focusable label as it polishes it
    // (selectable ones are focusable), and keeps it. A '&' may be a mnemonic
    // it hides. An empty text costs it nothing, and it tells a label never
    // given a text from one given an empty one.
    return textFormat() == Qt::PlainText && focusPolicy() == Qt::NoFocus &&
           !(alignment() & Qt::AlignJustify) && !text().contains(u'&') &&
           PlainTextLayout::canLayOut(text()) && !hasTextControl(*this);
}

bool ThemedLabel::drawsText() const {
    const QFont& shown = font();
    return laysOutText() && isEnabled() && !text().isRightToLeft() && !shown.underline() &&
           !shown.overline() && !shown.strikeOut() && drawsItemTextPlainly(style());
}

int ThemedLabel::visualFlags() const {
    // QLabel keeps Qt::TextExpandTabs among its alignment flags for good.
    const int flags = int(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0) | Qt::TextExpandTabs;
    return int(QStyle::visualAlignment(text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight,
                                       Qt::Alignment(flags)));
}

PlainTextLayout& ThemedLabel::textLayout() const {
    if (!m_textLayout || !m_textLayout->isFor(text(), font()))
        m_textLayout = std::make_unique<PlainTextLayout>(text(), font());
    return *m_textLayout;
}

// QLabel's size for a plain text at `width` (-1: the preferred size), step
// by step as QLabel computes it, with the same widths measured.
QSize ThemedLabel::sizeForWidth(int width) const {
    if (minimumWidth() > 0)
        width = qMax(width, minimumWidth());
    const QMargins margins = contentsMargins();
    const QSize marginSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    int horizontalExtra = 2 * margin();
    int verticalExtra = horizontalExtra;
    const QFontMetrics metrics = fontMetrics();
    const int align = visualFlags();
    int indent = this->indent();
    if (indent < 0 && frameWidth())
        indent = metrics.horizontalAdvance(u'x') - margin() * 2;
    if (indent > 0) {
        if (align & (Qt::AlignLeft | Qt::AlignRight))
            horizontalExtra += indent;
        if (align & (Qt::AlignTop | Qt::AlignBottom))
            verticalExtra += indent;
    }
    // QLabel measures without centring, whose halving would round.
    const int flags = align & ~(Qt::AlignVCenter | Qt::AlignHCenter);
    // Preferred and wrapped: 80 average characters, narrowed to a half or a
    // quarter while the text stays within four or two lines.
    const bool tryWidth = width < 0 && (align & Qt::TextWordWrap);
    if (tryWidth)
        width = qMin(metrics.averageCharWidth() * 80, maximumSize().width());
    else if (width < 0)
        width = 2000;
    width -= horizontalExtra + marginSize.width();
    auto& layout = textLayout();
    QRect bounds = layout.boundingRect(QRect(0, 0, width, 2000), flags);
    if (tryWidth && bounds.height() < 4 * metrics.lineSpacing() && bounds.width() > width / 2)
        bounds = layout.boundingRect(QRect(0, 0, width / 2, 2000), flags);
    if (tryWidth && bounds.height() < 2 * metrics.lineSpacing() && bounds.width() > width / 4)
        bounds = layout.boundingRect(QRect(0, 0, width / 4, 2000), flags);
    const QSize contentsSize(bounds.width() + horizontalExtra, bounds.height() + verticalExtra);
    return (contentsSize + marginSize).expandedTo(minimumSize());
}

void ThemedLabel::refreshInputs() const {
    SizeInputs inputs{hintInputs(),  frameWidth(),      textFormat(),  textInteractionFlags(),
                      focusPolicy(), layoutDirection(), minimumSize(), maximumSize()};
    if (inputs != m_heightInputs) {
        m_heightInputs = std::move(inputs);
        forgetHeights();
    }
}

ThemedLabel::HintInputs ThemedLabel::hintInputs() const {
    return {text(), font(), contentsMargins(), margin(), indent(), alignment(), wordWrap()};
}

// Kept and dropped as QLabel keeps and drops its own, whose answers can
// be those of an earlier minimum or maximum size.
const ThemedLabel::Hints& ThemedLabel::hints(bool minimum) const {
    if (m_hints && (m_hints->inputs != hintInputs() || (minimum && m_hints->policy != sizePolicy())))
        m_hints.reset();
    if (!m_hints) {
        // As QLabel, which polishes before it measures.
        ensurePolished();
        const QSize preferred = sizeForWidth(-1);
        const int oneLine = sizeForWidth(QWIDGETSIZE_MAX).height();
        m_hints = Hints{hintInputs(), sizePolicy(), preferred,
                        QSize(sizeForWidth(0).width(), qMin(oneLine, preferred.height()))};
    }
    return *m_hints;
}

QSize ThemedLabel::sizeHint() const { return laysOutText() ? hints(false).preferred : QLabel::sizeHint(); }

QSize ThemedLabel::minimumSizeHint() const {
    return laysOutText() ? hints(true).minimum : QLabel::minimumSizeHint();
}

int ThemedLabel::heightForWidth(int width) const {
    if (!pixmap().isNull() || movie() || textFormat() != Qt::PlainText)
        return QLabel::heightForWidth(width);
    refreshInputs();
    for (const auto& answer : m_heights) {
        if (answer.width == width)
            return answer.height;
    }
    const int height = laysOutText() ? sizeForWidth(width).height() : QLabel::heightForWidth(width);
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
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
    case QEvent::ScreenChangeInternal:
        // The same font may now resolve to other glyphs.
        m_textLayout.reset();
        m_hints.reset();
        forgetHeights();
        break;
    case QEvent::StyleChange:
    case QEvent::ContentsRectChange:
        m_hints.reset();
        forgetHeights();
        break;
    // Not PolishRequest: every widget posts one when it is made, and it
    // changes nothing itself; a polish it starts sends Polish.
    case QEvent::Polish:
    case QEvent::LayoutDirectionChange:
        forgetHeights();
        break;
    default:
        break;
    }
    return QLabel::event(event);
}

// QLabel::paintEvent for a plain text, through the kept layout.
void ThemedLabel::paintEvent(QPaintEvent* event) {
    if (!drawsText()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    const int flags = visualFlags();
    QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    int indent = this->indent();
    if (indent < 0 && frameWidth())
        indent = fontMetrics().horizontalAdvance(u'x') / 2 - margin();
    if (indent > 0) {
        if (flags & Qt::AlignLeft)
            area.setLeft(area.left() + indent);
        if (flags & Qt::AlignRight)
            area.setRight(area.right() - indent);
        if (flags & Qt::AlignTop)
            area.setTop(area.top() + indent);
        if (flags & Qt::AlignBottom)
            area.setBottom(area.bottom() - indent);
    }
    painter.setPen(QPen(palette().brush(foregroundRole()), painter.pen().widthF()));
    textLayout().draw(painter, area, flags | Qt::TextForceLeftToRight);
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
                    " padding: 4px 6px; selection-background-color: %5; }"
                    // The focus is seen by more than the caret.
                    "%1:focus { border-color: %6; }"
                    // A field whose text was refused says so in its frame.
                    "%1[invalid=\"true\"] { border-color: %7; }")
                .arg(selector, Theme::surface().current().name(QColor::HexArgb),
                     Theme::text().current().name(QColor::HexArgb),
                     Theme::strokeStrong().current().name(QColor::HexArgb),
                     Theme::accentSoft().current().name(QColor::HexArgb),
                     Theme::violet().withOpacity(0.6).name(QColor::HexArgb),
                     Theme::danger().current().name(QColor::HexArgb)));
    };
    apply();
    QObject::connect(&AppearanceState::shared(), &AppearanceState::changed, field, apply);
}

void themeFlatButton(QWidget* button, const ThemeColor& color) {
    const char* selector = button->inherits("QToolButton") ? "QToolButton" : "QPushButton";
    const auto apply = [button, color, selector] {
        // A flat button shows the keyboard's focus as a soft highlight, and is drawn
        // in the tertiary text colour when disabled, so that it does not look as if it could act.
        button->setStyleSheet(QString("%1 { color: %2; border: none; padding: 0 4px; background: transparent; }"
                                      "%1:focus { background: %3; border-radius: 4px; }"
                                      " %1:disabled { color: %4; }")
                                  .arg(selector, color.current().name(),
                                       Theme::accentSoft().current().name(QColor::HexArgb),
                                       Theme::textTertiary().current().name()));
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
