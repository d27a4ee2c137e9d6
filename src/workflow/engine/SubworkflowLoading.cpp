#include "workflow/engine/SubworkflowLoading.h"

#include <fmt/format.h>

#include <utility>

namespace tarq::workflow {

DictionarySubworkflowLoader::NotFound::NotFound(std::string reference)
    : std::runtime_error(fmt::format("no workflow named '{}'", reference)),
      m_reference(std::move(reference))
{
}

DictionarySubworkflowLoader::DictionarySubworkflowLoader(
    const std::vector<WorkflowDocument>& documents)
{
    for (const auto& document : documents) {
        m_documents.insert_or_assign(document.metadata.name, document);
        m_documents.insert_or_assign(document.metadata.id, document);
    }
}

WorkflowDocument DictionarySubworkflowLoader::loadWorkflow(const std::string& reference)
{
    const auto found = m_documents.find(reference);
    if (found == m_documents.end())
        throw NotFound(reference);
    return found->second;
}

} // namespace tarq::workflow
