// The workflow canvas's renderer over a 1,000-step graph painted into a
// 1,600 × 1,000 image at zoom 1, 0.3 and 0.15, beside a QGraphicsScene of the
// same cards, texts and connections rendered into the same image (aim: no
// slower); and one pointer move of a 50-node drag (hit test, snap, scene,
// repaint) beside the repaint alone, BM_Renderer/100 (aim: within 1.5×).
#include "features/workflow/CanvasScene.h"
#include "features/workflow/canvas/CanvasInput.h"
#include "features/workflow/canvas/GraphRenderer.h"
#include "features/workflow/canvas/Painter.h"

#include "workflow/document/WorkflowDocument.h"
#include "workflow/graph/WorkflowGraph.h"

#include <QApplication>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace tarq::features::workflow;
using tarq::workflow::WorkflowDocument;
using tarq::workflow::WorkflowGraph;
using tarq::workflow::WorkflowStep;

constexpr QSize kImage(1600, 1000);

QApplication& application() {
    static int argc = 1;
    static char name[] = "WorkflowCanvasBench";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// 1,000 steps, each needing the one before half its index: a wide tree.
const CanvasScene& thousand() {
    static const CanvasScene scene = [] {
        WorkflowDocument document;
        document.metadata.id = "bench";
        document.metadata.name = "Bench";
        for (int i = 0; i < 1000; ++i) {
            WorkflowStep step;
            step.id = "step" + std::to_string(i);
            if (i > 0)
                step.needs = {"step" + std::to_string(i / 2)};
            step.kind = tarq::workflow::SetStep{{{"x", tarq::JSONValue(i)}}};
            document.spec.steps.push_back(std::move(step));
        }
        CanvasScene made;
        made.graph = WorkflowGraph(document);
        made.geometry = CanvasGeometry(made.graph);
        return made;
    }();
    return scene;
}

CanvasScene atZoom(double zoom) {
    CanvasScene scene = thousand();
    scene.viewport.zoom = zoom;
    scene.viewport.offset = {20 - scene.geometry.bounds.x * zoom,
                             20 - scene.geometry.bounds.y * zoom};
    return scene;
}

void BM_Renderer(benchmark::State& state) {
    application();
    const CanvasScene scene = atZoom(state.range(0) / 100.0);
    QImage image(kImage, QImage::Format_ARGB32_Premultiplied);
    QtPainter::Caches caches;
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        QtPainter drawing(painter, caches);
        GraphRenderer::draw(drawing, kImage, scene);
    }
}
BENCHMARK(BM_Renderer)->Arg(100)->Arg(30)->Arg(15)->Unit(benchmark::kMillisecond);

// The same cards (rounded rectangle, title, subtitle) and curves as items.
void BM_GraphicsScene(benchmark::State& state) {
    application();
    const double zoom = state.range(0) / 100.0;
    const CanvasScene& source = thousand();
    QGraphicsScene scene;
    scene.setItemIndexMethod(QGraphicsScene::BspTreeIndex);
    for (const auto& node : source.graph.nodes) {
        const auto frame = *source.geometry.frame(node.id);
        QPainterPath card;
        card.addRoundedRect(QRectF(frame.x, frame.y, frame.width, frame.height), 11, 11);
        auto* item = scene.addPath(card, QPen(Qt::gray, 1), QBrush(Qt::white));
        auto* title = new QGraphicsSimpleTextItem(QString::fromStdString(node.title), item);
        title->setPos(frame.x + 44, frame.y + 9);
        auto* subtitle = new QGraphicsSimpleTextItem(QString::fromStdString(node.subtitle), item);
        subtitle->setPos(frame.x + 44, frame.y + 25);
    }
    for (const auto& edge : source.graph.edges) {
        const auto curve = source.geometry.curve(edge, *source.geometry.frame(edge.from),
                                                 *source.geometry.frame(edge.to));
        QPainterPath path({curve.start.x, curve.start.y});
        path.cubicTo({curve.control1.x, curve.control1.y}, {curve.control2.x, curve.control2.y},
                     {curve.end.x, curve.end.y});
        scene.addPath(path, QPen(Qt::darkGray, 1.6));
    }
    const QRectF bounds(source.geometry.bounds.x - 20 / zoom, source.geometry.bounds.y - 20 / zoom,
                        kImage.width() / zoom, kImage.height() / zoom);
    QImage image(kImage, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        scene.render(&painter, QRectF(QPointF(0, 0), kImage), bounds, Qt::IgnoreAspectRatio);
    }
}
BENCHMARK(BM_GraphicsScene)->Arg(100)->Arg(30)->Arg(15)->Unit(benchmark::kMillisecond);

// A drag of the first 50 steps: each move hit-tests, snaps, rebuilds the
// scene and repaints.
void BM_DragMove(benchmark::State& state) {
    application();
    CanvasScene base = atZoom(1);
    for (int i = 0; i < 50; ++i)
        base.selection.insert("step" + std::to_string(i));
    QImage image(kImage, QImage::Format_ARGB32_Premultiplied);
    QtPainter::Caches caches;
    double x = 0;
    for (auto _ : state) {
        x += 7;
        const auto hit = base.geometry.node({x, 40});
        benchmark::DoNotOptimize(hit);
        CanvasScene scene = base;
        scene.dragging = base.selection;
        scene.translation = CanvasInput::snapped({x, 13}, scene.viewport.zoom);
        image.fill(Qt::white);
        QPainter painter(&image);
        QtPainter drawing(painter, caches);
        GraphRenderer::draw(drawing, kImage, scene);
    }
}
BENCHMARK(BM_DragMove)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
