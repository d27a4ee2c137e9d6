#pragma once

#include "features/workflow/inspector/InspectorSections.h"

#include <map>
#include <string>
#include <vector>

class QComboBox;
class QVBoxLayout;

namespace tarq::features::workflow {

// "Tool": the tool picker (families as headers, an uninstalled tool first
// with its banner), the summary, one row per declared argument by its kind
// and an editor per undeclared one. The rows are rebuilt only when their
// shape changes (another tool, a field turning into an expression, a new
// undeclared name); otherwise values reach them in place.
class ToolSection : public KindSection {
    Q_OBJECT
public:
    ToolSection(StepInspector& inspector, const tarq::workflow::WorkflowStep& step);
    void refresh(const tarq::workflow::WorkflowStep& step) override;
    void showPickerError(const Refusal& refusal) override;

private:
    struct Row {
        CommitField* text = nullptr;
        BooleanArgument* boolean = nullptr;
        EnumArgument* choice = nullptr;
    };
    static std::string shapeOf(const tarq::workflow::ToolStep& tool, const ToolManifest* manifest,
                               const std::vector<SchemaField>& fields);
    void rebuild(const tarq::workflow::ToolStep& tool, const ToolManifest* manifest,
                 const std::vector<SchemaField>& fields);
    QWidget* argumentRow(const SchemaField& field, const std::optional<JSONValue>& value);

    StepInspector& m_inspector;
    QComboBox* m_picker;
    InlineError* m_pickerError;
    QVBoxLayout* m_body;
    QWidget* m_content = nullptr;
    std::string m_shape;
    std::map<std::string, Row> m_rows;
};

} // namespace tarq::features::workflow
