#include "app/SectionScreens.h"

#include "features/agents/AgentsView.h"
#include "features/chat/ChatScreen.h"
#include "features/code/scripts/ScriptsTab.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/dashboard/DashboardView.h"
#include "features/permissions/OnboardingWizard.h"
#include "features/permissions/PermissionsScreen.h"
#include "features/permissions/WizardProviderStep.h"
#include "features/recorder/WatchAndLearnView.h"
#include "features/runs/RunsView.h"
#include "features/scheduler/SchedulerView.h"
#include "features/workflow/studio/WorkflowStudioView.h"
#include "features/settings/SettingsView.h"
#include "features/skills/SkillsView.h"

#include "ui/AppModel.h"
#include "ui/Buttons.h"
#include "ui/Headers.h"
#include "ui/PlaceRequests.h"
#include "ui/Reveal.h"
#include "ui/Theme.h"

#include "services/TARQServices.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <QString>

#include <algorithm>

namespace tarq::app {

namespace {

QWidget* placeholder(ui::AppSection section, QWidget* parent) {
    auto* screen = new ui::EmptyState(std::string(ui::symbol(section)), ui::title(section),
                                      QStringLiteral("This section is not part of this build yet."),
                                      std::nullopt, nullptr, parent);
    screen->setObjectName(QStringLiteral("screen.placeholder.%1")
                              .arg(QString::fromUtf8(ui::rawValue(section).data(),
                                                     static_cast<qsizetype>(ui::rawValue(section).size()))));
    return screen;
}

// Opens the editor of the schedule asked for once the list has it; the
// request is spent then, or dropped when the loaded list lacks it.
void openRequestedSchedule(features::scheduler::SchedulerView& view, ui::PlaceRequests& requests) {
    const auto open = [&view, &requests] {
        const auto& id = requests.scheduleID();
        if (!id || !view.model().loaded())
            return;
        const auto& schedules = view.model().schedules();
        const auto found = std::ranges::find(schedules, *id, &scheduler::Schedule::id);
        std::optional<scheduler::Schedule> schedule;
        if (found != schedules.end())
            schedule = *found;
        requests.clearSchedule();
        if (schedule)
            view.edit(std::move(schedule));
    };
    QObject::connect(&view.model(), &features::scheduler::SchedulerModel::changed, &view, open);
    QObject::connect(&requests, &ui::PlaceRequests::scheduleRequested, &view, open);
    open();
}

QWidget* settingsScreen(const ScreenContext& context, QWidget* parent) {
    using features::settings::SettingsTab;
    auto tab = SettingsTab::providers;
    std::optional<ProviderID> expand;
    std::string focus;
    if (auto pane = ui::PlaceRequests::of(context.model).takeSettingsPane()) {
        tab = features::settings::settingsTab(pane->pane).value_or(SettingsTab::providers);
        expand = std::move(pane->expandCatalogFor);
        focus = std::move(pane->focus);
    }
    auto* view = new features::settings::SettingsView(
        {context.model, *context.services, context.backgroundAgent, context.panels}, tab,
        std::move(expand), parent);
    if (!focus.empty())
        ui::revealWhenShown(view->findChild<QWidget*>(QString::fromStdString(focus)));
    return view;
}

} // namespace

QWidget* makeSectionScreen(ui::AppSection section, const ScreenContext& context, QWidget* parent) {
    // Each screen joins here as it is built: one case per section.
    switch (section) {
    case ui::AppSection::chat:
        if (context.services)
            return features::chat::makeChatSection(context.model, *context.services, parent);
        return placeholder(section, parent);
    case ui::AppSection::scheduler:
        if (context.services) {
            auto* view = new features::scheduler::SchedulerView(context.model, *context.services,
                                                                features::scheduler::SchedulerTab::schedules,
                                                                context.panels.get(), parent);
            openRequestedSchedule(*view, ui::PlaceRequests::of(context.model));
            return view;
        }
        return placeholder(section, parent);
    case ui::AppSection::runs:
        if (context.services)
            return features::runs::makeRunsSection(context.model, *context.services, parent, context.panels);
        return placeholder(section, parent);
    case ui::AppSection::permissions:
        if (context.services)
            return features::permissions::makePermissionsSection(context.model, *context.services,
                                                                 context.panels, parent);
        return placeholder(section, parent);
    case ui::AppSection::settings:
        if (context.services)
            return settingsScreen(context, parent);
        return placeholder(section, parent);
    case ui::AppSection::learn:
        if (context.services)
            return features::recorder::makeLearnSection(context.model, *context.services, parent);
        return placeholder(section, parent);
    case ui::AppSection::skills:
        if (context.services)
            return features::skills::makeSkillsSection(context.model, *context.services,
                                                       context.panels, parent);
        return placeholder(section, parent);
    case ui::AppSection::agents:
        if (context.services)
            return features::agents::makeAgentsSection(context.model, *context.services, context.panels, parent);
        return placeholder(section, parent);
    case ui::AppSection::dashboard:
        if (context.services)
            return features::dashboard::makeDashboardSection(context.model, *context.services, parent);
        return placeholder(section, parent);
    case ui::AppSection::workflows:
        if (context.services)
            return features::workflow::makeWorkflowsSection(context.model, *context.services, parent);
        return placeholder(section, parent);
    case ui::AppSection::code:
        if (context.services) {
            features::code::installScriptsTab();
            return features::code::makeCodeSection(context.model, *context.services, parent);
        }
        return placeholder(section, parent);
    }
    std::unreachable();
}

namespace {

// Draws the canvas behind its content, in the current appearance.
class CanvasDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ui::Theme::canvas().current());
    }
};

} // namespace

QDialog* makeOnboardingSheet(const ScreenContext& context, std::function<void()> onFinish,
                             QWidget* parent) {
    if (context.services) {
        features::permissions::OnboardingServices services;
        services.desktop = std::make_shared<const desktop::DesktopPermissions>();
        services.panels = context.panels;
        services::ProviderHub& hub = context.services->providers();
        services.makeProviderStep = [&hub](ui::AppModel& app) -> QWidget* {
            return new features::permissions::WizardProviderStep(app, hub);
        };
        return new features::permissions::OnboardingWizard(context.model, std::move(services), 0,
                                                           std::move(onFinish), parent);
    }
    auto* sheet = new CanvasDialog(parent);
    sheet->setObjectName("onboarding");
    sheet->setWindowTitle("Welcome to TARQ OS Automation");
    sheet->setMinimumSize(640, 520);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(ui::Theme::Space::xl, ui::Theme::Space::xl, ui::Theme::Space::xl,
                               ui::Theme::Space::xl);
    column->addWidget(new ui::EmptyState("sparkles", "Welcome guide",
                                         "The welcome guide is not part of this build yet.",
                                         std::nullopt, nullptr, sheet),
                      1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* close = new ui::SecondaryButton("Close", ui::Theme::text(), sheet);
    close->setObjectName("onboarding.close");
    buttons->addWidget(close);
    column->addLayout(buttons);
    QObject::connect(close, &QPushButton::clicked, sheet, &QDialog::accept);
    QObject::connect(sheet, &QDialog::finished, sheet, [onFinish] {
        if (onFinish)
            onFinish();
    });
    return sheet;
}

} // namespace tarq::app
