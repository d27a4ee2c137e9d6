#include "ui/PlainTextLayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLine>
#include <QTextOption>
#include <QtMath>

#include <cassert>

namespace tarq::ui {

namespace {

// Qt's text drawing turns carriage returns into spaces and line feeds into
// line separators before it lays a text out.
QString asLaidOut(QString text) {
    for (auto& character : text) {
        if (character == u'\r')
            character = u' ';
        else if (character == u'\n')
            character = QChar::LineSeparator;
    }
    return text;
}

qreal lineHeight(const QTextLine& line) {
    // QTextLine::height() rounds up; the text drawing stacks unrounded lines.
    return line.ascent() + line.descent() + (line.leadingIncluded() ? qMax<qreal>(0, line.leading()) : 0);
}

// Justified text is laid out and drawn otherwise.
constexpr int kSupportedFlags = (Qt::AlignHorizontal_Mask & ~Qt::AlignJustify) | Qt::AlignVertical_Mask |
                                Qt::TextWordWrap | Qt::TextExpandTabs | Qt::TextForceLeftToRight;

} // namespace

bool PlainTextLayout::canLayOut(const QString& text) {
    return !text.isEmpty() && !text.contains(u'\t') && !text.contains(u'\x9c');
}

PlainTextLayout::PlainTextLayout(const QString& text, const QFont& font)
    : m_text(text), m_font(font), m_leading(QFontMetricsF(font).leading()),
      m_layout(asLaidOut(text), font) {
    assert(canLayOut(text) && "Qt lays tabs, length variants and empty texts out its own way");
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft);
    m_layout.setTextOption(option);
    m_layout.setCacheEnabled(true);
    m_layout.beginLayout();
}

qreal PlainTextLayout::lineWidthFor(const QRectF& rect, int flags) {
    return flags & Qt::TextWordWrap ? qMax<qreal>(0, rect.width()) : 0x01000000;
}

QRectF PlainTextLayout::placed(const QRectF& rect, int flags, qreal width, qreal height) {
    qreal y = 0;
    if (flags & Qt::AlignBottom)
        y = rect.height() - height;
    else if (flags & Qt::AlignVCenter)
        y = (rect.height() - height) / 2;
    qreal x = 0;
    if (flags & Qt::AlignRight)
        x = rect.width() - width;
    else if (flags & Qt::AlignHCenter)
        x = (rect.width() - width) / 2;
    return {rect.x() + x, rect.y() + y, width, height};
}

void PlainTextLayout::layOut(qreal lineWidth) {
    if (lineWidth == m_laidWidth)
        return;
    m_layout.clearLayout();
    qreal height = -m_leading;
    for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
        line.setLineWidth(lineWidth);
        height += m_leading;
        // Lines sit on whole pixels, as the text drawing places them.
        height = qCeil(height);
        line.setPosition(QPointF(0, height));
        height += lineHeight(line);
    }
    m_laidWidth = lineWidth;
}

PlainTextLayout::Extent PlainTextLayout::extentAt(qreal lineWidth) {
    for (const auto& extent : m_extents) {
        if (extent.lineWidth == lineWidth)
            return extent;
    }
    layOut(lineWidth);
    Extent extent{lineWidth, 0, -m_leading};
    for (int index = 0; index < m_layout.lineCount(); ++index) {
        const QTextLine line = m_layout.lineAt(index);
        extent.height = qCeil(extent.height + m_leading) + lineHeight(line);
        extent.width = qMax(extent.width, line.naturalTextWidth());
    }
    m_extents[m_nextExtent] = extent;
    m_nextExtent = (m_nextExtent + 1) % m_extents.size();
    return extent;
}

QRect PlainTextLayout::boundingRect(const QRect& rect, int flags) {
    assert(!(flags & ~kSupportedFlags) && "other flags change how Qt lays the text out");
    const QRectF area(rect);
    const Extent extent = extentAt(lineWidthFor(area, flags));
    return placed(area, flags, extent.width, extent.height).toAlignedRect();
}

void PlainTextLayout::draw(QPainter& painter, const QRect& rect, int flags) {
    assert(!(flags & ~kSupportedFlags) && "other flags change how Qt lays the text out");
    const QRectF area(rect);
    layOut(lineWidthFor(area, flags));
    // The text drawing lays lines out only until they fill the height, and
    // places and clips by the lines it laid out.
    qreal height = -m_leading;
    qreal width = 0;
    int lines = 0;
    while (lines < m_layout.lineCount()) {
        const QTextLine line = m_layout.lineAt(lines++);
        height = qCeil(height + m_leading) + lineHeight(line);
        width = qMax(width, line.naturalTextWidth());
        if (height >= area.height())
            break;
    }
    const QRectF bounds = placed(area, flags, width, height);
    const bool clips = !area.contains(bounds);
    if (clips) {
        painter.save();
        painter.setClipRect(area, Qt::IntersectClip);
    }
    for (int index = 0; index < lines; ++index) {
        const QTextLine line = m_layout.lineAt(index);
        qreal x = 0;
        if (flags & Qt::AlignRight)
            x = area.width() - line.horizontalAdvance();
        else if (flags & Qt::AlignHCenter)
            x = (area.width() - line.horizontalAdvance()) / 2;
        line.draw(&painter, QPointF(area.x() + x, bounds.y()));
    }
    if (clips)
        painter.restore();
}

} // namespace tarq::ui
