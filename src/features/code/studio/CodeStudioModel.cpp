#include "features/code/studio/CodeStudioModel.h"

#include <tuple>

namespace tarq::features::code {

CodeStudioModel::CodeStudioModel(QObject* parent)
    : QObject(parent), m_workflow(this), m_console(ConsoleBuffer::kCapacity, this), m_scripts(this),
      m_assistant(this) {
    m_workflow.editor().onOptionClick = [this](int offset) { setToolDoc(m_workflow.toolAt(offset)); };
}

void CodeStudioModel::setTab(Tab tab) {
    if (tab == m_tab)
        return;
    m_tab = tab;
    Q_EMIT changed();
}

void CodeStudioModel::setBottomTab(BottomTab tab) {
    if (tab == m_bottomTab)
        return;
    m_bottomTab = tab;
    Q_EMIT changed();
}

void CodeStudioModel::setShowAssistant(bool shown) {
    if (shown == m_showAssistant)
        return;
    m_showAssistant = shown;
    Q_EMIT changed();
}

void CodeStudioModel::setDiff(std::optional<DiffPresentation> diff) {
    if (diff == m_diff)
        return;
    m_diff = std::move(diff);
    if (!m_diff)
        m_diffFormat.reset();
    Q_EMIT changed();
}

void CodeStudioModel::setToolDoc(std::optional<ToolManifest> manifest) {
    if (manifest == m_toolDoc)
        return;
    m_toolDoc = std::move(manifest);
    Q_EMIT changed();
}

void CodeStudioModel::requestFormat(std::optional<workflow::WorkflowFormat> as) {
    WorkflowCodeModel::Formatted rewritten;
    try {
        rewritten = m_workflow.formatted(as);
    } catch (const std::exception& error) {
        m_workflow.setNotice(WorkflowCodeModel::Notice{
            ui::BannerKind::error,
            tr("The source cannot be rewritten until it parses: %1")
                .arg(WorkflowCodeModel::describe(error))});
        setBottomTab(BottomTab::problems);
        return;
    }
    const bool isSwitch = as && *as != m_workflow.format();
    if (rewritten.text == m_workflow.text() && !isSwitch) {
        m_workflow.setNotice(WorkflowCodeModel::Notice{
            ui::BannerKind::info, tr("The source is already in canonical form.")});
        return;
    }
    DiffPresentation proposal =
        isSwitch ? m_workflow.draftDiff(rewritten.text,
                                        tr("Switch to %1")
                                            .arg(*as == workflow::WorkflowFormat::json
                                                     ? QStringLiteral("JSON")
                                                     : QStringLiteral("YAML")),
                                        std::move(rewritten.loss), tr("Switch format"))
                 : m_workflow.draftDiff(rewritten.text, tr("Format the source"),
                                        std::move(rewritten.loss), tr("Apply format"));
    m_diff = std::move(proposal);
    m_diffFormat = isSwitch ? as : std::nullopt;
    Q_EMIT changed();
}

void CodeStudioModel::acceptDiff() {
    if (!m_diff)
        return;
    const DiffPresentation accepted = *m_diff;
    const auto format = m_diffFormat;
    const auto language = m_diffLanguage;
    m_assistant.clearProposal();
    // The review closes first, so the editor is back on screen when the
    // proposal reaches it.
    setDiff(std::nullopt);
    switch (accepted.acceptance) {
    case DiffPresentation::Acceptance::none:
        return;
    case DiffPresentation::Acceptance::replaceWorkflowBuffer:
        m_workflow.apply(accepted.proposed, format);
        return;
    case DiffPresentation::Acceptance::replaceScriptBuffer:
        m_scripts.apply(language, accepted.proposed);
        return;
    }
}

void CodeStudioModel::closeDiff() { setDiff(std::nullopt); }

void CodeStudioModel::reviewProposal() {
    const auto& proposal = m_assistant.proposal();
    if (!proposal)
        return;
    DiffPresentation review;
    if (const auto* language = std::get_if<WorkbenchLanguage>(&proposal->subject)) {
        m_diffLanguage = *language;
        review.title = tr("Assistant proposal");
        review.old = m_scripts.text(*language);
        review.proposed = proposal->replacement;
        review.oldTitle = tr("Editor");
        review.newTitle = tr("Proposed");
        review.acceptance = DiffPresentation::Acceptance::replaceScriptBuffer;
        review.acceptTitle = tr("Replace the editor text");
    } else {
        review = m_workflow.draftDiff(proposal->replacement, tr("Assistant proposal"), {},
                                      tr("Replace the editor text"));
    }
    m_diff = std::move(review);
    m_diffFormat.reset();
    Q_EMIT changed();
}

namespace {

// The editor's selection while a view shows the buffer; none otherwise.
std::pair<QString, TextRange> shownSelection(const CodeEditorController& editor) {
    if (!editor.isAttached())
        return {};
    return {editor.selectedText(), editor.selectedRange()};
}

} // namespace

AssistantInput CodeStudioModel::assistantInput() {
    AssistantInput input;
    if (m_tab == Tab::scripts) {
        input.subject = m_scripts.language();
        input.buffer = m_scripts.text();
        std::tie(input.selection, input.selectionRange) = shownSelection(m_scripts.editor());
        return input;
    }
    input.subject = m_workflow.format();
    input.buffer = m_workflow.text();
    std::tie(input.selection, input.selectionRange) = shownSelection(m_workflow.editor());
    input.diagnostics = m_workflow.diagnostics();
    input.tools = m_workflow.tools();
    return input;
}

} // namespace tarq::features::code
