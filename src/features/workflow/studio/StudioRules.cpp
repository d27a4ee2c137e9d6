#include "features/workflow/studio/StudioRules.h"

#include "features/workflow/StepStyles.h"

#include "ui/Counted.h"
#include "ui/Format.h"
#include "ui/manage/ManageText.h"

#include "core/Coding.h"

#include <unicode/locid.h>

#include <algorithm>
#include <map>

namespace tarq::features::workflow {

namespace wf = tarq::workflow;
using Category = wf::WorkflowGraph::Category;
using EdgeKind = wf::WorkflowGraph::EdgeKind;

namespace {

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool hasOtherWorkflow(const WorkflowStudioModel& model) {
    return std::ranges::any_of(model.rows(), [&](const WorkflowStudioModel::Row& row) {
        return !model.workflowID() || row.id != *model.workflowID();
    });
}

} // namespace

CentreState centreState(const WorkflowStudioModel& model) {
    if (model.loadError())
        return CentreState::loadError;
    if (model.document())
        return CentreState::editing;
    return model.libraryLoaded() ? CentreState::empty : CentreState::loading;
}

std::string relativeOrNow(Date date, Date now) {
    // The kit's rule, so the studio says a time as every other screen does.
    return ui::Format::relative(date, now, icu::Locale::getDefault());
}

std::string relativeOrNow(Date date) { return relativeOrNow(date, Date::now()); }

QPoint popupPlace(QRect anchor, QSize size, QRect window) {
    constexpr int inset = 8;
    const int right = window.left() + window.width() - inset - size.width();
    return {std::max(window.left() + inset, std::min(anchor.left(), right)), anchor.bottom() + 1 + 4};
}

bool isCompact(CanvasSize canvas) { return canvas.width > 0 && canvas.width < kCompactCanvasWidth; }

ToolbarState toolbarState(const WorkflowStudioModel& model) {
    ToolbarState state;
    if (model.document())
        state.title = qt(model.document()->metadata.name);
    state.version = QStringLiteral("Version %1").arg(model.loadedVersion());
    state.dirty = model.isDirty();
    state.saving = model.isSaving();
    const bool hasErrors = !model.errors().empty();
    state.saveEnabled = state.dirty && !hasErrors && !state.saving;
    state.saveHelp = hasErrors ? QStringLiteral("Fix the errors before saving")
                               : QStringLiteral("Save a new version");
    state.undoEnabled = !model.undoStack().empty();
    state.redoEnabled = !model.redoStack().empty();
    state.duplicateEnabled = !model.selectedStepIDs().empty();
    state.deleteEnabled = !model.selection().empty() || model.selectedEdgeID().has_value();
    state.drawerToggleShown = model.activeRunID().has_value();
    state.drawerShown = model.showDrawer();
    state.compact = isCompact(model.canvasSize());
    return state;
}

QString inspectorTitle(const WorkflowStudioModel& model) {
    if (model.inspectedStep())
        return QStringLiteral("Step");
    if (model.selection().size() > 1)
        return QStringLiteral("Selection");
    if (model.selectedEdgeID())
        return QStringLiteral("Connection");
    return QStringLiteral("Workflow settings");
}

InspectorContent inspectorContent(const WorkflowStudioModel& model) {
    if (model.inspectedStep())
        return InspectorContent::step;
    if (model.selection().size() >= 2)
        return InspectorContent::selection;
    if (inspectedEdge(model))
        return InspectorContent::connection;
    return model.document() ? InspectorContent::settings : InspectorContent::nothing;
}

std::optional<wf::WorkflowGraph::Edge> inspectedEdge(const WorkflowStudioModel& model) {
    const auto& id = model.selectedEdgeID();
    if (!id)
        return std::nullopt;
    const auto& edges = model.graph().edges;
    const auto found = std::ranges::find(edges, *id, &wf::WorkflowGraph::Edge::id);
    if (found == edges.end())
        return std::nullopt;
    return *found;
}

QString kindText(const wf::WorkflowGraph::Edge& edge) {
    switch (edge.kind) {
    case EdgeKind::dependency:
        return QStringLiteral("The second step waits for the first one to finish.");
    case EdgeKind::branch:
        return QStringLiteral("The second step runs only on the “%1” branch.").arg(qt(edge.label));
    case EdgeKind::error:
        return QStringLiteral("The second step runs only when the first one fails.");
    case EdgeKind::trigger:
        return QStringLiteral("A trigger starts every step that needs nothing.");
    }
    std::unreachable();
}

QString selectionCountText(std::size_t count) {
    return QStringLiteral("%1 selected").arg(ui::counted(count, "node", "nodes"));
}

QString errorsText(std::size_t count) { return ui::counted(count, "error", "errors"); }

QString warningsText(std::size_t count) { return ui::counted(count, "warning", "warnings"); }

QString problemText(const wf::WorkflowDiagnostic& problem) {
    if (problem.stepID)
        return qt(*problem.stepID) + QStringLiteral(": ") + qt(problem.message);
    return qt(problem.message);
}

std::optional<wf::WorkflowDiagnostic> firstProblem(const WorkflowStudioModel& model) {
    if (auto errors = model.errors(); !errors.empty())
        return errors.front();
    if (auto warnings = model.warnings(); !warnings.empty())
        return warnings.front();
    return std::nullopt;
}

QString graphSizeText(std::size_t nodes, std::size_t connections) {
    return ui::counted(nodes, "node", "nodes") + QStringLiteral(" · ") + ui::counted(connections, "connection", "connections");
}

PaletteLists paletteLists(const WorkflowStudioModel& model, std::string_view query) {
    PaletteLists lists;
    const auto keeps = [&](const std::string& text) {
        return query.empty() || Palette::matches(query, text);
    };
    const bool subworkflows = hasOtherWorkflow(model);
    for (const StepTemplate item : allStepTemplates) {
        if (item == StepTemplate::subworkflow && !subworkflows)
            continue;
        if (keeps(std::string(searchText(item))))
            lists.templates.push_back(item);
    }
    for (const auto& profile : model.agents())
        if (keeps(profile.name + " " + profile.role + " agent"))
            lists.profiles.push_back(profile);
    std::map<std::string, std::vector<ToolManifest>> families; // byte order: upper case first
    for (const auto& manifest : model.manifests())
        if (keeps(manifest.identifier + " " + manifest.name + " " + manifest.summary + " " +
                  manifest.family))
            families[manifest.family].push_back(manifest);
    for (auto& [family, tools] : families)
        lists.tools.emplace_back(family, std::move(tools));
    return lists;
}

QString noMatchText(const QString& query) {
    return QStringLiteral("Nothing matches “%1”.").arg(query);
}

std::string_view templateKind(StepTemplate item) noexcept {
    return item == StepTemplate::switchCase ? std::string_view("switch") : rawValue(item);
}

Category templateCategory(StepTemplate item) noexcept {
    switch (item) {
    case StepTemplate::condition:
    case StepTemplate::switchCase:
    case StepTemplate::foreach:
    case StepTemplate::loop:
    case StepTemplate::transform:
    case StepTemplate::subworkflow:
        return Category::logic;
    case StepTemplate::parallel:
        return Category::parallelism;
    case StepTemplate::approval:
    case StepTemplate::delay:
    case StepTemplate::fail:
        return Category::control;
    case StepTemplate::set:
    case StepTemplate::verify:
        return Category::data;
    case StepTemplate::notify:
    case StepTemplate::output:
        return Category::output;
    }
    std::unreachable();
}

std::optional<PaletteItem> PaletteLists::onlyItem() const {
    std::size_t count = templates.size() + profiles.size();
    for (const auto& [family, manifests] : tools)
        count += manifests.size();
    if (count != 1)
        return std::nullopt;
    if (!templates.empty())
        return templates.front();
    if (!profiles.empty())
        return profiles.front();
    for (const auto& [family, manifests] : tools) {
        if (!manifests.empty())
            return manifests.front();
    }
    std::unreachable();
}

std::vector<QString> runChanges(const RunReceipt& receipt) {
    std::vector<QString> changes;
    for (const auto& call : receipt.toolCalls) {
        if (call.status == ToolStatus::succeeded && call.tier && *call.tier != ApprovalTier::readOnly &&
            !call.summary.empty())
            changes.push_back(qt(call.summary));
    }
    return changes;
}

} // namespace tarq::features::workflow
