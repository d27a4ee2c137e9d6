#pragma once

#include "workflow/document/WorkflowDiagnostic.h"
#include "workflow/document/WorkflowDocument.h"

#include "core/ToolManifest.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// The static checks of a workflow document. No instances or state: every
// member is a function of its arguments, never throws, never changes the
// document, and may run on any thread, alongside other validations.
//
// Diagnostics come in the fixed check order (header, step ids, the step
// graph, triggers, parameters, permission entries, budget, then each step in
// walk order with its expressions last, then reachability and layout), with
// line and column 0, the step id where the finding concerns one step, and the
// model path of the offending value (spec.steps[2].needs[0]); the codec gives
// them source positions by that path.
struct WorkflowValidator {
    WorkflowValidator() = delete;

    // Every diagnostic of every severity, neither sorted nor merged.
    // `tools`: the tool catalogue; of two entries with one identifier the
    // first is used. `agents`: the references an agent step may use; pass
    // both the names and the ids of the profiles, as the engine's lookup
    // resolves either. `workflows`: the references a sub-workflow step may
    // use; pass both the ids and the names of the stored workflows, so that a
    // step naming either resolves.
    // Repeated names count once.
    static std::vector<WorkflowDiagnostic> validate(const WorkflowDocument& document,
                                                    const std::vector<ToolManifest>& tools,
                                                    const std::vector<std::string>& agents,
                                                    const std::vector<std::string>& workflows);

    // The catalogue of validate(), built once for many documents: the
    // manifests are shared, not copied, and must stay unchanged.
    class Catalogue {
    public:
        Catalogue(std::shared_ptr<const std::vector<ToolManifest>> tools,
                  const std::vector<std::string>& agents, const std::vector<std::string>& workflows);

    private:
        friend struct WorkflowValidator;
        struct Indexes;
        std::shared_ptr<const std::vector<ToolManifest>> m_manifests;
        std::shared_ptr<const Indexes> m_indexes;
    };
    // validate() against a catalogue built beforehand; the same diagnostics.
    static std::vector<WorkflowDiagnostic> validate(const WorkflowDocument& document,
                                                    const Catalogue& catalogue);

    // Only the errors of the step ids and the step graph (malformed or
    // repeated ids, unknown needs and branch entries, dependency cycles): what
    // must hold before a run or after a structural edit. Needs no catalogue.
    static std::vector<WorkflowDiagnostic> structuralErrors(const WorkflowDocument& document);

    // The diagnostic is the error of a required argument that is there but
    // blank (a path cleared, or not yet filled in by a form that just chose
    // the tool). It still stops a save and a run.
    static bool isBlankRequiredArgument(const WorkflowDiagnostic& diagnostic) noexcept;

    // The whole text matches [A-Za-z_][A-Za-z0-9_-]*: the rule for step ids
    // and metadata.id. A trailing line break fails.
    static bool isValidIdentifier(std::string_view text) noexcept;

    // Why the scheduler could not use this cron expression ("minute field:
    // value 60 is out of range 0-59"), or nothing when it can. Five fields
    // separated by spaces or tabs, or a macro such as "@daily": exactly what
    // CronExpression accepts, so a schedule that validates can be created.
    static std::optional<std::string> cronProblem(std::string_view expression);
};

} // namespace tarq::workflow
