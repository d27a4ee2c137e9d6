// The schedule editor's parameter fields: the values each run of the
// schedule is given, shown and changed where the schedule is edited.

#include "features/scheduler/EditorControls.h"
#include "features/scheduler/ScheduleEditor.h"
#include "features/workflow/ParameterForm.h"

#include "ui/SwitchToggle.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/WholeText.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tarq::features::scheduler {

namespace Theme = ui::Theme;
using tarq::workflow::WorkflowParameter;
using tarq::workflow::WorkflowParameterType;

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

} // namespace

QWidget* ScheduleEditor::buildParametersSection() {
    auto* fields = new QWidget(this);
    m_parameterFields = new QVBoxLayout(fields);
    m_parameterFields->setContentsMargins(0, 0, 0, 0);
    m_parameterFields->setSpacing(Theme::Space::m);
    auto* note = EditorControls::note(
        "Every run of this schedule is given these values. A value left as the workflow's default follows "
        "the default when the workflow changes; a value typed in a run's review is for that run only.",
        Theme::textSecondary(), this);
    note->setObjectName("scheduler.editor.parametersNote");
    m_parameterProblem = EditorControls::note({}, Theme::warning(), this);
    m_parameterProblem->setObjectName("scheduler.editor.parameterProblem");
    m_parametersSection = EditorControls::section("Parameters", {fields, m_parameterProblem, note}, this);
    m_parametersSection->setObjectName("scheduler.editor.parameters");
    m_parametersSection->hide();
    return m_parametersSection;
}

void ScheduleEditor::refreshParameters() {
    const auto& declared = m_model->parameters();
    m_parametersSection->setVisible(declared && !declared->empty());
    const auto problem = m_model->parameterProblem();
    m_parameterProblem->setText(qtext(problem.value_or("")));
    m_parameterProblem->setVisible(problem.has_value());
    if (declared == m_shownParameters)
        return;
    m_shownParameters = declared;
    while (auto* item = m_parameterFields->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!declared)
        return;
    const auto& texts = m_model->draft().parameterTexts;
    for (const WorkflowParameter& parameter : *declared) {
        auto* block = new QWidget(m_parametersSection);
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(3);
        auto* header = new QHBoxLayout;
        header->setSpacing(6);
        header->addWidget(new ui::ThemedLabel(qtext(parameter.name), Theme::Font::monoSmall(), Theme::text(), block));
        header->addWidget(new ui::ThemedLabel(qtext(std::string(tarq::workflow::rawValue(parameter.type))),
                                              Theme::Font::caption(), Theme::textTertiary(), block));
        if (parameter.required)
            header->addWidget(new ui::ThemedLabel("required", Theme::Font::caption(), Theme::violet(), block));
        header->addStretch(1);
        column->addLayout(header);
        const QString name = QStringLiteral("scheduler.editor.param.") + qtext(parameter.name);
        const QString current = qtext(workflow::ParameterForm::currentText(parameter, texts));
        if (parameter.type == WorkflowParameterType::boolean) {
            auto* toggle = new ui::SwitchToggle({}, block);
            toggle->setObjectName(name);
            toggle->setAccessibleName(qtext(parameter.name));
            toggle->setChecked(current == "true");
            connect(toggle, &QCheckBox::toggled, this, [this, key = parameter.name](bool on) {
                m_model->editParameter(key, on ? "true" : "false");
            });
            column->addWidget(toggle);
        } else {
            auto* field = ui::wholeTextLine(block);
            field->setObjectName(name);
            field->setAccessibleName(qtext(parameter.name));
            field->setText(current);
            field->setFont(Theme::Font::monoSmall());
            ui::themeTextField(field);
            connect(field, &QLineEdit::textEdited, this, [this, key = parameter.name](const QString& text) {
                m_model->editParameter(key, text.toStdString());
            });
            column->addWidget(field);
        }
        if (!parameter.description.empty())
            column->addWidget(EditorControls::note(qtext(parameter.description), Theme::textTertiary(), block));
        m_parameterFields->addWidget(block);
    }
}

} // namespace tarq::features::scheduler
