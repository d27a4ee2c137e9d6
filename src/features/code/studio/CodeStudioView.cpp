#include "features/code/studio/CodeStudioView.h"

#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/source/WorkflowCodeView.h"
#include "features/code/studio/DiffPanel.h"
#include "features/code/studio/Panel.h"

#include "ui/AppModel.h"
#include "ui/Headers.h"
#include "ui/SegmentedControl.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tarq::features::code {

std::function<QWidget*(CodeStudioModel&, ui::AppModel&, services::TARQServices&, QWidget*)>
    CodeStudioView::makeScriptsTab;

CodeStudioView::CodeStudioView(CodeStudioModel& studio, ui::AppModel& app,
                               services::TARQServices& services, QWidget* parent)
    : QWidget(parent), m_studio(studio), m_app(app), m_services(services) {
    setObjectName("code.studio");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout();
    header->setContentsMargins(16, 12, 16, 0);
    m_tabs = new ui::SegmentedControl({{tr("Workflows"), "code.tab.workflows"}, {tr("Scripts"), "code.tab.scripts"}},
                                      this);
    m_tabs->setObjectName("code.tab");
    m_tabs->setAccessibleName(tr("Tab"));
    header->addWidget(m_tabs);
    header->addStretch(1);
    column->addLayout(header);
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack, 1);

    connect(m_tabs, &ui::SegmentedControl::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_studio.setTab(index == 1 ? CodeStudioModel::Tab::scripts : CodeStudioModel::Tab::workflows);
    });
    connect(&studio, &CodeStudioModel::changed, this, [this] {
        if (m_studio.tab() != m_shownTab)
            showTab();
        showDiff();
    });
    connect(&app, &ui::AppModel::revisionChanged, this, &CodeStudioView::reload);
    showTab();
    showDiff();
}

void CodeStudioView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reload();
}

void CodeStudioView::reload() {
    if (isVisible())
        m_studio.workflow().reload(m_services);
}

void CodeStudioView::showTab() {
    m_shownTab = m_studio.tab();
    m_tabs->setCurrentIndex(m_shownTab == CodeStudioModel::Tab::scripts ? 1 : 0);
    if (m_tabScreen) {
        m_stack->removeWidget(m_tabScreen);
        m_tabScreen->deleteLater();
    }
    m_workflowView = nullptr;
    if (m_shownTab == CodeStudioModel::Tab::workflows) {
        m_workflowView = new WorkflowCodeView(m_studio, m_app, m_services, m_stack);
        m_tabScreen = m_workflowView;
    } else if (makeScriptsTab) {
        m_tabScreen = makeScriptsTab(m_studio, m_app, m_services, m_stack);
    } else {
        auto* holder = new QWidget(m_stack);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(16, 16, 16, 16);
        auto* panel = new Panel(nullptr, holder);
        panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        panel->contentLayout()->addWidget(
            new ui::EmptyState("terminal", tr("Scripts"), tr("Script buffers are not part of this build yet."),
                               std::nullopt, nullptr, panel));
        layout->addWidget(panel);
        holder->setObjectName("code.script.placeholder");
        m_tabScreen = holder;
    }
    m_stack->insertWidget(0, m_tabScreen);
    if (!m_diffPanel)
        m_stack->setCurrentWidget(m_tabScreen);
}

void CodeStudioView::showDiff() {
    if (m_shownDiff == m_studio.diff())
        return;
    m_shownDiff = m_studio.diff();
    if (m_diffPanel) {
        m_stack->removeWidget(m_diffPanel);
        m_diffPanel->deleteLater();
        m_diffPanel = nullptr;
    }
    if (!m_shownDiff) {
        m_stack->setCurrentWidget(m_tabScreen);
        if (m_workflowView && m_workflowView->editor())
            m_workflowView->editor()->textView()->setFocus();
        return;
    }
    m_diffPanel = new DiffPanel(m_studio, *m_shownDiff, m_stack);
    m_stack->addWidget(m_diffPanel);
    m_stack->setCurrentWidget(m_diffPanel);
    m_diffPanel->setFocus();
    if (auto* close = m_diffPanel->findChild<QWidget*>("code.diff.close"))
        close->setFocus();
}

CodeStudioModel& codeStudioModelFor(ui::AppModel& app) {
    constexpr auto name = "code.studio.model";
    if (auto* existing = app.findChild<CodeStudioModel*>(name, Qt::FindDirectChildrenOnly))
        return *existing;
    auto* model = new CodeStudioModel(&app);
    model->setObjectName(name);
    return *model;
}

QWidget* makeCodeSection(ui::AppModel& app, services::TARQServices& services, QWidget* parent) {
    return new CodeStudioView(codeStudioModelFor(app), app, services, parent);
}

} // namespace tarq::features::code
