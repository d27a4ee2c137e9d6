#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace tarq::ui {
class ThemedLabel;
}

namespace tarq::features::code {

class CodeTextView;

// Find and replace over one code text view, case-insensitive, wrapping at
// either end; the found text is selected and flashed. "Replace all" is one
// undo step. Return finds the next match, Shift+Return the previous, Escape
// hides the bar. Main thread only.
class FindBar : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(CodeTextView* text, QWidget* parent = nullptr);

    // Shows the bar (with the replace row when `replace`), takes the selected
    // text of one line as the search and focuses the search field.
    void open(bool replace);
    void close();
    void setQuery(const QString& query);
    void setReplacement(const QString& replacement);

    // Each returns whether a match was found (or replaced).
    bool findNext(bool backward = false);
    bool replaceCurrent();
    // How many matches were replaced.
    int replaceAll();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void restyle();
    void refreshCount();

    CodeTextView* m_text;
    QLineEdit* m_search = nullptr;
    QLineEdit* m_replace = nullptr;
    QWidget* m_replaceRow = nullptr;
    ui::ThemedLabel* m_count = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
};

} // namespace tarq::features::code
