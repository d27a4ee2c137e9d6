#include "features/workflow/canvas/CanvasInput.h"

#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/canvas/GraphRenderer.h"

#include "workflow/graph/WorkflowEdit.h"

#include <algorithm>
#include <cmath>

namespace tarq::features::workflow {

using tarq::workflow::WorkflowDocument;
using tarq::workflow::WorkflowEdit;

static bool isTriggerID(const std::string& id) { return id.starts_with("trigger:"); }

CanvasInput::CanvasInput(WorkflowStudioModel& model) : m_model(model) {}

void CanvasInput::notify() const {
    if (changed)
        changed();
}

void CanvasInput::setMarqueeTool(bool on) {
    if (m_marqueeTool == on)
        return;
    m_marqueeTool = on;
    notify();
}

CanvasScene CanvasInput::scene() const { return m_model.scene(m_connection, m_marquee); }

std::shared_ptr<const CanvasScene> CanvasInput::sharedScene() const {
    return m_model.sharedScene(m_connection, m_marquee);
}

CanvasPoint CanvasInput::canvasPoint(QPointF view) const {
    const CanvasViewport& viewport = m_model.viewport();
    return {(view.x() - viewport.offset.dx) / viewport.zoom,
            (view.y() - viewport.offset.dy) / viewport.zoom};
}

bool CanvasInput::selectEdgeAt(CanvasPoint at) {
    const auto edge = m_model.geometry().edge(at, m_model.graph(),
                                              kEdgeTolerance / m_model.viewport().zoom);
    if (!edge)
        return false;
    m_model.setSelection({});
    m_model.setSelectedEdgeID(edge->id);
    return true;
}

void CanvasInput::click(QPointF at, CanvasModifiers modifiers, int clickCount) {
    if (m_renamingID) {
        m_renamingID.reset();
        notify();
    }
    const CanvasPoint point = canvasPoint(at);
    const bool extend = modifiers.shift || modifiers.control;
    const auto id = m_model.geometry().node(point);
    const auto frame = id ? m_model.geometry().frame(*id) : std::nullopt;
    if (id && frame) {
        // The breakpoint spot takes clicks only where its marker is drawn.
        const double dx = point.x - (frame->minX() + 14);
        const double dy = point.y - (frame->maxY() - 13);
        if (!isTriggerID(*id) && m_model.viewport().zoom >= GraphRenderer::kDetailZoom &&
            std::hypot(dx, dy) <= kBreakpointRadius) {
            m_model.toggleBreakpoint(*id);
            return;
        }
        if (clickCount == 2 && !isTriggerID(*id)) {
            m_model.setSelection({*id});
            beginNameEdit(*id);
            return;
        }
        const auto* node = m_model.graph().node(*id);
        if (node && node->isContainer && selectEdgeAt(point))
            return;
        m_model.select(*id, extend);
        return;
    }
    if (selectEdgeAt(point) || extend)
        return;
    m_model.setSelection({});
    if (m_model.selectedEdgeID())
        m_model.setSelectedEdgeID(std::nullopt);
}

void CanvasInput::contextClick(QPointF at) {
    const auto id = m_model.geometry().node(canvasPoint(at));
    if (id && !m_model.selection().contains(*id))
        m_model.setSelection({*id});
}

CanvasDragMode CanvasInput::begin(CanvasPoint at, CanvasModifiers modifiers) {
    const double zoom = m_model.viewport().zoom;
    if (const auto port = m_model.geometry().outputPort(at, kPortTolerance / std::min(zoom, 1.0)))
        return ConnectDrag{port->node, port->port};
    if (const auto id = m_model.geometry().node(at)) {
        const auto* node = m_model.graph().node(*id);
        if (!(modifiers.shift && node && node->isContainer)) {
            if (!m_model.selection().contains(*id))
                m_model.setSelection({*id});
            m_model.setDraggingIDs(m_model.selection());
            return MoveDrag{};
        }
    }
    if (modifiers.shift || modifiers.alt || m_marqueeTool)
        return MarqueeDrag{at};
    return PanDrag{m_model.viewport().offset};
}

void CanvasInput::dragMoved(QPointF start, QPointF current, CanvasModifiers modifiers) {
    if (!m_mode)
        m_mode = begin(canvasPoint(start), modifiers);
    const CanvasPoint location = canvasPoint(current);
    const QPointF translation = current - start;
    if (const auto* pan = std::get_if<PanDrag>(&*m_mode)) {
        CanvasViewport viewport = m_model.viewport();
        viewport.offset = {pan->offset.dx + translation.x(), pan->offset.dy + translation.y()};
        m_model.setViewport(viewport);
    } else if (const auto* connect = std::get_if<ConnectDrag>(&*m_mode)) {
        if (const auto frame = m_model.geometry().frame(connect->node)) {
            m_connection = CanvasConnection{
                m_model.geometry().outputPoint(connect->node, connect->port, *frame), location};
            notify();
        }
    } else if (const auto* marquee = std::get_if<MarqueeDrag>(&*m_mode)) {
        m_marquee = CanvasRect::spanning(marquee->start, location);
        notify();
    } else {
        const CanvasVector snappedBy = snapped(translation, m_model.viewport().zoom);
        if (snappedBy != m_model.dragTranslation())
            m_model.setDragTranslation(snappedBy);
    }
}

void CanvasInput::dragEnded(QPointF end, CanvasModifiers modifiers) {
    if (!m_mode)
        return;
    const CanvasDragMode mode = *m_mode;
    m_mode.reset();
    if (const auto* connect = std::get_if<ConnectDrag>(&mode)) {
        const auto target = m_model.geometry().node(canvasPoint(end));
        m_connection.reset();
        notify();
        if (target && *target != connect->node)
            m_model.connect(connect->node, connect->port, *target);
    } else if (std::holds_alternative<MarqueeDrag>(mode)) {
        const auto area = m_marquee;
        m_marquee.reset();
        notify();
        if (area)
            m_model.select(*area, modifiers.shift);
    } else if (std::holds_alternative<MoveDrag>(mode)) {
        const auto ids = m_model.draggingIDs();
        const CanvasVector by = m_model.dragTranslation();
        m_model.setDraggingIDs({});
        if (by != CanvasVector{})
            m_model.setDragTranslation({});
        m_model.commitMove(ids, by);
    }
}

void CanvasInput::pinch(QPointF anchor, double magnification) {
    if (!m_pinchBase)
        m_pinchBase = m_model.viewport().zoom;
    m_model.setViewport(zoomedAbout(m_model.viewport(), anchor, *m_pinchBase * magnification));
}

void CanvasInput::pinchEnded() { m_pinchBase.reset(); }

bool CanvasInput::wheel(QPointF delta, bool precise, QPointF hover, CanvasModifiers modifiers) {
    if (!m_model.document())
        return false;
    if (modifiers.control || modifiers.alt) {
        // Some systems turn Alt+wheel into horizontal scrolling.
        const double d = delta.y() != 0 ? delta.y() : delta.x();
        const double factor = std::exp(d * (precise ? kPreciseZoomRate : kWheelZoomRate));
        m_model.setViewport(
            zoomedAbout(m_model.viewport(), hover, m_model.viewport().zoom * factor));
        return true;
    }
    const double k = precise ? 1 : kWheelPanRate;
    CanvasViewport viewport = m_model.viewport();
    viewport.offset.dx += delta.x() * k;
    viewport.offset.dy += delta.y() * k;
    m_model.setViewport(viewport);
    return true;
}

bool CanvasInput::key(int key, const QString& text, CanvasModifiers modifiers) {
    if (m_renamingID)
        return false;
    const auto direction = [key]() -> std::optional<std::pair<CanvasDirection, CanvasVector>> {
        switch (key) {
        case Qt::Key_Left:
            return std::pair{CanvasDirection::left, CanvasVector{-20, 0}};
        case Qt::Key_Right:
            return std::pair{CanvasDirection::right, CanvasVector{20, 0}};
        case Qt::Key_Up:
            return std::pair{CanvasDirection::up, CanvasVector{0, -20}};
        case Qt::Key_Down:
            return std::pair{CanvasDirection::down, CanvasVector{0, 20}};
        default:
            return std::nullopt;
        }
    }();
    if (direction) {
        if (!modifiers.alt)
            m_model.moveSelection(direction->first);
        else if (!m_model.selection().empty())
            m_model.commitMove(m_model.selection(), direction->second);
        return true;
    }
    const auto singleStep = [this]() -> std::optional<std::string> {
        const auto steps = m_model.selectedStepIDs();
        if (steps.empty() || m_model.selection().size() != 1)
            return std::nullopt;
        return steps.front();
    };
    switch (key) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        m_model.removeSelection();
        return true;
    case Qt::Key_Escape:
        m_model.setSelection({});
        if (m_model.selectedEdgeID())
            m_model.setSelectedEdgeID(std::nullopt);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (const auto step = singleStep()) {
            beginNameEdit(*step);
            return true;
        }
        return false;
    default:
        break;
    }
    if (modifiers.control) {
        if (key == Qt::Key_A) {
            m_model.selectAll();
            return true;
        }
        if (key == Qt::Key_D) {
            m_model.duplicateSelection();
            return true;
        }
        if (key == Qt::Key_Z) {
            modifiers.shift ? m_model.redo() : m_model.undo();
            return true;
        }
    }
    // Exactly a lower-case "b": with Ctrl the text is a control character,
    // so the key and the missing Shift stand for it.
    const bool lowerB = modifiers.control ? key == Qt::Key_B && !modifiers.shift
                                          : text == QStringLiteral("b");
    if (!lowerB)
        return false;
    const auto step = singleStep();
    if (!step)
        return false;
    m_model.toggleBreakpoint(*step);
    return true;
}

std::vector<CanvasMenuItem> CanvasInput::menuItems() const {
    std::vector<CanvasMenuItem> items;
    const auto steps = m_model.selectedStepIDs();
    if (steps.size() == 1) {
        items.push_back({QStringLiteral("Rename\u2026"), CanvasMenuAction::rename});
        items.push_back({m_model.breakpoints().contains(steps.front())
                             ? QStringLiteral("Remove breakpoint")
                             : QStringLiteral("Add breakpoint"),
                         CanvasMenuAction::toggleBreakpoint});
    }
    if (!steps.empty()) {
        items.push_back({QStringLiteral("Duplicate"), CanvasMenuAction::duplicate});
        items.push_back({QStringLiteral("Group into parallel"), CanvasMenuAction::groupIntoParallel});
        items.push_back({QStringLiteral("Wrap in for each"), CanvasMenuAction::wrapInForeach});
    }
    if (!m_model.selection().empty() || m_model.selectedEdgeID())
        items.push_back({QStringLiteral("Delete"), CanvasMenuAction::remove, true, true});
    items.push_back({QStringLiteral("Add step\u2026"), CanvasMenuAction::addStep});
    items.push_back({QStringLiteral("Select all"), CanvasMenuAction::selectAll});
    items.push_back({QStringLiteral("Tidy up layout"), CanvasMenuAction::tidyUp});
    items.push_back({QStringLiteral("Zoom to fit"), CanvasMenuAction::zoomToFit});
    return items;
}

void CanvasInput::perform(CanvasMenuAction action) {
    const auto steps = m_model.selectedStepIDs();
    switch (action) {
    case CanvasMenuAction::rename:
        if (steps.size() == 1)
            beginNameEdit(steps.front());
        return;
    case CanvasMenuAction::toggleBreakpoint:
        if (steps.size() == 1)
            m_model.toggleBreakpoint(steps.front());
        return;
    case CanvasMenuAction::duplicate:
        m_model.duplicateSelection();
        return;
    case CanvasMenuAction::groupIntoParallel:
        m_model.groupSelectionIntoParallel();
        return;
    case CanvasMenuAction::wrapInForeach:
        m_model.wrapSelectionInForeach();
        return;
    case CanvasMenuAction::remove:
        m_model.removeSelection();
        return;
    case CanvasMenuAction::addStep:
        m_model.setShowPalette(true);
        return;
    case CanvasMenuAction::selectAll:
        m_model.selectAll();
        return;
    case CanvasMenuAction::tidyUp:
        m_model.autoLayout();
        return;
    case CanvasMenuAction::zoomToFit:
        m_model.zoomToFit();
        return;
    }
}

void CanvasInput::beginNameEdit(const std::string& stepID) {
    if (!m_model.document())
        return;
    const auto step = m_model.document()->step(stepID);
    if (!step)
        return;
    m_renameText = step->name ? QString::fromStdString(*step->name) : QString();
    m_renameError.reset();
    m_renamingID = stepID;
    notify();
}

bool CanvasInput::commitNameEdit(const QString& text) {
    if (!m_renamingID)
        return false;
    m_renameText = text;
    // Spaces and tabs only: a line break is not trimmed.
    qsizetype first = 0;
    qsizetype last = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (first < last && blank(text[first]))
        ++first;
    while (last > first && blank(text[last - 1]))
        --last;
    const QString trimmed = text.mid(first, last - first);
    std::optional<std::string> value;
    if (!trimmed.isEmpty())
        value = trimmed.toStdString();
    const std::string id = *m_renamingID;
    const auto refusal = m_model.performValidated(id, [&](const WorkflowDocument& document) {
        return WorkflowEdit::setField(id, tarq::workflow::StepField::Name{value}, document);
    });
    if (refusal) {
        m_renameError = QString::fromStdString(*refusal);
        notify();
        return false;
    }
    m_renamingID.reset();
    notify();
    return true;
}

void CanvasInput::cancelNameEdit() {
    if (!m_renamingID)
        return;
    m_renamingID.reset();
    notify();
}

CanvasVector CanvasInput::snapped(QPointF translation, double zoom) {
    const auto snap = [](double value) {
        return std::round(value / WorkflowStudioModel::kGrid) * WorkflowStudioModel::kGrid + 0.0;
    };
    return {snap(translation.x() / zoom), snap(translation.y() / zoom)};
}

CanvasViewport CanvasInput::zoomedAbout(CanvasViewport viewport, QPointF anchor, double zoom) {
    const double old = viewport.zoom;
    const double next =
        std::clamp(zoom, WorkflowStudioModel::kMinimumZoom, WorkflowStudioModel::kMaximumZoom);
    viewport.zoom = next;
    viewport.offset = {anchor.x() - next * (anchor.x() - viewport.offset.dx) / old,
                       anchor.y() - next * (anchor.y() - viewport.offset.dy) / old};
    return viewport;
}

QString CanvasInput::percentText(double zoom) {
    return QString::number(std::lround(zoom * 100)) + QStringLiteral(" %");
}

QRectF CanvasInput::nameFieldRect(const CanvasRect& frame, const CanvasViewport& viewport,
                                  double height) {
    const QRectF node(frame.x * viewport.zoom + viewport.offset.dx,
                      frame.y * viewport.zoom + viewport.offset.dy, frame.width * viewport.zoom,
                      frame.height * viewport.zoom);
    const double width = std::max(node.width() - 20, 180.0);
    return {node.center().x() - width / 2, node.top() + 20 - height / 2, width, height};
}

} // namespace tarq::features::workflow
