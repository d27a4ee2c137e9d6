#pragma once

#include "workflow/document/WorkflowDocument.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarq::workflow {

// Loads the document a sub-workflow step names. The application resolves the
// reference through its stored workflows. Called from any thread, by all runs
// of an engine at once.
class SubworkflowLoading {
public:
    virtual ~SubworkflowLoading() = default;

    // The document for a workflow id or name. Throws an exception whose what()
    // is what the step reports.
    virtual WorkflowDocument loadWorkflow(const std::string& reference) = 0;
};

// A loader over a fixed list of documents, for tests.
class DictionarySubworkflowLoader final : public SubworkflowLoading {
public:
    // what(): "no workflow named '<reference>'".
    class NotFound : public std::runtime_error {
    public:
        explicit NotFound(std::string reference);
        const std::string& reference() const noexcept { return m_reference; }

    private:
        std::string m_reference;
    };

    // Enters each document, in list order, under its name and then its id; a
    // later entry replaces an earlier one with the same key.
    explicit DictionarySubworkflowLoader(const std::vector<WorkflowDocument>& documents);

    // Exactly the key given: case-sensitive, untrimmed. Throws NotFound.
    WorkflowDocument loadWorkflow(const std::string& reference) override;

    const std::map<std::string, WorkflowDocument>& documents() const noexcept { return m_documents; }

private:
    std::map<std::string, WorkflowDocument> m_documents;
};

} // namespace tarq::workflow
