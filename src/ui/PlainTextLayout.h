#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QTextLayout>

#include <array>
#include <cstddef>

class QPainter;

namespace tarq::ui {

// One plain text in one font, laid out in lines exactly as QPainter::drawText
// and QFontMetrics::boundingRect lay it out in a left-to-right direction, but
// shaped once for every width asked: those two shape the whole text again on
// each call, and a wrapped label asks them for five to eight widths before it
// is first painted. Main thread only, like the fonts it uses.
class PlainTextLayout {
public:
    // Whether the text can be laid out here: not empty, and without the tabs
    // and length variants ('\x9c') that Qt's text drawing treats on its own.
    static bool canLayOut(const QString& text);

    // `text` must pass canLayOut.
    PlainTextLayout(const QString& text, const QFont& font);

    bool isFor(const QString& text, const QFont& font) const {
        return text == m_text && font == m_font;
    }

    // QFontMetrics(font).boundingRect(rect, flags, text), for flags made of
    // alignment (not justified) and Qt::TextWordWrap.
    QRect boundingRect(const QRect& rect, int flags);

    // painter.drawText(rect, flags, text) with the painter's pen, for flags
    // made of alignment (not justified), Qt::TextWordWrap and
    // Qt::TextForceLeftToRight. The
    // painter's font must be this font without underline, overline or strike
    // out (Qt draws those after all of a text's lines).
    void draw(QPainter& painter, const QRect& rect, int flags);

private:
    struct Extent {
        qreal lineWidth = -1;
        qreal width = 0;
        qreal height = 0;
    };
    static qreal lineWidthFor(const QRectF& rect, int flags);
    static QRectF placed(const QRectF& rect, int flags, qreal width, qreal height);
    void layOut(qreal lineWidth);
    Extent extentAt(qreal lineWidth);

    QString m_text;
    QFont m_font;
    qreal m_leading;
    // Kept in layout for good: beginLayout() throws the shaped glyphs away,
    // clearLayout() keeps them. Its lines are those of m_laidWidth.
    QTextLayout m_layout;
    qreal m_laidWidth = -1;
    std::array<Extent, 6> m_extents{};
    std::size_t m_nextExtent = 0;
};

} // namespace tarq::ui
