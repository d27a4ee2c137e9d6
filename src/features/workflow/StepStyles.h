#pragma once

#include "ui/Theme.h"

#include "workflow/engine/StepResult.h"
#include "workflow/graph/WorkflowGraph.h"

#include <QString>

#include <string>
#include <string_view>

namespace tarq::features::workflow {

// How a node category or step kind looks wherever the studio shows a step:
// canvas, minimap, inspector, palette and run drawer share this one table.
// Plain values; the functions are pure, any thread (colours resolve against
// the appearance only when drawn).
struct CategoryStyle {
    std::string symbol; // a symbol name of the kit's icon table
    ui::ThemeColor color;
    QString label;

    static CategoryStyle of(tarq::workflow::WorkflowGraph::Category category);

    // The symbol of a step kind: the error category's own symbol for every
    // kind in it, a kind's symbol when the kind (exact case) has one, else its
    // category's.
    static std::string symbolForKind(std::string_view kind,
                                     tarq::workflow::WorkflowGraph::Category category);

    // The palette's four colours beside the theme's.
    static const ui::ThemeColor& teal();
    static const ui::ThemeColor& amber(); // also trigger edges and icons
    static const ui::ThemeColor& pink();
    static const ui::ThemeColor& slate();

    bool operator==(const CategoryStyle&) const = default;
};

// How a step's run status looks. `isActive` holds while the step is still
// working or waiting: such a style is drawn with a pulse, without a status
// icon or a duration.
struct StepStyle {
    ui::ThemeColor color;
    std::string symbol;
    QString label;
    bool isActive = false;

    // A step waiting for approval looks the same whatever its status.
    static StepStyle of(tarq::workflow::StepStatus status, bool waitingApproval);

    bool operator==(const StepStyle&) const = default;
};

} // namespace tarq::features::workflow
