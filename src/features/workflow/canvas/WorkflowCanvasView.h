#pragma once

#include "features/workflow/CanvasScene.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/canvas/CanvasInput.h"
#include "features/workflow/canvas/Painter.h"

#include "core/Date.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPainter;
class QToolButton;

namespace tarq::ui {
class PulseDot;
}

namespace tarq::features::workflow {

class MinimapView;

// The studio's workflow canvas: the graph of the open document drawn through
// GraphRenderer, with the minimap (on a canvas of at least 640 × 300), the
// zoom bar, live overlays for running steps, the inline name field and the
// context menu. Pointer, wheel, pinch and keys go to CanvasInput, which edits
// the model. It is a tab stop, F6 in its window gives it the focus, and a
// ring inside its edge shows that it has the focus. Main thread only; the
// model outlives the view.
class WorkflowCanvasView : public QWidget {
    Q_OBJECT
public:
    explicit WorkflowCanvasView(WorkflowStudioModel& model, QWidget* parent = nullptr);
    ~WorkflowCanvasView() override;

    WorkflowStudioModel& model() const noexcept { return m_model; }
    CanvasInput& input() noexcept { return m_input; }

    // The context menu for the selection as it is now; the caller owns it.
    QMenu* makeContextMenu(QWidget* parent);
    // The clock of the elapsed times (tests pin it).
    void setClock(std::function<Date()> clock);

    // Whether the one-second timer of the elapsed times runs.
    bool isTicking() const { return m_tick.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildZoomBar();
    void modelChanged(WorkflowStudioModel::Field field);
    void inputChanged();
    void placeChildren();
    void placeNameField();
    void syncOverlays();
    void updateZoomBar();
    void noteSize();
    void commitName();
    // The scene changed: compared with the shown one once the events posted
    // so far have been handled, so that a burst of changes repaints once.
    void sceneChanged();
    // Takes the scene anew and, with `repaint`, asks to repaint what it draws
    // differently from the scene taken before (everything when unknown).
    void reconcile(bool repaint);
    // The scene shown, shared with the minimap painted in the same pass.
    const CanvasScene& paintedScene();
    void drawElapsedTimes(Painter& drawing);
    static constexpr int kFocusRingWidth = 2;
    void drawFocusRing(QPainter& painter) const;
    void updateFocusRing();
    // The cards of the running steps whose elapsed time is shown.
    static std::vector<CanvasRect> runningFrames(const CanvasScene& scene);
    // The underlay of `key` lies at `rect` from now on (none: it is gone).
    void placeUnderlay(const std::string& key, std::optional<QRect> rect);
    // Underlays meeting `region` (every one, without) are to be drawn anew.
    void dropUnderlays(const std::optional<QRegion>& region = std::nullopt);
    // Keeps the underlays lying wholly in `painted`, just painted into the
    // window's backing store on `target`.
    void keepUnderlays(QPaintDevice* target, const QRegion& painted);
    // Everything is drawn anew at the next paint.
    void repaintAll();
    QToolButton* iconButton(const char* objectName, const std::string& symbol,
                            const QString& help);

    WorkflowStudioModel& m_model;
    CanvasInput m_input;
    QtPainter::Caches m_caches;
    // The scene last taken; the view shows it once the repaints asked for
    // have been done. Stale after a change not yet compared with it.
    std::shared_ptr<const CanvasScene> m_scene;
    bool m_stale = true;
    bool m_reconcileQueued = false;
    // The canvas's own pixels below its translucent children (the minimap,
    // the running steps' pulse dots) as last painted, each valid until a
    // repaint there is asked for: such a child repainted alone (a pulse
    // frame) puts them back instead of the graph being drawn again.
    struct Underlay {
        QRect rect;
        QImage pixels;
        bool valid = false;
    };
    std::map<std::string, Underlay> m_underlays; // kMinimapUnderlay, or a pulse's step id
    std::function<Date()> m_clock;

    // The press of the left button until its release.
    struct Press {
        QPointF start;
        bool dragging = false;
        bool swallowed = false; // the press of a double click
    };
    std::optional<Press> m_press;
    std::optional<QPointF> m_pinchAnchor;
    double m_pinchScale = 1;

    MinimapView* m_minimap = nullptr;
    QFrame* m_zoomBar = nullptr;
    QToolButton* m_percent = nullptr;
    QToolButton* m_marqueeButton = nullptr;
    // On a narrow canvas the zoom bar folds its zoom buttons and the
    // marquee tool into this menu, beside the fit.
    QToolButton* m_zoomMenu = nullptr;
    QAction* m_marqueeAction = nullptr;
    QLineEdit* m_nameField = nullptr;
    QLabel* m_nameError = nullptr;
    std::map<std::string, QPointer<ui::PulseDot>> m_pulses;
    QTimer m_tick;
    bool m_committing = false;
};

} // namespace tarq::features::workflow
