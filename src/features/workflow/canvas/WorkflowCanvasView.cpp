#include "features/workflow/canvas/WorkflowCanvasView.h"

#include "features/workflow/StepStyles.h"
#include "features/workflow/canvas/CanvasAccessibility.h"
#include "features/workflow/canvas/CanvasDamage.h"
#include "features/workflow/canvas/ExposedPainter.h"
#include "features/workflow/canvas/GraphRenderer.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Format.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/WholeText.h"

#include <QAccessible>
#include <QBackingStore>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QShortcut>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;

namespace {

constexpr int kOverlayPadding = 12;
constexpr int kMinimapMinimumWidth = 640;
// Below this width the whole zoom bar would cover too much of the canvas.
constexpr int kWholeZoomBarWidth = 420;
constexpr int kMinimapMinimumHeight = 300;
// Beyond this many damaged rectangles the whole view is repainted: joining
// them into a region would cost more than it saves.
constexpr std::size_t kMostDamagedRects = 64;
// The minimap's underlay; the others are named by step ids, which have no spaces.
const std::string kMinimapUnderlay = " minimap";

CanvasModifiers modifiersOf(Qt::KeyboardModifiers modifiers) {
    return {modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier),
            modifiers.testFlag(Qt::AltModifier)};
}

// The rounded, slightly translucent plate behind the minimap and zoom bar.
void paintPlate(QPainter& painter, const QRectF& rect) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::strokeStrong().current(), 1));
    painter.setBrush(Theme::surface().withOpacity(0.94));
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), Theme::Radius::m,
                            Theme::Radius::m);
}

// Rows of the minimap's plate drawn at a time. Qt blends a fill of about a
// hundred spans or more (a rounded plate over 30 rows or so) on its thread
// pool, and waking the pool's threads costs several times what the plate
// costs to draw; clipped to whole rows, each band leaves its pixels as one
// pass over the plate does.
constexpr int kPlateBand = 16;

void paintPlateInBands(QPainter& painter, const QRect& rect) {
    for (int top = rect.top(); top <= rect.bottom(); top += kPlateBand) {
        painter.setClipRect(QRect(rect.left(), top, rect.width(), std::min(kPlateBand, rect.bottom() + 1 - top)));
        paintPlate(painter, rect);
    }
    painter.setClipping(false);
}

} // namespace

// The overview of the whole graph; a press or drag centres the canvas on the
// touched point without an undo step.
class MinimapView : public QWidget {
public:
    MinimapView(WorkflowStudioModel& model, std::function<const CanvasScene&()> scene, QWidget* parent)
        : QWidget(parent), m_model(model), m_scene(std::move(scene)) {
        setObjectName("workflow.minimap");
        setAccessibleName("Minimap");
        setAccessibleDescription(
            "Shows the whole workflow and the part in view. Click to move the view.");
        setFixedSize(GraphRenderer::kMinimapSize.toSize());
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintPlateInBands(painter, rect());
        QPainterPath plate;
        plate.addRoundedRect(QRectF(rect()), Theme::Radius::m, Theme::Radius::m);
        painter.setClipPath(plate);
        QtPainter drawing(painter, m_caches);
        const CanvasSize canvas = m_model.canvasSize();
        GraphRenderer::drawMinimap(drawing, GraphRenderer::kMinimapSize, m_scene(),
                                   {canvas.width, canvas.height});
    }
    void mousePressEvent(QMouseEvent* event) override { centre(event->position()); }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons() & Qt::LeftButton)
            centre(event->position());
    }

private:
    void centre(QPointF at) {
        const auto mapping = GraphRenderer::minimapMapping(GraphRenderer::kMinimapSize,
                                                           m_model.scene());
        const CanvasPoint point = mapping.canvasPoint(at);
        CanvasViewport viewport = m_model.viewport();
        const CanvasSize canvas = m_model.canvasSize();
        viewport.offset = {canvas.width * 0.5 - point.x * viewport.zoom,
                           canvas.height * 0.5 - point.y * viewport.zoom};
        m_model.setViewport(viewport);
    }

    WorkflowStudioModel& m_model;
    std::function<const CanvasScene&()> m_scene;
    QtPainter::Caches m_caches;
};

WorkflowCanvasView::WorkflowCanvasView(WorkflowStudioModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_input(model), m_clock([] { return Date::now(); }) {
    installCanvasAccessibility();
    setObjectName("workflow.canvas");
    setAccessibleName("Workflow canvas");
    // F6 brings the keyboard here from anywhere in the studio, however long
    // the way by Tab through the panes.
    setToolTip(QStringLiteral("Workflow canvas (F6)"));
    setAccessibleDescription(
        QStringLiteral("F6 moves the focus here. Arrow keys move the selection between "
                       "steps; Return renames the selected step."));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 160);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_minimap = new MinimapView(model, [this]() -> const CanvasScene& { return paintedScene(); }, this);
    buildZoomBar();

    m_nameField = ui::wholeTextLine(this);
    m_nameField->setObjectName("workflow.canvas.rename");
    m_nameField->setPlaceholderText("Name");
    m_nameField->setAccessibleName("Step name");
    m_nameField->setFont(Theme::Font::bodyStrong());
    ui::themeTextField(m_nameField);
    m_nameField->installEventFilter(this);
    m_nameField->hide();
    m_nameError = new QLabel(this);
    m_nameError->setObjectName("workflow.canvas.renameError");
    m_nameError->setWordWrap(true);
    m_nameError->hide();

    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, [this] { repaintAll(); });

    m_input.changed = [this] { inputChanged(); };
    connect(&m_model, &WorkflowStudioModel::changed, this, &WorkflowCanvasView::modelChanged);
    // Waiting approvals are not announced by the model.
    connect(&m_model.app(), &ui::AppModel::pendingApprovalsChanged, this, &WorkflowCanvasView::sceneChanged);
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, [this] {
        m_caches.symbols.clear();
        updateZoomBar();
        inputChanged();
        repaintAll();
    });

    const auto shortcut = [this](const QKeySequence& keys, auto action) {
        auto* made = new QShortcut(keys, this, action);
        made->setContext(Qt::WindowShortcut);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus),
             [this] { m_model.zoom(CanvasInput::kZoomOutFactor); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { m_model.resetZoom(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus),
             [this] { m_model.zoom(CanvasInput::kZoomInFactor); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal),
             [this] { m_model.zoom(CanvasInput::kZoomInFactor); });
    shortcut(QKeySequence(Qt::Key_F6), [this] { setFocus(Qt::ShortcutFocusReason); });
    // Ctrl+9 (zoom to fit) is taken by the studio around the canvas, since
    // the window's menu binds it too.

    updateZoomBar();
    syncOverlays();
}

WorkflowCanvasView::~WorkflowCanvasView() {
    m_input.changed = nullptr;
    notifyCanvasNodesChanged(this);
}

QToolButton* WorkflowCanvasView::iconButton(const char* objectName, const std::string& symbol,
                                            const QString& help) {
    auto* button = new QToolButton(m_zoomBar);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFixedSize(24, 22);
    button->setIconSize({14, 14});
    button->setIcon(ui::Icons::icon(symbol, Theme::textSecondary().current(), 14));
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setFocusPolicy(Qt::NoFocus);
    button->setProperty("symbol", QString::fromStdString(symbol));
    return button;
}

void WorkflowCanvasView::buildZoomBar() {
    m_zoomBar = new QFrame(this);
    m_zoomBar->setObjectName("workflow.zoomBar");
    m_zoomBar->setAttribute(Qt::WA_TranslucentBackground);
    m_zoomBar->installEventFilter(this);
    auto* row = new QHBoxLayout(m_zoomBar);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(2);

    auto* out = iconButton("workflow.zoom.out", "minus.magnifyingglass", "Zoom out");
    connect(out, &QToolButton::clicked, this, [this] { m_model.zoom(CanvasInput::kZoomOutFactor); });
    m_percent = new QToolButton(m_zoomBar);
    m_percent->setObjectName("workflow.zoom.actual");
    m_percent->setAutoRaise(true);
    m_percent->setFixedSize(44, 22);
    m_percent->setToolTip("Actual size");
    m_percent->setAccessibleName("Zoom to actual size");
    m_percent->setFocusPolicy(Qt::NoFocus);
    QFont percentFont = Theme::Font::caption();
    m_percent->setFont(percentFont);
    connect(m_percent, &QToolButton::clicked, this, [this] { m_model.resetZoom(); });
    auto* in = iconButton("workflow.zoom.in", "plus.magnifyingglass", "Zoom in");
    connect(in, &QToolButton::clicked, this, [this] { m_model.zoom(CanvasInput::kZoomInFactor); });
    auto* divider = new QFrame(m_zoomBar);
    divider->setObjectName("workflow.zoom.divider");
    divider->setFixedSize(1, 16);
    divider->setAutoFillBackground(true);
    auto* fit = iconButton("workflow.zoom.fit", "arrow.up.left.and.arrow.down.right", "Zoom to fit");
    connect(fit, &QToolButton::clicked, this, [this] { m_model.zoomToFit(); });
    m_marqueeButton = iconButton("workflow.zoom.marquee", "hand.draw", {});
    connect(m_marqueeButton, &QToolButton::clicked, this,
            [this] { m_input.setMarqueeTool(!m_input.marqueeTool()); });

    m_zoomMenu = new QToolButton(m_zoomBar);
    m_zoomMenu->setObjectName("workflow.zoom.menu");
    m_zoomMenu->setAutoRaise(true);
    m_zoomMenu->setFixedSize(54, 22); // "100 %" and the menu arrow clear of it
    m_zoomMenu->setFont(percentFont);
    m_zoomMenu->setFocusPolicy(Qt::NoFocus);
    m_zoomMenu->setPopupMode(QToolButton::InstantPopup);
    m_zoomMenu->setToolTip("Zoom in, out or to actual size");
    auto* zoomMenu = new QMenu(m_zoomMenu);
    zoomMenu->setObjectName("workflow.zoom.menu.items");
    const auto zoomItem = [&](const char* text, QKeySequence keys, std::function<void()> act) {
        QAction* item = zoomMenu->addAction(text, this, std::move(act));
        // Shown as the window's keys for it; only the canvas's own shortcuts act on them.
        item->setShortcut(keys);
        item->setShortcutContext(Qt::WidgetShortcut);
    };
    zoomItem("Zoom in", QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { m_model.zoom(CanvasInput::kZoomInFactor); });
    zoomItem("Zoom out", QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { m_model.zoom(CanvasInput::kZoomOutFactor); });
    zoomItem("Actual size", QKeySequence(Qt::CTRL | Qt::Key_0), [this] { m_model.resetZoom(); });
    zoomMenu->addSeparator();
    m_marqueeAction = zoomMenu->addAction("Drag selects an area", this,
                                          [this] { m_input.setMarqueeTool(!m_input.marqueeTool()); });
    m_marqueeAction->setCheckable(true);
    m_zoomMenu->setMenu(zoomMenu);
    m_zoomMenu->hide();

    row->addWidget(m_zoomMenu);
    for (QWidget* widget : std::initializer_list<QWidget*>{out, m_percent, in})
        row->addWidget(widget);
    row->addSpacing(3);
    row->addWidget(divider);
    row->addSpacing(3);
    row->addWidget(fit);
    row->addWidget(m_marqueeButton);
}

void WorkflowCanvasView::updateZoomBar() {
    m_percent->setText(CanvasInput::percentText(m_model.viewport().zoom));
    m_zoomMenu->setText(m_percent->text());
    m_zoomMenu->setAccessibleName(QStringLiteral("Zoom, ") + m_percent->text());
    QPalette palette = m_percent->palette();
    palette.setColor(QPalette::ButtonText, Theme::textSecondary().current());
    m_percent->setPalette(palette);
    for (auto* button : m_zoomBar->findChildren<QToolButton*>()) {
        const QString symbol = button->property("symbol").toString();
        if (!symbol.isEmpty() && button != m_marqueeButton)
            button->setIcon(ui::Icons::icon(symbol.toStdString(),
                                            Theme::textSecondary().current(), 14));
    }
    auto* divider = m_zoomBar->findChild<QFrame*>("workflow.zoom.divider");
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, Theme::strokeStrong().current());
    divider->setPalette(dividerPalette);

    const bool on = m_input.marqueeTool();
    const std::string symbol = on ? "rectangle.dashed" : "hand.draw";
    const QString help =
        on ? QStringLiteral("Drag selects an area. Click to make dragging move the view.")
           : QStringLiteral(
                 "Drag moves the view. Click to make dragging select an area (or hold Shift).");
    m_marqueeButton->setProperty("symbol", QString::fromStdString(symbol));
    m_marqueeButton->setIcon(ui::Icons::icon(
        symbol, on ? Theme::violet().current() : Theme::textSecondary().current(), 14));
    m_marqueeButton->setToolTip(help);
    m_marqueeButton->setAccessibleDescription(help);
    m_marqueeButton->setAccessibleName(on ? "Select an area" : "Move the view");
    m_marqueeButton->setChecked(on);
    m_marqueeAction->setChecked(on);
    m_zoomBar->adjustSize();
}

void WorkflowCanvasView::setClock(std::function<Date()> clock) {
    m_clock = std::move(clock);
    repaintAll();
}

QMenu* WorkflowCanvasView::makeContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName("workflow.canvas.menu");
    for (const auto& item : m_input.menuItems()) {
        QAction* action = menu->addAction(item.text);
        const CanvasMenuAction what = item.action;
        connect(action, &QAction::triggered, this, [this, what] { m_input.perform(what); });
        if (item.destructive)
            action->setProperty("destructive", true);
        if (item.dividerAfter)
            menu->addSeparator();
    }
    return menu;
}

void WorkflowCanvasView::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Mouse)
        m_input.contextClick(event->pos());
    std::unique_ptr<QMenu> menu(makeContextMenu(this));
    menu->exec(event->globalPos());
}

// ---- drawing ----

void WorkflowCanvasView::paintEvent(QPaintEvent* event) {
    QRegion exposed = event->region();
    const bool whole = (QRegion(rect()) - exposed).isEmpty();
    // A whole repaint takes the scene afresh, as every repaint once did.
    if (whole || m_stale)
        reconcile(!whole);
    QPainter painter(this);
    // Repainting a translucent child alone repaints the canvas below it:
    // what was drawn there is put back while nothing there changed.
    if (!whole) {
        bool restored = false;
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const auto& [key, underlay] : m_underlays) {
            if (!underlay.valid || !exposed.intersects(underlay.rect))
                continue;
            painter.drawImage(underlay.rect.topLeft(), underlay.pixels);
            exposed -= underlay.rect;
            restored = true;
        }
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (exposed.isEmpty())
            return;
        if (restored)
            painter.setClipRegion(exposed);
    }
    QPaintDevice* target = painter.paintEngine()->paintDevice();
    painter.fillRect(rect(), Theme::surfaceSunken().current());
    QtPainter all(painter, m_caches);
    ExposedPainter part(all, exposed);
    Painter& drawing = whole ? static_cast<Painter&>(all) : part;
    GraphRenderer::draw(drawing, size(), *m_scene);
    drawElapsedTimes(drawing);
    if (hasFocus())
        drawFocusRing(painter);
    painter.end();
    keepUnderlays(target, exposed);
}

// The keyboard's focus on the canvas: a ring inside its edge, as wide as the
// ring of a focused field.
void WorkflowCanvasView::drawFocusRing(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::violet().current(), kFocusRingWidth));
    painter.setBrush(Qt::NoBrush);
    const double inset = kFocusRingWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 3, 3);
}

void WorkflowCanvasView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    updateFocusRing();
    // After the canvas's own focus event, which Qt sends once this returns.
    QMetaObject::invokeMethod(this, [this] { notifyCanvasFocusMoved(this); }, Qt::QueuedConnection);
}

void WorkflowCanvasView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    updateFocusRing();
}

void WorkflowCanvasView::updateFocusRing() {
    const int band = kFocusRingWidth + 1;
    const QRegion ring = QRegion(rect()) - QRegion(rect().adjusted(band, band, -band, -band));
    dropUnderlays(ring);
    update(ring);
}

void WorkflowCanvasView::placeUnderlay(const std::string& key, std::optional<QRect> rect) {
    if (!rect) {
        m_underlays.erase(key);
        return;
    }
    auto& underlay = m_underlays[key];
    if (underlay.rect != *rect)
        underlay = Underlay{*rect, {}, false};
}

void WorkflowCanvasView::dropUnderlays(const std::optional<QRegion>& region) {
    for (auto& [key, underlay] : m_underlays)
        if (!region || region->intersects(underlay.rect)) {
            underlay.valid = false;
            underlay.pixels = {};
        }
}

void WorkflowCanvasView::repaintAll() {
    dropUnderlays();
    update();
}

void WorkflowCanvasView::keepUnderlays(QPaintDevice* target, const QRegion& painted) {
    // Only the window's own pixels, unscaled, can be put back as they were;
    // a grab paints elsewhere.
    QBackingStore* store = backingStore();
    if (!store || target != store->paintDevice() || target->devType() != QInternal::Image ||
        devicePixelRatioF() != 1) {
        dropUnderlays();
        return;
    }
    const auto* image = static_cast<const QImage*>(target);
    const QPoint origin = mapTo(window(), QPoint());
    for (auto& [key, underlay] : m_underlays) {
        if (underlay.rect.isEmpty() || !(QRegion(underlay.rect) - painted).isEmpty())
            continue;
        underlay.pixels = image->copy(underlay.rect.translated(origin));
        underlay.valid = underlay.pixels.size() == underlay.rect.size();
    }
}

std::vector<CanvasRect> WorkflowCanvasView::runningFrames(const CanvasScene& scene) {
    std::vector<CanvasRect> frames;
    for (const auto& [id, info] : scene.stepInfo) {
        if (info.status != tarq::workflow::StepStatus::running || !info.startedAt)
            continue;
        const auto* node = scene.graph.node(id);
        if (!node || node->isContainer)
            continue;
        if (const auto frame = scene.geometry.frame(id, scene.dragging, scene.translation))
            frames.push_back(*frame);
    }
    return frames;
}

void WorkflowCanvasView::drawElapsedTimes(Painter& drawing) {
    // Elapsed times of the running steps; their pulse dots are children.
    const CanvasScene& scene = *m_scene;
    const double zoom = scene.viewport.zoom;
    if (zoom < GraphRenderer::kDetailZoom)
        return;
    const double now = m_clock().referenceSeconds();
    QFont font = Theme::Font::system(std::max(1.0, 10 * zoom));
    for (const auto& [id, info] : scene.stepInfo) {
        if (info.status != tarq::workflow::StepStatus::running || !info.startedAt)
            continue;
        const auto* node = scene.graph.node(id);
        const auto frame = scene.geometry.frame(id, scene.dragging, scene.translation);
        if (!node || node->isContainer || !frame)
            continue;
        // Trailing-anchored where finished steps show their duration, so
        // "1 min 12 s" stays inside the card.
        const QPointF at(frame->maxX() * zoom + scene.viewport.offset.dx - 10 * zoom,
                         frame->maxY() * zoom + scene.viewport.offset.dy - 13 * zoom);
        const QString text = QString::fromStdString(
            ui::Format::duration(std::max(0.0, now - info.startedAt->referenceSeconds())));
        drawing.text(text, font, Theme::textSecondary().current(), at, TextAnchor::trailing);
    }
}

void WorkflowCanvasView::syncOverlays() {
    const CanvasViewport& viewport = m_model.viewport();
    std::map<std::string, QPointF> wanted;
    bool timed = false;
    if (viewport.zoom >= GraphRenderer::kDetailZoom) {
        for (const auto& [id, info] : m_model.stepInfo()) {
            if (info.status != tarq::workflow::StepStatus::running)
                continue;
            const auto* node = m_model.graph().node(id);
            const auto frame =
                m_model.geometry().frame(id, m_model.draggingIDs(), m_model.dragTranslation());
            if (!node || node->isContainer || !frame)
                continue;
            wanted[id] = {frame->minX() * viewport.zoom + viewport.offset.dx + 31 * viewport.zoom,
                          frame->maxY() * viewport.zoom + viewport.offset.dy - 13 * viewport.zoom};
            timed = timed || info.startedAt.has_value();
        }
    }
    for (auto it = m_pulses.begin(); it != m_pulses.end();) {
        if (wanted.contains(it->first) && it->second) {
            ++it;
            continue;
        }
        placeUnderlay(it->first, std::nullopt);
        delete it->second.data();
        it = m_pulses.erase(it);
    }
    for (const auto& [id, centre] : wanted) {
        const StepStyle style =
            StepStyle::of(tarq::workflow::StepStatus::running, m_model.isWaitingApproval(id));
        auto& pulse = m_pulses[id];
        if (!pulse) {
            pulse = new ui::PulseDot(style.color, true, this);
            pulse->setObjectName("workflow.canvas.pulse");
            pulse->setAttribute(Qt::WA_TransparentForMouseEvents);
            pulse->show();
            pulse->stackUnder(m_minimap);
        }
        pulse->setGeometry(QRect(QPoint(int(std::lround(centre.x())) - 7,
                                        int(std::lround(centre.y())) - 7),
                                 QSize(14, 14)));
        placeUnderlay(id, pulse->geometry());
    }
    if (timed && !m_tick.isActive())
        m_tick.start();
    else if (!timed)
        m_tick.stop();
}

// ---- children and model ----

void WorkflowCanvasView::placeChildren() {
    m_minimap->setVisible(width() >= kMinimapMinimumWidth && height() >= kMinimapMinimumHeight);
    m_minimap->move(width() - m_minimap->width() - kOverlayPadding,
                    height() - m_minimap->height() - kOverlayPadding);
    placeUnderlay(kMinimapUnderlay, m_minimap->isVisibleTo(this)
                                        ? std::optional(m_minimap->geometry())
                                        : std::nullopt);
    const bool whole = width() >= kWholeZoomBarWidth;
    for (const char* name : {"workflow.zoom.out", "workflow.zoom.actual", "workflow.zoom.in",
                             "workflow.zoom.divider", "workflow.zoom.marquee"})
        m_zoomBar->findChild<QWidget*>(name)->setVisible(whole);
    m_zoomMenu->setVisible(!whole);
    m_zoomBar->adjustSize();
    m_zoomBar->move(kOverlayPadding, height() - m_zoomBar->height() - kOverlayPadding);
    placeNameField();
}

void WorkflowCanvasView::placeNameField() {
    const auto& id = m_input.renamingID();
    const auto frame = id ? m_model.geometry().frame(*id) : std::nullopt;
    if (!frame) {
        m_nameField->hide();
        m_nameError->hide();
        return;
    }
    const QRectF field = CanvasInput::nameFieldRect(*frame, m_model.viewport(),
                                                    m_nameField->sizeHint().height());
    m_nameField->setGeometry(field.toAlignedRect());
    const auto& error = m_input.renameError();
    if (error) {
        m_nameError->setText(*error);
        m_nameError->setFont(Theme::Font::caption());
        m_nameError->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: 4px; }")
                .arg(Theme::danger().current().name(), Theme::surface().current().name()));
        m_nameError->setFixedWidth(m_nameField->width());
        m_nameError->adjustSize();
        m_nameError->move(m_nameField->x(), m_nameField->geometry().bottom() + 3);
        m_nameError->show();
        m_nameError->raise();
    } else {
        m_nameError->hide();
    }
    if (!m_nameField->isVisible()) {
        m_nameField->show();
        m_nameField->raise();
        m_nameField->setFocus();
    }
}

const CanvasScene& WorkflowCanvasView::paintedScene() {
    if (m_stale || !m_scene)
        reconcile(true);
    return *m_scene;
}

void WorkflowCanvasView::sceneChanged() {
    m_stale = true;
    // Hidden, nothing is shown to keep up to date: showing paints it all.
    if (m_reconcileQueued || !isVisible())
        return;
    m_reconcileQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_reconcileQueued = false;
            if (m_stale && isVisible())
                reconcile(true);
        },
        Qt::QueuedConnection);
}

void WorkflowCanvasView::reconcile(bool repaint) {
    std::shared_ptr<const CanvasScene> now = m_input.sharedScene();
    m_stale = false;
    std::optional<std::vector<CanvasRect>> damage;
    if (repaint && m_scene) {
        damage = now == m_scene ? std::vector<CanvasRect>() : CanvasDamage::between(*m_scene, *now);
        // A running step's elapsed time has moved on since it was drawn: its
        // card is repainted whole, so that no part of the time stays older.
        if (damage && m_tick.isActive())
            for (const auto& frame : runningFrames(*now))
                damage->push_back(frame);
    }
    const std::shared_ptr<const CanvasScene> before = std::exchange(m_scene, std::move(now));
    if (!repaint)
        return;
    if (!damage || damage->size() > kMostDamagedRects) {
        repaintAll();
        return;
    }
    if (damage->empty())
        return;
    if (!CanvasDamage::minimapAlike(*before, *m_scene))
        m_minimap->update();
    const CanvasViewport& viewport = m_scene->viewport;
    QRegion region;
    for (const auto& rect : *damage) {
        const QRectF shown(rect.x * viewport.zoom + viewport.offset.dx, rect.y * viewport.zoom + viewport.offset.dy,
                           rect.width * viewport.zoom, rect.height * viewport.zoom);
        region += shown.toAlignedRect().adjusted(-2, -2, 2, 2);
    }
    region &= rect();
    dropUnderlays(region);
    if (!region.isEmpty())
        update(region);
}

void WorkflowCanvasView::inputChanged() {
    m_stale = true;
    const bool wasOpen = m_nameField->isVisible();
    if (const auto& renaming = m_input.renamingID(); renaming && !wasOpen) {
        m_nameField->setText(m_input.renameText());
        // Asked about at Quit by the step it renames, as the canvas shows it.
        const auto step = m_model.document() ? m_model.document()->step(*renaming) : std::nullopt;
        const QString shown = QString::fromStdString(step && step->name ? *step->name : *renaming);
        ui::typed::describe(m_nameField, QStringLiteral("field"),
                            tr("the name typed for the step “%1”").arg(shown));
    }
    // Taken with Return or let go with Escape: nothing typed there is left
    // to lose once the field closes.
    if (!m_input.renamingID())
        m_nameField->setModified(false);
    placeNameField();
    if (wasOpen && !m_input.renamingID())
        setFocus();
    updateZoomBar();
    repaintAll();
}

void WorkflowCanvasView::commitName() {
    if (m_committing)
        return;
    m_committing = true;
    const bool closed = m_input.commitNameEdit(m_nameField->text());
    m_committing = false;
    if (closed)
        setFocus();
}

// What a change shows is repainted once the scene is compared with the shown
// one (sceneChanged). A whole repaint covers the minimap, a child inside the
// canvas; asking the minimap separately as well made Qt paint its corner a
// second time, canvas and all, so it is asked only beside a partial repaint.
void WorkflowCanvasView::modelChanged(WorkflowStudioModel::Field field) {
    using Field = WorkflowStudioModel::Field;
    switch (field) {
    case Field::viewport:
        updateZoomBar();
        placeNameField();
        syncOverlays();
        break;
    case Field::graph:
    case Field::geometry:
        notifyCanvasNodesChanged(this);
        placeNameField();
        syncOverlays();
        break;
    case Field::stepInfo:
    case Field::runState:
    case Field::draggingIDs:
    case Field::dragTranslation:
        syncOverlays();
        break;
    case Field::selection:
        notifyCanvasFocusMoved(this);
        break;
    case Field::needsFit:
        if (m_model.needsFit() && isVisible())
            m_model.fitForReading();
        break;
    default:
        break;
    }
    sceneChanged();
}

void WorkflowCanvasView::noteSize() {
    m_model.setCanvasSize({double(width()), double(height())});
    if (m_model.needsFit())
        m_model.fitForReading();
}

void WorkflowCanvasView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    dropUnderlays();
    noteSize();
    placeChildren();
}

void WorkflowCanvasView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    noteSize();
    placeChildren();
    syncOverlays();
}

bool WorkflowCanvasView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_zoomBar && event->type() == QEvent::Paint) {
        QPainter painter(m_zoomBar);
        paintPlate(painter, m_zoomBar->rect());
        return false;
    }
    if (watched == m_nameField && event->type() == QEvent::KeyPress) {
        // Consumed here: a Return the field let through would reach the
        // canvas and open the field again.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            m_input.cancelNameEdit();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            commitName();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- input ----

void WorkflowCanvasView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_press = Press{event->position()};
}

void WorkflowCanvasView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_press || m_press->swallowed)
        return;
    if (!m_press->dragging) {
        const QPointF moved = event->position() - m_press->start;
        if (std::hypot(moved.x(), moved.y()) < CanvasInput::kDragThreshold)
            return;
        m_press->dragging = true;
    }
    m_input.dragMoved(m_press->start, event->position(), modifiersOf(event->modifiers()));
}

void WorkflowCanvasView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_press)
        return;
    const Press press = *m_press;
    m_press.reset();
    if (press.swallowed)
        return;
    if (press.dragging)
        m_input.dragEnded(event->position(), modifiersOf(event->modifiers()));
    else
        m_input.click(event->position(), modifiersOf(event->modifiers()));
}

void WorkflowCanvasView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // The first click of the pair has already acted; the second press is
    // the double click and its release does nothing more.
    m_press = Press{event->position(), false, true};
    m_input.click(event->position(), modifiersOf(event->modifiers()), 2);
}

void WorkflowCanvasView::wheelEvent(QWheelEvent* event) {
    const bool precise = !event->pixelDelta().isNull();
    const QPointF delta = precise ? QPointF(event->pixelDelta())
                                  : QPointF(event->angleDelta()) / 120.0;
    if (m_input.wheel(delta, precise, event->position(), modifiersOf(event->modifiers())))
        event->accept();
    else
        event->ignore();
}

void WorkflowCanvasView::keyPressEvent(QKeyEvent* event) {
    if (m_input.key(event->key(), event->text(), modifiersOf(event->modifiers())))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool WorkflowCanvasView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            m_pinchAnchor = gesture->position();
            m_pinchScale = 1;
            return true;
        case Qt::ZoomNativeGesture:
            if (!m_pinchAnchor)
                m_pinchAnchor = gesture->position();
            m_pinchScale *= 1 + gesture->value();
            m_input.pinch(*m_pinchAnchor, m_pinchScale);
            return true;
        case Qt::EndNativeGesture:
            m_pinchAnchor.reset();
            m_input.pinchEnded();
            return true;
        default:
            break;
        }
    }
    if (event->type() == QEvent::ToolTip) {
        // A step's whole name under the pointer: zoomed out, its card shows
        // only part of it, or its place.
        auto* help = static_cast<QHelpEvent*>(event);
        const CanvasViewport& viewport = m_model.viewport();
        const auto id = m_model.geometry().node({(help->pos().x() - viewport.offset.dx) / viewport.zoom,
                                                 (help->pos().y() - viewport.offset.dy) / viewport.zoom});
        const auto* node = id ? m_model.graph().node(*id) : nullptr;
        if (node && !node->title.empty()) {
            QToolTip::showText(help->globalPos(), QString::fromStdString(node->title), this);
            return true;
        }
    }
    return QWidget::event(event);
}

} // namespace tarq::features::workflow
