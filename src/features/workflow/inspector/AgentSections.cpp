#include "features/workflow/inspector/AgentSections.h"

#include "features/workflow/ArgumentForm.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/inspector/AssertionsEditor.h"
#include "features/workflow/inspector/StepInspector.h"

#include "ui/Counted.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using namespace tarq::workflow;

namespace {

KeyValueEditor::Values valuesOf(const JSONValue::Object& object) {
    return KeyValueEditor::Values(object.begin(), object.end());
}

QToolButton* addButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setIcon(ui::Icons::icon("plus", Theme::blue().current(), 12));
    ui::themeFlatButton(button, Theme::blue());
    return button;
}

// ---- agent ----

class AgentSection : public TitledSection {
public:
    AgentSection(StepInspector& inspector, const AgentStep& step)
        : TitledSection(inspector, "Agent", "workflow.inspector.agentSection") {
        column()->addWidget(caption("Profile", box()));
        m_profile = new QComboBox(box());
        m_profile->setObjectName("workflow.inspector.agent");
        m_profile->setAccessibleName("Profile");
        connect(m_profile, &QComboBox::activated, this, [this](int index) {
            const std::string chosen = pickedValue(*m_profile, index);
            m_inspector.setPickerError(m_inspector.editKind<AgentStep>([&](AgentStep& edited) {
                edited = InspectorRules::withAgentChoice(edited, chosen);
                return Refusal();
            }));
            // A refused choice falls back to the stored agent.
            if (const auto* current = m_inspector.step())
                if (const auto* agent = std::get_if<AgentStep>(&current->kind))
                    selectInPicker(*m_profile, InspectorRules::agentSelection(agent->agent));
        });
        column()->addWidget(m_profile);
        m_error = new InlineError(box());
        m_error->setObjectName("workflow.inspector.pickerError");
        column()->addWidget(m_error);
        m_agentPart = new QVBoxLayout;
        m_agentPart->setContentsMargins(0, 0, 0, 0);
        column()->addLayout(m_agentPart);
        m_objective = field({"Objective", {}, "What the agent must achieve", false, true,
                             "workflow.inspector.objective"},
                            qtText(step.objective), [this](const QString& text) {
                                return m_inspector.editKind<AgentStep>([&](AgentStep& edited) {
                                    edited.objective = text.toStdString();
                                    return Refusal();
                                });
                            });
        m_inputs = new KeyValueEditor("Inputs", valuesOf(step.inputs), "input name",
                                      [this](const KeyValueEditor::Values& values) {
                                          return m_inspector.editKind<AgentStep>([&](AgentStep& edited) {
                                              edited.inputs = JSONValue::Object(values.begin(), values.end());
                                              return Refusal();
                                          });
                                      },
                                      box());
        m_inputs->setObjectName("workflow.inspector.agent.inputs");
        column()->addWidget(m_inputs);
        column()->addWidget(caption("Expected results", box()));
        m_expect = new AssertionsEditor(
            step.expect, {"fileExists", "fileNonEmpty", "fileContains", "dirNonEmpty"},
            [this](const AssertionsEditor::Assertions& expect) {
                return m_inspector.editKind<AgentStep>([&](AgentStep& edited) {
                    edited.expect = expect;
                    return Refusal();
                });
            },
            box());
        column()->addWidget(m_expect);
        show(step);
    }
    void refresh(const WorkflowStep& step) override {
        const auto& agent = std::get<AgentStep>(step.kind);
        showValue(*m_objective, qtText(agent.objective));
        m_inputs->setValues(valuesOf(agent.inputs));
        m_expect->setAssertions(agent.expect);
        show(agent);
    }
    void showPickerError(const Refusal& refusal) override { m_error->setText(refusal); }

private:
    void show(const AgentStep& step) {
        const auto& profiles = m_inspector.model().agents();
        auto choices = InspectorRules::agentChoices(step.agent, profiles);
        fillPicker(*m_profile, choices, InspectorRules::agentSelection(step.agent));
        // The divider before "Instructions written here".
        m_profile->insertSeparator(m_profile->count() - 1);
        selectInPicker(*m_profile, InspectorRules::agentSelection(step.agent));

        const auto* inlined = std::get_if<InlineAgent>(&step.agent);
        std::string shape = inlined ? std::string("inline") : "profile\n" + InspectorRules::agentSelection(step.agent);
        if (!inlined) {
            const auto& name = std::get<ProfileAgentReference>(step.agent).name;
            for (const auto& profile : profiles)
                if (profile.name == name)
                    shape += "\n" + profile.role;
        }
        if (shape == m_shape && m_part) {
            if (inlined) {
                showValue(*m_instructions, qtText(inlined->instructions));
                showValue(*m_model, qtText(inlined->model.value_or(std::string())));
                m_tools->setLines(inlined->tools);
            }
            return;
        }
        m_shape = shape;
        retirePart(m_part);
        m_part = new QWidget(box());
        auto* part = new QVBoxLayout(m_part);
        part->setContentsMargins(0, 0, 0, 0);
        part->setSpacing(8);
        m_agentPart->addWidget(m_part);
        if (!inlined) {
            const auto& name = std::get<ProfileAgentReference>(step.agent).name;
            for (const auto& profile : profiles)
                if (profile.name == name) {
                    auto* role = new ui::ThemedLabel(qtText(profile.role), Theme::Font::caption(),
                                                     Theme::textTertiary(), m_part);
                    role->setObjectName("workflow.inspector.agent.role");
                    role->setWordWrap(true);
                    part->addWidget(role);
                    break;
                }
            return;
        }
        // Each writes a whole inline agent: its own member changed, the
        // others as stored.
        const auto writeInline = [this](const std::function<void(InlineAgent&)>& change) {
            return m_inspector.editKind<AgentStep>([&](AgentStep& edited) -> Refusal {
                auto* agent = std::get_if<InlineAgent>(&edited.agent);
                if (!agent)
                    return std::nullopt;
                change(*agent);
                return std::nullopt;
            });
        };
        m_instructions = new CommitField({"Instructions", {}, {}, false, true, "workflow.inspector.agent.instructions"},
                                         qtText(inlined->instructions),
                                         [writeInline](const QString& text) {
                                             return writeInline([&](InlineAgent& a) { a.instructions = text.toStdString(); });
                                         },
                                         m_part);
        part->addWidget(m_instructions);
        m_model = new CommitField(
            {"Model", "provider/model, for example anthropic/claude-sonnet-4-5. Empty uses the default model.",
             "default model", true, false, "workflow.inspector.agent.model"},
            qtText(inlined->model.value_or(std::string())),
            [this, writeInline](const QString& text) {
                const Refusal refusal = writeInline(
                    [&](InlineAgent& a) { a.model = InspectorRules::modelName(text.toStdString()); });
                if (!refusal)
                    m_inspector.settle(m_model, [](const WorkflowStep& now) {
                        const auto* agent = std::get_if<AgentStep>(&now.kind);
                        const auto* inlineAgent = agent ? std::get_if<InlineAgent>(&agent->agent) : nullptr;
                        return inlineAgent ? qtText(inlineAgent->model.value_or(std::string())) : QString();
                    });
                return refusal;
            },
            m_part);
        part->addWidget(m_model);
        m_tools = new LinesField("Tools it may use (one per line, family.* allowed)", inlined->tools, {},
                                 [writeInline](const std::vector<std::string>& lines) {
                                     return writeInline([&](InlineAgent& a) { a.tools = lines; });
                                 },
                                 m_part);
        m_tools->setObjectName("workflow.inspector.agent.tools");
        part->addWidget(m_tools);
    }

    QComboBox* m_profile;
    InlineError* m_error;
    QVBoxLayout* m_agentPart;
    QWidget* m_part = nullptr;
    std::string m_shape;
    CommitField* m_instructions = nullptr;
    CommitField* m_model = nullptr;
    LinesField* m_tools = nullptr;
    CommitField* m_objective;
    KeyValueEditor* m_inputs;
    AssertionsEditor* m_expect;
};

// ---- switch ----

class SwitchSection : public TitledSection {
public:
    SwitchSection(StepInspector& inspector, const SwitchStep& step)
        : TitledSection(inspector, "Switch", "workflow.inspector.switch") {
        m_on = field({"Value to compare", {}, {}, true, true, "workflow.inspector.switch.on"},
                     qtText(step.on), [this](const QString& text) {
                         return m_inspector.editKind<SwitchStep>([&](SwitchStep& edited) {
                             edited.on = text.toStdString();
                             return Refusal();
                         });
                     });
        m_cases = new QVBoxLayout;
        m_cases->setContentsMargins(0, 0, 0, 0);
        m_cases->setSpacing(8);
        column()->addLayout(m_cases);
        auto* add = addButton("Add case", "workflow.inspector.switch.add", box());
        connect(add, &QToolButton::clicked, this, [this] {
            m_inspector.setPickerError(m_inspector.editKind<SwitchStep>([](SwitchStep& edited) {
                edited.cases.push_back(InspectorRules::newCase(edited.cases.size()));
                return Refusal();
            }));
        });
        column()->addWidget(add, 0, Qt::AlignLeft);
        m_default = new StepListEditor("Otherwise run", step.defaultSteps,
                                       inspector.model().siblings(inspector.stepID()),
                                       [this](const std::vector<std::string>& ids) {
                                           return m_inspector.editKind<SwitchStep>([&](SwitchStep& edited) {
                                               edited.defaultSteps = ids;
                                               return Refusal();
                                           });
                                       },
                                       box());
        m_default->setObjectName("workflow.inspector.switch.default");
        column()->addWidget(m_default);
        m_error = new InlineError(box());
        m_error->setObjectName("workflow.inspector.pickerError");
        column()->addWidget(m_error);
        showCases(step);
    }
    void refresh(const WorkflowStep& step) override {
        const auto& payload = std::get<SwitchStep>(step.kind);
        showValue(*m_on, qtText(payload.on));
        m_default->setIDs(payload.defaultSteps, m_inspector.model().siblings(m_inspector.stepID()));
        showCases(payload);
    }
    void showPickerError(const Refusal& refusal) override { m_error->setText(refusal); }

private:
    struct Card {
        QWidget* box;
        CommitField* value;
        StepListEditor* steps;
    };
    void showCases(const SwitchStep& step) {
        const auto siblings = m_inspector.model().siblings(m_inspector.stepID());
        if (m_cards.size() == step.cases.size()) {
            for (std::size_t i = 0; i < m_cards.size(); ++i) {
                showValue(*m_cards[i].value, qtText(ArgumentForm::text(step.cases[i].value)));
                m_cards[i].steps->setIDs(step.cases[i].steps, siblings);
            }
            return;
        }
        for (auto& card : m_cards)
            retirePart(card.box);
        m_cards.clear();
        for (std::size_t position = 0; position < step.cases.size(); ++position) {
            const auto& each = step.cases[position];
            auto* card = new RaisedBox(box());
            card->setObjectName("workflow.inspector.switch.case");
            auto* row = new QHBoxLayout;
            auto* value = new CommitField(
                {"When it equals", {}, {}, true, false, "workflow.inspector.switch.value"},
                qtText(ArgumentForm::text(each.value)),
                [this, position](const QString& text) {
                    return m_inspector.editKind<SwitchStep>([&](SwitchStep& edited) {
                        if (position < edited.cases.size())
                            edited.cases[position].value = ArgumentForm::parseLoose(text.toStdString());
                        return Refusal();
                    });
                },
                card);
            row->addWidget(value, 1);
            auto* remove = plainSymbolButton("minus.circle", "Remove this case", card);
            remove->setObjectName("workflow.inspector.switch.remove");
            connect(remove, &QToolButton::clicked, this, [this, position] {
                m_inspector.setPickerError(m_inspector.editKind<SwitchStep>([&](SwitchStep& edited) {
                    if (position < edited.cases.size())
                        edited.cases.erase(edited.cases.begin() + static_cast<std::ptrdiff_t>(position));
                    return Refusal();
                }));
            });
            row->addWidget(remove, 0, Qt::AlignBottom);
            card->content()->addLayout(row);
            auto* steps = new StepListEditor("Run", each.steps, siblings,
                                             [this, position](const std::vector<std::string>& ids) {
                                                 return m_inspector.editKind<SwitchStep>([&](SwitchStep& edited) {
                                                     if (position < edited.cases.size())
                                                         edited.cases[position].steps = ids;
                                                     return Refusal();
                                                 });
                                             },
                                             card);
            card->content()->addWidget(steps);
            m_cases->addWidget(card);
            m_cards.push_back({card, value, steps});
        }
    }

    CommitField* m_on;
    QVBoxLayout* m_cases;
    std::vector<Card> m_cards;
    StepListEditor* m_default;
    InlineError* m_error;
};

// ---- parallel ----

class ParallelSection : public TitledSection {
public:
    ParallelSection(StepInspector& inspector, const ParallelStep& step)
        : TitledSection(inspector, "Parallel", "workflow.inspector.parallel") {
        m_none = note("No branch yet", "workflow.inspector.parallel.none");
        m_rows = new QVBoxLayout;
        m_rows->setContentsMargins(0, 0, 0, 0);
        m_rows->setSpacing(6);
        column()->addLayout(m_rows);
        auto* add = addButton("Add branch", "workflow.inspector.parallel.add", box());
        connect(add, &QToolButton::clicked, this, [this] {
            m_inspector.setPickerError(m_inspector.editKind<ParallelStep>([](ParallelStep& edited) {
                edited.branches.push_back({InspectorRules::newBranchName(edited.branches), {}});
                return Refusal();
            }));
        });
        column()->addWidget(add, 0, Qt::AlignLeft);
        m_note = note({}, "workflow.inspector.parallel.note");
        m_error = new InlineError(box());
        m_error->setObjectName("workflow.inspector.pickerError");
        column()->addWidget(m_error);
        showBranches(step);
        showTarget();
        connect(&m_inspector.model(), &WorkflowStudioModel::changed, this,
                [this](WorkflowStudioModel::Field field) {
                    if (field == WorkflowStudioModel::Field::selection)
                        showTarget();
                });
    }
    void refresh(const WorkflowStep& step) override {
        showBranches(std::get<ParallelStep>(step.kind));
        showTarget();
    }
    void showPickerError(const Refusal& refusal) override { m_error->setText(refusal); }

private:
    // Where the palette's steps go while this step is selected.
    void showTarget() {
        const auto* current = m_inspector.step();
        const auto* parallel = current ? std::get_if<ParallelStep>(&current->kind) : nullptr;
        const auto target = m_inspector.model().insertionBranch();
        if (!parallel || parallel->branches.empty() || !target) {
            m_note->setText(
                "New steps added while this step is selected go into the first branch.");
            return;
        }
        m_note->setText(qtText(
            fmt::format("New steps added while this step is selected go into \u201C{}\u201D. "
                        "To fill another branch, use the + on its row.",
                        *target)));
    }

    void addInto(std::size_t position) {
        const auto* current = m_inspector.step();
        const auto* parallel = current ? std::get_if<ParallelStep>(&current->kind) : nullptr;
        if (!parallel || position >= parallel->branches.size())
            return;
        WorkflowStudioModel& model = m_inspector.model();
        if (model.chooseBranch(current->id, parallel->branches[position].name))
            model.setShowPalette(true);
    }

    void showBranches(const ParallelStep& step) {
        m_none->setVisible(step.branches.empty());
        std::vector<std::size_t> counts;
        for (const auto& branch : step.branches)
            counts.push_back(branch.steps.size());
        if (counts == m_counts && m_names.size() == step.branches.size()) {
            for (std::size_t i = 0; i < m_names.size(); ++i) {
                showValue(*m_names[i], qtText(step.branches[i].name));
                m_removes[i]->setAccessibleName(qtText("Remove branch " + step.branches[i].name));
                setAddHelp(*m_adds[i], step.branches[i].name);
            }
            return;
        }
        m_counts = counts;
        for (auto* row : m_built)
            retirePart(row);
        m_built.clear();
        m_names.clear();
        m_removes.clear();
        m_adds.clear();
        for (std::size_t position = 0; position < step.branches.size(); ++position) {
            const auto& branch = step.branches[position];
            auto* row = new QWidget(box());
            row->setObjectName("workflow.inspector.parallel.branch");
            auto* rowColumn = new QVBoxLayout(row);
            rowColumn->setContentsMargins(0, 0, 0, 0);
            rowColumn->setSpacing(2);
            auto* line = new QHBoxLayout;
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            rowColumn->addLayout(line);
            CommitField* name = nullptr;
            name = new CommitField(
                {{}, {}, {}, true, false, "workflow.inspector.parallel.name", "Branch name"}, qtText(branch.name),
                [this, position](const QString& text) -> Refusal {
                    const auto* current = m_inspector.step();
                    const auto* payload = current ? std::get_if<ParallelStep>(&current->kind) : nullptr;
                    if (!payload)
                        return std::nullopt;
                    auto renamed = InspectorRules::renameBranch(payload->branches, position, text.toStdString());
                    if (!renamed)
                        return qtText(renamed.error());
                    const Refusal refusal = m_inspector.editKind<ParallelStep>([&](ParallelStep& edited) {
                        edited.branches = std::move(*renamed);
                        return Refusal();
                    });
                    if (!refusal && position < m_names.size())
                        m_inspector.settle(m_names[position], [position](const WorkflowStep& now) {
                            const auto* p = std::get_if<ParallelStep>(&now.kind);
                            return p && position < p->branches.size() ? qtText(p->branches[position].name)
                                                                       : QString();
                        });
                    return refusal;
                },
                row);
            line->addWidget(name, 1, Qt::AlignTop);
            auto* count = new ui::ThemedLabel(ui::counted(branch.steps.size(), "step", "steps"),
                                              Theme::Font::caption(), Theme::textTertiary(), row);
            count->setObjectName("workflow.inspector.parallel.count");
            count->setContentsMargins(0, 5, 0, 0);
            line->addWidget(count, 0, Qt::AlignTop);
            auto* addStep = plainSymbolButton("plus.circle", {}, row);
            addStep->setObjectName("workflow.inspector.parallel.addStep");
            setAddHelp(*addStep, branch.name);
            connect(addStep, &QToolButton::clicked, this, [this, position] { addInto(position); });
            line->addWidget(addStep, 0, Qt::AlignTop);
            auto* remove = plainSymbolButton("minus.circle", qtText("Remove branch " + branch.name), row);
            remove->setObjectName("workflow.inspector.parallel.remove");
            remove->setEnabled(branch.steps.empty());
            remove->setToolTip(branch.steps.empty() ? "Remove this branch" : "Delete or move its steps first");
            connect(remove, &QToolButton::clicked, this, [this, position] {
                m_inspector.setPickerError(m_inspector.editKind<ParallelStep>([&](ParallelStep& edited) {
                    if (position < edited.branches.size() && edited.branches[position].steps.empty())
                        edited.branches.erase(edited.branches.begin() + static_cast<std::ptrdiff_t>(position));
                    return Refusal();
                }));
            });
            line->addWidget(remove, 0, Qt::AlignTop);
            if (branch.steps.empty()) {
                auto* empty = new ui::ThemedLabel(
                    "Nothing runs in this branch yet. Use + to add a step to it.",
                    Theme::Font::caption(), Theme::textTertiary(), row);
                empty->setObjectName("workflow.inspector.parallel.empty");
                empty->setWordWrap(true);
                rowColumn->addWidget(empty);
            }
            m_rows->addWidget(row);
            m_built.push_back(row);
            m_names.push_back(name);
            m_removes.push_back(remove);
            m_adds.push_back(addStep);
        }
    }

    static void setAddHelp(QToolButton& button, const std::string& branch) {
        const QString help = qtText("Add a step to branch " + branch);
        button.setAccessibleName(help);
        button.setToolTip(help);
    }

    QLabel* m_none;
    QLabel* m_note;
    std::vector<QToolButton*> m_adds;
    QVBoxLayout* m_rows;
    std::vector<QWidget*> m_built;
    std::vector<CommitField*> m_names;
    std::vector<QToolButton*> m_removes;
    std::vector<std::size_t> m_counts;
    InlineError* m_error;
};

} // namespace

KindSection* makeAgentSection(StepInspector& inspector, const AgentStep& step) {
    return new AgentSection(inspector, step);
}

KindSection* makeSwitchSection(StepInspector& inspector, const SwitchStep& step) {
    return new SwitchSection(inspector, step);
}

KindSection* makeParallelSection(StepInspector& inspector, const ParallelStep& step) {
    return new ParallelSection(inspector, step);
}

} // namespace tarq::features::workflow
