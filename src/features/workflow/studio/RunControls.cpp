#include "features/workflow/studio/RunControls.h"

#include "features/workflow/studio/StudioWidgets.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Buttons.h"
#include "ui/Icons.h"
#include "ui/Retire.h"
#include "ui/Theme.h"
#include "ui/manage/ManageLabels.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using Field = WorkflowStudioModel::Field;

namespace {
constexpr int kSymbolPixels = 13;
constexpr int kPadding = 10;
constexpr int kHeight = 26;
} // namespace

// ---- button ----

RunButton::RunButton(const QString& title, std::string symbol, bool primary, QWidget* parent)
    : QToolButton(parent), m_symbol(std::move(symbol)), m_primary(primary) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(Theme::Font::bodyStrong());
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this,
            qOverload<>(&QWidget::update));
}

void RunButton::setCompact(bool compact) {
    if (m_compact == compact)
        return;
    m_compact = compact;
    updateGeometry();
    update();
}

QSize RunButton::sizeHint() const {
    if (m_compact)
        return {kHeight + 4, kHeight};
    const int title = QFontMetrics(font()).horizontalAdvance(text());
    return {kPadding * 2 + kSymbolPixels + 6 + title, kHeight};
}

void RunButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    const double opacity = isEnabled() ? 1.0 : 0.4;
    QColor ink;
    if (m_primary) {
        painter.setOpacity(opacity * (isDown() ? 0.8 : 1.0));
        painter.fillPath(shape, Theme::accentGradient(box));
        ink = Qt::white;
    } else {
        painter.setOpacity(isDown() ? 0.6 : 1.0);
        painter.fillPath(shape, Theme::surfaceRaised().current());
        painter.setPen(QPen(Theme::strokeStrong().current(), 1));
        painter.drawPath(shape);
        ink = Theme::text().current();
    }
    painter.setOpacity(opacity);
    // The violet ring of the other buttons would not show on the primary one's face.
    ui::paintFocusRing(painter, *this, m_primary, 6);
    const QPixmap symbol = ui::Icons::pixmap(m_symbol, ink, kSymbolPixels, devicePixelRatioF());
    const int top = (height() - kSymbolPixels) / 2;
    if (m_compact) {
        painter.drawPixmap((width() - kSymbolPixels) / 2, top, symbol);
        return;
    }
    painter.drawPixmap(kPadding, top, symbol);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(rect().adjusted(kPadding + kSymbolPixels + 6, 0, -kPadding, 0),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- controls ----

bool RunControls::idleDisabled(const WorkflowStudioModel& model) {
    return !model.document() || !model.errors().empty() || model.isStartingRun();
}

bool RunControls::showsLive(const WorkflowStudioModel& model) {
    return model.runIsLive() && model.runStatus().has_value();
}

RunControls::RunControls(WorkflowStudioModel& model, bool compact, QWidget* parent)
    : QWidget(parent), m_model(model), m_compact(compact) {
    setObjectName("workflow.runControls");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    m_idle = new QWidget(this);
    auto* idle = new QHBoxLayout(m_idle);
    idle->setContentsMargins(0, 0, 0, 0);
    idle->setSpacing(6);
    m_spinner = new ui::BusySpinner(m_idle);
    m_spinner->setObjectName("workflow.run.starting");
    idle->addWidget(m_spinner);
    const auto button = [&](const char* name, const QString& title, const char* symbol, bool primary,
                             const QString& help) {
        auto* made = new RunButton(title, symbol, primary, m_idle);
        made->setObjectName(name);
        made->setToolTip(help);
        idle->addWidget(made);
        return made;
    };
    m_run = button("workflow.run.run", "Run", "play.fill", true, "Run this workflow");
    m_dry = button("workflow.run.dry", "Dry run", "eye", false,
                   "Simulate: nothing is changed, and the result says what was simulated");
    m_debug = button("workflow.run.debug", "Debug", "ladybug", false, "Start paused and stop at breakpoints");
    connect(m_run, &QToolButton::clicked, this, [this] { request(RunKind::run, false); });
    connect(m_dry, &QToolButton::clicked, this, [this] { request(RunKind::dryRun, false); });
    connect(m_debug, &QToolButton::clicked, this, [this] { request(RunKind::debug, false); });
    m_more = new StudioIconButton("chevron.down", "Choose parameters and review permissions first", m_idle);
    m_more->setObjectName("workflow.run.more");
    m_more->setAccessibleName("More ways to run");
    auto* menu = new QMenu(m_more);
    menu->setObjectName("workflow.run.more.menu");
    menu->addAction("Run with options…", this, [this] { request(RunKind::run, true); });
    menu->addAction("Dry run with options…", this, [this] { request(RunKind::dryRun, true); });
    menu->addAction("Debug with options…", this, [this] { request(RunKind::debug, true); });
    m_more->setMenu(menu);
    idle->addWidget(m_more);
    row->addWidget(m_idle);

    m_liveGroup = new QWidget(this);
    auto* live = new QHBoxLayout(m_liveGroup);
    live->setContentsMargins(0, 0, 0, 0);
    live->setSpacing(6);
    m_badges = new QHBoxLayout;
    m_badges->setSpacing(6);
    live->addLayout(m_badges);
    const auto control = [&](const char* name, const char* symbol, const QString& label, const ui::ThemeColor& tint) {
        auto* made = new StudioIconButton(symbol, label, m_liveGroup);
        made->setObjectName(name);
        made->setColor(tint);
        live->addWidget(made);
        return made;
    };
    m_resume = control("workflow.run.resume", "play.fill", "Resume", Theme::text());
    m_pause = control("workflow.run.pause", "pause.fill", "Pause before the next step", Theme::text());
    m_stepOver = control("workflow.run.stepOver", "arrow.turn.down.right", "Step over: run one step, then pause",
                         Theme::text());
    m_stop = control("workflow.run.stop", "stop.fill", "Stop the run", Theme::danger());
    connect(m_resume, &QToolButton::clicked, this, [this] { m_model.resumeRun(); });
    connect(m_pause, &QToolButton::clicked, this, [this] { m_model.pauseRun(); });
    connect(m_stepOver, &QToolButton::clicked, this, [this] { m_model.stepOver(); });
    connect(m_stop, &QToolButton::clicked, this, [this] {
        if (const auto& run = m_model.activeRunID())
            m_model.app().cancel(*run);
    });
    row->addWidget(m_liveGroup);

    m_runKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    m_runKey->setContext(Qt::WindowShortcut);
    connect(m_runKey, &QShortcut::activated, this, [this] {
        if (!m_live && m_run->isEnabled())
            request(RunKind::run, false);
    });

    connect(&m_model, &WorkflowStudioModel::changed, this, [this](Field field) {
        switch (field) {
        case Field::document:
        case Field::diagnostics:
        case Field::isStartingRun:
        case Field::activeRunID:
        case Field::runState:
        case Field::runRecord:
        case Field::runOutcome:
        case Field::runHandle:
        case Field::runKind:
            sync();
            break;
        default:
            break;
        }
    });
    sync();
}

void RunControls::setCompact(bool compact) {
    if (m_compact == compact)
        return;
    m_compact = compact;
    sync();
}

void RunControls::request(RunKind kind, bool alwaysReview) {
    if (idleDisabled(m_model))
        return;
    m_model.requestRun(kind, alwaysReview);
}

void RunControls::sync() {
    m_live = showsLive(m_model);
    m_idle->setVisible(!m_live);
    m_liveGroup->setVisible(m_live);

    const bool disabled = idleDisabled(m_model);
    m_spinner->setVisible(m_model.isStartingRun());
    for (RunButton* each : {m_run, m_dry, m_debug}) {
        each->setEnabled(!disabled);
        each->setCompact(m_compact);
    }
    m_more->setEnabled(!disabled);
    m_run->setToolTip(m_model.errors().empty() ? "Run this workflow" : "Fix the errors before running");
    m_runKey->setEnabled(!m_live && !disabled);

    // Built again only when what they show changes: a sync also comes from a
    // layout pass (the toolbar turning compact), which may be showing a badge.
    Badges badges{m_live, m_model.runStatus(), m_live && m_model.runIsDry(), m_compact};
    if (badges != m_shownBadges) {
        m_shownBadges = badges;
        rebuildBadges();
    }
    const bool paused = m_model.runIsPaused();
    m_resume->setVisible(m_live && paused);
    m_pause->setVisible(m_live && !paused);
}

void RunControls::rebuildBadges() {
    ui::retireItems(m_badges);
    if (m_live) {
        auto* badge = new ui::StatusBadge(*m_model.runStatus(), m_compact, m_liveGroup);
        badge->setObjectName("workflow.run.status");
        m_badges->addWidget(badge);
        if (m_model.runIsDry() && !m_compact) {
            auto* pill = new ui::Pill("dry run", "eye", Theme::info(), m_liveGroup);
            pill->setObjectName("workflow.run.dryPill");
            m_badges->addWidget(pill);
        }
    }
}

} // namespace tarq::features::workflow
