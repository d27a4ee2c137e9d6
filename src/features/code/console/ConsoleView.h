#pragma once

#include "features/code/console/ConsoleBuffer.h"
#include "features/code/editor/MarginTextEdit.h"
#include "ui/Theme.h"

#include <QPointer>
#include <QWidget>

#include <deque>

class QLabel;
class QLineEdit;
class QToolButton;

namespace tarq::ui {
class ThemedLabel;
}

namespace tarq::features::code {

// The short tag a stream's lines carry: "out", "err", "run", "···".
QString consoleTag(ConsoleStream stream);
// The theme colour of a span: its colour index modulo 8 on the kit's palette,
// or the stream's own colour without one.
const ui::ThemeColor& consoleSpanColor(ConsoleStream stream, std::optional<int> color);
// Whether a line is shown under `query`: an empty query shows all; otherwise
// its text contains the query, case-insensitively. Tags never match.
bool consoleLineMatches(const ConsoleLine& line, const QString& query);

// The read-only text of the console: one block per shown line, the stream
// tags painted in the left strip. Main thread only.
class ConsoleTextView : public MarginTextEdit {
    Q_OBJECT
public:
    explicit ConsoleTextView(QWidget* parent = nullptr);
};

// Shows a ConsoleBuffer: an optional policy note, the search, follow, copy
// and clear in the header; the dropped-lines notice; the lines with their
// tags. New lines are appended to the text, never re-set; the text is
// rebuilt only when the search or the appearance changes. While follow is on,
// every new last line of the buffer scrolls to the end; scrolling up turns
// follow off. Main thread only; the buffer must outlive the view.
class ConsoleView : public QWidget {
    Q_OBJECT
public:
    ConsoleView(ConsoleBuffer& buffer, bool showsPolicyNote, QWidget* parent = nullptr);

    ConsoleTextView* textView() const noexcept { return m_text; }
    QString query() const;
    bool autoScroll() const noexcept { return m_autoScroll; }
    void setAutoScroll(bool on);
    // The shown lines' texts joined with "\n", as Copy puts them on the clipboard.
    QString shownText() const;
    int shownCount() const noexcept { return static_cast<int>(m_shownIDs.size()); }

private:
    void build(bool showsPolicyNote);
    void rebuild();
    void sync();
    void appendLines(const std::vector<const ConsoleLine*>& lines);
    void refreshChrome();
    void scrollToTail();
    void restyle();

    ConsoleBuffer& m_buffer;
    bool m_autoScroll = true;
    std::deque<int> m_shownIDs;          // the id of each block's line, top to bottom
    int m_seenID = -1;                   // the newest line id read from the buffer
    std::optional<int> m_lastID;         // the buffer's last line when last synced

    QWidget* m_header = nullptr;
    QLineEdit* m_search = nullptr;
    QLabel* m_searchIcon = nullptr;
    QLabel* m_policyIcon = nullptr;
    ui::ThemedLabel* m_count = nullptr;
    QToolButton* m_follow = nullptr;
    QToolButton* m_copy = nullptr;
    QToolButton* m_clear = nullptr;
    ui::ThemedLabel* m_dropped = nullptr;
    ui::ThemedLabel* m_empty = nullptr;
    ConsoleTextView* m_text = nullptr;
};

} // namespace tarq::features::code
