#pragma once

#include "features/workflow/inspector/FormControls.h"
#include "features/workflow/inspector/InspectorRules.h"

#include "workflow/document/WorkflowStep.h"

#include "core/ToolManifest.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QScrollBar;
class QVBoxLayout;

namespace tarq::ui {
class SegmentedControl;
}

namespace tarq::features::workflow {

class StepInspector;

// The part of the step inspector that edits what is particular to the step's
// kind. Built for one kind; refresh() takes the step's new state in place.
class KindSection : public QWidget {
    Q_OBJECT
public:
    explicit KindSection(QWidget* parent = nullptr) : QWidget(parent) {}
    virtual void refresh(const tarq::workflow::WorkflowStep& step) = 0;
    // Shows the inspector's pickerError where this section keeps it.
    virtual void showPickerError(const Refusal& refusal) { (void)refusal; }
};

// A kind section holding one titled InspectorSection.
class TitledSection : public KindSection {
public:
    TitledSection(StepInspector& inspector, const QString& title, const char* name);

protected:
    QVBoxLayout* column() const { return m_section->content(); }
    QWidget* box() const { return m_section; }
    CommitField* field(const CommitField::Options& options, const QString& value,
                       CommitField::Commit commit);
    // A wrapping caption-sized note in the tertiary colour.
    QLabel* note(const QString& text, const char* name);
    StepInspector& m_inspector;

private:
    InspectorSection* m_section;
};

// The section for `step`'s kind, titled by it (a tool step's section carries
// its own title).
KindSection* makeKindSection(StepInspector& inspector, const tarq::workflow::WorkflowStep& step);

// What every step has: needs, "Only when", time limit, retry, continue on
// error and the error handler.
class FlowSection : public QWidget {
    Q_OBJECT
public:
    FlowSection(StepInspector& inspector, const tarq::workflow::WorkflowStep& step);
    void refresh(const tarq::workflow::WorkflowStep& step);
    void showFlowError(const Refusal& refusal);

private:
    StepInspector& m_inspector;
    StepListEditor* m_needs;
    CommitField* m_when;
    NumberField* m_timeout;
    CommitToggle* m_retry;
    QWidget* m_retryRow;
    NumberField* m_attempts;
    NumberField* m_wait;
    NumberField* m_multiplier;
    CommitToggle* m_force;
    CommitToggle* m_continue;
    QComboBox* m_onError;
    InlineError* m_error;
};

// "What this tool does": tier, side effect, dry-run and retry pills, the
// desktop permissions, the input and output schemas, the untrusted-output note.
QWidget* makeToolFacts(const ToolManifest& manifest);

// "In the selected run": the step's record in the followed run.
QWidget* makeRunSection(const InspectorRules::RunLines& lines);

// A boolean argument: "not set" (when optional), "true", "false" as one
// segmented row; a choice commits at once and a refused one springs back.
class BooleanArgument : public QWidget {
    Q_OBJECT
public:
    using Commit = std::function<Refusal(std::optional<bool>)>;
    BooleanArgument(const QString& identifier, std::optional<bool> value, bool required,
                    Commit commit, QWidget* parent = nullptr);
    void setValue(std::optional<bool> value);
    ui::SegmentedControl* segments() const noexcept { return m_segments; }
    const InlineError& error() const noexcept { return *m_error; }

private:
    int indexOf(std::optional<bool> value) const;

    std::vector<Choice> m_choices;
    std::optional<bool> m_value;
    Commit m_commit;
    ui::SegmentedControl* m_segments;
    InlineError* m_error;
};

// An enumerated argument: a pop-up of "not set", the current value when it is
// no option, and the options.
class EnumArgument : public QWidget {
    Q_OBJECT
public:
    using Commit = std::function<Refusal(std::optional<std::string>)>;
    EnumArgument(const QString& identifier, std::optional<std::string> value,
                 std::vector<std::string> options, bool required, Commit commit,
                 QWidget* parent = nullptr);
    QComboBox* picker() const noexcept { return m_picker; }
    const InlineError& error() const noexcept { return *m_error; }
    // The stored value: the picker shows it, and choosing it commits nothing.
    void setValue(std::optional<std::string> value);

private:
    std::optional<std::string> m_value;
    Commit m_commit;
    QComboBox* m_picker;
    InlineError* m_error;
};

// Fills a picker with choices (headers as disabled rows) and selects `value`,
// without announcing either.
void fillPicker(QComboBox& picker, const std::vector<Choice>& choices, const std::string& value);
// Selects `value` without announcing it.
void selectInPicker(QComboBox& picker, const std::string& value);
// A picker's chosen value.
std::string pickedValue(const QComboBox& picker, int index);
// Sets a field to a value only when it differs, so unsubmitted text and a
// shown refusal stay while the value does.
void showValue(CommitField& field, const QString& value);
void showNumber(NumberField& field, std::optional<double> value);
QString qtText(const std::string& text);
// Gives the pickers, check boxes and scroll bars under `root` the colours of
// the current appearance, and keeps them when it changes.
void themeControls(QWidget* root);
void themeScrollBar(QScrollBar* bar);

} // namespace tarq::features::workflow
