#include "features/code/editor/GutterView.h"

#include "features/code/editor/CodeTextView.h"
#include "features/code/editor/EditorStyle.h"
#include "features/code/engine/SyntaxTheme.h"
#include "ui/Theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tarq::features::code {

GutterView::GutterView(CodeTextView* text) : QWidget(text), m_text(text) {
    setObjectName(QStringLiteral("code.gutter"));
    setAccessibleName(tr("Line numbers"));
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
}

int GutterView::widthForLines(long long lineCount) {
    int digits = 1;
    for (long long n = std::max(1LL, lineCount); n >= 10; n /= 10)
        ++digits;
    const double zero = QFontMetricsF(editorFont(SyntaxTheme::gutterFont())).horizontalAdvance(u'0');
    return static_cast<int>(std::ceil(std::max(digits, 3) * zero)) + 30;
}

void GutterView::setMarkers(std::map<int, Marker> markers) {
    m_markers = std::move(markers);
    update();
}

std::optional<int> GutterView::lineAt(int y) const {
    for (const auto& [block, rect] : m_text->visibleBlocks())
        if (rect.top() <= y && y < rect.bottom())
            return block.blockNumber();
    return std::nullopt;
}

void GutterView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), currentColor(SyntaxTheme::gutterBackground()));
    painter.fillRect(QRectF(rect().right(), 0, 1, height()), ui::Theme::stroke().current());
    const QFont font = editorFont(SyntaxTheme::gutterFont());
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const int current = m_text->textCursor().block().blockNumber();
    const QColor number = currentColor(SyntaxTheme::gutterText());
    const QColor currentNumber = currentColor(SyntaxTheme::text());
    const double top = m_text->viewport()->y() - y();
    for (const auto& [block, row] : m_text->visibleBlocks()) {
        const int line = block.blockNumber();
        // The first visual line sets the row's height: lines never wrap.
        const double height = block.layout() && block.layout()->lineCount() > 0
                                  ? block.layout()->lineAt(0).height()
                                  : row.height();
        const double rowTop = row.top() + top;
        const QString label = QString::number(line + 1);
        painter.setPen(line == current ? currentNumber : number);
        const double labelWidth = metrics.horizontalAdvance(label);
        painter.drawText(QPointF(rect().right() + 1 - 8 - labelWidth,
                                 rowTop + (height - metrics.height()) * 0.5 + metrics.ascent()),
                         label);
        const auto marker = m_markers.find(line);
        if (marker == m_markers.end())
            continue;
        const QRectF box(6, rowTop + (height - 9) * 0.5, 9, 9);
        QPainterPath shape;
        switch (marker->second.first) {
        case EditorDiagnostic::Severity::error:
            shape.moveTo(box.center().x(), box.top());
            shape.lineTo(box.right(), box.center().y());
            shape.lineTo(box.center().x(), box.bottom());
            shape.lineTo(box.left(), box.center().y());
            break;
        case EditorDiagnostic::Severity::warning:
            shape.moveTo(box.center().x(), box.top());
            shape.lineTo(box.bottomRight());
            shape.lineTo(box.bottomLeft());
            break;
        case EditorDiagnostic::Severity::info:
            shape.addEllipse(box.adjusted(1.5, 1.5, -1.5, -1.5));
            break;
        }
        shape.closeSubpath();
        painter.fillPath(shape, currentColor(SyntaxTheme::color(marker->second.first)));
    }
}

void GutterView::mousePressEvent(QMouseEvent* event) {
    const int y = static_cast<int>(event->position().y()) - (m_text->viewport()->y() - this->y());
    if (const auto line = lineAt(y))
        Q_EMIT lineClicked(*line, static_cast<int>(event->position().y()));
    event->accept();
}

void GutterView::mouseMoveEvent(QMouseEvent* event) {
    // The tooltip is the marked line's messages; an unmarked line has none.
    const int y = static_cast<int>(event->position().y()) - (m_text->viewport()->y() - this->y());
    const auto line = lineAt(y);
    const auto marker = line ? m_markers.find(*line) : m_markers.end();
    setToolTip(marker != m_markers.end() ? marker->second.second : QString());
    QWidget::mouseMoveEvent(event);
}

} // namespace tarq::features::code
