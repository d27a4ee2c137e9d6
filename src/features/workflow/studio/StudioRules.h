#pragma once

#include "features/workflow/Palette.h"
#include "features/workflow/WorkflowStudioModel.h"

#include "core/Date.h"
#include "core/RunReceipt.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::features::workflow {

// What the studio's panes decide from the model, kept out of the widgets so
// that it is tested without a display. Pure functions of the model as it is
// now; main thread only (they read the model).

// The studio's centre column: a load error wins over everything, then the
// open document, then the empty library, else still loading.
enum class CentreState { loadError, empty, loading, editing };
CentreState centreState(const WorkflowStudioModel& model);

// ui::Format::relative: "just now" within the last minute, a time still to
// come in its seconds ("in 10 sec."), never "just now", else the short
// relative text.
std::string relativeOrNow(Date date, Date now);
std::string relativeOrNow(Date date);

// The run controls are compact while the measured canvas is narrower than
// 760; 0 means not measured yet.
inline constexpr double kCompactCanvasWidth = 760;
bool isCompact(CanvasSize canvas);

// Where a popup of `size` opens under `anchor` (both in global points): 4
// below it at its left edge, moved left as far as it takes to end 8 inside
// the window's right edge, but never past 8 inside its left edge.
QPoint popupPlace(QRect anchor, QSize size, QRect window);

// Everything the toolbar shows and enables.
struct ToolbarState {
    QString title;   // the document's name, empty without one
    QString version; // "Version 3"
    bool dirty = false;
    bool saving = false;
    bool saveEnabled = false;
    QString saveHelp;
    bool undoEnabled = false;
    bool redoEnabled = false;
    bool duplicateEnabled = false; // also Group
    bool deleteEnabled = false;
    bool drawerToggleShown = false;
    bool drawerShown = false;
    bool compact = false;

    friend bool operator==(const ToolbarState&, const ToolbarState&) = default;
};
ToolbarState toolbarState(const WorkflowStudioModel& model);

// The inspector's title and which editor it shows (first match wins).
enum class InspectorContent { step, selection, connection, settings, nothing };
QString inspectorTitle(const WorkflowStudioModel& model);
InspectorContent inspectorContent(const WorkflowStudioModel& model);
// The first connection of the graph with the selected connection's id.
std::optional<tarq::workflow::WorkflowGraph::Edge> inspectedEdge(const WorkflowStudioModel& model);
QString kindText(const tarq::workflow::WorkflowGraph::Edge& edge);
QString selectionCountText(std::size_t count);

// The validation strip's line.
QString errorsText(std::size_t count);
QString warningsText(std::size_t count);
// "<step>: <message>", or the message alone without a step.
QString problemText(const tarq::workflow::WorkflowDiagnostic& problem);
// The first error, else the first warning.
std::optional<tarq::workflow::WorkflowDiagnostic> firstProblem(const WorkflowStudioModel& model);
QString graphSizeText(std::size_t nodes, std::size_t connections);

// What a finished run changed, one line per call in call order: the summary
// ("Created ~/notes.txt") of each succeeded tool call above the read-only tier.
std::vector<QString> runChanges(const RunReceipt& receipt);

// What the step palette lists for a query typed as it stands.
struct PaletteLists {
    using ToolFamily = std::pair<std::string, std::vector<ToolManifest>>;
    std::vector<StepTemplate> templates;
    std::vector<AgentProfile> profiles;
    std::vector<ToolFamily> tools; // families by code point, tools in model order

    bool isEmpty() const { return templates.empty() && profiles.empty() && tools.empty(); }
    // The one entry listed, which Return in the search adds; none when the
    // lists hold no entry or more than one.
    std::optional<PaletteItem> onlyItem() const;
};
PaletteLists paletteLists(const WorkflowStudioModel& model, std::string_view query);
QString noMatchText(const QString& query);
// The template's step kind ("switch" for switchCase) and its category.
std::string_view templateKind(StepTemplate item) noexcept;
tarq::workflow::WorkflowGraph::Category templateCategory(StepTemplate item) noexcept;

} // namespace tarq::features::workflow
