#include "app/RootView.h"

#include "app/CommandPalette.h"
#include "app/Divider.h"
#include "app/ShellServices.h"
#include "app/Sidebar.h"
#include "app/StoreRecoverySheet.h"

#include "ui/AppModel.h"
#include "ui/AttentionStack.h"
#include "ui/Badges.h"
#include "ui/ClearButtons.h"
#include "ui/Banner.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/PlaceRequests.h"
#include "ui/ReturnActivation.h"
#include "ui/ScrollStops.h"
#include "ui/SheetActivation.h"
#include "ui/SheetFit.h"
#include "ui/TabOrder.h"
#include "ui/ThemedLabel.h"
#include "ui/Transition.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tarq::app {

using ui::AppSection;
namespace Theme = ui::Theme;

namespace {

constexpr const char* kSidebarKey = "tarq.sidebar";

constexpr const char* kSidebarWidthKey = "tarq.sidebarWidth";
constexpr int kAttentionWidth = 440;
constexpr int kAttentionInset = 16;
constexpr int kShadowAlpha = 64; // black at 0.25

// The floating panel: a rounded, shadowed card holding a scroll area. Its
// presence (0 to 1) fades the card, its shadow and its content together.
class AttentionPanel : public QWidget {
public:
    explicit AttentionPanel(QWidget* parent) : QWidget(parent) {
        setObjectName("app.attention");
        m_shadow = new QGraphicsDropShadowEffect(this);
        m_shadow->setBlurRadius(24);
        m_shadow->setOffset(0, 8);
        m_shadow->setColor(QColor(0, 0, 0, kShadowAlpha));
        setGraphicsEffect(m_shadow);
        auto* inset = new QVBoxLayout(this);
        inset->setContentsMargins(1, 1, 1, 1);
        m_scroll = new QScrollArea(this);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setStyleSheet("QScrollArea { background: transparent; }");
        m_scroll->viewport()->setAutoFillBackground(false);
        // Only while it moves: a settled panel draws its content directly.
        m_fade = new QGraphicsOpacityEffect(m_scroll);
        m_fade->setEnabled(false);
        m_scroll->setGraphicsEffect(m_fade);
        inset->addWidget(m_scroll);
    }
    void setContent(QWidget* content) {
        m_scroll->setWidget(content);
        content->setAutoFillBackground(false); // setWidget switched it on
    }
    QWidget* content() const { return m_scroll->widget(); }
    void setPresence(double presence) {
        m_presence = std::clamp(presence, 0.0, 1.0);
        m_shadow->setColor(
            QColor(0, 0, 0, static_cast<int>(std::lround(kShadowAlpha * m_presence))));
        m_fade->setOpacity(m_presence);
        m_fade->setEnabled(m_presence < 1);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(m_presence);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
        painter.fillPath(shape, Theme::surfaceRaised().current());
        painter.setPen(Theme::stroke().current());
        painter.drawPath(shape);
    }

private:
    QScrollArea* m_scroll;
    QGraphicsDropShadowEffect* m_shadow;
    QGraphicsOpacityEffect* m_fade;
    double m_presence = 1;
};

} // namespace

// The banner's row of the detail column: the banner inset 16 left and right
// and 8 at the top. The row is as tall as the banner times its presence,
// with the banner held at the row's bottom, so that it slides in from the
// column's top edge while it fades in.
class BannerRow : public QWidget {
public:
    explicit BannerRow(QWidget* parent) : QWidget(parent) {
        setObjectName("app.banner");
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        m_fade = new QGraphicsOpacityEffect(this);
        m_fade->setEnabled(false);
        setGraphicsEffect(m_fade);
    }
    // Shows `banner` in place of the one before, unless it says the same.
    void setBanner(const ui::BannerMessage& banner, std::function<void()> dismiss) {
        if (m_banner && m_shown == banner)
            return;
        if (m_banner) {
            m_banner->hide();
            m_banner->deleteLater(); // its own button may have asked for this
        }
        m_shown = banner;
        m_banner =
            new ui::Banner(banner.kind, banner.text, QString("Dismiss"), std::move(dismiss), this);
        m_banner->show();
        placeBanner();
        updateGeometry();
    }
    void setPresence(double presence) {
        m_presence = std::clamp(presence, 0.0, 1.0);
        m_fade->setOpacity(m_presence);
        m_fade->setEnabled(m_presence < 1);
        updateGeometry();
        placeBanner();
    }
    // The height with the banner fully in.
    int fullHeight(int width) const {
        if (!m_banner)
            return 0;
        const int inner = std::max(0, width - 2 * kInset);
        const int banner = m_banner->hasHeightForWidth() ? m_banner->heightForWidth(inner)
                                                         : m_banner->sizeHint().height();
        return kTop + std::max(banner, m_banner->minimumSizeHint().height());
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        return static_cast<int>(std::lround(m_presence * fullHeight(width)));
    }
    QSize sizeHint() const override {
        const int width = m_banner ? m_banner->sizeHint().width() + 2 * kInset : 0;
        return {width, heightForWidth(std::max(width, this->width()))};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent*) override { placeBanner(); }

private:
    static constexpr int kInset = 16;
    static constexpr int kTop = 8;

    void placeBanner() {
        if (!m_banner)
            return;
        const int full = fullHeight(width());
        m_banner->setGeometry(kInset, height() - full + kTop, std::max(0, width() - 2 * kInset),
                              full - kTop);
    }

    ui::Banner* m_banner = nullptr;
    ui::BannerMessage m_shown;
    QGraphicsOpacityEffect* m_fade;
    double m_presence = 0;
};

namespace {

constexpr int kToolbarHeight = 44;

// The row of the sidebar and the section. A scroll area gives a content
// whose height follows its width that height, however tall the window is: the
// row fills the window's height instead, and its sections scroll their own.
class SplitRow : public QHBoxLayout {
public:
    using QHBoxLayout::QHBoxLayout;
    bool hasHeightForWidth() const override { return false; }
};

// The sidebar and the section, at least `least` and, in height, at least what
// the section's rows need: a section taller than the room scrolls with the
// window's content rather than drawing its rows over each other.
class Body : public QWidget {
public:
    Body(QSize least, QWidget* parent) : QWidget(parent), m_least(least) {
        setMinimumWidth(least.width());
    }
    // Below the designed width the sections fold to the room there is and
    // ask only for what they need.
    void setLeastWidth(int width) {
        m_least.setWidth(width);
        setMinimumWidth(width);
        updateGeometry();
    }
    // Below the designed height likewise: a section whose list scrolls on
    // its own then keeps to the room, so that the page scrolls in one place.
    void setLeastHeight(int height) {
        m_least.setHeight(height);
        updateGeometry();
    }
    QSize minimumSizeHint() const override {
        return QWidget::minimumSizeHint().expandedTo(m_least);
    }

private:
    QSize m_least;
};

QToolButton* toolButton(const QString& text, const std::string& symbol, const ui::ThemeColor& color,
                        const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setAccessibleName(text);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFont(Theme::Font::body());
    button->setCursor(Qt::PointingHandCursor);
    const auto paint = [button, symbol, color] {
        button->setIcon(ui::Icons::icon(symbol, color.current(), 16));
        ui::themeFlatButton(button, color);
    };
    paint();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, button, paint);
    return button;
}

} // namespace

SidebarMemory SidebarMemory::settingsFile() {
    const auto file = [] {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        return folder + "/tarq/window.conf";
    };
    const auto read = [file]() -> std::optional<std::string> {
        QSettings settings(file(), QSettings::IniFormat);
        const QVariant value = settings.value(kSidebarKey);
        if (!value.isValid())
            return std::nullopt;
        return value.toString().toStdString();
    };
    const auto write = [file](const std::string& value) {
        QSettings settings(file(), QSettings::IniFormat);
        settings.setValue(kSidebarKey, QString::fromStdString(value));
    };
    const auto readWidth = [file]() -> std::optional<int> {
        QSettings settings(file(), QSettings::IniFormat);
        bool isNumber = false;
        const int width = settings.value(kSidebarWidthKey).toInt(&isNumber);
        if (!isNumber)
            return std::nullopt;
        return width;
    };
    const auto writeWidth = [file](int width) {
        QSettings settings(file(), QSettings::IniFormat);
        settings.setValue(kSidebarWidthKey, width);
    };
    return SidebarMemory{read, write, readWidth, writeWidth};
}

RootView::RootView(ui::AppModel& model, ShellServices* services, BackgroundAgentControl backgroundAgent,
                   SidebarMemory sidebarMemory, QWidget* parent, std::shared_ptr<ui::FilePanels> panels)
    : QWidget(parent), m_model(model), m_services(services),
      m_context{model, std::move(backgroundAgent), services ? services->container() : nullptr, std::move(panels)},
      m_sidebarMemory(std::move(sidebarMemory)) {
    setObjectName("app.root");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui::returnActivationFromSheets();
    ui::fitSheetsToTheirWindow();
    ui::activateButtonsOnReturn();
    ui::keepUnnamedScrollAreasOutOfTheTabOrder();
    ui::nameClearButtons();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeToolbar());

    // Under the toolbar, the sidebar and the section: on a screen with less
    // room than their designed least size they scroll, while the toolbar and
    // its Emergency Stop stay in view.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("app.scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet("QScrollArea { background: transparent; }");
    scroll->viewport()->setAutoFillBackground(false);
    auto* body =
        new Body(QSize(kLeastContent.width(), kLeastContent.height() - kToolbarHeight), scroll);
    m_body = body;
    body->setObjectName("app.body");
    auto* split = new SplitRow(body);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    m_sidebar = new Sidebar(model, body);
    // A stored width outside the column's limits (an older version's, or an
    // edited file) is brought back within them.
    const auto storedWidth = m_sidebarMemory.readWidth ? m_sidebarMemory.readWidth() : std::nullopt;
    m_wideSidebarWidth = std::clamp(storedWidth.value_or(kSidebarIdealWidth), kSidebarMinimumWidth,
                                    kSidebarMaximumWidth);
    m_sidebar->setFixedWidth(m_wideSidebarWidth);
    split->addWidget(m_sidebar);
    m_detail = new QWidget(body);
    m_detail->setObjectName("app.detail");
    m_detailColumn = new QVBoxLayout(m_detail);
    m_detailColumn->setContentsMargins(0, 0, 0, 0);
    m_detailColumn->setSpacing(0);
    split->addWidget(m_detail, 1);
    scroll->setWidget(body);
    body->setAutoFillBackground(false); // setWidget switched it on
    column->addWidget(scroll, 1);

    auto* grip = new ColumnGrip(m_sidebar, kSidebarMinimumWidth, kSidebarMaximumWidth, body);
    grip->setObjectName("app.sidebarGrip");
    grip->setAccessibleName("Resize the sidebar");
    connect(grip, &ColumnGrip::resized, this, [this](int width) {
        m_wideSidebarWidth = width;
        if (m_sidebarMemory.writeWidth)
            m_sidebarMemory.writeWidth(width);
    });

    auto* panel = new AttentionPanel(m_detail);
    auto* stack = new ui::AttentionStack(model, std::nullopt);
    stack->setContentsMargins(12, 12, 12, 12);
    panel->setContent(stack);
    m_attention = panel;
    m_attention->hide();
    m_detail->installEventFilter(this);
    m_attentionTransition = new ui::PresenceTransition(
        [this, panel](double presence) {
            panel->setPresence(presence);
            if (!m_attention->isHidden())
                placeAttention();
        },
        this);
    m_attentionTransition->setObjectName("app.attention.transition");
    connect(m_attentionTransition, &ui::PresenceTransition::settled, this, [this](bool present) {
        if (!present)
            m_attention->hide();
    });
    m_bannerTransition = new ui::PresenceTransition(
        [this](double presence) {
            if (m_banner)
                m_banner->setPresence(presence);
        },
        this);
    m_bannerTransition->setObjectName("app.banner.transition");
    connect(m_bannerTransition, &ui::PresenceTransition::settled, this, [this](bool present) {
        if (present || !m_banner)
            return;
        // Deleted later: the banner's own Dismiss button may be the caller.
        m_detailColumn->removeWidget(m_banner);
        m_banner->hide();
        m_banner->setObjectName({});
        m_banner->deleteLater();
        m_banner = nullptr;
    });

    // The stored visibility is applied first; only later changes are written.
    const auto stored = m_sidebarMemory.read ? m_sidebarMemory.read() : std::nullopt;
    m_sidebar->setVisible(stored != std::optional<std::string>("detail"));

    connect(&model, &ui::AppModel::sectionChanged, this, [this] {
        showScreen();
        showAttention();
    });
    // Settings opens a pane only as it is built.
    connect(&ui::PlaceRequests::of(model), &ui::PlaceRequests::settingsPaneRequested, this, &RootView::showScreen);
    connect(&model, &ui::AppModel::bannerChanged, this, &RootView::showBanner);
    connect(&model, &ui::AppModel::pendingApprovalsChanged, this, &RootView::showAttention);
    connect(&model, &ui::AppModel::pendingInteractionsChanged, this, &RootView::showAttention);
    connect(&ui::AttentionClaims::of(model), &ui::AttentionClaims::changed, this, &RootView::showAttention);
    connect(&model, &ui::AppModel::activeRunsChanged, this, &RootView::showToolbarState);
    connect(&model, &ui::AppModel::isStoppingChanged, this, &RootView::showToolbarState);
    connect(&model, &ui::AppModel::showCommandPaletteChanged, this, &RootView::showSheets);
    connect(&model, &ui::AppModel::showOnboardingChanged, this, &RootView::showSheets);
    connect(&model, &ui::AppModel::storeRecoveryChanged, this, &RootView::showSheets);
    ui::repaintOnAppearanceChange(this);
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, &RootView::showToolbarState);
    showBanner();
    showScreen();
    showAttention();
    showToolbarState();
    m_constructed = true;
    // Sheets open once the window is on screen.
    QMetaObject::invokeMethod(this, &RootView::showSheets, Qt::QueuedConnection);
}

QWidget* RootView::makeToolbar() {
    auto* bar = new QWidget(this);
    bar->setObjectName("app.toolbar");
    bar->setFixedHeight(kToolbarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(Theme::Space::s, 0, Theme::Space::m, 0);
    row->setSpacing(Theme::Space::s);

    auto* toggle = toolButton({}, "list.bullet", Theme::textSecondary(), "app.sidebarToggle", bar);
    toggle->setToolTip("Show or hide the sidebar");
    toggle->setAccessibleName("Sidebar");
    toggle->setToolButtonStyle(Qt::ToolButtonIconOnly);
    connect(toggle, &QToolButton::clicked, this, [this] { setSidebarCollapsed(!isSidebarCollapsed()); });
    row->addWidget(toggle);

    m_running = new QToolButton(bar);
    m_running->setObjectName("app.running");
    m_running->setAutoRaise(true);
    m_running->setCursor(Qt::PointingHandCursor);
    auto* runningRow = new QHBoxLayout(m_running);
    runningRow->setContentsMargins(6, 0, 6, 0);
    runningRow->setSpacing(5);
    runningRow->addWidget(new ui::PulseDot(Theme::blue(), true, m_running));
    auto* runningText = new ui::ThemedLabel({}, Theme::Font::caption(), Theme::text(), m_running);
    runningText->setObjectName("app.running.text");
    runningRow->addWidget(runningText);
    connect(m_running, &QToolButton::clicked, this, [this] { m_model.setSection(AppSection::runs); });
    row->addWidget(m_running);
    row->addStretch(1);

    auto* palette = toolButton("Command Palette", "magnifyingglass", Theme::text(), "app.palette", bar);
    palette->setToolTip("Command palette (Ctrl+K)");
    connect(palette, &QToolButton::clicked, this, [this] { m_model.setShowCommandPalette(true); });
    row->addWidget(palette);

    m_stop = toolButton("Emergency Stop", "stop.circle.fill", Theme::danger(), "app.emergencyStop", bar);
    m_stop->setToolTip("Stop every run, tool and child process now (Ctrl+Alt+Shift+Period)");
    connect(m_stop, &QToolButton::clicked, this, [this] { m_model.emergencyStop(); });
    row->addWidget(m_stop);
    return bar;
}

bool RootView::isSidebarCollapsed() const {
    return m_sidebar->isHidden();
}

void RootView::setSidebarCollapsed(bool collapsed) {
    if (collapsed == isSidebarCollapsed())
        return;
    m_sidebar->setVisible(!collapsed);
    if (m_sidebarMemory.write)
        m_sidebarMemory.write(collapsed ? "detail" : "all");
}

int RootView::sidebarWidth() const {
    return m_sidebar->width();
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitToRoom();
}

void RootView::fitToRoom() {
    // Narrower than the designed least width (a small or scaled screen), the
    // sidebar becomes a rail of symbols, so the section keeps the room and
    // nothing scrolls sideways; the person's own width comes back with room.
    auto* body = static_cast<Body*>(m_body);
    const bool low = height() < kLeastContent.height();
    if (low != m_low) {
        m_low = low;
        body->setLeastHeight(low ? 0 : kLeastContent.height() - kToolbarHeight);
    }
    const bool compact = width() < kLeastContent.width();
    if (compact == m_sidebar->isCompact())
        return;
    m_sidebar->setCompact(compact);
    m_sidebar->setFixedWidth(compact ? Sidebar::kRailWidth : m_wideSidebarWidth);
    body->setLeastWidth(compact ? 0 : kLeastContent.width());
}

void RootView::showScreen() {
    if (m_screen) {
        m_detailColumn->removeWidget(m_screen);
        m_screen->deleteLater(); // with the state it holds
        m_screen->hide();
    }
    m_screen = makeSectionScreen(m_model.section(), m_context, m_detail);
    m_detailColumn->addWidget(m_screen, 1);
    m_attention->raise();
    // The start leaves the focus where the window puts it; a section opened
    // later (the sidebar, the palette, a link) takes it, as a person who
    // chose it reads on there rather than from the toolbar.
    m_focusPlaced = nullptr;
    m_placedOnce = false;
    if (m_constructed && !m_focusScreen) {
        m_focusScreen = true;
        qApp->installEventFilter(this);
    }
}

void RootView::focusScreen() {
    m_focusQueued = false;
    if (!m_focusScreen || !m_screen || !m_screen->isVisible())
        return;
    QWidget* held = window()->focusWidget();
    const bool inScreen = held && held->isVisible() && m_screen->isAncestorOf(held);
    // A screen that gives the focus itself (a composer, a revealed control)
    // keeps it; where a control given the focus was made again, the wait goes on.
    if (inScreen && held != m_focusPlaced && (m_focusPlaced || !m_placedOnce)) {
        m_focusScreen = false;
        qApp->removeEventFilter(this);
        return;
    }
    // A screen still loading may have no control yet, or its first one still
    // off: the first that shows or turns on takes the focus, until the person
    // presses a key or a button.
    QWidget* first = ui::firstTabStop(m_screen);
    if (!first || first == held)
        return;
    m_focusPlaced = first;
    m_placedOnce = true;
    first->setFocus(Qt::ShortcutFocusReason);
}

void RootView::showBanner() {
    const auto& banner = m_model.banner();
    if (!banner) {
        m_bannerTransition->setPresent(false, m_constructed);
        return;
    }
    if (!m_banner) {
        m_banner = new BannerRow(m_detail);
        m_banner->setPresence(m_bannerTransition->value());
        m_detailColumn->insertWidget(0, m_banner);
    }
    m_banner->setBanner(*banner, [this] { m_model.setBanner(std::nullopt); });
    m_attention->raise();
    m_bannerTransition->setPresent(true, m_constructed);
}

void RootView::showAttention() {
    // A run a screen on show answers in place waits on that screen's card only.
    const std::size_t waiting = ui::AttentionStack::unclaimedCount(m_model);
    const AppSection section = m_model.section();
    const bool shown = waiting > 0 && section != AppSection::dashboard &&
                       section != AppSection::chat && section != AppSection::workflows;
    if (shown) {
        m_attention->show();
        placeAttention();
        m_attention->raise();
    }
    m_attentionTransition->setPresent(shown, m_constructed);
}

void RootView::placeAttention() {
    QWidget* content = static_cast<AttentionPanel*>(m_attention)->content();
    const int wanted = content ? content->sizeHint().height() : 0;
    const int height = std::min({460, wanted + 2, m_detail->height() - 2 * kAttentionInset});
    // Out past the trailing edge while it is away.
    const double away = 1 - m_attentionTransition->value();
    const int slide = static_cast<int>(std::lround(away * (kAttentionWidth + kAttentionInset)));
    m_attention->setGeometry(m_detail->width() - kAttentionWidth - kAttentionInset + slide,
                             m_detail->height() - height - kAttentionInset, kAttentionWidth,
                             height);
}

void RootView::showToolbarState() {
    const ui::GoingRuns& going = m_model.goingRuns();
    const auto running = going.total();
    m_running->setVisible(running > 0);
    const QString count = QString("%1 running").arg(running);
    if (auto* text = m_running->findChild<QLabel*>("app.running.text"))
        text->setText(count);
    // A Quit stops only this window's runs: where others go too, both say which are which.
    const QString where = ui::whereRunsGo(going);
    const QString counted = where.isEmpty() ? count : count + " (" + where + ")";
    m_running->setToolTip(where.isEmpty() ? QString("Show running automations")
                                          : counted + ". Show running automations");
    // Its words are drawn by a label inside it, which a screen reader does not read as the
    // button's.
    m_running->setAccessibleName(counted + " — show running automations");
    m_running->setFixedSize(m_running->layout()->sizeHint());
    m_stop->setEnabled(!m_model.isStopping());
    const ui::ThemeColor& color = running > 0 ? Theme::danger() : Theme::textTertiary();
    m_stop->setIcon(ui::Icons::icon("stop.circle.fill", color.current(), 16));
    ui::themeFlatButton(m_stop, color);
}

void RootView::showSheets() {
    // A closed sheet is deleted later: until then it is there but hidden.
    const auto shown = [](const QPointer<QDialog>& sheet) { return sheet && sheet->isVisible(); };
    // First of all: the wizard and the palette wait until it is read.
    if (const auto& recovery = m_model.storeRecovery()) {
        if (!shown(m_recovery)) {
            m_recovery = new StoreRecoverySheet(*recovery, window());
            m_recovery->setAttribute(Qt::WA_DeleteOnClose);
            connect(m_recovery, &QDialog::finished, this, [this] { m_model.acknowledgeStoreRecovery(); });
            m_recovery->open();
        }
        m_model.setShowCommandPalette(false);
        return;
    }
    if (m_model.showOnboarding() && !shown(m_onboarding)) {
        m_onboarding = makeOnboardingSheet(m_context, [this] { m_model.setShowOnboarding(false); }, window());
        m_onboarding->setAttribute(Qt::WA_DeleteOnClose);
        // However it closes (Escape, the title bar, its own buttons), the
        // request ends with it, so that the next one opens it again.
        connect(m_onboarding, &QDialog::finished, this, [this] { m_model.setShowOnboarding(false); });
        m_onboarding->open();
    } else if (!m_model.showOnboarding() && shown(m_onboarding)) {
        m_onboarding->close();
    }
    if (m_model.showCommandPalette() && !shown(m_palette)) {
        // The wizard is modal: a palette asked for meanwhile is not kept
        // for later, where it would stand in the way of the next request.
        if (shown(m_onboarding)) {
            m_model.setShowCommandPalette(false);
            return;
        }
        auto* palette = new CommandPalette(m_model, m_services, window());
        connect(palette, &QDialog::finished, this, [this] { m_model.setShowCommandPalette(false); });
        m_palette = palette;
        palette->open();
    } else if (!m_model.showCommandPalette() && shown(m_palette)) {
        m_palette->close();
    }
}

bool RootView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_detail && event->type() == QEvent::Resize && !m_attention->isHidden())
        placeAttention();
    if (m_focusScreen && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::EnabledChange:
            if (m_screen && (widget == m_screen || m_screen->isAncestorOf(widget)) && !m_focusQueued) {
                m_focusQueued = true;
                QTimer::singleShot(0, this, &RootView::focusScreen);
            }
            break;
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
            // The person went on meanwhile: the focus is theirs.
            if (widget->window() == window()) {
                m_focusScreen = false;
                qApp->removeEventFilter(this);
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RootView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas().current());
    painter.fillRect(QRect(0, 0, width(), kToolbarHeight), Theme::surface().current());
    painter.setPen(Theme::stroke().current());
    painter.drawLine(0, kToolbarHeight - 1, width(), kToolbarHeight - 1);
}

} // namespace tarq::app
