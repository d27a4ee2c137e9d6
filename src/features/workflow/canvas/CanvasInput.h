#pragma once

#include "features/workflow/CanvasGeometry.h"
#include "features/workflow/CanvasScene.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarq::features::workflow {

class WorkflowStudioModel;

// Modifier keys as the canvas reads them; Ctrl stands for the command key.
struct CanvasModifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
};

// The drag in progress, chosen once where the press began.
struct PanDrag {
    CanvasVector offset; // the viewport offset when the drag began
    bool operator==(const PanDrag&) const = default;
};
struct ConnectDrag {
    std::string node;
    std::string port;
    bool operator==(const ConnectDrag&) const = default;
};
struct MarqueeDrag {
    CanvasPoint start;
    bool operator==(const MarqueeDrag&) const = default;
};
struct MoveDrag {
    bool operator==(const MoveDrag&) const = default;
};
using CanvasDragMode = std::variant<PanDrag, ConnectDrag, MarqueeDrag, MoveDrag>;

enum class CanvasMenuAction {
    rename,
    toggleBreakpoint,
    duplicate,
    groupIntoParallel,
    wrapInForeach,
    remove,
    addStep,
    selectAll,
    tidyUp,
    zoomToFit,
};

struct CanvasMenuItem {
    QString text;
    CanvasMenuAction action;
    bool destructive = false;
    bool dividerAfter = false;
    bool operator==(const CanvasMenuItem&) const = default;
};

// What pointer, wheel, pinch and keys on the workflow canvas do to the studio
// model, and the canvas's transient state: the drag in progress, its rubber
// band or marquee, the marquee tool and the open name field. The canvas
// widget only reads events and calls this. Positions are view points unless
// named canvas points. Main thread only; `changed` runs after every change of
// the transient state.
class CanvasInput {
public:
    static constexpr double kDragThreshold = 3;
    static constexpr double kEdgeTolerance = 6;   // view points
    static constexpr double kPortTolerance = 9;
    static constexpr double kBreakpointRadius = 9; // canvas points
    static constexpr double kPreciseZoomRate = 0.01;
    static constexpr double kWheelZoomRate = 0.08;
    static constexpr double kWheelPanRate = 8;
    static constexpr double kZoomOutFactor = 0.8;
    static constexpr double kZoomInFactor = 1.25;

    explicit CanvasInput(WorkflowStudioModel& model);

    std::function<void()> changed;

    const std::optional<CanvasDragMode>& mode() const noexcept { return m_mode; }
    const std::optional<CanvasConnection>& connection() const noexcept { return m_connection; }
    const std::optional<CanvasRect>& marquee() const noexcept { return m_marquee; }
    bool marqueeTool() const noexcept { return m_marqueeTool; }
    void setMarqueeTool(bool on);
    // The model's scene with this gesture's rubber band and marquee.
    CanvasScene scene() const;
    std::shared_ptr<const CanvasScene> sharedScene() const;

    // A press released within the drag threshold. `clickCount` 2 is a
    // double click. Closes an open name field without saving.
    void click(QPointF at, CanvasModifiers modifiers, int clickCount = 1);
    // Each move of a press past the threshold; the first chooses the mode.
    void dragMoved(QPointF start, QPointF current, CanvasModifiers modifiers);
    void dragEnded(QPointF end, CanvasModifiers modifiers);
    // Zooms about `anchor` to the zoom at the pinch's start × magnification.
    void pinch(QPointF anchor, double magnification);
    void pinchEnded();
    // `delta` in points for a precise device, in wheel notches otherwise.
    // Not used (false) without an open document.
    bool wheel(QPointF delta, bool precise, QPointF hover, CanvasModifiers modifiers);
    // A key press; false when it goes on to other handlers. Keys are left to
    // the name field while it is open.
    bool key(int key, const QString& text, CanvasModifiers modifiers);

    // A secondary click: a step under `at` that is not selected becomes the
    // whole selection, as the menu that follows acts on the selection; a
    // click on a selected step or on empty canvas keeps the selection.
    void contextClick(QPointF at);
    // The context menu for the selection as it is now.
    std::vector<CanvasMenuItem> menuItems() const;
    void perform(CanvasMenuAction action);

    // The inline field for a step's display name (never its id).
    const std::optional<std::string>& renamingID() const noexcept { return m_renamingID; }
    const QString& renameText() const noexcept { return m_renameText; }
    const std::optional<QString>& renameError() const noexcept { return m_renameError; }
    // Nothing for an id without a step or without an open document.
    void beginNameEdit(const std::string& stepID);
    // Stores the text, trimmed of spaces and tabs (empty removes the name);
    // the refusal stays in renameError with the field open.
    bool commitNameEdit(const QString& text);
    void cancelNameEdit();

    // ---- the arithmetic, for the widget and the tests ----
    // A view-point drag in canvas points, each axis rounded to the 20-point
    // grid, halves away from zero.
    static CanvasVector snapped(QPointF translation, double zoom);
    // Zoom (clamped to 0.1…2.5) keeping the canvas point under `anchor`.
    static CanvasViewport zoomedAbout(CanvasViewport viewport, QPointF anchor, double zoom);
    // "100 %".
    static QString percentText(double zoom);
    // The name field's rectangle for a node frame: max(w − 20, 180) wide,
    // centred at (midX, minY + 20) in view points; `height` its own.
    static QRectF nameFieldRect(const CanvasRect& frame, const CanvasViewport& viewport,
                                double height);

private:
    CanvasPoint canvasPoint(QPointF view) const;
    CanvasDragMode begin(CanvasPoint at, CanvasModifiers modifiers);
    bool selectEdgeAt(CanvasPoint at);
    void notify() const;

    WorkflowStudioModel& m_model;
    std::optional<CanvasDragMode> m_mode;
    std::optional<CanvasConnection> m_connection;
    std::optional<CanvasRect> m_marquee;
    std::optional<double> m_pinchBase;
    bool m_marqueeTool = false;
    std::optional<std::string> m_renamingID;
    QString m_renameText;
    std::optional<QString> m_renameError;
};

} // namespace tarq::features::workflow
