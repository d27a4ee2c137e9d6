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
        setCurrentWidget(m_starting);
        return;
    case AppBoot::State::failed: {
        if (m_failed)
            return;
        m_failed = new QWidget(this);
        m_failed->setObjectName("boot.failed");
        auto* column = new QVBoxLayout(m_failed);
        column->setSpacing(16);
        column->addStretch(1);
        auto* state = new ui::EmptyState("exclamationmark.triangle", "TARQ could not start",
                                         "The data folder could not be opened. Nothing was changed.",
                                         std::nullopt, nullptr, m_failed);
        state->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        state->setFixedHeight(state->sizeHint().height());
        column->addWidget(state);
        auto* message = new ui::ThemedLabel(m_boot.failure(), Theme::Font::monoSmall(), Theme::textSecondary(), m_failed);
        message->setObjectName("boot.failure");
        message->setSelectable(true);
        message->setWordWrap(true);
        message->setAlignment(Qt::AlignHCenter);
        message->setContentsMargins(24, 0, 24, 0);
        column->addWidget(message);
        auto* reveal = new ui::SecondaryButton("Reveal data folder", Theme::text(), m_failed);
        reveal->setObjectName("boot.reveal");
        // Always the default data folder, also when TARQDataDir named another.
        connect(reveal, &QPushButton::clicked, this, [] {
            QDesktopServices::openUrl(
                QUrl::fromLocalFile(QString::fromStdString(services::TARQPaths::defaultPaths().root.string())));
        });
        column->addWidget(reveal, 0, Qt::AlignHCenter);
        column->addStretch(1);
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

void BootView::applyAppearance() {
    if (const auto forced = m_boot.launch().string("TARQAppearance")) {
        ui::AppearanceState::shared().applySetting(QString::fromStdString(*forced));
        return;
    }
    ui::AppearanceState::shared().applySetting(
        QString::fromStdString(m_boot.model()->settings().appearance));
}

} // namespace tarq::app
