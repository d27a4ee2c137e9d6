#pragma once

#include "features/workflow/CanvasGeometry.h"

#include "workflow/document/WorkflowDocument.h"
#include "workflow/graph/WorkflowGraph.h"

#include <QWidget>

namespace tarq::features::workflow {

// A read-only drawing of a workflow document, fitted into the widget with a
// margin of 20: no grid, ports, debugger marks or run state, and the level
// of detail its fitted zoom allows. Main thread only.
class GraphPreview : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMargin = 20;

    explicit GraphPreview(tarq::workflow::WorkflowDocument document, QWidget* parent = nullptr);

    void setDocument(tarq::workflow::WorkflowDocument document);
    const tarq::workflow::WorkflowDocument& document() const noexcept { return m_document; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    tarq::workflow::WorkflowDocument m_document;
    tarq::workflow::WorkflowGraph m_graph;
    CanvasGeometry m_geometry;
};

} // namespace tarq::features::workflow
