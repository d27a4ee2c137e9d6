#pragma once

#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/inspector/FormControls.h"

#include "workflow/document/WorkflowStep.h"
#include "workflow/graph/WorkflowEdit.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tarq::features::workflow {

class FlowSection;
class KindSection;

// The editor of one step of the open workflow: the header (category, kind and
// place, breakpoint, identifier and name), the step's diagnostics, one
// section for its kind, the flow every step has, what its tool does and how
// it went in the followed run, in a scrolling column.
//
// One inspector per step id. While the id stays, every change of the document,
// an undo or a run update reaches the controls in place, so focus and
// unsubmitted text in other fields survive; a section is rebuilt only when
// its shape changes (the step's kind, a tool's fields). Every edit goes
// through the model (setField, update, rename, setTool, setArgument), against
// this inspector's id; a refusal shows at the control that made it. When the
// inspector goes (another selection, a rename), unsubmitted text is committed
// once, to its own step. showStep() turns it into the inspector of another
// step, as if built anew. Main thread; the model outlives the inspector.
//
// What its fields show that the document does not hold (refused, or not
// committed yet) is the model's to keep (UntakenKeeper), under this step and
// the field's place in the form: a field shows it again whenever it shows
// this step, and what no field of the step's form has any longer goes.
class StepInspector : public QWidget, public UntakenKeeper {
    Q_OBJECT
public:
    StepInspector(WorkflowStudioModel& model, std::string stepID, QWidget* parent = nullptr);
    ~StepInspector() override;

    const std::string& stepID() const noexcept { return m_stepID; }
    // Shows another step in the same widgets, as a fresh inspector of it
    // would: unsubmitted text and refusals go without being committed (the
    // caller commits them to the old step first, see commitPendingFields),
    // every control takes the new step's values, schema lists fold and the
    // column scrolls to the top. Only a part whose shape differs (another
    // kind, another tool's fields) is built again.
    void showStep(std::string stepID);
    WorkflowStudioModel& model() const noexcept { return m_model; }
    // The step as the document holds it now; null once it has gone.
    const tarq::workflow::WorkflowStep* step() const;

    // Refusals of the last picker or button choice of a kind section and of
    // the last "On error, run" choice; cleared only by a fresh inspector.
    const Refusal& pickerError() const noexcept { return m_pickerError; }
    const Refusal& flowError() const noexcept { return m_flowError; }
    void setPickerError(Refusal refusal);
    void setFlowError(Refusal refusal);

    // The model's edits of this step, their refusals as the controls show them.
    Refusal setField(const tarq::workflow::StepField& field);
    Refusal update(const std::function<void(tarq::workflow::WorkflowStep&)>& body);
    Refusal rename(const QString& typed);
    Refusal setTool(const std::string& tool);
    Refusal setArgument(const SchemaField& field, const QString& text);

    // Changes one member of the step's kind payload of type `Payload` and
    // writes the whole payload back. `change` may refuse first with its own
    // text. Nothing is written when the step has gone or has another kind
    // meanwhile (a form of the old kind committing late).
    template <class Payload, class Change> Refusal editKind(Change&& change) {
        const auto* current = step();
        if (current == nullptr)
            return std::nullopt;
        const auto* payload = std::get_if<Payload>(&current->kind);
        if (payload == nullptr)
            return std::nullopt;
        Payload copy = *payload;
        if (Refusal own = change(copy))
            return own;
        return setField(tarq::workflow::StepField::Kind{tarq::workflow::WorkflowStepKind(std::move(copy))});
    }

    // Sets `field` to the document's value once the current event is done: a
    // commit the model accepted without a change (a name typed with spaces
    // around it) shows the stored value again.
    void settle(CommitField* field,
                std::function<QString(const tarq::workflow::WorkflowStep&)> read);

    void keepUntaken(CommitField& field, const std::optional<QString>& text,
                     const Refusal& refusal) override;
    // The field's place in this form: the object names from the form down
    // to its text box, and its number among fields of the same place.
    QString placeOf(const CommitField& field) const;

private:
    void build();
    void refresh();
    void refreshHeader(const tarq::workflow::WorkflowStep& step);
    void refreshDiagnostics();
    void refreshKind(const tarq::workflow::WorkflowStep& step);
    void refreshFacts(const tarq::workflow::WorkflowStep& step);
    void refreshRun();
    // Puts what the model keeps for this step back into its fields, shows
    // the document's value again where the model keeps nothing, and lets go
    // of what no field of the form has.
    void showUntaken();

    WorkflowStudioModel& m_model;
    std::string m_stepID;
    Refusal m_pickerError;
    Refusal m_flowError;
    bool m_closing = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    bool m_quiet = false; // the fields are being set to a step: no report is the person's

    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_icon = nullptr;
    QLabel* m_category = nullptr;
    QLabel* m_kindLine = nullptr;
    QToolButton* m_breakpoint = nullptr;
    CommitField* m_identifier = nullptr;
    CommitField* m_name = nullptr;
    QWidget* m_diagnostics = nullptr;
    KindSection* m_kind = nullptr;
    std::size_t m_kindIndex = 0;
    FlowSection* m_flow = nullptr;
    QWidget* m_facts = nullptr;
    std::string m_factsKey;
    QWidget* m_run = nullptr;
};

} // namespace tarq::features::workflow
