#pragma once

#include <QPlainTextEdit>

namespace tarq::ui {

// Monospaced text to read and select (a report, a generated file): lines are
// never wrapped, long ones scroll sideways; the block is as tall as its text
// up to `maxHeight`, then scrolls. No copy button: the text is selectable.
// Main thread only.
class CodeBlock : public QPlainTextEdit {
    Q_OBJECT
public:
    CodeBlock(const QString& text, int maxHeight, QWidget* parent = nullptr);
    void setText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int contentHeight() const;
    void syncScrollBars();
    int m_maxHeight;
};

// A small editor of monospaced plain text (a skill's script, a prompt): no
// colouring, no autocorrection or predictive text, wrapped to its width, at
// least `minHeight` tall. textChanged reports every keystroke. Main thread
// only.
class CodeEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CodeEditor(int minHeight, QWidget* parent = nullptr);
};

// The sunken, rounded look both share, kept across appearance changes.
void themeCodeSurface(QPlainTextEdit* edit, int padding);

} // namespace tarq::ui
