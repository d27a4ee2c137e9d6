#include "app/MainWindow.h"

#include "app/AppBoot.h"

#include "ui/AppModel.h"
#include "ui/Theme.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace tarq::app {

using ui::AppSection;

WindowSizes fitWindow(QSize wished, QSize room) {
    const QSize minimum = QSize(kMinimumWindowSize.first, kMinimumWindowSize.second).boundedTo(room);
    return {wished.boundedTo(room).expandedTo(minimum), minimum};
}

MainWindow::MainWindow(AppBoot& boot, SidebarMemory sidebarMemory, QWidget* parent)
    : QMainWindow(parent), m_boot(boot) {
    setObjectName("main");
    setWindowTitle("TARQ OS Automation");
    QSize wished(kDefaultWindowSize.first, kDefaultWindowSize.second);
    if (const auto size = boot.launch().windowSize())
        wished = QSize(static_cast<int>(size->first), static_cast<int>(size->second));
    const WindowSizes sizes = fitWindow(wished, room());
    setMinimumSize(sizes.minimum);
    // At a fractional scale the window manager sizes the window in steps of
    // two screen pixels from this base: from the least size, not from none.
    setBaseSize(sizes.minimum);
    resize(sizes.initial);
    m_bootView = new BootView(boot, std::move(sidebarMemory), this);
    setCentralWidget(m_bootView);
    connect(m_bootView, &BootView::quitRequested, this, [this] {
        if (m_quit)
            m_quit();
        else
            QCoreApplication::quit();
    });

    m_menu = menuBar()->addMenu("Automation");
    m_menu->setObjectName("menu.automation");
    // Items are always enabled; until the boot is ready they do nothing.
    const auto whenReady = [this](std::function<void(ui::AppModel&)> act) {
        return [this, act = std::move(act)] {
            if (m_boot.state() == AppBoot::State::ready && m_boot.model())
                act(*m_boot.model());
        };
    };
    auto* palette = m_menu->addAction("Command Palette…");
    palette->setObjectName("menu.palette");
    palette->setShortcut(QKeySequence("Ctrl+K"));
    connect(palette, &QAction::triggered, this, whenReady([](ui::AppModel& model) { model.setShowCommandPalette(true); }));
    m_menu->addSeparator();
    // Every section, as the sidebar and the palette list them: the first
    // nine with Ctrl and their digit, Settings with Ctrl+Comma as desktop
    // applications have it, Permissions with none left to give.
    for (std::size_t i = 0; i < ui::kAllSections.size(); ++i) {
        const AppSection section = ui::kAllSections[i];
        // A menu takes "&" for a mnemonic marker; "&&" shows and reads as "&".
        auto* item = m_menu->addAction(QString(ui::title(section)).replace('&', "&&"));
        item->setObjectName(QString("menu.section.%1").arg(i + 1));
        if (i < 9)
            item->setShortcut(QKeySequence(QString("Ctrl+%1").arg(i + 1)));
        else if (section == AppSection::settings)
            item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        connect(item, &QAction::triggered, this, whenReady([section](ui::AppModel& model) { model.setSection(section); }));
    }
    m_menu->addSeparator();
    auto* stop = m_menu->addAction("Emergency Stop");
    stop->setObjectName("menu.emergencyStop");
    stop->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_Period));
    // Also while a sheet (the palette) has the focus.
    stop->setShortcutContext(Qt::ApplicationShortcut);
    connect(stop, &QAction::triggered, this, whenReady([](ui::AppModel& model) { model.emergencyStop(); }));
    // The desktop's own Quit, as the status panel's item: also while starting.
    m_quitSeparator = m_menu->addSeparator();
    auto* quit = m_quitAction = m_menu->addAction("Quit TARQ OS Automation");
    quit->setObjectName("menu.quit");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [this] {
        if (m_quit)
            m_quit();
        else
            QCoreApplication::quit();
    });

    // The menu bar and its menu follow the appearance like the rest of the window.
    const auto paintMenus = [this] {
        namespace Theme = ui::Theme;
        for (QWidget* widget : std::initializer_list<QWidget*>{menuBar(), m_menu}) {
            QPalette colors = widget->palette();
            colors.setColor(QPalette::Window, Theme::surface().current());
            colors.setColor(QPalette::Base, Theme::surface().current());
            colors.setColor(QPalette::Button, Theme::surface().current());
            colors.setColor(QPalette::WindowText, Theme::text().current());
            colors.setColor(QPalette::Text, Theme::text().current());
            colors.setColor(QPalette::ButtonText, Theme::text().current());
            colors.setColor(QPalette::Highlight, Theme::accentSoft().current());
            colors.setColor(QPalette::HighlightedText, Theme::text().current());
            colors.setColor(QPalette::Disabled, QPalette::Text, Theme::textTertiary().current());
            widget->setPalette(colors);
            widget->setAutoFillBackground(true);
        }
    };
    paintMenus();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, paintMenus);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &MainWindow::updateLooking);
    connect(&boot, &AppBoot::activationRequested, this, &MainWindow::bringForward);
    // A window-modal sheet blocks the window's shortcuts, even application-wide ones.
    qApp->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched != this) {
        auto* sheet = qobject_cast<QDialog*>(watched);
        if (sheet && sheet->parentWidget() && sheet->parentWidget()->window() == this &&
            !sheet->actions().contains(m_quitAction))
            sheet->addAction(m_quitAction);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::addStatusPanelItem(std::function<void()> open) {
    // Above Quit, which stays last.
    m_menu->insertSeparator(m_quitSeparator);
    auto* item = new QAction("Status Panel…", m_menu);
    m_menu->insertAction(m_quitSeparator, item);
    item->setObjectName("menu.statusPanel");
    connect(item, &QAction::triggered, this, [open = std::move(open)] { open(); });
}

void MainWindow::bringForward() {
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::setQuitHandling(std::function<void()> quit, std::function<bool()> mayClose) {
    m_quit = std::move(quit);
    m_mayClose = std::move(mayClose);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_mayClose && !m_mayClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::Show && !m_followsScreen && windowHandle()) {
        m_followsScreen = true;
        followScreen();
    }
    // A window manager frames the window once it is shown: the room is less by the frame.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && m_followsScreen && isVisible()) {
        const QSize frame = frameGeometry().size() - size();
        if (frame != m_frame) {
            m_frame = frame;
            fitToScreen();
        }
    }
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::WindowStateChange:
        updateLooking();
        break;
    default:
        break;
    }
    return handled;
}

QSize freeRoom(const QScreen& screen, QSize frame) {
    // At a fractional scale Qt rounds each edge of the frame to whole
    // logical pixels, so the two edges together may be up to one more than
    // they say: a window fitted to the exact figure ends a pixel below the screen.
    const double scale = screen.devicePixelRatio();
    const int slack = !frame.isNull() && scale != std::floor(scale) ? 1 : 0;
    return (screen.availableGeometry().size() - frame - QSize(slack, slack))
        .expandedTo(QSize(1, 1));
}

QSize MainWindow::room() const {
    const QScreen* on = screen();
    if (!on)
        return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    return freeRoom(*on, m_frame);
}

void MainWindow::fitToScreen() {
    const QSize fits = room();
    setMinimumSize(fitWindow(size(), fits).minimum);
    setBaseSize(minimumSize());
    if (width() > fits.width() || height() > fits.height())
        resize(size().boundedTo(fits));
    // A window manager may have placed the framed window partly outside the room.
    const QScreen* on = screen();
    if (!isVisible() || !on)
        return;
    const QRect free = on->availableGeometry();
    const QRect framed(frameGeometry().topLeft(), size().boundedTo(fits) + m_frame);
    if (!free.contains(framed))
        move(std::clamp(framed.left(), free.left(), std::max(free.left(), free.right() + 1 - framed.width())),
             std::clamp(framed.top(), free.top(), std::max(free.top(), free.bottom() + 1 - framed.height())));
}

void MainWindow::followScreen() {
    // The window moved to another screen, or a panel changed the free room of its own.
    const auto watchRoom = [this] {
        disconnect(m_screenRoom);
        if (QScreen* on = screen())
            m_screenRoom = connect(on, &QScreen::availableGeometryChanged, this, &MainWindow::fitToScreen);
        fitToScreen();
    };
    connect(windowHandle(), &QWindow::screenChanged, this, watchRoom);
    watchRoom();
}

void MainWindow::updateLooking() {
    m_boot.setUserIsLooking(qApp->applicationState() == Qt::ApplicationActive && isVisible() &&
                            !isMinimized());
}

} // namespace tarq::app
