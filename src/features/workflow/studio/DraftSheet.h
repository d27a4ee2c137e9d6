#pragma once

#include "features/workflow/WorkflowStudioModel.h"

#include "core/TokenUsage.h"

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace tarq::ui {
class PrimaryButton;
class SecondaryButton;
} // namespace tarq::ui

namespace tarq::features::workflow {

// What a model wrote for the description: its text as the service returned
// it, the document parsed from it (none when it does not parse), what the
// service's validator said, and the tokens it cost.
struct DraftRecord {
    std::string source;
    std::optional<tarq::workflow::WorkflowDocument> document;
    std::vector<tarq::workflow::WorkflowDiagnostic> diagnostics;
    TokenUsage usage;

    // The draft read from the service's answer.
    static DraftRecord from(std::string source,
                            std::vector<tarq::workflow::WorkflowDiagnostic> diagnostics,
                            TokenUsage usage);
    std::vector<tarq::workflow::WorkflowDiagnostic> errors() const;
    std::vector<tarq::workflow::WorkflowDiagnostic> warnings() const;
};

// The drafting sheet's state for one presentation.
struct DraftingState {
    std::string objective;
    bool working = false;
    std::optional<std::string> failure;
    bool needsModel = false;
    std::optional<DraftRecord> draft;

    // No draft, or one with an error: it cannot be saved.
    bool blocked() const;
    bool canGenerate() const;
    bool canAccept(bool modelBusy) const;
    QString acceptHelp() const;
    // The hint shows before anything was asked or failed.
    bool showsHint() const { return !draft && !failure && !working; }
};

// "stepID: message", or the message alone.
QString diagnosticLine(const tarq::workflow::WorkflowDiagnostic& diagnostic);

// "Create from description": the user describes an automation, a model
// writes a draft through the workflow service, the sheet shows its graph,
// what the validator says and its tokens, and saves a draft without errors
// as a new workflow (which then opens). Nothing is saved or run before.
// Closing the sheet leaves a drafting in flight to finish; its result is
// dropped. Main thread only; the model outlives the sheet.
class GenerateSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kSaveNote = "Created from a description";

    explicit GenerateSheet(WorkflowStudioModel& model, QWidget* parent = nullptr);

    const DraftingState& state() const noexcept { return m_state; }
    void generate();
    void accept() override;

private:
    void sync();
    void rebuildFailure();
    void rebuildPreview();
    void fitPrompt();

    WorkflowStudioModel& m_model;
    DraftingState m_state;
    QPlainTextEdit* m_prompt;
    QWidget* m_working;
    ui::SecondaryButton* m_go;
    QVBoxLayout* m_body;
    QWidget* m_failure = nullptr;
    QWidget* m_preview = nullptr;
    QLabel* m_hint;
    ui::PrimaryButton* m_accept;
};

} // namespace tarq::features::workflow
