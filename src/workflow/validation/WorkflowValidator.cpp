#include "workflow/validation/WorkflowValidator.h"

#include "workflow/validation/Validation.h"
#include "workflow/validation/ValidationText.h"

#include "core/CronExpression.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace tarq::workflow {

std::vector<WorkflowDiagnostic> WorkflowValidator::validate(
    const WorkflowDocument& document, const std::vector<ToolManifest>& tools,
    const std::vector<std::string>& agents, const std::vector<std::string>& workflows) {
    Validation::ToolMap catalogue;
    for (const auto& tool : tools)
        catalogue.try_emplace(tool.identifier, &tool);
    Validation validation(document, std::move(catalogue),
                          Validation::NameSet(agents.begin(), agents.end()),
                          Validation::NameSet(workflows.begin(), workflows.end()));
    validation.run();
    return validation.takeDiagnostics();
}

struct WorkflowValidator::Catalogue::Indexes : Validation::Shared {};

WorkflowValidator::Catalogue::Catalogue(std::shared_ptr<const std::vector<ToolManifest>> tools,
                                        const std::vector<std::string>& agents,
                                        const std::vector<std::string>& workflows)
    : m_manifests(std::move(tools)) {
    auto map = std::make_shared<Validation::ToolMap>();
    if (m_manifests)
        for (const auto& tool : *m_manifests)
            map->try_emplace(tool.identifier, &tool);
    m_indexes = std::make_shared<const Indexes>(
        Indexes{{std::move(map), std::make_shared<const Validation::NameSet>(agents.begin(), agents.end()),
                 std::make_shared<const Validation::NameSet>(workflows.begin(), workflows.end())}});
}

std::vector<WorkflowDiagnostic> WorkflowValidator::validate(const WorkflowDocument& document,
                                                            const Catalogue& catalogue) {
    const auto& indexes = *catalogue.m_indexes;
    Validation validation(document, indexes);
    validation.run();
    return validation.takeDiagnostics();
}

std::vector<WorkflowDiagnostic>
WorkflowValidator::structuralErrors(const WorkflowDocument& document) {
    Validation validation(document, {}, {}, {});
    validation.checkIdentifiers();
    validation.checkGraph();
    std::vector<WorkflowDiagnostic> errors;
    std::copy_if(validation.diagnostics().begin(), validation.diagnostics().end(),
                 std::back_inserter(errors), [](const WorkflowDiagnostic& diagnostic) {
                     return diagnostic.severity == WorkflowDiagnostic::Severity::error;
                 });
    return errors;
}

bool WorkflowValidator::isBlankRequiredArgument(const WorkflowDiagnostic& diagnostic) noexcept {
    return diagnostic.severity == WorkflowDiagnostic::Severity::error &&
           diagnostic.code == "invalid-argument" &&
           diagnostic.message.ends_with(validation::kBlankArgumentSuffix);
}

bool WorkflowValidator::isValidIdentifier(std::string_view text) noexcept {
    return validation::isStepIdentifier(text);
}

std::optional<std::string> WorkflowValidator::cronProblem(std::string_view expression) {
    const auto parsed = CronExpression::parse(expression);
    if (parsed)
        return std::nullopt;
    const auto& error = parsed.error();
    if (error.field())
        return fmt::format("{} field: {}", *error.field(), error.message());
    return error.message();
}

} // namespace tarq::workflow
