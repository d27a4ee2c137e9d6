#include "features/workflow/inspector/InspectorSections.h"

#include "features/workflow/ArgumentForm.h"
#include "features/workflow/FormText.h"
#include "features/workflow/inspector/AgentSections.h"
#include "features/workflow/inspector/AssertionsEditor.h"
#include "features/workflow/inspector/StepInspector.h"
#include "features/workflow/inspector/ToolSection.h"

#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QComboBox>
#include <QVBoxLayout>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using namespace tarq::workflow;

namespace {

QString textOf(const JSONValue& value) { return qtText(ArgumentForm::text(value)); }

KeyValueEditor::Values valuesOf(const JSONValue::Object& object) {
    return KeyValueEditor::Values(object.begin(), object.end());
}

JSONValue::Object objectOf(const KeyValueEditor::Values& values) {
    return JSONValue::Object(values.begin(), values.end());
}

std::vector<std::string> assertionKinds(std::size_t count) {
    return {WorkflowAssertion::kindNames.begin(), WorkflowAssertion::kindNames.begin() + count};
}

class ConditionSection : public TitledSection {
public:
    ConditionSection(StepInspector& inspector, const ConditionStep& step)
        : TitledSection(inspector, "Condition", "workflow.inspector.condition") {
        const auto siblings = inspector.model().siblings(inspector.stepID());
        m_expression = field({{"Expression"}, {}, {}, true, true, "workflow.inspector.condition.expression"},
                             qtText(step.condition), [this](const QString& text) {
                                 return m_inspector.editKind<ConditionStep>([&](ConditionStep& edited) {
                                     edited.condition = text.toStdString();
                                     return Refusal();
                                 });
                             });
        m_then = new StepListEditor("Then run", step.then, siblings,
                                    [this](const std::vector<std::string>& ids) {
                                        return m_inspector.editKind<ConditionStep>([&](ConditionStep& edited) {
                                            edited = InspectorRules::withThen(edited, ids);
                                            return Refusal();
                                        });
                                    },
                                    box());
        m_then->setObjectName("workflow.inspector.then");
        m_otherwise = new StepListEditor("Otherwise run", step.otherwise, siblings,
                                         [this](const std::vector<std::string>& ids) {
                                             return m_inspector.editKind<ConditionStep>([&](ConditionStep& edited) {
                                                 edited = InspectorRules::withOtherwise(edited, ids);
                                                 return Refusal();
                                             });
                                         },
                                         box());
        m_otherwise->setObjectName("workflow.inspector.otherwise");
        column()->addWidget(m_then);
        column()->addWidget(m_otherwise);
    }
    void refresh(const WorkflowStep& step) override {
        const auto& condition = std::get<ConditionStep>(step.kind);
        const auto siblings = m_inspector.model().siblings(m_inspector.stepID());
        showValue(*m_expression, qtText(condition.condition));
        m_then->setIDs(condition.then, siblings);
        m_otherwise->setIDs(condition.otherwise, siblings);
    }

private:
    CommitField* m_expression;
    StepListEditor* m_then;
    StepListEditor* m_otherwise;
};

class ForeachSection : public TitledSection {
public:
    ForeachSection(StepInspector& inspector, const ForeachStep& step)
        : TitledSection(inspector, "For each", "workflow.inspector.foreach") {
        m_items = field({"Items", "An expression that yields a list, or a JSON list.", {}, true, true,
                         "workflow.inspector.foreach.items"},
                        textOf(step.items), [this](const QString& text) {
                            return m_inspector.editKind<ForeachStep>([&](ForeachStep& edited) {
                                edited.items = InspectorRules::foreachItems(text.toStdString());
                                return Refusal();
                            });
                        });
        m_itemName = field({"Item name", {}, {}, true, false, "workflow.inspector.foreach.itemName"},
                           qtText(step.itemName), [this](const QString& text) {
                               const Refusal refusal = m_inspector.editKind<ForeachStep>([&](ForeachStep& edited) {
                                   edited.itemName = std::string(FormText::trimmedSpacesAndTabs(text.toStdString()));
                                   return Refusal();
                               });
                               if (!refusal)
                                   m_inspector.settle(m_itemName, [](const WorkflowStep& now) {
                                       const auto* each = std::get_if<ForeachStep>(&now.kind);
                                       return each ? qtText(each->itemName) : QString();
                                   });
                               return refusal;
                           });
        m_concurrency = new NumberField(
            "Items at the same time", static_cast<double>(step.concurrency), true, {},
            [this](std::optional<double> value) -> Refusal {
                const auto count = InspectorRules::atLeastOne(value, "Use 1 or more.");
                if (!count)
                    return qtText(count.error());
                return m_inspector.editKind<ForeachStep>([&](ForeachStep& edited) {
                    edited.concurrency = *count;
                    return Refusal();
                });
            },
            box());
        m_concurrency->setObjectName("workflow.inspector.foreach.concurrency");
        column()->addWidget(m_concurrency);
        column()->addWidget(caption("Collect", box()));
        m_collect = new QComboBox(box());
        m_collect->setObjectName("workflow.inspector.foreach.collect");
        m_collect->setAccessibleName("Collect");
        connect(m_collect, &QComboBox::activated, this, [this](int index) {
            const std::string chosen = pickedValue(*m_collect, index);
            m_inspector.setPickerError(m_inspector.editKind<ForeachStep>([&](ForeachStep& edited) {
                edited.collect = chosen.empty() ? std::nullopt : std::optional(chosen);
                return Refusal();
            }));
            if (const auto* current = m_inspector.step())
                if (const auto* each = std::get_if<ForeachStep>(&current->kind))
                    show(*each);
        });
        column()->addWidget(m_collect);
        m_note = note({}, "workflow.inspector.bodyNote");
        m_error = new InlineError(box());
        m_error->setObjectName("workflow.inspector.pickerError");
        column()->addWidget(m_error);
        show(step);
    }
    void refresh(const WorkflowStep& step) override {
        const auto& each = std::get<ForeachStep>(step.kind);
        showValue(*m_items, textOf(each.items));
        showValue(*m_itemName, qtText(each.itemName));
        showNumber(*m_concurrency, static_cast<double>(each.concurrency));
        show(each);
    }
    void showPickerError(const Refusal& refusal) override { m_error->setText(refusal); }

private:
    void show(const ForeachStep& each) {
        fillPicker(*m_collect, InspectorRules::collectChoices(each.steps),
                   each.collect.value_or(std::string()));
        m_note->setText(qtText(InspectorRules::bodyNote(each.steps.size())));
    }
    CommitField* m_items;
    CommitField* m_itemName;
    NumberField* m_concurrency;
    QComboBox* m_collect;
    QLabel* m_note;
    InlineError* m_error;
};

class LoopSection : public TitledSection {
public:
    LoopSection(StepInspector& inspector, const LoopStep& step)
        : TitledSection(inspector, "Loop while", "workflow.inspector.loop") {
        m_condition = field({"Condition", {}, {}, true, true, "workflow.inspector.loop.condition"},
                            qtText(step.condition), [this](const QString& text) {
                                return m_inspector.editKind<LoopStep>([&](LoopStep& edited) {
                                    edited.condition = text.toStdString();
                                    return Refusal();
                                });
                            });
        m_bound = new NumberField(
            "Most iterations", static_cast<double>(step.maxIterations), true, {},
            [this](std::optional<double> value) -> Refusal {
                const auto bound =
                    InspectorRules::atLeastOne(value, "A loop needs an upper bound of 1 or more.");
                if (!bound)
                    return qtText(bound.error());
                return m_inspector.editKind<LoopStep>([&](LoopStep& edited) {
                    edited.maxIterations = *bound;
                    return Refusal();
                });
            },
            box());
        m_bound->setObjectName("workflow.inspector.loop.bound");
        column()->addWidget(m_bound);
        m_note = note(qtText(InspectorRules::bodyNote(step.steps.size())), "workflow.inspector.bodyNote");
    }
    void refresh(const WorkflowStep& step) override {
        const auto& loop = std::get<LoopStep>(step.kind);
        showValue(*m_condition, qtText(loop.condition));
        showNumber(*m_bound, static_cast<double>(loop.maxIterations));
        m_note->setText(qtText(InspectorRules::bodyNote(loop.steps.size())));
    }

private:
    CommitField* m_condition;
    NumberField* m_bound;
    QLabel* m_note;
};

// A section of single text fields over one payload: approval, delay,
// transform, notify, fail.
template <class Payload> class TextsSection : public TitledSection {
public:
    struct Text {
        CommitField::Options options;
        std::function<QString(const Payload&)> read;
        // Writes the typed text into the payload, or refuses.
        std::function<Refusal(Payload&, const std::string&)> write;
    };
    TextsSection(StepInspector& inspector, const QString& title, const char* name,
                 const Payload& payload, std::vector<Text> texts)
        : TitledSection(inspector, title, name), m_texts(std::move(texts)) {
        for (const auto& text : m_texts) {
            const auto write = text.write;
            m_fields.push_back(field(text.options, text.read(payload), [this, write](const QString& typed) {
                return m_inspector.editKind<Payload>(
                    [&](Payload& edited) { return write(edited, typed.toStdString()); });
            }));
        }
    }
    void refresh(const WorkflowStep& step) override {
        const auto& payload = std::get<Payload>(step.kind);
        for (std::size_t i = 0; i < m_texts.size(); ++i)
            showValue(*m_fields[i], m_texts[i].read(payload));
    }

private:
    std::vector<Text> m_texts;
    std::vector<CommitField*> m_fields;
};

template <class Payload>
typename TextsSection<Payload>::Text asTyped(CommitField::Options options,
                                             std::string Payload::*member) {
    return {std::move(options), [member](const Payload& p) { return qtText(p.*member); },
            [member](Payload& p, const std::string& typed) {
                p.*member = typed;
                return Refusal();
            }};
}

// A section of named values (set, output, subworkflow inputs).
class ValuesSection : public TitledSection {
public:
    using Read = std::function<const JSONValue::Object*(const WorkflowStep&)>;
    using Write = std::function<Refusal(StepInspector&, const JSONValue::Object&)>;
    ValuesSection(StepInspector& inspector, const QString& title, const char* name,
                  const WorkflowStep& step, const QString& valuesTitle, const QString& prompt,
                  Read read, Write write)
        : TitledSection(inspector, title, name), m_read(std::move(read)) {
        m_values = new KeyValueEditor(valuesTitle, valuesOf(*m_read(step)), prompt,
                                      [this, write](const KeyValueEditor::Values& values) {
                                          return write(m_inspector, objectOf(values));
                                      },
                                      box());
        m_values->setObjectName(QString(name) + ".values");
        column()->addWidget(m_values);
    }
    void refresh(const WorkflowStep& step) override {
        if (const auto* values = m_read(step))
            m_values->setValues(valuesOf(*values));
    }

protected:
    Read m_read;
    KeyValueEditor* m_values;
};

class OutputSection : public ValuesSection {
public:
    OutputSection(StepInspector& inspector, const WorkflowStep& step)
        : ValuesSection(
              inspector, "Output", "workflow.inspector.output", step, "Values", "output name",
              [](const WorkflowStep& s) { return &std::get<OutputStep>(s.kind).values; },
              [](StepInspector& i, const JSONValue::Object& values) {
                  return i.editKind<OutputStep>([&](OutputStep& edited) {
                      edited.values = values;
                      return Refusal();
                  });
              }) {
        m_artifacts = new LinesField(
            "Files to keep as artifacts (one per line)", std::get<OutputStep>(step.kind).artifacts, {},
            [this](const std::vector<std::string>& lines) {
                return m_inspector.editKind<OutputStep>([&](OutputStep& edited) {
                    edited.artifacts = lines;
                    return Refusal();
                });
            },
            box());
        m_artifacts->setObjectName("workflow.inspector.output.artifacts");
        column()->addWidget(m_artifacts);
    }
    void refresh(const WorkflowStep& step) override {
        ValuesSection::refresh(step);
        m_artifacts->setLines(std::get<OutputStep>(step.kind).artifacts);
    }

private:
    LinesField* m_artifacts;
};

class SubworkflowSection : public ValuesSection {
public:
    SubworkflowSection(StepInspector& inspector, const WorkflowStep& step)
        : ValuesSection(
              inspector, "Run another workflow", "workflow.inspector.subworkflow", step, "Inputs",
              "parameter name",
              [](const WorkflowStep& s) { return &std::get<SubworkflowStep>(s.kind).inputs; },
              [](StepInspector& i, const JSONValue::Object& values) {
                  return i.editKind<SubworkflowStep>([&](SubworkflowStep& edited) {
                      edited.inputs = values;
                      return Refusal();
                  });
              }) {
        auto* label = caption("Workflow", box());
        column()->insertWidget(0, label);
        m_workflow = new QComboBox(box());
        m_workflow->setObjectName("workflow.inspector.subworkflow.workflow");
        m_workflow->setAccessibleName("Workflow");
        column()->insertWidget(1, m_workflow);
        connect(m_workflow, &QComboBox::activated, this, [this](int index) {
            const std::string chosen = pickedValue(*m_workflow, index);
            m_inspector.setPickerError(m_inspector.editKind<SubworkflowStep>([&](SubworkflowStep& edited) {
                edited.workflow = chosen;
                return Refusal();
            }));
            if (const auto* current = m_inspector.step())
                if (const auto* sub = std::get_if<SubworkflowStep>(&current->kind))
                    showWorkflow(*sub);
        });
        m_error = new InlineError(box());
        m_error->setObjectName("workflow.inspector.pickerError");
        column()->addWidget(m_error);
        showWorkflow(std::get<SubworkflowStep>(step.kind));
    }
    void refresh(const WorkflowStep& step) override {
        ValuesSection::refresh(step);
        showWorkflow(std::get<SubworkflowStep>(step.kind));
    }
    void showPickerError(const Refusal& refusal) override { m_error->setText(refusal); }

private:
    void showWorkflow(const SubworkflowStep& step) {
        const auto& model = m_inspector.model();
        fillPicker(*m_workflow, InspectorRules::workflowChoices(step.workflow, model.rows(), model.workflowID()),
                   step.workflow);
    }
    QComboBox* m_workflow;
    InlineError* m_error;
};

class VerifySection : public TitledSection {
public:
    VerifySection(StepInspector& inspector, const VerifyStep& step)
        : TitledSection(inspector, "Verify", "workflow.inspector.verify") {
        m_editor = new AssertionsEditor(
            step.assertions, assertionKinds(WorkflowAssertion::kindNames.size()),
            [this](const AssertionsEditor::Assertions& assertions) {
                return m_inspector.editKind<VerifyStep>([&](VerifyStep& edited) {
                    edited.assertions = assertions;
                    return Refusal();
                });
            },
            box());
        column()->addWidget(m_editor);
    }
    void refresh(const WorkflowStep& step) override {
        m_editor->setAssertions(std::get<VerifyStep>(step.kind).assertions);
    }

private:
    AssertionsEditor* m_editor;
};

KindSection* delaySection(StepInspector& inspector, const DelayStep& step) {
    using Section = TextsSection<DelayStep>;
    return new Section(inspector, "Delay", "workflow.inspector.delay", step,
                       {{{"Seconds", "A number, or an expression that yields one.", {}, true, false,
                          "workflow.inspector.delay.seconds"},
                         [](const DelayStep& p) { return textOf(p.seconds); },
                         [](DelayStep& p, const std::string& typed) -> Refusal {
                             auto seconds = InspectorRules::delaySeconds(typed);
                             if (!seconds)
                                 return qtText(seconds.error());
                             p.seconds = std::move(*seconds);
                             return std::nullopt;
                         }}});
}

KindSection* approvalSection(StepInspector& inspector, const ApprovalStep& step) {
    using Section = TextsSection<ApprovalStep>;
    return new Section(inspector, "Approval gate", "workflow.inspector.approvalSection", step,
                       {{{"Message", "Shown to the person who approves. The run waits here.", {},
                          false, true, "workflow.inspector.approval"},
                         [](const ApprovalStep& p) { return qtText(p.message); },
                         [](ApprovalStep& p, const std::string& typed) -> Refusal {
                             auto message = InspectorRules::approvalMessage(typed);
                             if (!message)
                                 return qtText(message.error());
                             p.message = std::move(*message);
                             return std::nullopt;
                         }}});
}

KindSection* transformSection(StepInspector& inspector, const TransformStep& step) {
    using Section = TextsSection<TransformStep>;
    return new Section(
        inspector, "Transform", "workflow.inspector.transform", step,
        {asTyped<TransformStep>({"Expression", {}, {}, true, true, "workflow.inspector.transform.expression"},
                                &TransformStep::expression),
         {{"Also store in variable", {}, "optional", true, false, "workflow.inspector.transform.into"},
          [](const TransformStep& p) { return qtText(p.into.value_or(std::string())); },
          [](TransformStep& p, const std::string& typed) {
              p.into = InspectorRules::optionalName(typed);
              return Refusal();
          }}});
}

KindSection* notifySection(StepInspector& inspector, const NotifyStep& step) {
    using Section = TextsSection<NotifyStep>;
    return new Section(
        inspector, "Notify", "workflow.inspector.notify", step,
        {asTyped<NotifyStep>({"Message", {}, {}, false, true, "workflow.inspector.notify.message"},
                             &NotifyStep::message),
         {{"Title", {}, "optional", false, false, "workflow.inspector.notify.title"},
          [](const NotifyStep& p) { return qtText(p.title.value_or(std::string())); },
          [](NotifyStep& p, const std::string& typed) {
              p.title = InspectorRules::notifyTitle(typed);
              return Refusal();
          }}});
}

KindSection* failSection(StepInspector& inspector, const FailStep& step) {
    using Section = TextsSection<FailStep>;
    return new Section(inspector, "Fail", "workflow.inspector.fail", step,
                       {asTyped<FailStep>({"Message", {}, {}, false, true, "workflow.inspector.fail.message"},
                                          &FailStep::message)});
}

KindSection* setSection(StepInspector& inspector, const WorkflowStep& step) {
    return new ValuesSection(
        inspector, "Set variables", "workflow.inspector.set", step, "Variables", "variable name",
        [](const WorkflowStep& s) { return &std::get<SetStep>(s.kind).values; },
        [](StepInspector& i, const JSONValue::Object& values) {
            return i.editKind<SetStep>([&](SetStep& edited) {
                edited.values = values;
                return Refusal();
            });
        });
}

} // namespace

TitledSection::TitledSection(StepInspector& inspector, const QString& title, const char* name)
    : m_inspector(inspector) {
    setObjectName(name);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_section = new InspectorSection(title, this);
    outer->addWidget(m_section);
}

CommitField* TitledSection::field(const CommitField::Options& options, const QString& value,
                                  CommitField::Commit commit) {
    auto* made = new CommitField(options, value, std::move(commit), box());
    column()->addWidget(made);
    return made;
}

QLabel* TitledSection::note(const QString& text, const char* name) {
    auto* label = new ui::ThemedLabel(text, Theme::Font::caption(), Theme::textTertiary(), box());
    label->setObjectName(name);
    label->setWordWrap(true);
    column()->addWidget(label);
    return label;
}

KindSection* makeKindSection(StepInspector& inspector, const WorkflowStep& step) {
    return std::visit(
        [&](const auto& payload) -> KindSection* {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, ToolStep>)
                return new ToolSection(inspector, step);
            else if constexpr (std::is_same_v<T, AgentStep>)
                return makeAgentSection(inspector, payload);
            else if constexpr (std::is_same_v<T, ConditionStep>)
                return new ConditionSection(inspector, payload);
            else if constexpr (std::is_same_v<T, SwitchStep>)
                return makeSwitchSection(inspector, payload);
            else if constexpr (std::is_same_v<T, ForeachStep>)
                return new ForeachSection(inspector, payload);
            else if constexpr (std::is_same_v<T, ParallelStep>)
                return makeParallelSection(inspector, payload);
            else if constexpr (std::is_same_v<T, LoopStep>)
                return new LoopSection(inspector, payload);
            else if constexpr (std::is_same_v<T, ApprovalStep>)
                return approvalSection(inspector, payload);
            else if constexpr (std::is_same_v<T, DelayStep>)
                return delaySection(inspector, payload);
            else if constexpr (std::is_same_v<T, SetStep>)
                return setSection(inspector, step);
            else if constexpr (std::is_same_v<T, TransformStep>)
                return transformSection(inspector, payload);
            else if constexpr (std::is_same_v<T, VerifyStep>)
                return new VerifySection(inspector, payload);
            else if constexpr (std::is_same_v<T, SubworkflowStep>)
                return new SubworkflowSection(inspector, step);
            else if constexpr (std::is_same_v<T, NotifyStep>)
                return notifySection(inspector, payload);
            else if constexpr (std::is_same_v<T, FailStep>)
                return failSection(inspector, payload);
            else
                return new OutputSection(inspector, step);
        },
        static_cast<const WorkflowStepKind::variant&>(step.kind));
}

} // namespace tarq::features::workflow
