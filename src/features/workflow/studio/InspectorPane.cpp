#include "features/workflow/studio/InspectorPane.h"

#include "features/workflow/inspector/FormControls.h"
#include "features/workflow/inspector/StepInspector.h"
#include "features/workflow/inspector/WorkflowSettingsPane.h"
#include "features/workflow/studio/StudioWidgets.h"

#include "ui/Banner.h"
#include "ui/Card.h"
#include "ui/Divider.h"
#include "ui/KeyboardScroll.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
namespace wf = tarq::workflow;
using Field = WorkflowStudioModel::Field;
using Severity = wf::WorkflowDiagnostic::Severity;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

ui::BannerKind bannerKind(Severity severity) {
    switch (severity) {
    case Severity::error:
        return ui::BannerKind::error;
    case Severity::warning:
        return ui::BannerKind::warning;
    case Severity::info:
        return ui::BannerKind::info;
    }
    std::unreachable();
}

} // namespace

QWidget* makeStepEditor(WorkflowStudioModel& model, const std::string& stepID, QWidget* parent) {
    auto* editor = new StepInspector(model, stepID, parent);
    editor->setObjectName("workflow.inspector.step");
    return editor;
}

InspectorPane::InspectorPane(WorkflowStudioModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName("workflow.inspector");
    // The fields hand their text to the studio's document, which counts it.
    ui::typed::markCountedElsewhere(this);
    setMinimumWidth(kMinimumWidth);
    setMaximumWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    m_title = new ui::ThemedLabel({}, Theme::Font::heading(), Theme::text(), this);
    m_title->setObjectName("workflow.inspector.title");
    header->addWidget(m_title);
    header->addStretch(1);
    m_showSettings = studioTextButton("Workflow settings", {}, Theme::violet(), this);
    m_showSettings->setObjectName("workflow.inspector.showSettings");
    m_showSettings->setFont(Theme::Font::caption());
    connect(m_showSettings, &QToolButton::clicked, this, [this] {
        m_model.setSelection({});
        m_model.setSelectedEdgeID(std::nullopt);
    });
    header->addWidget(m_showSettings);
    column->addLayout(header);
    column->addWidget(new ui::Divider(Qt::Horizontal, this));

    m_scroll = studioScrollArea(this);
    m_scroll->setObjectName("workflow.inspector.pane.scroll");
    // Its fields take the focus; only a pane of text is a stop of its own.
    auto* holder = new QWidget(m_scroll);
    m_column = new QVBoxLayout(holder);
    m_column->setContentsMargins(12, 12, 12, 12);
    m_column->setSpacing(8);
    m_problems = new QWidget(holder);
    m_problems->setObjectName("workflow.inspector.problems");
    auto* problems = new QVBoxLayout(m_problems);
    problems->setContentsMargins(0, 0, 0, 0);
    problems->setSpacing(6);
    m_column->addWidget(m_problems);
    m_column->addStretch(1);
    m_scroll->setWidget(holder);
    ui::scrollByKeyboard(m_scroll, "Inspector");
    column->addWidget(m_scroll, 1);

    connect(&m_model, &WorkflowStudioModel::changed, this, [this](Field field) {
        switch (field) {
        case Field::selection:
        case Field::selectedEdgeID:
        case Field::graph:
        case Field::document:
            sync();
            break;
        case Field::diagnostics:
            syncStepProblems();
            break;
        default:
            break;
        }
    });
    sync();
}

void InspectorPane::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::surfaceRaised().current());
}

StepInspector* InspectorPane::handOver() const {
    auto* shown = qobject_cast<StepInspector*>(m_editor.data());
    if (!shown || m_builtKind != InspectorContent::step || !shown->step())
        return nullptr;
    const auto inspected = m_model.inspectedStep();
    if (!inspected || inspected->step.id == m_builtIdentity)
        return nullptr;
    return shown;
}

void InspectorPane::sync() {
    // What the commit changes is seen once it is done, by this same sync.
    if (m_handingOver)
        return;
    if (auto* shown = handOver()) {
        m_handingOver = true;
        commitPendingFields(shown);
        m_handingOver = false;
    }
    m_title->setText(inspectorTitle(m_model));
    const auto inspected = m_model.inspectedStep();
    m_showSettings->setVisible(inspected.has_value());

    const InspectorContent kind = inspectorContent(m_model);
    const auto edge = inspectedEdge(m_model);
    std::string identity;
    switch (kind) {
    case InspectorContent::step:
        identity = inspected->step.id;
        break;
    case InspectorContent::selection:
        identity = fmt::format("{}:{}", m_model.selection().size(), m_model.selectedStepIDs().empty());
        break;
    case InspectorContent::connection:
        identity = fmt::format("{}\n{}\n{}\n{}\n{}", edge->id, edge->from, edge->to,
                               static_cast<int>(edge->kind), edge->label);
        break;
    case InspectorContent::settings:
        identity = m_model.document()->metadata.id;
        break;
    case InspectorContent::nothing:
        break;
    }
    if (kind != m_builtKind || identity != m_builtIdentity || (kind != InspectorContent::nothing && !m_editor)) {
        if (auto* shown = kind == InspectorContent::step ? handOver() : nullptr) {
            // Building a step's form costs far more than filling one in.
            shown->showStep(identity);
            m_builtIdentity = identity;
            syncStepProblems();
            return;
        }
        if (m_editor) {
            m_editor->hide();
            m_editor->deleteLater();
        }
        QWidget* holder = m_scroll->widget();
        switch (kind) {
        case InspectorContent::step:
            m_editor = makeStepEditor(m_model, identity, holder);
            break;
        case InspectorContent::selection:
            m_editor = buildSelection();
            break;
        case InspectorContent::connection:
            m_editor = buildConnection(*edge);
            break;
        case InspectorContent::settings:
            m_editor = new WorkflowSettingsPane(m_model, holder);
            break;
        case InspectorContent::nothing:
            m_editor = nullptr;
            break;
        }
        // The step inspector scrolls by itself and shows the step's problems.
        m_scroll->setVisible(kind != InspectorContent::step);
        if (m_editor && kind == InspectorContent::step)
            static_cast<QVBoxLayout*>(layout())->addWidget(m_editor, 1);
        else if (m_editor)
            m_column->insertWidget(1, m_editor);
        m_builtKind = kind;
        m_builtIdentity = identity;
    }
    syncStepProblems();
}

void InspectorPane::syncStepProblems() {
    auto* column = static_cast<QVBoxLayout*>(m_problems->layout());
    for (auto* banner : m_problems->findChildren<ui::Banner*>(Qt::FindDirectChildrenOnly))
        delete banner;
    const auto inspected = m_model.inspectedStep();
    if (inspected)
        for (const auto& problem : m_model.diagnostics(inspected->step.id)) {
            auto* banner = new ui::Banner(bannerKind(problem.severity), qt(problem.message),
                                          std::nullopt, nullptr, m_problems);
            banner->setObjectName("workflow.inspector.problem");
            column->addWidget(banner);
        }
    m_problems->setVisible(!m_problems->findChildren<ui::Banner*>().isEmpty());
}

QWidget* InspectorPane::buildSelection() {
    auto* section = new InspectorSection("Selection", m_scroll->widget());
    section->setObjectName("workflow.inspector.selection");
    auto* count = new ui::ThemedLabel(selectionCountText(m_model.selection().size()),
                                      Theme::Font::body(), Theme::text(), section);
    count->setObjectName("workflow.inspector.selection.count");
    section->content()->addWidget(count);
    const bool steps = !m_model.selectedStepIDs().empty();
    using Command = void (WorkflowStudioModel::*)();
    WorkflowStudioModel* model = &m_model;
    const auto action = [section, model, this](const char* name, const QString& text, const char* symbol,
                                               const ui::ThemeColor& color, bool enabled, Command run) {
        auto* button = studioTextButton(text, symbol, color, section);
        button->setObjectName(name);
        button->setEnabled(enabled);
        connect(button, &QToolButton::clicked, this, [model, run] { (model->*run)(); });
        section->content()->addWidget(button, 0, Qt::AlignLeft);
    };
    action("workflow.inspector.duplicate", "Duplicate", "plus.square.on.square", Theme::text(), steps,
           &WorkflowStudioModel::duplicateSelection);
    action("workflow.inspector.group", "Group into parallel", "rectangle.split.3x1", Theme::text(),
           steps, &WorkflowStudioModel::groupSelectionIntoParallel);
    action("workflow.inspector.wrap", "Wrap in for each", "repeat", Theme::text(), steps,
           &WorkflowStudioModel::wrapSelectionInForeach);
    action("workflow.inspector.delete", "Delete", "trash", Theme::danger(), true,
           &WorkflowStudioModel::removeSelection);
    return section;
}

QWidget* InspectorPane::buildConnection(const wf::WorkflowGraph::Edge& edge) {
    auto* section = new InspectorSection("Connection", m_scroll->widget());
    section->setObjectName("workflow.inspector.connection");
    section->content()->addWidget(new ui::KeyValueRow("From", qt(edge.from), true, section));
    section->content()->addWidget(new ui::KeyValueRow("To", qt(edge.to), true, section));
    auto* text = new ui::ThemedLabel(kindText(edge), Theme::Font::caption(), Theme::textSecondary(),
                                     section);
    text->setObjectName("workflow.inspector.kindText");
    text->setWordWrap(true);
    section->content()->addWidget(text);
    if (edge.kind != wf::WorkflowGraph::EdgeKind::trigger) {
        auto* remove = studioTextButton("Remove connection", "trash", Theme::danger(), section);
        remove->setObjectName("workflow.inspector.removeEdge");
        connect(remove, &QToolButton::clicked, this, [this, edge] { m_model.deleteEdge(edge); });
        section->content()->addWidget(remove, 0, Qt::AlignLeft);
    }
    return section;
}

} // namespace tarq::features::workflow
