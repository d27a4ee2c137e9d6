#include "features/workflow/canvas/CanvasAccessibility.h"

#include "features/workflow/StepStyles.h"
#include "features/workflow/canvas/WorkflowCanvasView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include <map>
#include <optional>
#include <string>

namespace tarq::features::workflow {

namespace {

// The node that holds the accessible focus: the one selected node while the
// canvas has the keyboard focus.
std::optional<std::string> focusedNode(const WorkflowCanvasView& canvas) {
    const auto& selection = canvas.model().selection();
    if (!canvas.hasFocus() || selection.size() != 1 || !canvas.model().graph().node(*selection.begin()))
        return std::nullopt;
    return *selection.begin();
}

class NodeAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    NodeAccessible(WorkflowCanvasView* canvas, std::string id)
        : m_canvas(canvas), m_id(std::move(id)) {}

    bool isValid() const override {
        return m_canvas && m_canvas->model().graph().node(m_id) != nullptr;
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_canvas ? m_canvas->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return m_canvas ? QAccessible::queryAccessibleInterface(m_canvas.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.focusable = true;
        state.selectable = true;
        state.selected = m_canvas && m_canvas->model().selection().contains(m_id);
        state.focused = m_canvas && focusedNode(*m_canvas) == m_id;
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        if (!isValid())
            return {};
        const auto& model = m_canvas->model();
        const auto* node = model.graph().node(m_id);
        if (kind == QAccessible::Name)
            return QString::fromStdString(node->title + ", " + node->kind);
        if (kind == QAccessible::Value) {
            const auto found = model.stepInfo().find(m_id);
            return found == model.stepInfo().end()
                       ? QString()
                       : StepStyle::of(found->second.status, false).label;
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid())
            return {};
        const auto frame = m_canvas->model().geometry().frame(m_id);
        if (!frame)
            return {};
        const auto& viewport = m_canvas->model().viewport();
        const QRectF local(frame->x * viewport.zoom + viewport.offset.dx,
                           frame->y * viewport.zoom + viewport.offset.dy,
                           frame->width * viewport.zoom, frame->height * viewport.zoom);
        return QRect(m_canvas->mapToGlobal(local.topLeft().toPoint()), local.size().toSize());
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid())
            m_canvas->model().focus(m_id);
    }

private:
    QPointer<WorkflowCanvasView> m_canvas;
    std::string m_id;
};

// Node interfaces handed out per canvas, by node id; Qt owns them once
// registered.
std::map<QWidget*, std::map<std::string, QAccessible::Id>>& handedOut() {
    static std::map<QWidget*, std::map<std::string, QAccessible::Id>> ids;
    return ids;
}

class CanvasAccessible : public QAccessibleWidget {
public:
    explicit CanvasAccessible(WorkflowCanvasView* canvas)
        : QAccessibleWidget(canvas, QAccessible::Canvas, "Workflow canvas") {}

    WorkflowCanvasView* canvas() const { return static_cast<WorkflowCanvasView*>(widget()); }

    int childCount() const override {
        return QAccessibleWidget::childCount() +
               static_cast<int>(canvas()->model().graph().nodes.size());
    }
    QAccessibleInterface* child(int index) const override {
        const int widgets = QAccessibleWidget::childCount();
        if (index < widgets)
            return QAccessibleWidget::child(index);
        const auto& nodes = canvas()->model().graph().nodes;
        const auto position = static_cast<std::size_t>(index - widgets);
        if (index < 0 || position >= nodes.size())
            return nullptr;
        auto& ids = handedOut()[canvas()];
        const std::string& id = nodes[position].id;
        if (const auto found = ids.find(id); found != ids.end())
            if (auto* known = QAccessible::accessibleInterface(found->second))
                return known;
        auto* made = new NodeAccessible(canvas(), id);
        ids[id] = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int widgets = QAccessibleWidget::childCount();
        if (const int found = QAccessibleWidget::indexOfChild(child); found >= 0)
            return found;
        const auto& nodes = canvas()->model().graph().nodes;
        for (const auto& [id, handle] : handedOut()[canvas()]) {
            if (QAccessible::accessibleInterface(handle) != child)
                continue;
            for (std::size_t i = 0; i < nodes.size(); ++i)
                if (nodes[i].id == id)
                    return widgets + static_cast<int>(i);
        }
        return -1;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return canvas()->accessibleName();
        return QAccessibleWidget::text(kind);
    }
    QAccessibleInterface* focusChild() const override {
        if (const int index = indexOfFocusedNode(); index >= 0)
            return child(index);
        return QAccessibleWidget::focusChild();
    }
    // The child index of the node holding the accessible focus, else -1.
    int indexOfFocusedNode() const {
        const auto id = focusedNode(*canvas());
        if (!id)
            return -1;
        const auto& nodes = canvas()->model().graph().nodes;
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].id == *id)
                return QAccessibleWidget::childCount() + static_cast<int>(i);
        return -1;
    }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* canvas = qobject_cast<WorkflowCanvasView*>(object))
        return new CanvasAccessible(canvas);
    return nullptr;
}

} // namespace

void notifyCanvasFocusMoved(QWidget* canvas) {
    if (!QAccessible::isActive())
        return;
    auto* view = qobject_cast<WorkflowCanvasView*>(canvas);
    auto* accessible = view ? dynamic_cast<CanvasAccessible*>(QAccessible::queryAccessibleInterface(view)) : nullptr;
    if (!accessible)
        return;
    const int index = accessible->indexOfFocusedNode();
    if (index < 0)
        return;
    QAccessibleEvent event(accessible->child(index), QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

void installCanvasAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

void notifyCanvasNodesChanged(QWidget* canvas) {
    auto& all = handedOut();
    const auto found = all.find(canvas);
    if (found == all.end())
        return;
    for (const auto& [id, handle] : found->second)
        if (QAccessible::accessibleInterface(handle))
            QAccessible::deleteAccessibleInterface(handle);
    all.erase(found);
    if (QAccessible::isActive()) {
        QAccessibleEvent event(canvas, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace tarq::features::workflow
