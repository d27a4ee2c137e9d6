#pragma once

#include <QPlainTextEdit>
#include <QTextBlock>

#include <functional>
#include <limits>
#include <vector>

namespace tarq::features::code {

// A plain text view with a strip of its own left of the viewport (line
// numbers, stream tags) that scrolls with the text but is never part of it,
// so selecting and copying never take what the strip shows. Main thread only.
class MarginTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    // A block on screen and its row in the margin's coordinates.
    struct VisibleBlock {
        QTextBlock block;
        QRectF rect;
    };

    explicit MarginTextEdit(QWidget* parent = nullptr);

    // Gives the strip to `margin` (reparented; may be null) and its width.
    void setMargin(QWidget* margin, int width);
    QWidget* margin() const noexcept { return m_margin; }
    int marginWidth() const noexcept { return m_marginWidth; }

    // The blocks that meet the viewport, top to bottom; only those are laid
    // out. The walk stops after block number `through`, when given.
    std::vector<VisibleBlock> visibleBlocks(int through = std::numeric_limits<int>::max()) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Reads what is pasted or dropped once, as plain text, into data of the
    // view's own, and inserts that. Data another program owns is read from it
    // over the display one request at a time, and the display is served
    // between requests (the clipboard may change owner then, or this view
    // go); the toolkit's insert makes several such requests while it holds
    // the data, this view one before it touches the text.
    void insertFromMimeData(const QMimeData* source) override;

private:
    QWidget* m_margin = nullptr;
    int m_marginWidth = 0;
};

} // namespace tarq::features::code
