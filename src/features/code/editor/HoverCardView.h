#pragma once

#include <QStringList>
#include <QWidget>

namespace tarq::features::code {

// The card that shows a hover text over the editor: at most 370 wide and 12
// lines, wrapped. The pointer goes through it to the text beneath. Main
// thread only.
class HoverCardView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 370;
    static constexpr int kMaxLines = 12;

    explicit HoverCardView(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    // The lines shown, after wrapping and the 12-line cut.
    const QStringList& lines() const noexcept { return m_lines; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QStringList m_lines;
};

} // namespace tarq::features::code
