#include "features/workflow/canvas/GraphRenderer.h"

#include "features/workflow/StepStyles.h"

#include "ui/Format.h"
#include "ui/Theme.h"

#include "core/Unicode.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarq::features::workflow {

namespace {

using Graph = tarq::workflow::WorkflowGraph;
using ui::Theme::Font::system;
using GraphRenderer::shortened;
namespace Theme = ui::Theme;

QRectF toQt(const CanvasRect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }
QPointF toQt(CanvasPoint point) { return {point.x, point.y}; }

bool intersects(const CanvasRect& a, const CanvasRect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() &&
           b.minY() < a.maxY();
}

QColor withOpacity(const ui::ThemeColor& color, double opacity) {
    return color.withOpacity(opacity);
}

// Translucent colours made opaque over what lies below them: the canvas for
// connections, the grid and container frames, a card's surface for what is
// drawn on the card.
QColor onCanvas(const QColor& color) {
    return GraphRenderer::opaqueOver(color, Theme::surfaceSunken().current());
}
QColor onCard(const QColor& color) {
    return GraphRenderer::opaqueOver(color, Theme::surface().current());
}

QFont monoFont(double pixels) {
    QFont font = Theme::Font::mono();
    font.setPixelSize(static_cast<int>(pixels));
    return font;
}

QString durationText(const StepRunInfo& info) {
    const double seconds = std::max(0.0, info.endedAt->referenceSeconds() -
                                             info.startedAt->referenceSeconds());
    return QString::fromStdString(ui::Format::duration(seconds));
}

std::optional<StepStyle> stepStyleOf(const CanvasScene& scene, const std::string& id) {
    const auto found = scene.stepInfo.find(id);
    if (found == scene.stepInfo.end())
        return std::nullopt;
    return StepStyle::of(found->second.status, scene.waiting.contains(id));
}

const StepRunInfo* infoOf(const CanvasScene& scene, const std::string& id) {
    const auto found = scene.stepInfo.find(id);
    return found == scene.stepInfo.end() ? nullptr : &found->second;
}

QPainterPath bezier(QPointF from, QPointF control1, QPointF control2, QPointF to) {
    QPainterPath path(from);
    path.cubicTo(control1, control2, to);
    return path;
}

// A container's header above its body, where its name goes.
constexpr double kContainerHeader = 44;
// Below kDetailZoom, on screen: the space either side of a card's label,
// and the room its symbol takes.
constexpr double kLabelInset = 6;
constexpr double kLabelSymbol = 16;

// Made once a paint rather than for each text.
struct Fonts {
    QFont title = system(12, QFont::DemiBold);
    QFont subtitle = monoFont(10);
    QFont status = system(10, QFont::Medium);
    QFont caption = system(10);
    QFont port = system(9, QFont::Medium);
    QFont label = system(9.5, QFont::DemiBold);
};

struct Renderer {
    Painter& painter;
    const CanvasScene& scene;
    double zoom;
    Fonts fonts;
    // Each id's node (the first of that id) and frame, looked up once a
    // paint: every edge asks for both of its ends.
    struct Known {
        const Graph::Node* node = nullptr;
        std::optional<CanvasRect> frame;
    };
    std::unordered_map<std::string_view, Known> known;
    // "node.port" of every edge's source, made on the first port label.
    std::optional<std::unordered_set<std::string>> usedPorts;
    // Below kDetailZoom: what each card shows of its name, or its place.
    struct Label {
        QString text;
        QFont font;
        bool symbol = false; // the kind's symbol before the name
    };
    std::unordered_map<std::string_view, Label> labels;
    std::map<int, QFont> namesFonts; // by pixel size in canvas points

    const std::optional<CanvasRect>& frameOf(const std::string& id) {
        const auto found = known.find(id);
        if (found != known.end())
            return found->second.frame;
        return known.emplace(id, Known{nullptr, scene.geometry.frame(id, scene.dragging, scene.translation)})
            .first->second.frame;
    }

    // Every node and its frame into `known`. Unmoved frames are the
    // geometry's own, taken in one pass over them rather than one search each.
    void learnNodes() {
        known.reserve(scene.graph.nodes.size());
        for (const auto& node : scene.graph.nodes)
            known.try_emplace(node.id, Known{&node, std::nullopt});
        if (scene.dragging.empty() || scene.translation == CanvasVector{}) {
            for (const auto& [id, frame] : scene.geometry.frames)
                if (const auto found = known.find(id); found != known.end())
                    found->second.frame = frame;
            return;
        }
        for (auto& [id, entry] : known)
            entry.frame = scene.geometry.frame(id, scene.dragging, scene.translation);
    }

    const QFont& nameFont(double screenPixels) {
        const int pixels = std::max(1, static_cast<int>(std::lround(screenPixels / zoom)));
        auto found = namesFonts.find(pixels);
        if (found == namesFonts.end())
            found = namesFonts.emplace(pixels, system(pixels, QFont::DemiBold)).first;
        return found->second;
    }

    // The height on screen a card's name has: a step's whole card, a
    // container's header above its body.
    double nameHeight(const Graph::Node& node, const CanvasRect& frame) const {
        return (node.isContainer ? std::min(kContainerHeader, frame.height) : frame.height) * zoom;
    }

    // What the visible cards show below kDetailZoom: from namesZoom each
    // name cut to its card, a name cut alike to another step's cut in the
    // middle instead so the ends that tell them apart show (a container whose
    // header is too low for its name shows none); below it, too small for
    // any name, every step its place in the workflow's order.
    void learnLabels(const std::vector<const Known*>& shown) {
        if (zoom < GraphRenderer::kTextZoom) {
            learnPlaces(shown);
            return;
        }
        struct Cut {
            const Graph::Node* node;
            QString text;
            double width;
        };
        std::vector<Cut> cuts;
        for (const Known* each : shown) {
            const Graph::Node& node = *each->node;
            const CanvasRect& frame = *each->frame;
            const double pixels = std::min(GraphRenderer::kNamePixels, nameHeight(node, frame) - 3.5);
            if (pixels < GraphRenderer::kLeastNamePixels || node.title.empty())
                continue;
            const bool symbol = frame.width * zoom >= 96;
            const double width = frame.width - (2 * kLabelInset + (symbol ? kLabelSymbol : 0)) / zoom;
            const QFont& font = nameFont(pixels);
            const QString title = QString::fromStdString(node.title);
            cuts.push_back({&node, painter.elided(title, font, width, Qt::ElideRight), width});
            labels[node.id] = {cuts.back().text, font, symbol};
        }
        std::unordered_map<QString, std::set<std::string_view>> alike;
        for (const Cut& cut : cuts)
            if (!cut.text.isEmpty() && cut.text != QString::fromStdString(cut.node->title))
                alike[cut.text].insert(cut.node->title);
        for (const Cut& cut : cuts)
            if (const auto found = alike.find(cut.text); found != alike.end() && found->second.size() > 1)
                labels[cut.node->id].text = painter.elided(QString::fromStdString(cut.node->title),
                                                           labels[cut.node->id].font, cut.width, Qt::ElideMiddle);
    }

    void learnPlaces(const std::vector<const Known*>& shown) {
        std::optional<std::unordered_map<std::string_view, int>> places;
        for (const Known* each : shown) {
            const Graph::Node& node = *each->node;
            if (node.category == Graph::Category::trigger)
                continue;
            // Digits need no room below the line: a place fills its card's height.
            const double pixels = std::min(GraphRenderer::kNamePixels, nameHeight(node, *each->frame) - 0.5);
            if (pixels < GraphRenderer::kLeastPlacePixels)
                continue;
            if (!places) {
                places.emplace();
                for (const auto& candidate : scene.graph.nodes)
                    if (candidate.category != Graph::Category::trigger)
                        places->try_emplace(candidate.id, static_cast<int>(places->size()) + 1);
            }
            labels[node.id] = {QString::number(places->at(node.id)), nameFont(pixels), false};
        }
    }

    // The label of a card below kDetailZoom, with its symbol, from the
    // card's left edge at the vertical middle of `band`.
    void label(Painter& on, const Graph::Node& node, const CanvasRect& band) {
        const auto found = labels.find(node.id);
        if (found == labels.end() || found->second.text.isEmpty())
            return;
        const Label& label = found->second;
        double x = band.minX() + kLabelInset / zoom;
        if (label.symbol) {
            const double box = 12 / zoom;
            on.symbol(CategoryStyle::symbolForKind(node.kind, node.category),
                      Theme::text().current(), box, {x + box / 2, band.midY()});
            x += kLabelSymbol / zoom;
        }
        on.text(label.text, label.font, Theme::text().current(), {x, band.midY()},
                TextAnchor::leading);
    }

    bool portUsed(const std::string& node, const std::string& port) {
        if (!usedPorts) {
            usedPorts.emplace();
            usedPorts->reserve(scene.graph.edges.size());
            for (const auto& edge : scene.graph.edges)
                usedPorts->insert(edge.from + "." + edge.fromPort);
        }
        return usedPorts->contains(node + "." + port);
    }

    void breakpointMarker(Painter& on, const std::string& id, QPointF centre) {
        const bool paused = scene.pausedAt.contains(id);
        if (scene.breakpoints.contains(id)) {
            on.fill(on.circle(centre, 4.5), Theme::danger().current());
            if (paused)
                on.stroke(on.circle(centre, 7), {Theme::danger().current(), 1.2});
            return;
        }
        const QColor ring = paused ? Theme::warning().current() : Theme::strokeStrong().current();
        on.stroke(on.circle(centre, 4.5), {ring, 1.2});
    }

    void ports(Painter& on, const Graph::Node& node, const CanvasRect& frame, bool showLabels) {
        const auto port = [&](QPointF at, const QColor& color) {
            const QPainterPath path = on.circle(at, 5);
            on.fill(path, Theme::surface().current());
            on.stroke(path, {color, 1.5});
        };
        if (!node.inputs.empty())
            port({frame.minX(), frame.midY()}, Theme::strokeStrong().current());
        const auto outputs = scene.geometry.outputPorts.find(node.id);
        if (outputs == scene.geometry.outputPorts.end())
            return;
        for (const auto& output : outputs->second) {
            const QPointF at = toQt(scene.geometry.outputPoint(node.id, output.id, frame));
            const QColor color = output.id == "error" ? Theme::danger().current()
                                 : output.id == "out" ? Theme::textTertiary().current()
                                                      : Theme::blue().current();
            port(at, color);
            if (showLabels && output.id != "out" && !portUsed(node.id, output.id))
                on.text(shortened(output.label, 12), fonts.port, color,
                             {at.x() + 8, at.y()}, TextAnchor::leading);
        }
    }

    void container(const Graph::Node& node, const CanvasRect& frame, bool showPorts,
                   bool showDetail) {
        const CategoryStyle style = CategoryStyle::of(node.category);
        const bool selected = scene.selection.contains(node.id);
        const auto stepStyle = stepStyleOf(scene, node.id);
        const QPainterPath shape = painter.rounded(toQt(frame), 14);
        painter.fill(shape, onCanvas(withOpacity(style.color, 0.06)));
        if (selected)
            painter.stroke(shape, {Theme::violet().current(), showDetail ? 2.5 : 2 / zoom});
        else
            painter.stroke(shape, {onCanvas(withOpacity(stepStyle ? stepStyle->color : style.color, 0.55)), 1.2});
        if (!showDetail) {
            label(painter, node, {frame.x, frame.y, frame.width, std::min(kContainerHeader, frame.height)});
            if (showPorts && scene.interactive)
                ports(painter, node, frame, false);
            return;
        }
        painter.symbol(CategoryStyle::symbolForKind(node.kind, node.category),
                       style.color.current(), 14, {frame.minX() + 22, frame.minY() + 22});
        const int budget = static_cast<int>((frame.width - 60) / 6.6);
        painter.text(shortened(node.title, std::max(6, budget / 2)), fonts.title,
                     Theme::text().current(), {frame.minX() + 38, frame.minY() + 8},
                     TextAnchor::topLeading);
        if (showDetail) {
            painter.text(shortened(node.subtitle, std::max(6, budget)), fonts.subtitle,
                         Theme::textSecondary().current(), {frame.minX() + 38, frame.minY() + 24},
                         TextAnchor::topLeading);
            if (const StepRunInfo* info = infoOf(scene, node.id); stepStyle && info) {
                QString summary = stepStyle->label;
                if (info->startedAt && info->endedAt)
                    summary += QStringLiteral(" · ") + durationText(*info);
                painter.text(summary, fonts.status, stepStyle->color.current(),
                             {frame.maxX() - 12, frame.minY() + 10}, TextAnchor::topTrailing);
            }
        }
        if (!scene.interactive)
            return;
        ports(painter, node, frame, false);
        if (showDetail && node.category != Graph::Category::trigger)
            breakpointMarker(painter, node.id, {frame.minX() + 14, frame.maxY() - 13});
    }

    void edge(const Graph::Edge& edge, const CanvasGeometry::Curve& curve, bool selected,
              bool showLabel) {
        ui::ThemeColor color;
        bool dashed = false;
        switch (edge.kind) {
        case Graph::EdgeKind::dependency:
            color = Theme::textSecondary();
            break;
        case Graph::EdgeKind::branch:
            color = Theme::blue();
            break;
        case Graph::EdgeKind::error:
            color = Theme::danger();
            dashed = true;
            break;
        case Graph::EdgeKind::trigger:
            color = CategoryStyle::amber();
            break;
        }
        const QPointF end(curve.end.x - 6, curve.end.y);
        const QPainterPath line = bezier(toQt(curve.start), toQt(curve.control1),
                                         {curve.control2.x - 6, curve.control2.y}, end);
        if (selected)
            painter.stroke(line, {Theme::violet().current(), 3 / std::max(0.6, zoom), dashed});
        else
            painter.stroke(line, {onCanvas(withOpacity(color, 0.9)), 1.6 / std::max(0.6, zoom), dashed});
        QPainterPath arrow({curve.end.x - 5, curve.end.y});
        arrow.lineTo(curve.end.x - 13, curve.end.y - 4.5);
        arrow.lineTo(curve.end.x - 13, curve.end.y + 4.5);
        arrow.closeSubpath();
        painter.fill(arrow, selected ? Theme::violet().current() : color.current());
        if (!showLabel || edge.label.empty())
            return;
        const QPointF at = toQt(curve.point(0.5));
        const QString label = shortened(edge.label, 16);
        const QFont& font = fonts.label;
        const QSizeF size = painter.measure(label, font).boundedTo({200, 40});
        const QPainterPath pill = painter.rounded(
            {at.x() - size.width() / 2 - 5, at.y() - size.height() / 2 - 2, size.width() + 10, size.height() + 4}, 6);
        painter.fill(pill, Theme::canvas().current());
        painter.stroke(pill, {withOpacity(color, 0.5), 0.8});
        painter.text(label, font, color.current(), at, TextAnchor::center);
    }

    // A card and its ports are drawn as one kept drawing: within its frame
    // grown by its selection halo, widest outline and ports, and on the
    // right by the labels of its outputs.
    void node(const Graph::Node& node, const CanvasRect& frame, bool showPorts, bool showDetail) {
        const QRectF reach = toQt(frame.grownBy(showDetail ? 8 : 4 + 2 / zoom)).adjusted(0, 0, 110, 0);
        painter.drawKept(reach, [&](Painter& on) {
            card(on, node, frame, showDetail);
            if (showPorts && scene.interactive)
                ports(on, node, frame, showDetail);
        });
    }

    void card(Painter& on, const Graph::Node& node, const CanvasRect& frame, bool showDetail) {
        const CategoryStyle style = CategoryStyle::of(node.category);
        const bool selected = scene.selection.contains(node.id);
        const bool trigger = node.category == Graph::Category::trigger;
        const double radius = trigger ? 20 : 11;
        const auto stepStyle = stepStyleOf(scene, node.id);
        const QPainterPath card = on.rounded(toQt(frame), radius);
        if (selected)
            on.fill(on.rounded(toQt(frame.grownBy(4)), radius + 4),
                    withOpacity(Theme::violet(), 0.18));
        on.fill(card, Theme::surface().current());
        if (!showDetail) {
            on.fill(card, onCard(withOpacity(stepStyle ? stepStyle->color : style.color, 0.35)));
            if (selected)
                on.stroke(card, {Theme::violet().current(), 2 / zoom});
            else
                on.stroke(card, {onCard(withOpacity(style.color, 0.7)), 1.5});
            label(on, node, frame);
            return;
        }
        if (selected)
            on.stroke(card, {Theme::violet().current(), 2});
        else if (stepStyle)
            on.stroke(card, {onCard(withOpacity(stepStyle->color, 0.75)), 1.5});
        else
            on.stroke(card, {onCard(Theme::strokeStrong().current()), 1});

        const QRectF badge(frame.minX() + 10, frame.minY() + 10, 26, 26);
        on.fill(on.rounded(badge, 7), onCard(withOpacity(style.color, 0.16)));
        on.symbol(trigger ? style.symbol : CategoryStyle::symbolForKind(node.kind, node.category),
                  style.color.current(), 14, badge.center());

        const bool error = scene.errorSteps.contains(node.id);
        const bool warning = !error && scene.warningSteps.contains(node.id);
        on.text(shortened(node.title, error || warning ? 20 : 23), fonts.title,
                Theme::text().current(), {frame.minX() + 44, frame.minY() + 9},
                TextAnchor::topLeading);
        if (error || warning)
            on.symbol(error ? "xmark.octagon.fill" : "exclamationmark.triangle.fill",
                      error ? Theme::danger().current() : Theme::warning().current(), 12,
                      {frame.maxX() - 16, frame.minY() + 16});

        if (showDetail) {
            on.text(shortened(node.subtitle, 26), fonts.subtitle, Theme::textSecondary().current(),
                    {frame.minX() + 44, frame.minY() + 25}, TextAnchor::topLeading);
            if (!trigger)
                statusLine(on, node, frame, stepStyle);
        }
    }

    void statusLine(Painter& on, const Graph::Node& node, const CanvasRect& frame,
                    const std::optional<StepStyle>& stepStyle) {
        const double y = frame.maxY() - 13;
        const StepRunInfo* info = infoOf(scene, node.id);
        if (stepStyle && info) {
            if (!stepStyle->isActive)
                on.symbol(stepStyle->symbol, stepStyle->color.current(), 11,
                          {frame.minX() + 31, y});
            QString label = stepStyle->label;
            if (info->attempts >= 2)
                label += QStringLiteral(" \u00D7") + QString::number(info->attempts);
            on.text(shortened(label.toStdString(), 22), fonts.status, stepStyle->color.current(),
                    {frame.minX() + 41, y}, TextAnchor::leading);
            if (!stepStyle->isActive && info->startedAt && info->endedAt)
                on.text(durationText(*info), fonts.caption, Theme::textTertiary().current(),
                        {frame.maxX() - 10, y}, TextAnchor::trailing);
        } else {
            on.text(CategoryStyle::of(node.category).label, fonts.caption,
                    Theme::textTertiary().current(), {frame.minX() + 28, y}, TextAnchor::leading);
        }
        if (scene.interactive)
            breakpointMarker(on, node.id, {frame.minX() + 14, y});
    }
};

void drawGrid(Painter& painter, QSizeF size, CanvasVector offset, double zoom) {
    const double spacing = 40 * zoom;
    std::vector<QRectF> dots;
    for (double x = std::fmod(offset.dx, spacing); x < size.width(); x += spacing)
        for (double y = std::fmod(offset.dy, spacing); y < size.height(); y += spacing)
            dots.emplace_back(x, y, 1, 1);
    painter.fillRects(dots, onCanvas(Theme::strokeStrong().current()));
}

} // namespace

QColor GraphRenderer::opaqueOver(const QColor& color, const QColor& backdrop) {
    const float alpha = color.alphaF();
    const auto mix = [alpha](float top, float below) { return top * alpha + below * (1 - alpha); };
    return QColor::fromRgbF(mix(color.redF(), backdrop.redF()), mix(color.greenF(), backdrop.greenF()),
                            mix(color.blueF(), backdrop.blueF()));
}

QString GraphRenderer::shortened(std::string_view text, int limit) {
    const auto clusters = static_cast<int>(unicode::graphemeCount(text));
    if (clusters <= limit)
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const std::string head =
        unicode::truncatedToGraphemes(text, static_cast<std::size_t>(std::max(0, limit - 1)));
    return QString::fromStdString(head) + QChar(0x2026);
}

void GraphRenderer::draw(Painter& painter, QSizeF size, const CanvasScene& scene) {
    const double zoom = scene.viewport.zoom;
    const CanvasVector offset = scene.viewport.offset;
    const CanvasRect visible = CanvasRect{-offset.dx / zoom, -offset.dy / zoom,
                                          size.width() / zoom, size.height() / zoom}
                                   .grownBy(kCullMargin);
    if (scene.interactive && zoom >= kGridZoom)
        drawGrid(painter, size, offset, zoom);

    painter.save();
    painter.translate(offset.dx, offset.dy);
    painter.scale(zoom);

    const bool showPorts = zoom >= kTextZoom;
    const bool showDetail = zoom >= kDetailZoom;
    Renderer renderer{painter, scene, zoom, {}, {}, {}, {}, {}};
    renderer.learnNodes();
    // The nodes in drawing order, with their frames.
    std::vector<const Renderer::Known*> ordered;
    ordered.reserve(scene.geometry.order.size());
    for (const auto& id : scene.geometry.order) {
        const auto found = renderer.known.find(id);
        if (found != renderer.known.end() && found->second.node)
            ordered.push_back(&found->second);
    }
    if (!showDetail) {
        std::vector<const Renderer::Known*> shown;
        for (const Renderer::Known* each : ordered)
            if (each->frame && intersects(*each->frame, visible))
                shown.push_back(each);
        renderer.learnLabels(shown);
    }

    for (const Renderer::Known* each : ordered)
        if (each->node->isContainer && each->frame && intersects(*each->frame, visible))
            renderer.container(*each->node, *each->frame, showPorts, showDetail);

    for (const auto& edge : scene.graph.edges) {
        const auto& from = renderer.frameOf(edge.from);
        const auto& to = renderer.frameOf(edge.to);
        if (!from || !to)
            continue;
        // The curve starts on the right side of `from`, at most 12 points
        // above or below it, and ends at the middle of the left side of `to`:
        // an edge whose span cannot meet the view is passed over unmade.
        const double top = std::min(from->minY() - 12, to->midY());
        const double bottom = std::max(from->maxY() + 12, to->midY());
        const CanvasRect reach = CanvasRect::spanning({from->maxX(), top}, {to->minX(), bottom}).grownBy(40);
        if (!intersects(reach, visible))
            continue;
        const auto curve = scene.geometry.curve(edge, *from, *to);
        const CanvasRect span{std::min(curve.start.x, curve.end.x) - 40,
                              std::min(curve.start.y, curve.end.y) - 8,
                              std::abs(curve.end.x - curve.start.x) + 80,
                              std::abs(curve.end.y - curve.start.y) + 16};
        if (!intersects(span, visible))
            continue;
        renderer.edge(edge, curve, scene.selectedEdge == edge.id, showDetail);
    }

    if (scene.connection) {
        const QPointF from = toQt(scene.connection->from);
        const QPointF to = toQt(scene.connection->to);
        const double d = std::max(std::abs(to.x() - from.x()) * 0.5, 36.0);
        painter.stroke(bezier(from, {from.x() + d, from.y()}, {to.x() - d, to.y()}, to),
                       {Theme::violet().current(), 2 / std::max(0.5, zoom), true});
    }

    for (const Renderer::Known* each : ordered)
        if (!each->node->isContainer && each->frame && intersects(*each->frame, visible))
            renderer.node(*each->node, *each->frame, showPorts, showDetail);

    if (scene.marquee) {
        const QPainterPath area = [&] {
            QPainterPath path;
            path.addRect(toQt(*scene.marquee));
            return path;
        }();
        painter.fill(area, Theme::violet().withOpacity(0.1));
        painter.stroke(area, {Theme::violet().current(), 1 / zoom});
    }
    painter.restore();
}

GraphRenderer::MinimapMapping GraphRenderer::minimapMapping(QSizeF size, const CanvasScene& scene) {
    CanvasRect bounds = scene.geometry.bounds;
    if (bounds.width <= 0 || bounds.height <= 0)
        bounds = {0, 0, 400, 300};
    const CanvasRect world = bounds.grownBy(kMinimapMargin);
    const double scale = std::min(size.width() / world.width, size.height() / world.height);
    return {scale,
            {(size.width() - world.width * scale) / 2, (size.height() - world.height * scale) / 2},
            world};
}

namespace {

constexpr double kMinimapCardRadius = 1;
// Cards narrower and lower than this many minimap points, a pixel or two,
// are drawn as plain rectangles.
constexpr double kMinimapPlainBelow = 3;

// A card of a pixel or two drawn as the rectangle of its rounded outline's
// area about the same centre: antialiased, the two colour the same pixels
// alike to within a few levels, and Qt fills a rectangle for a fraction of
// what it costs to flatten and fill four arcs, which with 2,000 cards made
// most of a minimap's repaint. The radius shrinks to half a side, as in
// QPainterPath::addRoundedRect.
QRectF plainCard(const QRectF& rect) {
    const double area = rect.width() * rect.height();
    const double rx = std::min(kMinimapCardRadius, rect.width() / 2);
    const double ry = std::min(kMinimapCardRadius, rect.height() / 2);
    const double shrink = area > 0 ? std::sqrt(1 - (4 - std::numbers::pi) * rx * ry / area) : 1;
    const QSizeF size = rect.size() * shrink;
    return {rect.center() - QPointF(size.width(), size.height()) / 2, size};
}

void drawMinimapCard(Painter& painter, const QRectF& rect, const QColor& fill) {
    if (rect.width() < kMinimapPlainBelow && rect.height() < kMinimapPlainBelow)
        painter.fillRect(plainCard(rect), fill);
    else
        painter.fill(painter.rounded(rect, kMinimapCardRadius), fill);
}

} // namespace

void GraphRenderer::drawMinimap(Painter& painter, QSizeF size, const CanvasScene& scene,
                                QSizeF canvasSize) {
    const MinimapMapping mapping = minimapMapping(size, scene);
    // With one node to an id, as in a graph without duplicates, the drawing
    // order follows the graph's but where containers nest: a node is looked
    // up by its id only where the two differ.
    const auto& all = scene.graph.nodes;
    const bool unique = scene.geometry.frames.size() == all.size();
    std::unordered_map<std::string_view, const Graph::Node*> nodes;
    const auto nodeAt = [&](std::size_t index, const std::string& id) -> const Graph::Node* {
        if (unique && index < all.size() && all[index].id == id)
            return &all[index];
        if (nodes.empty()) {
            nodes.reserve(all.size());
            for (const auto& node : all)
                nodes[node.id] = &node;
        }
        const auto found = nodes.find(id);
        return found == nodes.end() ? nullptr : found->second;
    };
    // Each category's card colour, worked out once.
    std::vector<std::pair<Graph::Category, QColor>> cardColors;
    const auto cardColor = [&](Graph::Category category) {
        const auto known = std::ranges::find(cardColors, category, &std::pair<Graph::Category, QColor>::first);
        if (known != cardColors.end())
            return known->second;
        return cardColors.emplace_back(category, CategoryStyle::of(category).color.withOpacity(0.75)).second;
    };
    for (std::size_t index = 0; index < scene.geometry.order.size(); ++index) {
        const auto& id = scene.geometry.order[index];
        const Graph::Node* found = nodeAt(index, id);
        const auto frame = scene.geometry.frame(id, scene.dragging, scene.translation);
        if (!found || !frame)
            continue;
        const Graph::Node& node = *found;
        const auto info = scene.stepInfo.find(id);
        const QRectF rect = mapping.map(*frame);
        if (node.isContainer) {
            const ui::ThemeColor color = info != scene.stepInfo.end()
                                             ? StepStyle::of(info->second.status, false).color
                                             : CategoryStyle::of(node.category).color;
            QPainterPath outline;
            outline.addRect(rect);
            painter.stroke(outline, {color.withOpacity(0.6), 0.6});
            continue;
        }
        const QColor fill = scene.selection.contains(id)     ? Theme::violet().current()
                            : info != scene.stepInfo.end() ? StepStyle::of(info->second.status, false).color.withOpacity(0.75)
                                                           : cardColor(node.category);
        drawMinimapCard(painter, rect, fill);
    }
    const double zoom = scene.viewport.zoom;
    const CanvasRect inView{-scene.viewport.offset.dx / zoom, -scene.viewport.offset.dy / zoom,
                            canvasSize.width() / zoom, canvasSize.height() / zoom};
    const QRectF view = mapping.map(inView);
    const QRectF box(QPointF(0, 0), size);
    // Rectangles that only touch still show a line of the view.
    const double left = std::max(view.left(), box.left());
    const double top = std::max(view.top(), box.top());
    const double right = std::min(view.right(), box.right());
    const double bottom = std::min(view.bottom(), box.bottom());
    if (left > right || top > bottom)
        return;
    QPainterPath shown;
    shown.addRect(QRectF(QPointF(left, top), QPointF(right, bottom)));
    painter.fill(shown, Theme::violet().withOpacity(0.1));
    painter.stroke(shown, {Theme::violet().current(), 1.2});
}

} // namespace tarq::features::workflow
