#pragma once

#include "features/workflow/inspector/InspectorSections.h"

namespace tarq::features::workflow {

// "Agent": a saved profile or instructions written into the step, the
// objective, inputs and expected results.
KindSection* makeAgentSection(StepInspector& inspector, const tarq::workflow::AgentStep& step);
// "Switch": the value compared, one card per case, "Add case", the default.
KindSection* makeSwitchSection(StepInspector& inspector, const tarq::workflow::SwitchStep& step);
// "Parallel": one row per branch (its name, its step count, remove while
// empty) and "Add branch".
KindSection* makeParallelSection(StepInspector& inspector, const tarq::workflow::ParallelStep& step);

} // namespace tarq::features::workflow
