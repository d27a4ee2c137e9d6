#include "app/CommandPaletteModel.h"

#include "app/ShellServices.h"

#include "features/settings/SettingsTab.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Format.h"
#include "ui/PlaceRequests.h"
#include "ui/StatusStyle.h"

#include "core/RunStatus.h"

#include <algorithm>

namespace tarq::app {

using ui::AppSection;

namespace {

bool isHorizontalSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// What each pane holds, in the words a person looks for it by (a newcomer
// with a key to enter types "key" or "API", not "Providers").
QString paneContents(features::settings::SettingsTab tab) {
    using features::settings::SettingsTab;
    switch (tab) {
    case SettingsTab::providers:
        return "API keys of the model providers, the models in use and the spending limits";
    case SettingsTab::general:
        return "Default mode, workspace, appearance, notifications and the background agent";
    case SettingsTab::privacy:
        return "What is stored on this computer, the run history and the memory";
    case SettingsTab::storage:
        return "The data folder, the run history, backup and transfer, the audit log";
    case SettingsTab::diagnostics:
        return "The application, its tools and the Linux permissions as they stand";
    case SettingsTab::updates:
        return "How new versions reach this computer";
    }
    std::unreachable();
}

struct Loaded {
    std::vector<persistence::WorkflowRow> workflows;
    std::vector<RunRecord> runs;
};

} // namespace

std::vector<PaletteEntry>
paletteEntries(const std::vector<persistence::WorkflowRow>& workflows,
               const std::vector<RunRecord>& runs,
               const std::function<std::string(std::optional<Date>)>& relative,
               std::function<void(ui::AppModel&)> showTemplates) {
    std::vector<PaletteEntry> entries;
    for (const AppSection section : ui::kAllSections) {
        entries.push_back({"section-" + std::string(ui::rawValue(section)), "Go to " + ui::title(section), {},
                           std::string(ui::symbol(section)),
                           [section](ui::AppModel& model) { model.setSection(section); }});
    }
    entries.push_back({"action-stop", "Emergency stop",
                       "Stop every run, tool and child process now", "stop.circle.fill",
                       [](ui::AppModel& model) { model.emergencyStop(); }});
    entries.push_back(
        {"action-onboarding", "Show the welcome guide", {}, "sparkles", [](ui::AppModel& model) {
             model.setShowOnboarding(true);
         }});
    // A newcomer looks for a ready-made workflow by the word "template".
    entries.push_back({"action-templates", "Browse workflow templates",
                       "Start a workflow from one of the gallery's templates", "square.grid.2x2",
                       [showTemplates = std::move(showTemplates)](ui::AppModel& model) {
                           model.setSection(AppSection::workflows);
                           if (showTemplates)
                               showTemplates(model);
                       }});
    for (const auto tab : features::settings::kAllSettingsTabs) {
        const std::string pane(features::settings::rawValue(tab));
        entries.push_back({"settings-" + pane, "Settings › " + features::settings::title(tab), paneContents(tab),
                           std::string(features::settings::symbol(tab)), [pane](ui::AppModel& model) {
                               ui::PlaceRequests::openSettings(model, {pane});
                           }});
    }
    for (const auto& workflow : workflows) {
        const QString name = QString::fromStdString(workflow.name);
        entries.push_back({"wf-" + workflow.id, name,
                           QString("Workflow · version %1").arg(workflow.currentVersion),
                           "point.3.connected.trianglepath.dotted", [id = workflow.id](ui::AppModel& model) {
                               model.open({ui::NavigationTarget::Workflow{id}});
                           }});
        entries.push_back({"wfc-" + workflow.id, "Edit " + name + " as code", {},
                           "chevron.left.forwardslash.chevron.right", [id = workflow.id](ui::AppModel& model) {
                               model.open({ui::NavigationTarget::WorkflowCode{id}});
                           }});
    }
    for (const auto& run : runs) {
        entries.push_back({"run-" + run.id, QString::fromStdString(run.title),
                           QString("Run · %1 · %2")
                               .arg(ui::StatusStyle::of(run.status).label,
                                    QString::fromStdString(relative(run.startedAt))),
                           "list.bullet.rectangle",
                           [id = run.id](ui::AppModel& model) { model.open({ui::NavigationTarget::Run{id}}); }});
    }
    return entries;
}

QString normalizedPaletteQuery(const QString& query) {
    qsizetype first = 0;
    qsizetype last = query.size();
    while (first < last && isHorizontalSpace(query[first]))
        ++first;
    while (last > first && isHorizontalSpace(query[last - 1]))
        --last;
    return query.mid(first, last - first).toLower();
}

CommandPaletteModel::CommandPaletteModel(ui::AppModel& model, ShellServices* services, QObject* parent)
    : QObject(parent), m_model(model), m_services(services) {}

void CommandPaletteModel::load() {
    ShellServices* services = m_services;
    ui::runInBackground<Loaded>(
        this,
        [services] {
            Loaded loaded;
            if (!services)
                return loaded;
            loaded.workflows = services->workflows();
            try {
                loaded.runs = services->recentRuns(15);
            } catch (const std::exception&) {
                // A failing run query leaves the runs out; everything else shows.
            }
            return loaded;
        },
        [this](std::expected<Loaded, std::string> loaded) {
            Loaded result = loaded ? std::move(*loaded) : Loaded{};
            services::TARQServices* container = m_services ? m_services->container() : nullptr;
            setEntries(paletteEntries(
                result.workflows, result.runs,
                [](std::optional<Date> date) { return ui::Format::relative(date); },
                [container](ui::AppModel& model) {
                    if (container)
                        features::workflow::studioModelFor(model, *container)
                            .setShowTemplates(true);
                }));
        });
}

void CommandPaletteModel::setEntries(std::vector<PaletteEntry> entries) {
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
    setSelection(std::min(m_selection, std::max(0, static_cast<int>(filtered().size()) - 1)));
}

std::vector<const PaletteEntry*> CommandPaletteModel::filtered() const {
    const QString query = normalizedPaletteQuery(m_query);
    std::vector<const PaletteEntry*> matches;
    for (const auto& entry : m_entries) {
        if (query.isEmpty() || (entry.title + " " + entry.subtitle).toLower().contains(query))
            matches.push_back(&entry);
    }
    return matches;
}

void CommandPaletteModel::setQuery(const QString& query) {
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
    setSelection(0);
}

void CommandPaletteModel::moveDown() {
    const int count = static_cast<int>(filtered().size());
    setSelection(std::min(m_selection + 1, std::max(0, count - 1)));
}

void CommandPaletteModel::moveUp() {
    setSelection(std::max(m_selection - 1, 0));
}

bool CommandPaletteModel::run(int index) {
    const auto matches = filtered();
    if (index < 0 || index >= static_cast<int>(matches.size()))
        return false;
    // Closing the palette may delete this object: keep what the action needs.
    const auto action = matches[static_cast<std::size_t>(index)]->action;
    ui::AppModel& model = m_model;
    Q_EMIT dismissRequested();
    action(model);
    return true;
}

void CommandPaletteModel::setSelection(int selection) {
    if (selection == m_selection)
        return;
    m_selection = selection;
    Q_EMIT selectionChanged();
}

} // namespace tarq::app
