#pragma once

#include "features/code/engine/EditorDiagnostic.h"

#include <QWidget>

#include <map>
#include <optional>
#include <utility>

namespace tarq::features::code {

class CodeTextView;

// The line numbers left of the code text, in the text view's left margin:
// only the visible lines are drawn, the caret's line in the text colour, a
// marker for each line with diagnostics (error diamond, warning triangle,
// info circle) whose message is the tooltip. A click on a number asks to go
// to that line. Main thread only.
class GutterView : public QWidget {
    Q_OBJECT
public:
    using Marker = std::pair<EditorDiagnostic::Severity, QString>;

    explicit GutterView(CodeTextView* text);

    // Room for the digits of `lineCount` (at least three) and the marker.
    static int widthForLines(long long lineCount);

    const std::map<int, Marker>& markers() const noexcept { return m_markers; }
    void setMarkers(std::map<int, Marker> markers);
    // The 0-based line whose row holds `y`; nothing below the last row.
    std::optional<int> lineAt(int y) const;

Q_SIGNALS:
    // A click on a row: its 0-based line and the click's y in this view.
    void lineClicked(int line, int y);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    CodeTextView* m_text;
    std::map<int, Marker> m_markers;
};

} // namespace tarq::features::code
