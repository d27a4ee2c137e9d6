#pragma once

#include "features/workflow/ParameterForm.h"

#include "core/JSONValue.h"
#include "workflow/document/WorkflowDocument.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarq::features::scheduler {

// A schedule's parameter values beside its workflow's parameters: what each
// of its runs is given, as its card tells it and its editor shows and takes
// it. A parameter without a value of the schedule runs with the workflow's
// default. Pure; any thread.
namespace ScheduleValues {

using Declared = std::vector<tarq::workflow::WorkflowParameter>;

// The form texts of the stored values, by name; none for no values.
workflow::ParameterTexts texts(const std::optional<JSONValue::Object>& values);

// What to store for the texts the editor holds: the values that differ from
// the defaults, none when every parameter keeps its default; or the first
// text that does not fit its type, as the form words it.
std::expected<std::optional<JSONValue::Object>, std::string> values(const Declared& declared,
                                                                      const workflow::ParameterTexts& texts);

// One line for the card, in declared order: "day: Tue, limit: 3 (default)";
// one with neither "(not set)", or "(not set: runs fail)" when it is
// required; a stored value
// of a name the workflow no longer declares after them, "(no longer a
// parameter: runs fail)". Without `declaredIfRead` (the workflow could not
// be read) only the stored values, in name order, untagged. Empty when there
// is nothing to tell.
std::string summary(const std::optional<Declared>& declaredIfRead, const std::optional<JSONValue::Object>& values);

} // namespace ScheduleValues

} // namespace tarq::features::scheduler
