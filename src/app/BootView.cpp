#include "app/BootView.h"

#include "features/settings/RetentionPruner.h"

#include "app/AppBoot.h"

#include "ui/AppModel.h"
#include "ui/Buttons.h"
#include "ui/Headers.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include "services/TARQPaths.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

namespace tarq::app {

namespace Theme = ui::Theme;

BootView::BootView(AppBoot& boot, SidebarMemory sidebarMemory, QWidget* parent)
    : QStackedWidget(parent), m_boot(boot), m_sidebarMemory(std::move(sidebarMemory)) {
    setObjectName("boot");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_starting = new QWidget(this);
    m_starting->setObjectName("boot.starting");
    auto* column = new QVBoxLayout(m_starting);
    column->setSpacing(12);
    column->addStretch(1);
    auto* spinner = new QProgressBar(m_starting);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 4);
    spinner->setAccessibleName("Starting");
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addWidget(new ui::ThemedLabel("Starting…", Theme::Font::caption(), Theme::textSecondary(), m_starting), 0,
                      Qt::AlignHCenter);
    column->addStretch(1);
    addWidget(m_starting);
    connect(&boot, &AppBoot::stateChanged, this, &BootView::showState);
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, [this] { update(); });
    showState();
}

BootView::~BootView() = default;

void BootView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas().current());
}

void BootView::showState() {
    switch (m_boot.state()) {
    case AppBoot::State::starting:
        // Tried again: a later failure is shown afresh.
        if (m_failed) {
            removeWidget(m_failed);
            m_failed->deleteLater();
            m_failed = nullptr;
        }
        setCurrentWidget(m_starting);
        return;
    case AppBoot::State::failed: {
        if (m_failed)
            return;
        m_failed = failureScreen();
        addWidget(m_failed);
        setCurrentWidget(m_failed);
        return;
    }
    case AppBoot::State::ready: {
        if (m_root)
            return;
        ui::AppModel& model = *m_boot.model();
        auto* container = m_boot.services() ? m_boot.services()->container() : nullptr;
        m_root =
            new RootView(model, m_boot.services(),
                         m_boot.backgroundAgent()->control(container ? storeAgentSetting(*container)
                                                                     : std::function<void(bool)>()),
                         m_sidebarMemory, this);
        if (container) {
            m_pruner = std::make_unique<features::settings::RetentionPruner>(model, *container);
            m_pruner->start();
        }
        addWidget(m_root);
        connect(&model, &ui::AppModel::settingsChanged, this, &BootView::applyAppearance);
        applyAppearance();
        setCurrentWidget(m_root);
        QMetaObject::invokeMethod(this, &BootView::rootShown, Qt::QueuedConnection);
        return;
    }
    }
}

QWidget* BootView::failureScreen() {
    const AppBoot::Failure& failure = m_boot.failureDetails();
    auto* screen = new QWidget(this);
    screen->setObjectName("boot.failed");
    auto* column = new QVBoxLayout(screen);
    column->setSpacing(16);
    column->addStretch(1);
    // A failure we can name says itself what happened and what to do; any
    // other shows the error as it came.
    auto* state = new ui::EmptyState(
        "exclamationmark.triangle", "TARQ could not start",
        failure.worded ? failure.text : QStringLiteral("The data folder could not be opened. Nothing was changed."),
        std::nullopt, nullptr, screen);
    state->setObjectName("boot.state");
    state->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    state->setFixedHeight(state->sizeHint().height());
    column->addWidget(state);
    const QString folder = QString::fromStdString(m_boot.dataFolder().string());
    auto* place = new ui::ThemedLabel(tr("Data folder: %1").arg(folder), Theme::Font::caption(),
                                      Theme::textSecondary(), screen);
    place->setObjectName("boot.folder");
    place->setSelectable(true);
    place->setWordWrap(true);
    place->setAlignment(Qt::AlignHCenter);
    place->setContentsMargins(24, 0, 24, 0);
    column->addWidget(place);
    const QString detail = failure.worded ? failure.detail : failure.text;
    auto* message = new ui::ThemedLabel(detail, Theme::Font::monoSmall(), Theme::textSecondary(), screen);
    message->setObjectName(failure.worded ? "boot.details" : "boot.failure");
    message->setSelectable(true);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignHCenter);
    message->setContentsMargins(24, 0, 24, 0);
    if (failure.worded) {
        // The error's own words, for whoever mends the disk, behind a disclosure.
        auto* toggle = new ui::SecondaryButton("Show details", Theme::text(), screen);
        toggle->setObjectName("boot.detailsToggle");
        toggle->setCheckable(true);
        message->hide();
        connect(toggle, &QPushButton::toggled, this, [toggle, message](bool shown) {
            message->setVisible(shown);
            toggle->setText(shown ? "Hide details" : "Show details");
            toggle->setAccessibleName(toggle->text());
        });
        toggle->setAccessibleName(toggle->text());
        column->addWidget(toggle, 0, Qt::AlignHCenter);
    }
    column->addWidget(message);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* quit = new ui::SecondaryButton("Quit", Theme::text(), screen);
    quit->setObjectName("boot.quit");
    quit->setAccessibleName("Quit TARQ");
    connect(quit, &QPushButton::clicked, this, &BootView::quitRequested);
    buttons->addWidget(quit);
    auto* reveal = new ui::SecondaryButton("Reveal data folder", Theme::text(), screen);
    reveal->setObjectName("boot.reveal");
    reveal->setAccessibleName(tr("Reveal data folder %1").arg(folder));
    // The folder this window boots on, also when TARQDataDir named another.
    connect(reveal, &QPushButton::clicked, this,
            [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    buttons->addWidget(reveal);
    auto* retry = new ui::PrimaryButton("Try again", screen);
    retry->setObjectName("boot.retry");
    retry->setDefault(true);
    // Queued: the screen this button is on goes as the boot starts again.
    connect(retry, &QPushButton::clicked, &m_boot, &AppBoot::retry, Qt::QueuedConnection);
    buttons->addWidget(retry);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    return screen;
}

void BootView::applyAppearance() {
    if (const auto forced = m_boot.launch().string("TARQAppearance")) {
        ui::AppearanceState::shared().applySetting(QString::fromStdString(*forced));
        return;
    }
    ui::AppearanceState::shared().applySetting(
        QString::fromStdString(m_boot.model()->settings().appearance));
}

} // namespace tarq::app
