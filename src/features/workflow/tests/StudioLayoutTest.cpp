#include "features/workflow/tests/RunFixture.h"

#include "features/workflow/canvas/GraphRenderer.h"
#include "features/workflow/canvas/Painter.h"
#include "features/workflow/canvas/WorkflowCanvasView.h"
#include "features/workflow/studio/RunDrawer.h"
#include "features/workflow/studio/StudioWidgets.h"
#include "features/workflow/studio/ValidationStrip.h"
#include "features/workflow/studio/WorkflowStudioSamples.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/ThemedLabel.h"
#include "ui/tests/Shots.h"
#include "ui/tests/StyleSheetColours.h"

#include "workflow/graph/WorkflowEdit.h"

#include <QLayout>
#include <QRectF>
#include <QTabBar>
#include <QToolButton>

#include <fmt/format.h>

#include <algorithm>

namespace tarq::features::workflow::test {
namespace {

// The studio beside the sidebar in a window of 1,280 × 800 and in one of the
// window's least size, 980 × 620.
const QSize kWide(1065, 760);
const QSize kLeast(765, 580);
const QSize kSizes[] = {kWide, kLeast};

std::string sizeName(QSize size) {
    return fmt::format("{}x{}", size.width(), size.height());
}

const std::string kWaitThenApprove =
    "apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: wait-approve, name: Wait then "
    "approve}\n"
    "spec:\n  triggers: [{type: manual}]\n  steps:\n    - {id: wait, delay: 0.01}\n"
    "    - id: gate\n      needs: [wait]\n      approval: Go on?\n";

// Eleven steps one after another: a graph far wider than the canvas.
WorkflowDocument elevenSteps() {
    return WorkflowStudioSamples::layered(11, "eleven", 1);
}

// Four steps side by side and one after them: a graph taller than a short
// canvas, and wider than the least one.
WorkflowDocument fourAbreast() {
    return WorkflowStudioSamples::layered(5, "abreast", 4);
}

class StudioLayoutTest : public RunFixture {
protected:
    std::unique_ptr<StudioContent> shown(QSize size) {
        auto content = std::make_unique<StudioContent>(*model);
        content->resize(size);
        content->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(content.get()));
        settleLayout(*content);
        return content;
    }
    static void settleLayout(QWidget& content) {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            content.layout()->activate();
        }
    }
    void shot(const std::string& name, QSize size) {
        ui::test::renderBoth(name + "-" + sizeName(size), size, [&]() -> QWidget* {
            auto* content = new StudioContent(*model);
            content->setMinimumSize(size);
            return content;
        });
    }
    // The steps not drawn whole between the canvas's top and the band kept
    // for the zoom bar, by id: however wide the graph, its rows show.
    std::vector<std::string> outOfTheRowsAboveTheBand(StudioContent& content) {
        const double free =
            content.findChild<WorkflowCanvasView*>()->height() - WorkflowStudioModel::kZoomBarBand;
        std::vector<std::string> cut;
        const CanvasViewport viewport = model->viewport();
        for (const auto& [id, frame] : model->geometry().frames)
            if (viewport.viewPoint({frame.minX(), frame.minY()}).y < 0 ||
                viewport.viewPoint({frame.maxX(), frame.maxY()}).y > free)
                cut.push_back(id);
        return cut;
    }
    // The steps drawn under the zoom bar, by id.
    std::vector<std::string> underTheZoomBar(StudioContent& content) {
        const QRect bar = content.findChild<QWidget*>("workflow.zoomBar")->geometry();
        std::vector<std::string> covered;
        const CanvasViewport viewport = model->viewport();
        for (const auto& [id, frame] : model->geometry().frames) {
            const CanvasPoint top = viewport.viewPoint({frame.minX(), frame.minY()});
            const CanvasPoint bottom = viewport.viewPoint({frame.maxX(), frame.maxY()});
            if (QRectF(QPointF(top.x, top.y), QPointF(bottom.x, bottom.y)).intersects(bar))
                covered.push_back(id);
        }
        return covered;
    }
};

// The drawer opening takes height from the canvas: a graph that showed stays
// clear of the zoom bar, and so does every fit made while the drawer is open.
TEST_F(StudioLayoutTest, NoStepLiesUnderTheZoomBarWithTheRunDrawerOpen) {
    store(kWaitThenApprove);
    store(elevenSteps());
    for (const std::string id : {"wait-approve", "eleven"}) {
        for (const QSize size : kSizes) {
            reload(id);
            model->setShowDrawer(false);
            auto content = shown(size);
            model->fitForReading();
            EXPECT_EQ(underTheZoomBar(*content), std::vector<std::string>{})
                << id << " " << sizeName(size);

            model->setShowDrawer(true);
            started(RunKind::dryRun);
            untilEnded();
            ASSERT_TRUE(content->findChild<RunDrawer*>()) << id;
            settleLayout(*content);
            EXPECT_EQ(underTheZoomBar(*content), std::vector<std::string>{})
                << id << " " << sizeName(size) << ": the drawer opened";
            content->findChild<QToolButton*>("workflow.zoom.fit")->click();
            EXPECT_EQ(underTheZoomBar(*content), std::vector<std::string>{})
                << id << " " << sizeName(size) << ": fitted";
            model->setNeedsFit(true);
            model->fitForReading();
            EXPECT_EQ(underTheZoomBar(*content), std::vector<std::string>{})
                << id << " " << sizeName(size) << ": fitted for reading";
        }
    }
    shot("studio-drawer-fitted", kWide);
    shot("studio-drawer-fitted", kLeast);
}

// A debug run opens the drawer at its variables, paused before its first
// steps: in the least window too, the graph that showed stays clear of the
// zoom bar, made smaller where its rows no longer fit.
TEST_F(StudioLayoutTest, NoStepLiesUnderTheZoomBarWhileADebugRunIsPaused) {
    store(kWaitThenApprove);
    store(elevenSteps());
    store(fourAbreast());
    for (const std::string id : {"wait-approve", "eleven", "abreast"}) {
        for (const QSize size : kSizes) {
            reload(id);
            model->setShowDrawer(false);
            auto content = shown(size);
            model->fitForReading();
            ASSERT_EQ(outOfTheRowsAboveTheBand(*content), std::vector<std::string>{})
                << id << " " << sizeName(size);
            const std::string run = started(RunKind::debug);
            ASSERT_FALSE(run.empty());
            untilRun([&] { return model->runIsPaused(); }, "the debug run pauses");
            ASSERT_TRUE(content->findChild<RunDrawer*>()) << id;
            settleLayout(*content);
            EXPECT_EQ(outOfTheRowsAboveTheBand(*content), std::vector<std::string>{})
                << id << " " << sizeName(size) << ": paused, the drawer open";
            services->runs().cancel(run);
            untilEnded();
        }
    }
    shot("studio-debug-paused", kLeast);
}

// Zoom to fit shows every step of a graph far wider than the view, and the
// cards, too small there for their names, still tell the steps apart. In
// the least window the fit stops at its least zoom.
TEST_F(StudioLayoutTest, ZoomToFitShowsEveryStepAndTellsThemApart) {
    opened(elevenSteps());
    for (const QSize size : {kLeast, kWide}) {
        auto content = shown(size);
        model->resetZoom();
        content->findChild<QToolButton*>("workflow.zoom.fit")->click();
        const QSize canvas = content->findChild<WorkflowCanvasView*>()->size();
        const CanvasViewport viewport = model->viewport();
        if (size == kLeast) {
            EXPECT_EQ(viewport.zoom, CanvasViewport::minimumFitZoom);
            continue;
        }
        for (const auto& [id, frame] : model->geometry().frames) {
            const CanvasPoint top = viewport.viewPoint({frame.minX(), frame.minY()});
            const CanvasPoint bottom = viewport.viewPoint({frame.maxX(), frame.maxY()});
            EXPECT_TRUE(QRectF(0, 0, canvas.width(), canvas.height())
                            .contains(QRectF(QPointF(top.x, top.y), QPointF(bottom.x, bottom.y))))
                << id << " " << sizeName(size);
        }
        RecordingPainter painter;
        GraphRenderer::draw(painter, QSizeF(canvas), model->scene());
        std::vector<QString> texts = painter.texts();
        std::ranges::sort(texts);
        EXPECT_EQ(std::ranges::adjacent_find(texts), texts.end()) << sizeName(size);
        EXPECT_GE(texts.size(), 11u) << sizeName(size);
    }
    shot("studio-eleven-fitted", kWide);
}

// A dry run's drawer: the status, the "dry run" pill, four tabs and two
// buttons; every tab shows whole inside the bar, which never scrolls.
TEST_F(StudioLayoutTest, TheDryRunDrawersTabsFit) {
    opened(elevenSteps());
    model->setShowDrawer(true);
    started(RunKind::dryRun);
    untilEnded();
    for (const QSize size : kSizes) {
        auto content = shown(size);
        auto* drawer = content->findChild<RunDrawer*>();
        ASSERT_TRUE(drawer);
        // In the least window the drawer gives way so that the canvas keeps a useful height.
        EXPECT_GE(content->findChild<WorkflowCanvasView*>()->height(), StudioContent::kCanvasLeastHeight)
            << sizeName(size);
        EXPECT_GE(drawer->height(), StudioContent::kDrawerLeastHeight) << sizeName(size);
        auto* tabs = drawer->findChild<QTabBar*>("workflow.drawer.tabs");
        ASSERT_TRUE(tabs);
        EXPECT_GE(tabs->width(), tabs->sizeHint().width()) << sizeName(size);
        for (int i = 0; i < tabs->count(); ++i)
            EXPECT_TRUE(tabs->rect().contains(tabs->tabRect(i)))
                << sizeName(size) << " " << tabs->tabText(i).toStdString();
        const QRect inDrawer(tabs->mapTo(drawer, QPoint(0, 0)), tabs->size());
        EXPECT_TRUE(drawer->rect().contains(inDrawer)) << sizeName(size);
        for (auto* other : {drawer->findChild<QWidget*>("workflow.drawer.dryPill"),
                            drawer->findChild<QWidget*>("workflow.drawer.status"),
                            drawer->findChild<QWidget*>("workflow.drawer.openInRuns"),
                            drawer->findChild<QWidget*>("workflow.drawer.hide")}) {
            ASSERT_TRUE(other);
            EXPECT_GE(other->width(), other->sizeHint().width())
                << sizeName(size) << " " << other->objectName().toStdString();
            EXPECT_FALSE(
                QRect(other->mapTo(drawer, QPoint(0, 0)), other->size()).intersects(inDrawer))
                << sizeName(size) << " " << other->objectName().toStdString();
        }
    }
    shot("studio-dry-drawer", kWide);
    shot("studio-dry-drawer", kLeast);
}

// The thin lines drawn in a translucent colour (the drawer's tab borders, the
// inspector's scroll handle) keep their transparency: a style sheet given the
// colour without its alpha paints them solid black, or solid white in dark.
TEST_F(StudioLayoutTest, StyleSheetsKeepTheAlphaOfTranslucentColours) {
    opened(elevenSteps());
    model->setShowDrawer(true);
    started(RunKind::dryRun);
    untilEnded();
    auto content = shown(kLeast);
    model->setSelection({"s1"});
    settleLayout(*content);
    ASSERT_TRUE(content->findChild<RunDrawer*>());
    auto& appearance = ui::AppearanceState::shared();
    const ui::Appearance before = appearance.appearance();
    for (const ui::Appearance look : {ui::Appearance::light, ui::Appearance::dark}) {
        appearance.setAppearance(look);
        QCoreApplication::processEvents();
        EXPECT_EQ(ui::test::solidTranslucentColours(*content), "")
            << (look == ui::Appearance::dark ? "in dark" : "in light");
    }
    appearance.setAppearance(before);
    QCoreApplication::processEvents();
}

// The strip's counts, the graph's size and the first problem at the least
// window size: the counts and the size whole, the problem on a line where
// more than its step shows.
TEST_F(StudioLayoutTest, TheStatusStripShowsItsTextsWholeAtTheLeastSize) {
    opened(elevenSteps());
    model->apply(
        tarq::workflow::WorkflowEdit::updateStep("s3", *model->document(), [](WorkflowStep& step) {
            step.kind = tarq::workflow::ToolStep{"nope.missing", {}};
        }));
    await([&](auto done) { model->refreshDiagnostics(done); });
    ASSERT_FALSE(model->errors().empty());
    for (const QSize size : kSizes) {
        auto content = shown(size);
        auto* strip = content->findChild<ValidationStrip*>();
        for (const char* name : {"workflow.validation.summary", "workflow.validation.errors",
                                 "workflow.validation.warnings", "workflow.validation.size"}) {
            auto* widget = strip->findChild<QWidget*>(name);
            ASSERT_TRUE(widget) << name;
            EXPECT_GE(widget->width(), widget->sizeHint().width()) << sizeName(size) << " " << name;
        }
        auto* first = strip->findChild<StudioElidedLabel*>("workflow.validation.first.text");
        ASSERT_TRUE(first);
        EXPECT_GE(first->width(), std::min(first->sizeHint().width(), 150)) << sizeName(size);
        // Nothing on the line covers another part of it.
        const auto place = [&](const char* name) {
            auto* widget = strip->findChild<QWidget*>(name);
            return QRect(widget->mapTo(strip, QPoint(0, 0)), widget->size());
        };
        const QRect summary = place("workflow.validation.summary");
        const QRect problem = place("workflow.validation.first");
        const QRect graphSize = place("workflow.validation.size");
        EXPECT_FALSE(summary.intersects(problem) || summary.intersects(graphSize) ||
                     problem.intersects(graphSize))
            << sizeName(size);
        for (const QRect& part : {summary, problem, graphSize})
            EXPECT_TRUE(strip->rect().contains(part)) << sizeName(size);
    }
    shot("studio-strip", kWide);
    shot("studio-strip", kLeast);
}

} // namespace
} // namespace tarq::features::workflow::test
