#include "app/MenuBarExtra.h"

#include "app/AppBoot.h"
#include "app/AppIcon.h"
#include "app/Divider.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Buttons.h"
#include "ui/Counted.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::app {

using ui::AppSection;
using ui::NavigationTarget;
namespace Theme = ui::Theme;

TrayLook trayLook(const AppBoot& boot) {
    if (boot.state() != AppBoot::State::ready || !boot.model())
        return {"circle.hexagongrid", "TARQ"};
    const ui::AppModel& model = *boot.model();
    if (!model.pendingApprovals().empty() || !model.pendingInteractions().empty())
        return {"hand.raised.circle.fill", "TARQ: approval waiting"};
    if (!model.activeRuns().empty())
        return {"circle.hexagongrid.fill", "TARQ: running"};
    return {"circle.hexagongrid", "TARQ: idle"};
}

namespace {

QPushButton* linkButton(const QString& text, const std::string& symbol, const ui::ThemeColor& color,
                        QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Theme::Font::body());
    const auto paint = [button, symbol, color] {
        if (!symbol.empty())
            button->setIcon(ui::Icons::icon(symbol, color.current(), 14));
        ui::themeFlatButton(button, color);
    };
    paint();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, button, paint);
    return button;
}

// A run's title, one elided line, that opens the run: underlined under the
// pointer like a link.
class RunTitle : public QAbstractButton {
public:
    RunTitle(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setAccessibleName("Open " + text);
        setToolTip(text);
        setFont(Theme::Font::body());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()), fontMetrics().height() + 4}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QFont font = this->font();
        font.setUnderline(underMouse() || hasFocus());
        painter.setFont(font);
        painter.setPen(Theme::text().current());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(font).elidedText(text(), Qt::ElideRight, width()));
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
};

} // namespace

MenuBarPanel::MenuBarPanel(AppBoot& boot, std::function<void(const ui::NavigationTarget&)> show, QWidget* parent,
                           std::function<void()> quit)
    : QFrame(parent), m_boot(boot), m_show(std::move(show)), m_quit(std::move(quit)) {
    setObjectName("menuBar.panel");
    setFixedWidth(330);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(12);
    connect(&boot, &AppBoot::stateChanged, this, &MenuBarPanel::rebuild);
    ui::repaintOnAppearanceChange(this);
    rebuild();
}

void MenuBarPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::surface().current());
    painter.setPen(Theme::stroke().current());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MenuBarPanel::rebuild() {
    while (auto* item = m_column->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        if (item->layout()) {
            while (auto* inner = item->layout()->takeAt(0)) {
                if (inner->widget())
                    inner->widget()->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    ui::AppModel* model = m_boot.state() == AppBoot::State::ready ? m_boot.model() : nullptr;
    if (!model) {
        m_column->addWidget(new ui::ThemedLabel("Starting…", Theme::Font::caption(), Theme::text(), this));
        adjustSize();
        return;
    }
    if (!property("watching").toBool()) {
        setProperty("watching", true);
        connect(model, &ui::AppModel::activeRunsChanged, this, &MenuBarPanel::rebuild);
        connect(model, &ui::AppModel::pendingApprovalsChanged, this, &MenuBarPanel::rebuild);
    }

    auto* header = new QHBoxLayout();
    header->addWidget(new ui::ThemedLabel("TARQ OS Automation", Theme::Font::heading(), Theme::text(), this));
    header->addStretch(1);
    auto* open = linkButton("Open", {}, Theme::violet(), this);
    open->setObjectName("menuBar.open");
    connect(open, &QPushButton::clicked, this, [this] { m_show({NavigationTarget::Section{AppSection::dashboard}}); });
    header->addWidget(open);
    m_column->addLayout(header);

    const auto& runs = model->activeRuns();
    const auto& approvals = model->pendingApprovals();
    if (runs.empty() && approvals.empty()) {
        auto* idle = new ui::ThemedLabel("Nothing is running.", Theme::Font::caption(), Theme::textSecondary(), this);
        idle->setObjectName("menuBar.idle");
        m_column->addWidget(idle);
    }
    for (std::size_t i = 0; i < runs.size() && i < 5; ++i) {
        const RunRecord& run = runs[i];
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        row->addWidget(new ui::StatusBadge(run.status, true, this));
        auto* title = new RunTitle(QString::fromStdString(run.title), this);
        title->setObjectName(QString::fromStdString("menuBar.run." + run.id));
        connect(title, &QAbstractButton::clicked, this, [this, id = run.id] { m_show({NavigationTarget::Run{id}}); });
        row->addWidget(title, 1);
        auto* stop = new QToolButton(this);
        stop->setObjectName(QString::fromStdString("menuBar.stop." + run.id));
        stop->setAutoRaise(true);
        stop->setIcon(ui::Icons::icon("stop.fill", Theme::textSecondary().current(), 12));
        stop->setAccessibleName("Stop " + QString::fromStdString(run.title));
        stop->setToolTip(stop->accessibleName());
        connect(stop, &QToolButton::clicked, this, [model, id = run.id] { model->cancel(id); });
        row->addWidget(stop);
        m_column->addLayout(row);
    }
    if (!approvals.empty()) {
        auto* waiting = new ui::SecondaryButton(ui::counted(approvals.size(), "approval", "approvals") + QString(" waiting"), Theme::violet(),
                                                this);
        waiting->setObjectName("menuBar.approvals");
        connect(waiting, &QPushButton::clicked, this,
                [this] { m_show({NavigationTarget::Section{AppSection::dashboard}}); });
        m_column->addWidget(waiting, 0, Qt::AlignLeft);
    }
    auto* divider = makeDivider(this);
    m_column->addWidget(divider);

    auto* actions = new QHBoxLayout();
    auto* ask = linkButton("Ask the agent", "bubble.left", Theme::text(), this);
    ask->setObjectName("menuBar.ask");
    connect(ask, &QPushButton::clicked, this, [this] { m_show({NavigationTarget::Section{AppSection::chat}}); });
    actions->addWidget(ask);
    actions->addStretch(1);
    // Dimmed while nothing runs: there is nothing to stop.
    auto* stopAll = linkButton("Emergency stop", "stop.circle.fill",
                               runs.empty() ? Theme::textTertiary() : Theme::danger(), this);
    stopAll->setObjectName("menuBar.emergencyStop");
    stopAll->setEnabled(!runs.empty());
    connect(stopAll, &QPushButton::clicked, this, [model] { model->emergencyStop(); });
    actions->addWidget(stopAll);
    m_column->addLayout(actions);

    auto* quit = linkButton("Quit TARQ OS Automation", {}, Theme::textSecondary(), this);
    quit->setObjectName("menuBar.quit");
    quit->setFont(Theme::Font::caption());
    // Queued: the popup panel may be gone by then.
    connect(quit, &QPushButton::clicked, qApp, [quitting = m_quit] {
        if (quitting)
            quitting();
        else
            QCoreApplication::quit();
    }, Qt::QueuedConnection);
    m_column->addWidget(quit, 0, Qt::AlignLeft);
    adjustSize();
}

MenuBarExtra::MenuBarExtra(AppBoot& boot, std::function<void(const ui::NavigationTarget&)> show, QObject* parent,
                           std::function<void()> quit)
    : QObject(parent), m_boot(boot), m_show(std::move(show)), m_quit(std::move(quit)) {
    if (isAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        m_tray->setObjectName("menuBar.icon");
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason) {
            const QRect area = m_tray->geometry();
            showPanel(area.isValid() ? area.bottomLeft() : QCursor::pos());
        });
        m_tray->show();
    }
    connect(&boot, &AppBoot::stateChanged, this, &MenuBarExtra::refresh);
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, &MenuBarExtra::refresh);
    refresh();
}

MenuBarExtra::~MenuBarExtra() {
    delete m_panel;
}

bool MenuBarExtra::isAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MenuBarExtra::watchModel() {
    if (m_watchingModel || !m_boot.model())
        return;
    m_watchingModel = true;
    ui::AppModel* model = m_boot.model();
    connect(model, &ui::AppModel::pendingApprovalsChanged, this, &MenuBarExtra::refresh);
    connect(model, &ui::AppModel::pendingInteractionsChanged, this, &MenuBarExtra::refresh);
    connect(model, &ui::AppModel::activeRunsChanged, this, &MenuBarExtra::refresh);
}

void MenuBarExtra::refresh() {
    watchModel();
    if (!m_tray)
        return;
    const TrayLook look = trayLook(m_boot);
    // At rest the tray shows the application's own icon; waiting and running
    // states draw their symbol so the change is visible at a glance.
    m_tray->setIcon(look.symbol == "circle.hexagongrid" ? applicationIcon()
                                                        : ui::Icons::icon(look.symbol, Theme::text().current(), 22));
    m_tray->setToolTip(look.label);
}

void MenuBarExtra::showPanel(QPoint anchor) {
    if (m_panel) {
        m_panel->close();
        return;
    }
    auto* panel = new MenuBarPanel(
        m_boot,
        [this](const ui::NavigationTarget& target) {
            if (m_panel)
                m_panel->close();
            m_show(target);
        },
        nullptr,
        [this] {
            if (m_panel)
                m_panel->close();
            if (m_quit)
                m_quit();
            else
                QCoreApplication::quit();
        });
    panel->setWindowFlags(Qt::Popup);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->adjustSize();
    QRect place(anchor, panel->size());
    if (const QScreen* screen = QGuiApplication::screenAt(anchor)) {
        const QRect available = screen->availableGeometry();
        place.moveRight(std::min(place.right(), available.right()));
        place.moveBottom(std::min(place.bottom(), available.bottom()));
        place.moveLeft(std::max(place.left(), available.left()));
        place.moveTop(std::max(place.top(), available.top()));
    }
    panel->move(place.topLeft());
    m_panel = panel;
    panel->show();
}

} // namespace tarq::app
