#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

#include <vector>

class QWidget;

namespace tarq::ui {

// The side panels of a screen that sit in rows beside a centre taking the
// rest. While the host has the width for every wanted panel, all show; where
// it has not, panels fold away in the order they were added, the one brought
// forward last staying, so a narrow window shows the centre beside one panel.
// A folded panel comes back with the room; one not wanted (the person hid it)
// stays hidden at any width. The host asks its parent only for the centre
// beside the panel that stays: its minimumSizeHint returns least(). Each
// panel's least width and gap are taken to add to the host's, as panels side
// by side with the centre do. Main thread only; the host owns the fold, the
// fold borrows the panels and sets only their visibility.
class FoldingSides : public QObject {
public:
    explicit FoldingSides(QWidget* host);

    // A place for a panel, folding after those added before it; `gap` is the
    // spacing beside the panel that goes with it. Returns its index.
    int addSide(int gap);
    // The panel in a place, or none while the screen has none there.
    void setPanel(int side, QWidget* panel);
    // Whether the place's panel shows when there is room; initially true.
    void setWanted(int side, bool wanted);
    // The panel that stays when only one fits; it shows in place of the others.
    void bringForward(int side);

    // Wanted, but put away for the room.
    bool isFolded(int side) const;
    // The host's minimum size with its panels folded as they would be at its least.
    QSize least() const;

    // Folds and unfolds for the host's width now.
    void fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Side {
        QPointer<QWidget> panel;
        int gap = 0;
        bool wanted = true;
        bool folded = false;
    };

    bool isShown(const Side& side) const { return side.panel && side.wanted && !side.folded; }
    bool canShow(const Side& side) const { return side.panel && side.wanted; }
    // The width the panel and its gap add to the host's.
    int widthOf(const Side& side) const;
    // The host's layout's least less every panel shown now.
    int baseWidth() const;
    // The panel that stays at the least width, or -1.
    int kept() const;
    void apply(Side& side, bool folded);

    QWidget* m_host;
    std::vector<Side> m_sides;
    int m_forward = -1;
};

} // namespace tarq::ui
