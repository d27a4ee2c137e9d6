#include "features/code/studio/CodeStudioView.h"

#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/scripts/ScriptWorkbenchModel.h"
#include "features/code/scripts/ScriptsTab.h"
#include "features/code/engine/WorkbenchLanguage.h"
#include "features/code/source/WorkflowCodeController.h"
#include "features/code/source/WorkflowCodeView.h"
#include "features/code/studio/AssistantPanel.h"
#include "features/code/studio/DiffPanel.h"
#include "features/code/studio/Panel.h"

#include "ui/AppModel.h"
#include "ui/FoldingSides.h"
#include "ui/Headers.h"
#include "ui/Icons.h"
#include "ui/SegmentedControl.h"
#include "ui/SharedWorkflowEdits.h"
#include "ui/ShownPageStack.h"
#include "ui/SideColumn.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/WindowStop.h"
#include "ui/drafts/DraftRegistry.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::features::code {

namespace {

namespace Theme = ui::Theme;

// "Assistant" drawn as a button that stays down while the panel is shown.
QToolButton* assistantToggle(QWidget* parent) {
    auto* toggle = new QToolButton(parent);
    toggle->setObjectName("code.assistant.toggle");
    toggle->setText(QObject::tr("Assistant"));
    toggle->setToolTip(QObject::tr("Show or hide the code assistant"));
    toggle->setAccessibleName(QObject::tr("Assistant"));
    toggle->setCheckable(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setIconSize({14, 14});
    toggle->setFont(Theme::Font::bodyStrong());
    toggle->setCursor(Qt::PointingHandCursor);
    toggle->setFocusPolicy(Qt::StrongFocus);
    const auto paint = [toggle] {
        const bool on = toggle->isChecked();
        const auto hex = [](const ui::ThemeColor& color) { return color.current().name(QColor::HexArgb); };
        toggle->setIcon(ui::Icons::icon("sparkles", (on ? Theme::violet() : Theme::text()).current(), 14));
        toggle->setStyleSheet(
            QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid %3;"
                           " border-radius: 7px; padding: 4px 10px; }"
                           " QToolButton:hover { border-color: %4; }"
                           " QToolButton:focus { border-color: %5; }")
                .arg(hex(on ? Theme::violet() : Theme::text()),
                     on ? Theme::violet().withOpacity(0.14).name(QColor::HexArgb) : hex(Theme::surface()),
                     hex(on ? Theme::violet() : Theme::stroke()), hex(Theme::strokeStrong()),
                     hex(Theme::violet())));
    };
    paint();
    QObject::connect(toggle, &QToolButton::toggled, toggle, paint);
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, toggle, paint);
    return toggle;
}

} // namespace

std::function<QWidget*(CodeStudioModel&, ui::AppModel&, services::TARQServices&, QWidget*)>
    CodeStudioView::makeScriptsTab;

CodeStudioView::CodeStudioView(CodeStudioModel& studio, ui::AppModel& app,
                               services::TARQServices& services, QWidget* parent)
    : QWidget(parent), m_studio(studio), m_app(app), m_services(services) {
    setObjectName("code.studio");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(buildHeader());

    auto* body = new QHBoxLayout();
    body->setSpacing(12);
    m_stack = new ui::ShownPageStack(this);
    m_stack->setObjectName("code.content");
    body->addWidget(m_stack, 1);
    m_assistantColumn = new ui::SideColumn(kAssistantMinimumWidth, kAssistantWidth, this);
    m_assistantColumn->setObjectName("code.assistant");
    auto* assistantLayout = new QVBoxLayout(m_assistantColumn);
    assistantLayout->setContentsMargins(0, 0, 0, 0);
    m_assistantPanel = new AssistantPanel(studio, app, services, m_assistantColumn);
    assistantLayout->addWidget(m_assistantPanel);
    body->addWidget(m_assistantColumn);
    column->addLayout(body, 1);

    // The list folds first: the assistant was asked for.
    m_sides = new ui::FoldingSides(this);
    m_listSide = m_sides->addSide(WorkflowCodeView::kListGap);
    m_assistantSide = m_sides->addSide(body->spacing());
    m_sides->setPanel(m_assistantSide, m_assistantColumn);
    m_sides->bringForward(m_assistantSide);

    connect(m_tabs, &ui::SegmentedControl::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            m_studio.setTab(index == 1 ? CodeStudioModel::Tab::scripts : CodeStudioModel::Tab::workflows);
    });
    connect(m_assistantToggle, &QToolButton::toggled, this, [this](bool on) { m_studio.setShowAssistant(on); });
    connect(&studio, &CodeStudioModel::changed, this, [this] {
        if (m_studio.tab() != m_shownTab)
            showTab();
        showDiff();
        showAssistant();
    });
    connect(&app, &ui::AppModel::revisionChanged, this, &CodeStudioView::reload);
    showTab();
    showDiff();
    showAssistant();
}

QSize CodeStudioView::minimumSizeHint() const {
    return m_sides->least();
}

void CodeStudioView::syncList() {
    m_sides->setPanel(m_listSide,
                      m_workflowView && !m_diffPanel ? m_workflowView->listColumn() : nullptr);
}

CodeStudioView::~CodeStudioView() {
    // A window closed on this section never sends the hide.
    if (m_shown)
        scriptWorkbenchFor(m_studio).persist(m_services);
}

QWidget* CodeStudioView::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName("code.header");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    titles->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* title = new ui::ThemedLabel(tr("Code Studio"), Theme::Font::title(), Theme::text(), header);
    title->setObjectName("code.title");
    title->setAccessibleName(tr("Code Studio"));
    title->setAccessibleDescription(tr("heading"));
    titles->addWidget(title);
    auto* subtitle = new ui::ElidedLabel(tr("The source of your workflows, and a workbench for scripts."),
                                         Theme::Font::caption(), Theme::textSecondary(), Qt::ElideRight, header);
    subtitle->setObjectName("code.subtitle");
    titles->addWidget(subtitle);
    row->addLayout(titles);
    row->addStretch(1);

    m_tabs = new ui::SegmentedControl({{tr("Workflows"), "code.tab.workflows"}, {tr("Scripts"), "code.tab.scripts"}},
                                      header);
    m_tabs->setObjectName("code.tab");
    m_tabs->setAccessibleName(tr("View"));
    row->addWidget(m_tabs, 0, Qt::AlignVCenter);
    m_assistantToggle = assistantToggle(header);
    row->addWidget(m_assistantToggle, 0, Qt::AlignVCenter);
    return header;
}

void CodeStudioView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_shown = true;
    reload();
    // What a previous start kept of a buffer as typed, when that start was adopted after the read.
    scriptWorkbenchFor(m_studio).takeKept();
}

void CodeStudioView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only a screen that was on show (not one hidden while it is set up),
    // and not a minimised window: each store write raises the revision.
    if (!m_shown || event->spontaneous())
        return;
    m_shown = false;
    scriptWorkbenchFor(m_studio).persist(m_services);
}

void CodeStudioView::reload() {
    if (!isVisible())
        return;
    // The workbench is restored after the workflows, then follows the store; a newer reload
    // takes over from one still running.
    const auto reload = ++m_reloads;
    QPointer<CodeStudioView> self(this);
    m_studio.workflow().reload(m_services, [self, reload] {
        if (self && reload == self->m_reloads)
            scriptWorkbenchFor(self->m_studio).reloadStored(self->m_services);
    });
}

void CodeStudioView::setAssistantPanel(QWidget* panel) {
    if (!panel || panel == m_assistantPanel)
        return;
    auto* layout = m_assistantColumn->layout();
    layout->removeWidget(m_assistantPanel);
    m_assistantPanel->deleteLater();
    m_assistantPanel = panel;
    panel->setParent(m_assistantColumn);
    layout->addWidget(panel);
    panel->show();
}

void CodeStudioView::showAssistant() {
    const bool shown = m_studio.showAssistant();
    if (m_assistantToggle->isChecked() != shown)
        m_assistantToggle->setChecked(shown);
    m_sides->setWanted(m_assistantSide, shown);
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
        auto* panel = new Panel(nullptr, m_stack);
        panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        panel->contentLayout()->addWidget(
            new ui::EmptyState("terminal", tr("Scripts"), tr("Script buffers are not part of this build yet."),
                               std::nullopt, nullptr, panel));
        panel->setObjectName("code.script.placeholder");
        m_tabScreen = panel;
    }
    m_stack->insertWidget(0, m_tabScreen);
    if (!m_diffPanel)
        m_stack->setCurrentWidget(m_tabScreen);
    syncList();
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
    syncList();
    if (!m_shownDiff) {
        m_stack->setCurrentWidget(m_tabScreen);
        if (m_workflowView && m_workflowView->editor())
            m_workflowView->editor()->textView()->setFocus();
        return;
    }
    m_diffPanel = new DiffPanel(m_studio, *m_shownDiff, m_stack);
    m_stack->addWidget(m_diffPanel);
    m_stack->setCurrentWidget(m_diffPanel);
    syncList();
    m_diffPanel->setFocus();
    if (auto* close = m_diffPanel->findChild<QWidget*>("code.diff.close"))
        close->setFocus();
}

namespace {

// A script buffer as the quit question names it: "the Bash script".
QString scriptName(WorkbenchLanguage language) {
    return QObject::tr("the %1 script").arg(QString::fromUtf8(displayName(language)));
}

// The workflow text is a draft of its workflow; each Scripts buffer changed
// since the workbench was stored is a draft of its language.
void registerDrafts(ui::AppModel& app, CodeStudioModel& model) {
    QPointer<CodeStudioModel> code = &model;
    ui::DraftSource text;
    text.order = ui::DraftSource::Order::codeStudio;
    text.drafts = [code](const ui::DraftScope&) {
        std::vector<ui::DraftRecord> records;
        if (code && code->workflow().hasUnsavedWork()) {
            const auto& workflow = code->workflow();
            records.push_back({"code.studio:workflow", workflow.openID() ? "workflow:" + *workflow.openID() : "",
                               ui::DraftKind::codeStudio, QStringLiteral("workflow"),
                               QStringLiteral("“%1”").arg(workflow.title()), false, workflow.text().toStdString()});
        }
        return records;
    };
    // A workflow the Workflow Studio saves too keeps this text as a draft.
    text.save = [code](const ui::DraftScope& scope, const std::vector<ui::DraftRecord>& before,
                       std::function<void(bool)> done) {
        if (!code || !code->workflow().hasUnsavedWork())
            return done(true);
        const auto& id = code->workflow().openID();
        if (id && std::ranges::any_of(before, [&](const ui::DraftRecord& record) {
                return record.kind == ui::DraftKind::workflowStudio && record.owner == "workflow:" + *id;
            }))
            return done(true);
        ui::AppModel* app = scope.app;
        saveWorkflowText(*code, *app, [app, code, done](bool saved) {
            if (!saved) {
                if (code)
                    code->setTab(CodeStudioModel::Tab::workflows);
                app->setSection(ui::AppSection::code);
            }
            done(saved);
        });
    };
    text.discard = [code](const ui::DraftScope&) {
        if (code && code->workflow().hasUnsavedWork())
            code->workflow().revert();
    };
    text.contents = [code](const ui::DraftScope&) {
        std::map<std::string, std::string> contents;
        if (code && code->workflow().hasUnsavedWork())
            contents["“" + code->workflow().title().toStdString() + "”"] +=
                code->workflow().text().toStdString() + '\0';
        return contents;
    };
    text.store = [code](const ui::DraftScope& scope, ui::DraftDone done) {
        if (!code)
            return done(std::nullopt);
        code->workflow().storeUnsavedDraft(*scope.services, std::move(done));
    };
    text.storeAsTyped = text.store;
    ui::DraftRegistry::of(app).add(&model, std::move(text));

    ui::DraftSource scripts;
    scripts.order = ui::DraftSource::Order::scripts;
    scripts.drafts = [code](const ui::DraftScope&) {
        std::vector<ui::DraftRecord> records;
        if (code)
            for (const auto language : code->scripts().unsavedLanguages()) {
                const auto key = ScriptWorkbenchModel::keptKey(language).toStdString();
                records.push_back({key, key, ui::DraftKind::script, QStringLiteral("script"), scriptName(language),
                                   false, code->scripts().text(language).toStdString()});
            }
        return records;
    };
    // The Scripts tab keeps its buffers by storing the workbench.
    scripts.save = [code](const ui::DraftScope& scope, const std::vector<ui::DraftRecord>&,
                          std::function<void(bool)> done) {
        if (!code || code->scripts().unsavedLanguages().empty())
            return done(true);
        code->scripts().persist(*scope.services, [code, done](auto) {
            done(code && code->scripts().unsavedLanguages().empty());
        });
    };
    scripts.discard = [code](const ui::DraftScope&) {
        if (code)
            code->scripts().discardUnsaved();
    };
    // A buffer not stored yet, as typed: the workbench is stored at the ends
    // a hook sees, this keeps it at those none sees. Its kept copy, not taken
    // back yet, stands in its place until the buffer is read.
    scripts.kept = [code](const ui::DraftScope&, bool) {
        std::vector<ui::KeptDraft> kept;
        if (code)
            for (const auto language : code->scripts().unsavedLanguages()) {
                const auto key = ScriptWorkbenchModel::keptKey(language).toStdString();
                kept.push_back({key, key, code->scripts().text(language).toStdString(), "script",
                                scriptName(language).toStdString(), false});
            }
        return kept;
    };
    scripts.contents = [code](const ui::DraftScope&) {
        std::map<std::string, std::string> contents;
        if (code)
            for (const auto language : code->scripts().unsavedLanguages())
                contents[scriptName(language).toStdString()] = code->scripts().text(language).toStdString();
        return contents;
    };
    // Storing the workbench saves the buffers: only an end does it, never a write while typing.
    scripts.store = [code](const ui::DraftScope& scope, ui::DraftDone done) {
        if (!code)
            return done(std::nullopt);
        code->scripts().persist(*scope.services, std::move(done));
    };
    ui::DraftRegistry::of(app).add(&model, std::move(scripts));
}

} // namespace

CodeStudioModel& codeStudioModelFor(ui::AppModel& app) {
    constexpr auto name = "code.studio.model";
    if (auto* existing = app.findChild<CodeStudioModel*>(name, Qt::FindDirectChildrenOnly))
        return *existing;
    auto* model = new CodeStudioModel(&app);
    model->setObjectName(name);
    // What the Workflow Studio stores is known here at once, and the workflow
    // this text is an unsaved edit of is known there.
    using Studio = ui::SharedWorkflowEdits::Studio;
    auto& shared = ui::sharedWorkflowEditsFor(app);
    WorkflowCodeModel& text = model->workflow();
    QObject::connect(&shared, &ui::SharedWorkflowEdits::saved, model,
                     [&text](Studio by, const std::string& id, std::int64_t version) {
                         if (by != Studio::code)
                             text.noteSavedElsewhere(id, version);
                     });
    QObject::connect(&text, &WorkflowCodeModel::saved, model,
                     [&shared](const std::string& id, std::int64_t version) {
                         shared.announceSaved(Studio::code, id, version);
                     });
    QObject::connect(&text, &WorkflowCodeModel::changed, model, [&shared, &text] {
        shared.setCodeUnsaved(text.isDirty() ? text.openID() : std::nullopt);
    });
    registerDrafts(app, *model);
    return *model;
}

QWidget* makeCodeSection(ui::AppModel& app, services::TARQServices& services, QWidget* parent) {
    CodeStudioModel& studio = codeStudioModelFor(app);
    // An unsaved text an earlier session kept comes back once, with the studio.
    if (!studio.property("storedDraftAdopted").toBool()) {
        studio.setProperty("storedDraftAdopted", true);
        studio.workflow().adoptStoredDraft(services);
    }
    // The studio's model outlives the window; an answer still streaming does not.
    if (auto* stop = ui::WindowStop::of(parent))
        studio.assistant().stopWith(stop->token());
    return new CodeStudioView(studio, app, services, parent);
}

} // namespace tarq::features::code
