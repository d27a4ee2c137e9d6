#include "features/workflow/canvas/GraphPreview.h"

#include "features/workflow/CanvasScene.h"
#include "features/workflow/canvas/GraphRenderer.h"
#include "features/workflow/canvas/Painter.h"

#include "ui/Counted.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QPainter>

namespace tarq::features::workflow {

GraphPreview::GraphPreview(tarq::workflow::WorkflowDocument document, QWidget* parent)
    : QWidget(parent) {
    setObjectName("workflow.preview");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui::repaintOnAppearanceChange(this);
    setDocument(std::move(document));
}

void GraphPreview::setDocument(tarq::workflow::WorkflowDocument document) {
    m_document = std::move(document);
    m_graph = tarq::workflow::WorkflowGraph(m_document);
    m_geometry = CanvasGeometry(m_graph);
    setAccessibleName(QStringLiteral("Preview of the workflow graph: %1")
                          .arg(ui::counted(m_graph.nodes.size(), "node", "nodes")));
    update();
}

void GraphPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ui::Theme::surfaceSunken().current());
    CanvasScene scene;
    scene.graph = m_graph;
    scene.geometry = m_geometry;
    scene.interactive = false;
    scene.viewport.fit(m_geometry.bounds, {double(width()), double(height())}, kMargin);
    // Texts and symbols are laid out once per paint: a preview repaints rarely.
    QtPainter::Caches caches;
    QtPainter drawing(painter, caches);
    GraphRenderer::draw(drawing, size(), scene);
}

} // namespace tarq::features::workflow
