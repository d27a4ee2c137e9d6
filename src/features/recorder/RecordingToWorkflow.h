#pragma once

#include "desktop/RecordedAction.h"

#include "workflow/document/WorkflowDocument.h"

#include "core/Capability.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::features::recorder {

// One row of the review list: a recorded action the person kept, possibly
// with its title and value kept out (`redacted`) or its value made a
// parameter named `variable`.
struct ReviewedAction {
    desktop::RecordedAction action;
    bool redacted = false;
    std::optional<std::string> variable;

    bool operator==(const ReviewedAction&) const = default;
};

// What a conversion proposes: the document, its canonical YAML, one note per
// action left out or needing attention (by its number in the review list and
// its kind in words), how many actions became steps and how many were kept.
struct WorkflowProposal {
    tarq::workflow::WorkflowDocument document;
    std::string yaml;
    std::vector<std::string> notes;
    int convertedActions = 0;
    int keptActions = 0;

    // The permissions the document declares, with the person's home folder
    // and no parameter values.
    std::vector<Capability> capabilities() const;

    bool operator==(const WorkflowProposal&) const = default;
};

// Turns a reviewed recording into a proposed workflow. Pure: no clock, no
// services, no randomness; callable from any thread.
class RecordingToWorkflow {
public:
    RecordingToWorkflow() = delete;

    // An identifier from free text: the runs of ASCII letters and digits joined
    // in camel case (first run lower-cased at its first character, later runs
    // upper-cased there), "v" in front of a leading digit, cut to 40
    // characters. Text without any such run gives "value"; never empty.
    static std::string parameterName(std::string_view text);

    // One chain of tool steps replaying the actions in order, never failing:
    // what cannot be replayed becomes a note. A blank name gives "Recorded
    // workflow", an empty description the default one. Text taken from the
    // recording has every "${{" escaped, so a run never evaluates it.
    static WorkflowProposal convert(const std::vector<ReviewedAction>& items, std::string_view name,
                                    std::string_view description);

    // Whether the action was on a password field.
    static bool isSecure(const desktop::RecordedAction& action);
    // The kind of action as the notes say it: "focus change", "value change", …
    static std::string_view kindInWords(desktop::RecordedAction::Kind kind);
};

} // namespace tarq::features::recorder
