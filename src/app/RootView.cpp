#include "app/RootView.h"

#include "app/CommandPalette.h"
#include "app/ShellServices.h"
#include "app/Sidebar.h"

#include "ui/AppModel.h"
#include "ui/AttentionStack.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::app {

using ui::AppSection;
namespace Theme = ui::Theme;

namespace {

constexpr const char* kSidebarKey = "tarq.sidebar";

// The floating panel: a rounded, shadowed card holding a scroll area.
class AttentionPanel : public QWidget {
public:
    explicit AttentionPanel(QWidget* parent) : QWidget(parent) {
        setObjectName("app.attention");
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(24);
        shadow->setOffset(0, 8);
        shadow->setColor(QColor(0, 0, 0, 64));
        setGraphicsEffect(shadow);
        auto* inset = new QVBoxLayout(this);
        inset->setContentsMargins(1, 1, 1, 1);
        m_scroll = new QScrollArea(this);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setStyleSheet("QScrollArea { background: transparent; }");
        m_scroll->viewport()->setAutoFillBackground(false);
        inset->addWidget(m_scroll);
    }
    void setContent(QWidget* content) {
        m_scroll->setWidget(content);
        content->setAutoFillBackground(false); // setWidget switched it on

    }
    QWidget* content() const { return m_scroll->widget(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
        painter.fillPath(shape, Theme::surfaceRaised().current());
        painter.setPen(Theme::stroke().current());
        painter.drawPath(shape);
    }

private:
    QScrollArea* m_scroll;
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
    return SidebarMemory{
        [file]() -> std::optional<std::string> {
            QSettings settings(file(), QSettings::IniFormat);
            const QVariant value = settings.value(kSidebarKey);
            if (!value.isValid())
                return std::nullopt;
            return value.toString().toStdString();
        },
        [file](const std::string& value) {
            QSettings settings(file(), QSettings::IniFormat);
            settings.setValue(kSidebarKey, QString::fromStdString(value));
        }};
}

RootView::RootView(ui::AppModel& model, ShellServices* services, BackgroundAgentControl backgroundAgent,
                   SidebarMemory sidebarMemory, QWidget* parent)
    : QWidget(parent), m_model(model), m_services(services),
      m_context{model, std::move(backgroundAgent), services ? services->container() : nullptr},
      m_sidebarMemory(std::move(sidebarMemory)) {
    setObjectName("app.root");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeToolbar());

    auto* split = new QHBoxLayout();
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    m_sidebar = new Sidebar(model, this);
    m_sidebar->setFixedWidth(215);
    split->addWidget(m_sidebar);
    m_detail = new QWidget(this);
    m_detail->setObjectName("app.detail");
    m_detailColumn = new QVBoxLayout(m_detail);
    m_detailColumn->setContentsMargins(0, 0, 0, 0);
    m_detailColumn->setSpacing(0);
    split->addWidget(m_detail, 1);
    column->addLayout(split, 1);

    auto* panel = new AttentionPanel(m_detail);
    auto* stack = new ui::AttentionStack(model, std::nullopt);
    stack->setContentsMargins(12, 12, 12, 12);
    panel->setContent(stack);
    m_attention = panel;
    m_attention->hide();
    m_detail->installEventFilter(this);

    // The stored visibility is applied first; only later changes are written.
    const auto stored = m_sidebarMemory.read ? m_sidebarMemory.read() : std::nullopt;
    m_sidebar->setVisible(stored != std::optional<std::string>("detail"));

    connect(&model, &ui::AppModel::sectionChanged, this, [this] {
        showScreen();
        showAttention();
    });
    connect(&model, &ui::AppModel::bannerChanged, this, &RootView::showBanner);
    connect(&model, &ui::AppModel::pendingApprovalsChanged, this, &RootView::showAttention);
    connect(&model, &ui::AppModel::pendingInteractionsChanged, this, &RootView::showAttention);
    connect(&model, &ui::AppModel::activeRunsChanged, this, &RootView::showToolbarState);
    connect(&model, &ui::AppModel::isStoppingChanged, this, &RootView::showToolbarState);
    connect(&model, &ui::AppModel::showCommandPaletteChanged, this, &RootView::showSheets);
    connect(&model, &ui::AppModel::showOnboardingChanged, this, &RootView::showSheets);
    ui::repaintOnAppearanceChange(this);
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, &RootView::showToolbarState);
    showBanner();
    showScreen();
    showAttention();
    showToolbarState();
    // Sheets open once the window is on screen.
    QMetaObject::invokeMethod(this, &RootView::showSheets, Qt::QueuedConnection);
}

QWidget* RootView::makeToolbar() {
    auto* bar = new QWidget(this);
    bar->setObjectName("app.toolbar");
    bar->setFixedHeight(44);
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
    m_running->setToolTip("Show running automations");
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

void RootView::showScreen() {
    if (m_screen) {
        m_detailColumn->removeWidget(m_screen);
        m_screen->deleteLater(); // with the state it holds
        m_screen->hide();
    }
    m_screen = makeSectionScreen(m_model.section(), m_context, m_detail);
    m_detailColumn->addWidget(m_screen, 1);
    m_attention->raise();
}

void RootView::showBanner() {
    delete m_banner;
    m_banner = nullptr;
    const auto& banner = m_model.banner();
    if (!banner)
        return;
    auto* holder = new QWidget(m_detail);
    holder->setObjectName("app.banner");
    auto* inset = new QVBoxLayout(holder);
    inset->setContentsMargins(16, 8, 16, 0);
    inset->addWidget(new ui::Banner(banner->kind, banner->text, QString("Dismiss"),
                                    [this] { m_model.setBanner(std::nullopt); }, holder));
    m_detailColumn->insertWidget(0, holder);
    m_banner = holder;
    m_attention->raise();
}

void RootView::showAttention() {
    const std::size_t waiting = m_model.pendingApprovals().size() + m_model.pendingInteractions().size();
    const AppSection section = m_model.section();
    const bool shown = waiting > 0 && section != AppSection::dashboard && section != AppSection::chat &&
                       section != AppSection::workflows;
    m_attention->setVisible(shown);
    if (shown) {
        placeAttention();
        m_attention->raise();
    }
}

void RootView::placeAttention() {
    QWidget* content = static_cast<AttentionPanel*>(m_attention)->content();
    const int wanted = content ? content->sizeHint().height() : 0;
    const int height = std::min({460, wanted + 2, m_detail->height() - 32});
    m_attention->setGeometry(m_detail->width() - 440 - 16, m_detail->height() - height - 16, 440, height);
}

void RootView::showToolbarState() {
    const auto running = m_model.activeRuns().size();
    m_running->setVisible(running > 0);
    if (auto* text = m_running->findChild<QLabel*>("app.running.text"))
        text->setText(QString("%1 running").arg(running));
    m_running->setFixedSize(m_running->layout()->sizeHint());
    m_stop->setEnabled(!m_model.isStopping());
    const ui::ThemeColor& color = running > 0 ? Theme::danger() : Theme::textTertiary();
    m_stop->setIcon(ui::Icons::icon("stop.circle.fill", color.current(), 16));
    ui::themeFlatButton(m_stop, color);
}

void RootView::showSheets() {
    if (m_model.showOnboarding() && !m_onboarding) {
        m_onboarding = makeOnboardingSheet(m_context, [this] { m_model.setShowOnboarding(false); }, window());
        m_onboarding->setAttribute(Qt::WA_DeleteOnClose);
        m_onboarding->open();
    } else if (!m_model.showOnboarding() && m_onboarding) {
        m_onboarding->close();
    }
    if (m_model.showCommandPalette() && !m_palette && !m_onboarding) {
        auto* palette = new CommandPalette(m_model, m_services, window());
        connect(palette, &QDialog::finished, this, [this] { m_model.setShowCommandPalette(false); });
        m_palette = palette;
        palette->open();
    } else if (!m_model.showCommandPalette() && m_palette) {
        m_palette->close();
    }
}

bool RootView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_detail && event->type() == QEvent::Resize && !m_attention->isHidden())
        placeAttention();
    return QWidget::eventFilter(watched, event);
}

void RootView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas().current());
    painter.fillRect(QRect(0, 0, width(), 44), Theme::surface().current());
    painter.setPen(Theme::stroke().current());
    painter.drawLine(0, 43, width(), 43);
}

} // namespace tarq::app
