#include "features/workflow/inspector/WorkflowSettingsPane.h"

#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <set>
#include <utility>
#include <vector>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using tarq::workflow::WorkflowDocument;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

Refusal toRefusal(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    return qt(*text);
}

} // namespace

WorkflowSettingsPane::WorkflowSettingsPane(WorkflowStudioModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_workflowID(model.workflowID()) {
    setObjectName("workflow.settings");
    // The fields take the document's values first; what the model keeps comes after.
    m_quiet = true;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const WorkflowDocument empty;
    const WorkflowDocument& document = model.document() ? *model.document() : empty;

    auto* workflow = new InspectorSection("Workflow", this);
    auto* identifierRow = new QHBoxLayout;
    identifierRow->addWidget(new ui::ThemedLabel("Identifier", Theme::Font::caption(),
                                                 Theme::textSecondary(), workflow));
    identifierRow->addStretch(1);
    m_identifier = new ui::ThemedLabel(qt(document.metadata.id), Theme::Font::monoSmall(),
                                       Theme::text(), workflow);
    m_identifier->setObjectName("workflow.settings.identifier");
    identifierRow->addWidget(m_identifier);
    workflow->content()->addLayout(identifierRow);
    m_name = new CommitField({"Name", {}, {}, false, false, "workflow.settings.name"},
                             qt(document.metadata.name),
                             [this](const QString& text) {
                                 return update([&](WorkflowDocument& d) {
                                     return SettingsCommit::name(d, text.toStdString());
                                 });
                             },
                             workflow);
    m_description = new CommitField({"Description", {}, {}, false, true, "workflow.settings.description"},
                                    qt(document.metadata.description),
                                    [this](const QString& text) {
                                        return update([&](WorkflowDocument& d) {
                                            return SettingsCommit::description(d, text.toStdString());
                                        });
                                    },
                                    workflow);
    m_tags = new CommitField({"Tags (comma separated)", {}, {}, false, false, "workflow.settings.tags"},
                             qt(SettingsCommit::tagsText(document)),
                             [this](const QString& text) {
                                 return update([&](WorkflowDocument& d) {
                                     return SettingsCommit::tags(d, text.toStdString());
                                 });
                             },
                             workflow);
    m_sharedName = new ui::ThemedLabel({}, Theme::Font::caption(), Theme::warning(), workflow);
    m_sharedName->setObjectName("workflow.settings.nameShared");
    m_sharedName->setWordWrap(true);
    for (QWidget* field : {static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_sharedName),
                           static_cast<QWidget*>(m_description), static_cast<QWidget*>(m_tags)})
        workflow->content()->addWidget(field);
    showSharedName();
    column->addWidget(workflow);

    auto* triggers = new InspectorSection("Triggers", this);
    m_triggers = new TriggersSection(
        [this](const std::function<SettingsCommit::Refusal(WorkflowDocument&)>& commit) {
            return update(commit);
        },
        triggers);
    m_triggers->setTriggers(document.spec.triggers);
    triggers->content()->addWidget(m_triggers);
    column->addWidget(triggers);

    auto* parameters = new InspectorSection("Parameters", this);
    m_parameters = new ParametersSection(
        [this](const std::function<SettingsCommit::Refusal(WorkflowDocument&)>& commit) {
            return update(commit);
        },
        // Adding, removing and retyping report where the triggers' add and remove do.
        [this](const Refusal& refusal) { m_triggers->setError(refusal); }, parameters);
    m_parameters->setParameters(document.spec.parameters);
    parameters->content()->addWidget(m_parameters);
    column->addWidget(parameters);

    auto* permissions = new InspectorSection("Declared permissions", this);
    permissions->setObjectName("workflow.settings.permissions");
    auto* explanation = new ui::ThemedLabel(
        "What the workflow asks for. Nothing is granted until you review and accept it before a "
        "run. Changing this list withdraws an earlier acceptance.",
        Theme::Font::caption(), Theme::textTertiary(), permissions);
    explanation->setWordWrap(true);
    permissions->content()->addWidget(explanation);
    for (const auto& info : SettingsCommit::permissionLists) {
        const auto list = info.list;
        auto* field = new LinesField(
            info.label, SettingsCommit::permissionEntries(document.spec.permissions, list),
            info.prompt,
            [this, list](const std::vector<std::string>& lines) {
                return update([&](WorkflowDocument& d) {
                    return SettingsCommit::permissionLines(d, list, lines);
                });
            },
            permissions);
        field->field().editor()->setObjectName(QStringLiteral("workflow.settings.permissions.") +
                                               QLatin1StringView(info.id));
        m_lists[list] = field;
        permissions->content()->addWidget(field);
    }
    for (const auto& info : SettingsCommit::permissionSwitches) {
        const auto which = info.which;
        auto* toggle = new CommitToggle(
            info.label, SettingsCommit::permissionSwitch(document.spec.permissions, which),
            [this, which](bool on) {
                return update([&](WorkflowDocument& d) {
                    return SettingsCommit::permissionToggle(d, which, on);
                });
            },
            permissions);
        m_switches[which] = toggle;
        permissions->content()->addWidget(toggle);
    }
    column->addWidget(permissions);

    auto* budget = new InspectorSection("Budget", this);
    budget->setObjectName("workflow.settings.budget");
    for (const auto& info : SettingsCommit::budgetFields) {
        const auto field = info.field;
        auto* number = new NumberField(
            info.label, SettingsCommit::budgetValue(document, field), info.integer, {},
            [this, field](std::optional<double> value) {
                return update([&](WorkflowDocument& d) {
                    return SettingsCommit::budget(d, field, value);
                });
            },
            budget);
        number->field().editor()->setObjectName(QStringLiteral("workflow.settings.budget.") +
                                                QLatin1StringView(info.id));
        m_budget[field] = number;
        budget->content()->addWidget(number);
    }
    column->addWidget(budget);
    column->addStretch(1);

    connect(&m_model, &WorkflowStudioModel::changed, this, [this](WorkflowStudioModel::Field field) {
        if (field == WorkflowStudioModel::Field::document)
            refresh();
        if (field == WorkflowStudioModel::Field::rows)
            showSharedName();
    });
    m_quiet = false;
    m_model.adoptHeldUntaken();
    showUntaken(true);
}

WorkflowSettingsPane::~WorkflowSettingsPane() { finishFields(this); }

bool WorkflowSettingsPane::isCurrent() const {
    return m_workflowID && m_model.workflowID() == m_workflowID && m_model.document();
}

void WorkflowSettingsPane::keepUntaken(CommitField& field, const std::optional<QString>& text,
                                       const Refusal& refusal) {
    const std::string place = placeIn(field, *this).toStdString();
    if (m_quiet || !m_workflowID || place.empty())
        return;
    const std::string label = field.editor()->accessibleName().toStdString();
    const auto held = [](const std::optional<QString>& shown) {
        return shown ? std::optional(shown->toStdString()) : std::nullopt;
    };
    // Another workflow is open and this pane goes: what it still shows is its own workflow's.
    if (!isCurrent())
        return keepPending();
    m_model.holdSettingsUntaken(*m_workflowID, place, label, held(text), held(refusal));
}

void WorkflowSettingsPane::showUntaken(bool restore) {
    if (!isCurrent())
        return;
    const bool wasQuiet = std::exchange(m_quiet, true);
    std::set<std::string> places;
    for (auto* field : findChildren<CommitField*>()) {
        const std::string place = placeIn(*field, *this).toStdString();
        if (place.empty())
            continue;
        places.insert(place);
        // The field whose commit brought this change says what it keeps once the commit is done.
        if (field->isApplying())
            continue;
        if (!restore) {
            m_quiet = false;
            keepUntaken(*field, field->isPending() ? std::optional(field->text()) : std::nullopt,
                        field->error());
            m_quiet = true;
        } else if (const auto* kept = m_model.untakenText({}, place)) {
            field->showUntaken(qt(kept->text), toRefusal(kept->refusal));
        } else if (field->isPending()) {
            field->revert(); // what it shows is another workflow's, or was let go of (a discard)
        }
    }
    m_quiet = wasQuiet;
    std::vector<WorkflowStudioModel::UntakenText> gone;
    for (const auto& kept : m_model.untakenTexts())
        if (kept.workflowID == *m_workflowID && kept.stepID.empty() && !places.contains(kept.field))
            gone.push_back(kept);
    for (const auto& kept : gone)
        m_model.holdSettingsUntaken(kept.workflowID, kept.field, kept.label, std::nullopt, std::nullopt);
}

void WorkflowSettingsPane::keepPending() {
    if (!m_workflowID)
        return;
    for (auto* field : findChildren<CommitField*>())
        if (const std::string place = placeIn(*field, *this).toStdString(); !place.empty() && field->isPending())
            m_model.holdSettingsUntaken(*m_workflowID, place, field->editor()->accessibleName().toStdString(),
                                        field->text().toStdString(),
                                        field->error() ? std::optional(field->error()->toStdString())
                                                       : std::nullopt);
}

Refusal WorkflowSettingsPane::update(
    const std::function<SettingsCommit::Refusal(WorkflowDocument&)>& commit) {
    // The commit's own check first: a refused value never reaches the model.
    // A pane of a workflow left commits nothing into the one open now.
    if (!isCurrent())
        return std::nullopt;
    WorkflowDocument probe = *m_model.document();
    if (auto refusal = commit(probe))
        return toRefusal(refusal);
    return toRefusal(m_model.updateDocument([&](WorkflowDocument& document) { commit(document); }));
}

void WorkflowSettingsPane::showSharedName() {
    const auto warning = m_model.document()
                             ? SettingsCommit::sharedNameWarning(*m_model.document(), m_model.rows())
                             : std::nullopt;
    m_sharedName->setText(qt(warning.value_or(std::string())));
    m_sharedName->setVisible(warning.has_value());
}

void WorkflowSettingsPane::refresh() {
    if (!m_model.document() || !m_model.workflowID())
        return;
    // Another workflow opened under this pane: what its fields show is the
    // one left's, kept under it; the pane follows the one open now.
    const bool another = m_model.workflowID() != m_workflowID;
    if (another) {
        keepPending();
        m_workflowID = m_model.workflowID();
    }
    const bool wasQuiet = std::exchange(m_quiet, true);
    const WorkflowDocument& document = *m_model.document();
    m_identifier->setText(qt(document.metadata.id));
    m_name->setValue(qt(document.metadata.name));
    showSharedName();
    m_description->setValue(qt(document.metadata.description));
    m_tags->setValue(qt(SettingsCommit::tagsText(document)));
    m_triggers->setTriggers(document.spec.triggers);
    m_parameters->setParameters(document.spec.parameters);
    for (const auto& [list, field] : m_lists)
        field->setLines(SettingsCommit::permissionEntries(document.spec.permissions, list));
    for (const auto& [which, toggle] : m_switches)
        toggle->setOn(SettingsCommit::permissionSwitch(document.spec.permissions, which));
    for (const auto& [field, number] : m_budget)
        number->setValue(SettingsCommit::budgetValue(document, field));
    m_quiet = wasQuiet;
    // The same workflow: what is kept follows what the fields show now (an undo replaced them).
    showUntaken(another);
}

} // namespace tarq::features::workflow
