#include "features/workflow/canvas/GraphRenderer.h"

#include "features/workflow/StepStyles.h"
#include "features/workflow/studio/WorkflowStudioSamples.h"
#include "features/workflow/tests/StudioFixture.h"

#include "ui/Theme.h"
#include "ui/tests/Shots.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace tarq::features::workflow::test {
namespace {

using tarq::workflow::StepStatus;
using tarq::workflow::WorkflowGraph;
using Kind = RecordingPainter::Operation::Kind;
namespace Theme = ui::Theme;

CanvasScene sceneOf(const WorkflowDocument& document, double zoom = 1) {
    CanvasScene scene;
    scene.graph = WorkflowGraph(document);
    scene.geometry = CanvasGeometry(scene.graph);
    scene.viewport.zoom = zoom;
    // The graph's top-left corner 20 view points in.
    scene.viewport.offset = {20 - scene.geometry.bounds.x * zoom,
                             20 - scene.geometry.bounds.y * zoom};
    return scene;
}

RecordingPainter drawn(const CanvasScene& scene, QSizeF size = {1600, 1000}) {
    RecordingPainter painter;
    GraphRenderer::draw(painter, size, scene);
    return painter;
}

WorkflowStep titled(const std::string& id, const std::string& name) {
    auto step = setStep(id);
    step.name = name;
    return step;
}

bool hasGrid(const RecordingPainter& painter) {
    return std::ranges::any_of(painter.operations, [](const auto& operation) {
        return operation.kind == Kind::fill &&
               operation.color == GraphRenderer::opaqueOver(Theme::strokeStrong().current(),
                                                            Theme::surfaceSunken().current());
    });
}

TEST(GraphRendererTest, DetailFollowsTheZoom) {
    auto step = titled("one", "Open");
    step.needs = {};
    const auto document = test::document("levels", {step, setStep("two", {"one"})}, 1);
    struct Case {
        double zoom;
        QString name; // what the first card says, if anything
        bool subtitle, grid, ports;
    };
    for (const auto& [zoom, name, subtitle, grid, ports] : std::vector<Case>{
             {0.1, "1", false, false, false},
             {0.15, "1", false, false, false},
             {0.16, "Open", false, false, true},
             {0.37, "Open", false, false, true},
             {0.38, "Open", true, false, true},
             {0.49, "Open", true, false, true},
             {0.5, "Open", true, true, true},
         }) {
        const auto painter = drawn(sceneOf(document, zoom));
        EXPECT_TRUE(painter.hasText(name)) << zoom;
        EXPECT_EQ(painter.hasText("Open"), name == "Open") << zoom;
        // The status line's category label comes with the detail.
        EXPECT_EQ(painter.hasText("Data"), subtitle) << zoom;
        EXPECT_EQ(hasGrid(painter), grid) << zoom;
        // Ports: the input port of "two" is a surface-filled circle.
        const bool drawnPorts = std::ranges::any_of(painter.operations, [zoom](const auto& operation) {
            return operation.kind == Kind::fill &&
                   operation.color == Theme::surface().current() &&
                   operation.bounds.width() <= 10 * zoom + 1e-6;
        });
        EXPECT_EQ(drawnPorts, ports) << zoom;
        // Below whole cards a name is drawn at a size that reads on screen.
        for (const auto& operation : painter.operations)
            if (operation.kind == Kind::text && !subtitle) {
                EXPECT_GE(operation.fontPixels * zoom, GraphRenderer::kLeastPlacePixels - 0.5)
                    << zoom << " " << operation.text.toStdString();
            }
    }
}

// A scene painted as the canvas paints it, for pictures.
class SceneView : public QWidget {
public:
    explicit SceneView(CanvasScene scene) : m_scene(std::move(scene)) { setMinimumSize(420, 60); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::surfaceSunken().current());
        QtPainter drawing(painter, m_caches);
        GraphRenderer::draw(drawing, size(), m_scene);
    }

private:
    CanvasScene m_scene;
    QtPainter::Caches m_caches;
};

// Zoomed out, a card shows what of its name fits, and names that would be
// cut alike are cut in the middle, so each card reads apart from the rest;
// where too little of a name fits, the cards show the steps' places.
TEST(GraphRendererTest, SmallCardsStillTellTheStepsApart) {
    const auto chain = [](std::vector<std::string> names) {
        std::vector<WorkflowStep> steps;
        for (std::size_t i = 0; i < names.size(); ++i)
            steps.push_back(titled("s" + std::to_string(i), names[i]));
        for (std::size_t i = 1; i < steps.size(); ++i)
            steps[i].needs = {steps[i - 1].id};
        return test::document("apart", steps);
    };
    struct Case {
        const char* label;
        double zoom;
        std::vector<std::string> names;
        std::vector<QString> shown;
    };
    const QString cut(QChar(0x2026));
    for (const auto& row : std::vector<Case>{
             {"short names whole", 0.3, {"Fetch", "Sort"}, {"Fetch", "Sort"}},
             {"long names cut at the end",
              0.3,
              {"Download the attachments", "Send the summary"},
              {"Download" + cut, "Send the" + cut}},
             {"alike at the start: cut in the middle",
              0.3,
              {"Summarise the inbox", "Summarise the calendar", "Read"},
              {"Summ" + cut + "nbox", "Summ" + cut + "ndar", "Read"}},
             {"too small for names: places", 0.12, {"Fetch", "Sort", "Send"}, {"1", "2", "3"}},
         }) {
        const auto painter = drawn(sceneOf(chain(row.names), row.zoom));
        EXPECT_EQ(painter.texts(), row.shown) << row.label;
        std::string stem = std::string("canvas-small-cards-") + row.label;
        std::ranges::replace(stem, ' ', '-');
        std::erase(stem, ':');
        ui::test::renderBoth(stem, {420, 60}, [&] { return new SceneView(sceneOf(chain(row.names), row.zoom)); });
    }
}

TEST(GraphRendererTest, PreviewsShowNoGridPortsOrMarkers) {
    auto scene = sceneOf(test::document("preview", {setStep("one")}), 1);
    scene.interactive = false;
    scene.breakpoints = {"one"};
    const auto painter = drawn(scene);
    EXPECT_FALSE(hasGrid(painter));
    EXPECT_TRUE(painter.hasText("one"));
    // No port rings and no breakpoint circles: only the card's own strokes.
    const auto strokes = std::ranges::count_if(painter.operations, [](const auto& operation) {
        return operation.kind == Kind::stroke;
    });
    EXPECT_EQ(strokes, 1);
}

TEST(GraphRendererTest, TitlesAreCutByCharacters) {
    struct Case {
        std::string title;
        bool error;
        QString shown;
    };
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    for (const auto& [title, error, shown] : std::vector<Case>{
             {std::string(23, 'a'), false, QString(23, 'a')},
             {std::string(24, 'a'), false, QString(22, 'a') + QChar(0x2026)},
             {std::string(20, 'a'), true, QString(20, 'a')},
             {std::string(21, 'a'), true, QString(19, 'a') + QChar(0x2026)},
             // A family emoji is one character.
             {std::string(22, 'a') + family, false, QString(22, 'a') + QString::fromStdString(family)},
         }) {
        auto scene = sceneOf(test::document("titles", {titled("one", title)}), 1);
        if (error)
            scene.errorSteps = {"one"};
        EXPECT_TRUE(drawn(scene).hasText(shown)) << title;
    }
}

TEST(GraphRendererTest, AnErrorHidesTheWarningBadge) {
    auto scene = sceneOf(test::document("issues", {setStep("one")}), 1);
    scene.errorSteps = {"one"};
    scene.warningSteps = {"one"};
    const auto symbols = drawn(scene).symbols();
    EXPECT_NE(std::ranges::find(symbols, "xmark.octagon.fill"), symbols.end());
    EXPECT_EQ(std::ranges::find(symbols, "exclamationmark.triangle.fill"), symbols.end());
}

TEST(GraphRendererTest, StatusLineShowsAttemptsAndDurations) {
    struct Case {
        StepStatus status;
        int attempts;
        double start, end;
        QString label;
        std::optional<QString> duration;
    };
    for (const auto& [status, attempts, start, end, label, duration] : std::vector<Case>{
             {StepStatus::failed, 3, 100, 102, QString("Failed \u00D73"), QString("2.0 s")},
             {StepStatus::failed, 1, 100, 102, QString("Failed"), QString("2.0 s")},
             // An end before the start is no time at all.
             {StepStatus::succeeded, 1, 100, 90, QString("Succeeded"), QString("0 ms")},
             // A running step has its pulse and clock elsewhere.
             {StepStatus::running, 1, 100, 102, QString("Running"), std::nullopt},
         }) {
        auto scene = sceneOf(test::document("status", {setStep("one")}), 1);
        StepRunInfo info;
        info.status = status;
        info.startedAt = Date::fromReferenceSeconds(start);
        info.endedAt = Date::fromReferenceSeconds(end);
        info.attempts = attempts;
        scene.stepInfo["one"] = info;
        const auto painter = drawn(scene);
        EXPECT_TRUE(painter.hasText(label)) << label.toStdString();
        if (duration)
            EXPECT_TRUE(painter.hasText(*duration)) << label.toStdString();
        else
            EXPECT_EQ(std::ranges::count_if(painter.texts(),
                                            [](const QString& text) { return text.endsWith(" s"); }),
                      0);
    }
}

TEST(GraphRendererTest, TranslucentColoursBecomeOpaqueOverTheirBackdrop) {
    struct Case {
        QColor color, backdrop, expected;
    };
    for (const auto& [color, backdrop, expected] : std::vector<Case>{
             {QColor(0, 0, 0, 51), QColor(255, 255, 255), QColor(204, 204, 204)},
             {QColor(255, 255, 255, 46), QColor(14, 14, 18), QColor(57, 57, 61)},
             {QColor(47, 107, 255), QColor(10, 10, 13), QColor(47, 107, 255)},
             {QColor(47, 107, 255, 0), QColor(10, 10, 13), QColor(10, 10, 13)},
         }) {
        const QColor made = GraphRenderer::opaqueOver(color, backdrop);
        EXPECT_EQ(made.alpha(), 255) << color.name(QColor::HexArgb).toStdString();
        for (const auto& [got, want] : {std::pair{made.red(), expected.red()}, {made.green(), expected.green()},
                                        {made.blue(), expected.blue()}})
            EXPECT_NEAR(got, want, 1) << color.name(QColor::HexArgb).toStdString();
    }
}

// The grid's dots drawn one by one or a row at a time where they sit on
// whole pixels, else as one path: the picture must be the path's either way.
TEST(GraphRendererTest, GridDotsLookAsTheirPath) {
    const auto picture = [](const std::vector<QRectF>& dots, double scale, bool asPath) {
        QImage image(QSize(300, 200) * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(250, 250, 252));
        QPainter painter(&image);
        painter.scale(scale, scale);
        QtPainter::Caches caches;
        QtPainter drawing(painter, caches);
        if (asPath)
            drawing.Painter::fillRects(dots, QColor(180, 180, 190));
        else
            drawing.fillRects(dots, QColor(180, 180, 190));
        return image;
    };
    struct Case {
        const char* label;
        QPointF start;
        double spacing;
        double scale; // the painter's own, as at a device pixel ratio
    };
    for (const auto& [label, start, spacing, scale] : std::vector<Case>{
             {"on pixels", {20, 13}, 40, 1},
             {"between pixels", {20.5, 13.25}, 24.8, 1},
             {"scaled onto pixels", {3, 7}, 20, 2},
             {"scaled between pixels", {3.25, 7}, 20, 1.5},
         }) {
        std::vector<QRectF> dots;
        for (double x = start.x(); x < 300; x += spacing)
            for (double y = start.y(); y < 200; y += spacing)
                dots.emplace_back(x, y, 1, 1);
        EXPECT_EQ(picture(dots, scale, false), picture(dots, scale, true)) << label;
    }
    // Rows of unlike dots on whole pixels, two of them a pixel apart.
    std::vector<QRectF> staggered;
    for (int row = 0; row < 12; ++row)
        for (int x = 3 + row % 3 * 5; x < 280 - row * 7; x += 11 + row)
            staggered.emplace_back(x, 4 + row * 15 - (row == 5 ? 14 : 0), 2, 1);
    EXPECT_EQ(picture(staggered, 1, false), picture(staggered, 1, true)) << "staggered";
}

// Lines wider than a device pixel are filled from kept outlines: the picture
// must be Qt's own stroke of the path, at first and when drawn again.
TEST(GraphRendererTest, KeptOutlinesLookAsTheirStrokes) {
    QPainterPath curve({12.3, 40});
    curve.cubicTo({90, 40}, {60, 170.5}, {251.7, 160});
    QPainterPath ring;
    ring.addEllipse(QPointF(70.5, 80), 5, 5);
    QPainterPath card;
    card.addRoundedRect(QRectF(120, 30, 150.5, 64), 11, 11);
    struct Case {
        const char* label;
        double width;
        double scale; // the painter's own, as at a zoom or a device pixel ratio
    };
    for (const auto& [label, width, scale] : std::vector<Case>{
             {"wide at 1", 1.6, 1},
             {"wide at 0.62", 2.58, 0.62},
             {"thin scaled up", 0.8, 2},
             {"thin at 1", 1, 1},
             {"between pixels", 1.5, 1.37},
         }) {
        const auto picture = [&](auto&& draw) {
            QImage image(QSize(300, 200) * scale, QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor(250, 250, 252));
            QPainter painter(&image);
            painter.translate(0.25, 0);
            painter.scale(scale, scale);
            draw(painter);
            return image;
        };
        const QColor colors[] = {QColor(40, 60, 200), QColor(200, 40, 60, 140), QColor(20, 140, 60)};
        const QImage stroked = picture([&](QPainter& painter) {
            painter.setRenderHint(QPainter::Antialiasing);
            QPen pen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            int i = 0;
            for (const QPainterPath* path : {&curve, &ring, &card}) {
                pen.setColor(colors[i++]);
                painter.strokePath(*path, pen);
            }
        });
        QtPainter::Caches caches;
        for (const char* pass : {"first", "again"}) {
            const QImage kept = picture([&](QPainter& painter) {
                QtPainter drawing(painter, caches);
                int i = 0;
                for (const QPainterPath* path : {&curve, &ring, &card})
                    drawing.stroke(*path, {colors[i++], width});
            });
            EXPECT_EQ(kept, stroked) << label << ", " << pass;
        }
    }
}

// A QtPainter that strokes every line through Qt, as drawn before outlines
// were kept.
class StrokingPainter : public QtPainter {
public:
    StrokingPainter(QPainter& painter, Caches& caches) : QtPainter(painter, caches), m_painter(painter) {}
    void stroke(const QPainterPath& path, const LineStyle& line) override {
        QPen pen(line.color, line.width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        if (line.dashed)
            pen.setDashPattern({6 / line.width, 4 / line.width});
        m_painter.strokePath(path, pen);
    }

private:
    QPainter& m_painter;
};

// A wide tree of 300 steps, some selected, failed and with breakpoints, drawn
// at every level of detail: the same picture with kept outlines, painted once
// or again, as with every line stroked.
TEST(GraphRendererTest, KeptOutlinesLeaveTheSceneAsStroked) {
    std::vector<WorkflowStep> steps;
    for (int i = 0; i < 300; ++i) {
        auto step = titled("step" + std::to_string(i), "Step number " + std::to_string(i));
        if (i > 0)
            step.needs = {"step" + std::to_string(i / 2)};
        if (i % 7 == 3)
            step.onError = "step" + std::to_string(i + 1);
        steps.push_back(std::move(step));
    }
    const auto document = test::document("tree", steps, 1);
    for (const double zoom : {1.0, 0.62, 0.3, 0.15}) {
        CanvasScene scene = sceneOf(document, zoom);
        scene.selection = {"step1", "step4"};
        scene.breakpoints = {"step2", "step5"};
        scene.selectedEdge = scene.graph.edges.at(3).id;
        const auto picture = [&](auto&& makePainter) {
            QImage image(QSize(900, 600), QImage::Format_ARGB32_Premultiplied);
            image.fill(Theme::surfaceSunken().current());
            QPainter painter(&image);
            auto drawing = makePainter(painter);
            GraphRenderer::draw(drawing, image.size(), scene);
            return image;
        };
        QtPainter::Caches strokingCaches;
        const QImage stroked = picture([&](QPainter& painter) { return StrokingPainter(painter, strokingCaches); });
        QtPainter::Caches caches;
        for (const char* pass : {"first", "again"})
            EXPECT_EQ(picture([&](QPainter& painter) { return QtPainter(painter, caches); }), stroked)
                << zoom << ", " << pass;
    }
}

// The painter's caches outlive a paint: after a step's title, its run state,
// the zoom's level of detail or the appearance changes, a repaint with the
// kept caches must be the picture a fresh painter makes.
TEST(GraphRendererTest, KeptCachesFollowChanges) {
    const auto document = [](const std::string& title) {
        auto second = titled("second", "Second step");
        second.needs = {"first"};
        auto third = titled("third", "Third");
        third.needs = {"first"};
        third.onError = "second";
        return test::document("kept", {titled("first", title), second, third}, 1);
    };
    const auto picture = [](const CanvasScene& scene, QtPainter::Caches& caches) {
        QImage image(QSize(900, 420), QImage::Format_ARGB32_Premultiplied);
        image.fill(Theme::surfaceSunken().current());
        QPainter painter(&image);
        QtPainter drawing(painter, caches);
        GraphRenderer::draw(drawing, image.size(), scene);
        return image;
    };
    const ui::Appearance initial = ui::AppearanceState::shared().appearance();
    struct Case {
        const char* label;
        std::function<void(CanvasScene&)> change;
    };
    for (const auto& [label, change] : std::vector<Case>{
             {"title", [&](CanvasScene& scene) { scene = sceneOf(document("First stop"), 1); }},
             {"run state",
              [](CanvasScene& scene) {
                  StepRunInfo info;
                  info.status = StepStatus::failed;
                  info.attempts = 2;
                  scene.stepInfo["second"] = info;
              }},
             {"level of detail", [&](CanvasScene& scene) { scene = sceneOf(document("First step"), 0.3); }},
             {"appearance", [](CanvasScene&) { ui::AppearanceState::shared().setAppearance(ui::Appearance::dark); }},
         }) {
        ui::AppearanceState::shared().setAppearance(ui::Appearance::light);
        CanvasScene scene = sceneOf(document("First step"), 1);
        QtPainter::Caches kept;
        const QImage before = picture(scene, kept);
        change(scene);
        QtPainter::Caches fresh;
        const QImage expected = picture(scene, fresh);
        EXPECT_NE(expected, before) << label << " changes the picture";
        EXPECT_EQ(picture(scene, kept), expected) << label;
    }
    ui::AppearanceState::shared().setAppearance(initial);
}

// One painter hands Qt the same pen, brush, font and colour again while they
// are unchanged: lines, fills and texts of like and unlike styles, some
// after a restore that brings back the painter's earlier font and pen,
// must look as each drawn by a painter of its own.
TEST(GraphRendererTest, ReusedPensBrushesAndFontsLookAsFresh) {
    QPainterPath curve({12.3, 40});
    curve.cubicTo({90, 40}, {60, 170.5}, {251.7, 160});
    QPainterPath card;
    card.addRoundedRect(QRectF(120, 30, 150.5, 64), 11, 11);
    const QColor blue(40, 60, 200), red(200, 40, 60);
    const QFont large = Theme::Font::system(14);
    const QFont small = Theme::Font::system(9, QFont::DemiBold);
    using Step = std::function<void(QtPainter&)>;
    const auto text = [](const QFont& font, const QColor& color, double y) {
        return Step([=](QtPainter& drawing) { drawing.text("Step text", font, color, {20, y}, TextAnchor::topLeading); });
    };
    const auto line = [](const QPainterPath& path, LineStyle style) {
        return Step([=](QtPainter& drawing) { drawing.stroke(path, style); });
    };
    const auto fill = [](const QPainterPath& path, const QColor& color) {
        return Step([=](QtPainter& drawing) { drawing.fill(path, color); });
    };
    const Step save = [](QtPainter& drawing) { drawing.save(); };
    const Step restore = [](QtPainter& drawing) { drawing.restore(); };
    const std::vector<Step> steps{
        text(large, blue, 10), save, text(small, red, 40), restore, text(small, red, 70), text(small, blue, 100),
        text(large, blue, 130), line(curve, {blue, 0.5}), line(card, {blue, 0.9}), line(curve, {blue, 0.5, true}),
        line(card, {red, 0.9}), line(curve, {blue, 2}), line(card, {blue, 2.5}), fill(card, red), fill(curve, blue),
        fill(card, red), text(large, blue, 160),
    };
    const auto picture = [&](bool oneByOne) {
        QImage image(QSize(300, 200), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(250, 250, 252));
        QPainter painter(&image);
        QtPainter::Caches caches;
        std::optional<QtPainter> shared;
        if (!oneByOne)
            shared.emplace(painter, caches);
        for (const Step& step : steps) {
            if (!oneByOne) {
                step(*shared);
                continue;
            }
            // A save or restore alone changes no pixel.
            QtPainter fresh(painter, caches);
            if (&step != &steps[1] && &step != &steps[3])
                step(fresh);
        }
        return image;
    };
    EXPECT_EQ(picture(false), picture(true));
}

// A QtPainter that draws every kept drawing afresh, as drawn before they were
// kept.
class DrawingPainter : public QtPainter {
public:
    using QtPainter::QtPainter;
    void drawKept(const QRectF&, const std::function<void(Painter&)>& draw) override {
        draw(*this);
    }
};

// A wide tree whose steps share a few titles, so that cards of one look fall
// at many places, over the grid and the ends of connections: some selected,
// run, failed, warned about, with breakpoints, one a trigger.
WorkflowDocument keptTree() {
    std::vector<WorkflowStep> steps;
    for (int i = 0; i < 120; ++i) {
        auto step = titled("step" + std::to_string(i),
                           i % 3 == 0 ? "Fetch" : "Step " + std::to_string(i % 5));
        if (i > 0)
            step.needs = {"step" + std::to_string(i / 2)};
        if (i % 11 == 4)
            step.onError = "step" + std::to_string(i + 1);
        steps.push_back(std::move(step));
    }
    return test::document("kept", steps, 1);
}

// Below 0.45 the tree from its corner; else centred on a busy part in a view
// of 900 × 600.
CanvasScene keptScene(double zoom, QPointF shift = {}) {
    CanvasScene scene = sceneOf(keptTree(), zoom);
    if (zoom >= 0.45) {
        const CanvasRect frame = *scene.geometry.frame("step10");
        scene.viewport.offset = {450 - (frame.x + frame.width / 2) * zoom,
                                 300 - (frame.y + frame.height / 2) * zoom};
    }
    scene.viewport.offset.dx += shift.x();
    scene.viewport.offset.dy += shift.y();
    scene.selection = {"step1", "step6", "step7"};
    scene.breakpoints = {"step2", "step9"};
    scene.errorSteps = {"step10"};
    scene.warningSteps = {"step11"};
    StepRunInfo failed;
    failed.status = StepStatus::failed;
    failed.attempts = 2;
    for (const char* id : {"step3", "step12", "step13"})
        scene.stepInfo[id] = failed;
    StepRunInfo running;
    running.status = StepStatus::running;
    scene.stepInfo["step4"] = running;
    return scene;
}

template <typename Drawing>
QImage keptPicture(const CanvasScene& scene, QtPainter::Caches& caches,
                   std::optional<QColor> backdrop = {}) {
    QImage image(QSize(900, 600), QImage::Format_ARGB32_Premultiplied);
    image.fill(backdrop.value_or(Theme::surfaceSunken().current()));
    QPainter painter(&image);
    Drawing drawing(painter, caches);
    GraphRenderer::draw(drawing, image.size(), scene);
    return image;
}

// Cards drawn again from kept pixels, at every level of detail, on and
// between whole pixels, light and dark, and while dragged: every picture
// must be the one drawn afresh. With TARQ_CANVAS_PICTURES set to a folder,
// both are written there for comparing by eye or by tool.
TEST(GraphRendererTest, KeptDrawingsLookAsDrawn) {
    const ui::Appearance initial = ui::AppearanceState::shared().appearance();
    const QString folder = qEnvironmentVariable("TARQ_CANVAS_PICTURES");
    struct Case {
        const char* label;
        double zoom;
        QPointF shift;
        bool dragged;
    };
    for (const ui::Appearance appearance : {ui::Appearance::light, ui::Appearance::dark}) {
        ui::AppearanceState::shared().setAppearance(appearance);
        for (const auto& [label, zoom, shift, dragged] : std::vector<Case>{
                 {"1", 1, {}, false},
                 {"1 between pixels", 1, {0.37, 0.5}, false},
                 {"0.62", 0.62, {}, false},
                 {"0.45", 0.45, {0.2, 0.7}, false},
                 {"0.3", 0.3, {}, false},
                 {"0.3 between pixels", 0.3, {0.61, 0.13}, false},
                 {"0.15", 0.15, {}, false},
                 {"1 dragged", 1, {}, true},
             }) {
            QtPainter::Caches caches;
            for (int pass = 0; pass < 4; ++pass) {
                CanvasScene scene = keptScene(zoom, shift);
                if (dragged) {
                    scene.dragging = {"step1", "step2", "step5", "step8", "step9"};
                    scene.translation = {20.0 * pass, 40};
                }
                QtPainter::Caches fresh;
                const QImage drawn = keptPicture<DrawingPainter>(scene, fresh);
                const QImage kept = keptPicture<QtPainter>(scene, caches);
                const std::string name =
                    std::string(appearance == ui::Appearance::dark ? "dark " : "light ") + label;
                EXPECT_EQ(kept, drawn) << name << ", pass " << pass;
                if (!folder.isEmpty() && pass == 3) {
                    const QString file = QString::fromStdString(name).replace(' ', '-');
                    kept.save(folder + "/" + file + "-kept.png");
                    drawn.save(folder + "/" + file + "-drawn.png");
                }
            }
        }
    }
    ui::AppearanceState::shared().setAppearance(initial);
}

// Kept cards after a step's title, kind, selection or run state, the zoom's
// level of detail or the appearance changes: the picture a fresh painter
// draws, once the kept pixels are in use. Below the grid's zoom, without
// connections and on one backdrop, so that nothing but what a card draws
// tells one look from another.
TEST(GraphRendererTest, KeptDrawingsFollowChanges) {
    const ui::Appearance initial = ui::AppearanceState::shared().appearance();
    struct Case {
        const char* label;
        std::function<void(CanvasScene&)> change;
    };
    const auto renamed = [](const std::string& id, const std::string& title) {
        return [=](CanvasScene& scene) {
            for (auto& node : scene.graph.nodes)
                if (node.id == id)
                    node.title = title;
        };
    };
    for (const auto& [label, change] : std::vector<Case>{
             {"title", renamed("step3", "Fetch more")},
             {"title of like length", renamed("step3", "Fetcj")},
             {"kind",
              [](CanvasScene& scene) {
                  for (auto& node : scene.graph.nodes)
                      if (node.id == "step3")
                          node.category = WorkflowGraph::Category::trigger;
              }},
             {"selection", [](CanvasScene& scene) { scene.selection = {"step3"}; }},
             {"run state",
              [](CanvasScene& scene) {
                  StepRunInfo info;
                  info.status = StepStatus::succeeded;
                  scene.stepInfo["step3"] = info;
              }},
             {"level of detail",
              [](CanvasScene& scene) {
                  scene = keptScene(0.36);
                  scene.graph.edges.clear();
              }},
             {"appearance",
              [](CanvasScene&) {
                  ui::AppearanceState::shared().setAppearance(ui::Appearance::dark);
              }},
         }) {
        ui::AppearanceState::shared().setAppearance(ui::Appearance::light);
        const QColor backdrop(128, 128, 132);
        CanvasScene scene = keptScene(0.4);
        scene.graph.edges.clear();
        QtPainter::Caches kept;
        QImage before;
        for (int pass = 0; pass < 3; ++pass)
            before = keptPicture<QtPainter>(scene, kept, backdrop);
        change(scene);
        QtPainter::Caches fresh;
        const QImage expected = keptPicture<DrawingPainter>(scene, fresh, backdrop);
        EXPECT_NE(expected, before) << label << " changes the picture";
        EXPECT_EQ(keptPicture<QtPainter>(scene, kept, backdrop), expected) << label;
    }
    ui::AppearanceState::shared().setAppearance(initial);
}

// Kept rounded rectangles and circles are the shapes asked for, however like
// the ones asked for before.
TEST(GraphRendererTest, KeptShapesAreTheShapesAskedFor) {
    QImage image(QSize(10, 10), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QtPainter::Caches caches;
    QtPainter kept(painter, caches);
    RecordingPainter made; // makes each shape afresh
    struct Case {
        QRectF rect;
        double radius;
    };
    const std::vector<Case> cases{
        {{10, 20, 220, 72}, 11}, {{10, 20, 220, 72}, 15}, {{11, 20, 220, 72}, 11}, {{10, 21, 220, 72}, 11},
        {{10, 20, 221, 72}, 11}, {{10, 20, 220, 73}, 11}, {{10, 20, 0, 0}, 11},
    };
    for (const char* pass : {"first", "again"})
        for (const auto& [rect, radius] : cases) {
            EXPECT_EQ(kept.rounded(rect, radius), made.rounded(rect, radius)) << pass;
            EXPECT_EQ(kept.circle(rect.topLeft(), radius), made.circle(rect.topLeft(), radius)) << pass;
        }
}

TEST(GraphRendererTest, PortsAndEdges) {
    auto failing = setStep("risky");
    failing.onError = "missing"; // an "error" port without a connection
    auto scene = sceneOf(test::document("ports", {failing, setStep("after", {"risky"})}), 0.5);
    auto painter = drawn(scene);
    const auto label = std::ranges::find_if(painter.operations, [](const auto& operation) {
        return operation.kind == Kind::text && operation.text == "on error";
    });
    ASSERT_NE(label, painter.operations.end());
    EXPECT_EQ(label->color, Theme::danger().current());
    const auto edgeStrokes = [](const RecordingPainter& recorded) {
        return std::ranges::count_if(recorded.operations, [](const auto& operation) {
            return operation.kind == Kind::stroke &&
                   operation.color == GraphRenderer::opaqueOver(Theme::textSecondary().withOpacity(0.9),
                                                                Theme::surfaceSunken().current());
        });
    };
    EXPECT_EQ(edgeStrokes(painter), 1);

    // A target without a frame takes its edge with it.
    scene.geometry.frames.erase("after");
    EXPECT_EQ(edgeStrokes(drawn(scene)), 0);
}

TEST(GraphRendererTest, BreakpointMarkers) {
    struct Case {
        bool breakpoint, paused;
        int dangerFills, dangerRings, warningRings;
    };
    for (const auto& [breakpoint, paused, fills, rings, warnings] : std::vector<Case>{
             {true, true, 1, 1, 0},
             {true, false, 1, 0, 0},
             {false, true, 0, 0, 1},
         }) {
        auto scene = sceneOf(test::document("marks", {setStep("one")}), 1);
        if (breakpoint)
            scene.breakpoints = {"one"};
        if (paused)
            scene.pausedAt = {"one"};
        const auto painter = drawn(scene);
        const auto count = [&](Kind kind, const QColor& color) {
            return std::ranges::count_if(painter.operations, [&](const auto& operation) {
                return operation.kind == kind && operation.color == color;
            });
        };
        EXPECT_EQ(count(Kind::fill, Theme::danger().current()), fills);
        EXPECT_EQ(count(Kind::stroke, Theme::danger().current()), rings);
        EXPECT_EQ(count(Kind::stroke, Theme::warning().current()), warnings);
    }
}

TEST(GraphRendererTest, ContainerTitlesFollowTheirWidth) {
    const std::string title(60, 'c');
    for (const auto& [width, limit] : std::vector<std::pair<double, int>>{{100, 6}, {400, 25}}) {
        WorkflowGraph graph;
        WorkflowGraph::Node node;
        node.id = "box";
        node.kind = "foreach";
        node.category = WorkflowGraph::Category::logic;
        node.title = title;
        node.isContainer = true;
        node.width = width;
        node.height = 200;
        graph.nodes.push_back(node);
        CanvasScene scene;
        scene.graph = graph;
        scene.geometry = CanvasGeometry(graph);
        EXPECT_TRUE(drawn(scene).hasText(QString(limit - 1, 'c') + QChar(0x2026))) << width;
    }
}

TEST(GraphRendererTest, CullsWhatIsOutOfView) {
    auto scene = sceneOf(test::document("far", {titled("one", "Visible")}), 1);
    scene.viewport.offset = {5000, 5000};
    EXPECT_FALSE(drawn(scene).hasText("Visible"));
}

// Cards are drawn where the geometry puts them: moved by the translation
// while dragged, in place otherwise, and in place for a drag that has not
// moved yet.
TEST(GraphRendererTest, CardsFollowTheDrag) {
    auto scene = sceneOf(test::document("drag", {setStep("held"), setStep("still", {"held"})}), 1);
    const auto cardAt = [](const RecordingPainter& painter, const CanvasScene& drawnScene, const CanvasRect& frame) {
        const QRectF expected(frame.x * drawnScene.viewport.zoom + drawnScene.viewport.offset.dx,
                              frame.y * drawnScene.viewport.zoom + drawnScene.viewport.offset.dy,
                              frame.width * drawnScene.viewport.zoom, frame.height * drawnScene.viewport.zoom);
        return std::ranges::any_of(painter.operations, [&](const auto& operation) {
            return operation.kind == Kind::fill && operation.color == Theme::surface().current() &&
                   operation.bounds == expected;
        });
    };
    const CanvasRect held = *scene.geometry.frame("held");
    const CanvasRect still = *scene.geometry.frame("still");
    scene.dragging = {"held"};
    for (const CanvasVector translation : {CanvasVector{120, 40}, CanvasVector{}}) {
        scene.translation = translation;
        const auto painter = drawn(scene);
        EXPECT_TRUE(cardAt(painter, scene, held.movedBy(translation))) << translation.dx;
        EXPECT_EQ(cardAt(painter, scene, held), translation == CanvasVector{}) << translation.dx;
        EXPECT_TRUE(cardAt(painter, scene, still)) << translation.dx;
    }
}

TEST(GraphRendererTest, MinimapMapping) {
    CanvasScene empty;
    const auto mapping = GraphRenderer::minimapMapping(GraphRenderer::kMinimapSize, empty);
    EXPECT_EQ(mapping.world, (CanvasRect{-60, -60, 520, 420}));
    EXPECT_DOUBLE_EQ(mapping.scale, std::min(168.0 / 520, 112.0 / 420));
    // Centred: equal margins on both sides of the narrower axis.
    EXPECT_NEAR(mapping.offset.x() * 2 + 520 * mapping.scale, 168, 1e-9);
    EXPECT_NEAR(mapping.offset.y() * 2 + 420 * mapping.scale, 112, 1e-9);
    const auto centre = mapping.canvasPoint(mapping.map(CanvasPoint{200, 150}));
    EXPECT_NEAR(centre.x, 200, 1e-9);
    EXPECT_NEAR(centre.y, 150, 1e-9);

    // The view rectangle is drawn only while the view shows part of the world.
    auto scene = sceneOf(test::document("mini", {setStep("one")}), 1);
    const auto viewRectangles = [&](CanvasVector offset) {
        scene.viewport.offset = offset;
        RecordingPainter painter;
        GraphRenderer::drawMinimap(painter, GraphRenderer::kMinimapSize, scene, {800, 600});
        return painter.count(Kind::stroke);
    };
    EXPECT_EQ(viewRectangles({0, 0}), 1u);
    EXPECT_EQ(viewRectangles({100000, 100000}), 0u);
}

// The minimap colours each card by its node, found by id where the drawing
// order leaves the graph's (a container drawn before the child listed
// first) and, of two nodes with one id, by the later, as the frames count it.
TEST(GraphRendererTest, MinimapCardsTakeTheirNodesColours) {
    using Category = WorkflowGraph::Category;
    const auto node = [](const std::string& id, Category category, double x, std::optional<std::string> parent = {}) {
        WorkflowGraph::Node made;
        made.id = id;
        made.category = category;
        made.x = x;
        made.y = 20;
        made.width = 200;
        made.height = 60;
        made.parentID = std::move(parent);
        made.isContainer = id == "box";
        return made;
    };
    const auto fill = [](Category category) { return CategoryStyle::of(category).color.withOpacity(0.75); };
    struct Case {
        std::vector<WorkflowGraph::Node> nodes;
        std::vector<QColor> fills; // in drawing order
    };
    for (const auto& [nodes, fills] : std::vector<Case>{
             {{node("child", Category::data, 10, "box"), node("box", Category::logic, 0), node("a", Category::tool, 600)},
              {fill(Category::tool), fill(Category::data)}},
             {{node("child", Category::data, 10, "box"), node("box", Category::logic, 0), node("a", Category::tool, 600),
               node("a", Category::output, 900)},
              {fill(Category::output), fill(Category::output), fill(Category::data)}},
         }) {
        CanvasScene scene;
        scene.graph.nodes = nodes;
        scene.geometry = CanvasGeometry(scene.graph);
        RecordingPainter painter;
        GraphRenderer::drawMinimap(painter, GraphRenderer::kMinimapSize, scene, {800, 600});
        std::vector<QColor> drawn;
        for (const auto& operation : painter.operations)
            if (operation.kind == Kind::fill && operation.color != Theme::violet().withOpacity(0.1))
                drawn.push_back(operation.color);
        EXPECT_EQ(drawn, fills) << nodes.size();
        EXPECT_EQ(painter.operations.front().kind, Kind::stroke) << "the container's outline first";
    }
}

// Cards of a pixel or two are filled as plain rectangles on the minimap: the
// picture must stay that of their rounded outlines to within a few colour
// levels, whether every card or only some are that small.
TEST(GraphRendererTest, MinimapCardsOfAPixelLookAsRounded) {
    for (const auto& [steps, width] : std::vector<std::pair<int, int>>{{2000, 20}, {200, 5}}) {
        auto scene = sceneOf(WorkflowStudioSamples::layered(steps, "many", width));
        // The view far off the world, so the minimap draws no view rectangle.
        scene.viewport.offset = {100000, 100000};
        const auto picture = [&](const std::function<void(QPainter&)>& draw) {
            QImage image(GraphRenderer::kMinimapSize.toSize(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Theme::surface().current());
            QPainter painter(&image);
            draw(painter);
            return image;
        };
        const QImage drawn = picture([&](QPainter& painter) {
            QtPainter::Caches caches;
            QtPainter drawing(painter, caches);
            GraphRenderer::drawMinimap(drawing, GraphRenderer::kMinimapSize, scene, {800, 600});
        });
        const QImage rounded = picture([&](QPainter& painter) {
            painter.setRenderHint(QPainter::Antialiasing);
            const auto mapping = GraphRenderer::minimapMapping(GraphRenderer::kMinimapSize, scene);
            for (const auto& id : scene.geometry.order) {
                QPainterPath outline;
                outline.addRoundedRect(mapping.map(*scene.geometry.frame(id)), 1, 1);
                painter.fillPath(outline, CategoryStyle::of(scene.graph.node(id)->category).color.withOpacity(0.75));
            }
        });
        int furthest = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor a = drawn.pixelColor(x, y), b = rounded.pixelColor(x, y);
                furthest = std::max({furthest, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                     std::abs(a.blue() - b.blue())});
            }
        EXPECT_LE(furthest, 16) << steps;
        EXPECT_NE(drawn, picture([](QPainter&) {})) << steps;
    }
}

} // namespace
} // namespace tarq::features::workflow::test
