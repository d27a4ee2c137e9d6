#pragma once

#include <QButtonGroup>
#include <QFrame>
#include <QVariantAnimation>

#include <string>
#include <vector>

class QToolButton;

namespace tarq::ui {

// A choice of one among a few options: checkable tool buttons in one rounded
// frame, the chosen one on a raised highlight that slides to a new choice
// unless the user reduces motion. Each segment carries the objectName its
// caller gives. Arrow keys move the choice. Main thread only.
class SegmentedControl : public QFrame {
    Q_OBJECT
public:
    struct Segment {
        QString title;
        QString objectName;
        std::string symbol = {}; // empty: none
    };

    explicit SegmentedControl(const std::vector<Segment>& segments, QWidget* parent = nullptr);

    // -1 when none is chosen.
    int currentIndex() const;
    // Chooses a segment (-1: none) without a slide; emits currentIndexChanged on a change.
    void setCurrentIndex(int index);
    int count() const { return static_cast<int>(m_buttons.size()); }
    QToolButton* button(int index) const;
    // A segment's shown and announced title, changed together.
    void setTitle(int index, const QString& title);
    // Where the highlight stands, in this frame's coordinates.
    QRectF highlightRect() const;

Q_SIGNALS:
    // After every change, by the user or by setCurrentIndex.
    void currentIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void choose(int index, bool animated);
    void restyle();
    QRectF targetRect(int index) const;
    QString choicesName() const;

    QButtonGroup m_group;
    std::vector<QToolButton*> m_buttons;
    QVariantAnimation m_slide; // the highlight's rectangle while it moves
    int m_current = -1;
};

} // namespace tarq::ui
