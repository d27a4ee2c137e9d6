#include "features/scheduler/SchedulerView.h"

#include "features/scheduler/EditorControls.h"
#include "features/scheduler/FormColors.h"
#include "features/scheduler/ScheduleEditor.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/ConfirmDialog.h"
#include "ui/FlowLayout.h"
#include "ui/Format.h"
#include "ui/Headers.h"
#include "ui/PlaceRequests.h"
#include "ui/Retire.h"
#include "ui/SegmentedControl.h"
#include "ui/SharedWorkflowEdits.h"
#include "ui/TabOrder.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/WrappedHeight.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::scheduler {

namespace Theme = ui::Theme;

SchedulerView::SchedulerView(ui::AppModel& app, services::TARQServices& services, SchedulerTab initialTab,
                             ui::FilePanels* panels, QWidget* parent)
    : QWidget(parent), m_app(app), m_services(services), m_panels(panels), m_initialTab(initialTab),
      m_tab(initialTab) {
    setObjectName("scheduler");
    m_model = new SchedulerModel(services, [this](const std::string& error) { m_app.report(error); }, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The header scrolls with the tab's content, so that a low window scrolls
    // the page in one place rather than the page and the list beside each other.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName("scheduler.content");
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    applyFormColors(m_scroll->verticalScrollBar());
    auto* page = new QWidget();
    page->setObjectName("scheduler.page");
    page->setAutoFillBackground(false);
    m_page = new QVBoxLayout(page);
    m_page->setContentsMargins(0, 0, 0, 0);
    m_page->setSpacing(0);
    // In place before anything is made in it, so that Tab goes as it is laid out.
    m_scroll->setWidget(page);
    auto* header = new QWidget(page);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(Theme::Space::xl, Theme::Space::xl, Theme::Space::xl, Theme::Space::m);
    headerColumn->setSpacing(Theme::Space::l);
    m_new = new ui::PrimaryButton("New schedule", header);
    m_new->setSymbol("plus");
    m_new->setObjectName("scheduler.new");
    connect(m_new, &QPushButton::clicked, this, [this] { edit(std::nullopt); });
    headerColumn->addWidget(new ui::PageHeader("Scheduler", "Workflows that start on their own, and when.", m_new, header));
    m_status = new QWidget(header);
    m_statusSlot = new QVBoxLayout(m_status);
    m_statusSlot->setContentsMargins(0, 0, 0, 0);
    headerColumn->addWidget(m_status);
    m_tabs = new ui::SegmentedControl({{"Schedules", "scheduler.tabs.schedules"},
                                       {"Next 7 days", "scheduler.tabs.agenda"},
                                       {"Queue", "scheduler.tabs.queue"}},
                                      header);
    m_tabs->setObjectName("scheduler.tabs");
    m_tabs->setMaximumWidth(420);
    m_tabs->setCurrentIndex(static_cast<int>(m_tab));
    connect(m_tabs, &ui::SegmentedControl::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            setTab(static_cast<SchedulerTab>(index));
    });
    headerColumn->addWidget(m_tabs);
    m_page->addWidget(header);
    column->addWidget(m_scroll, 1);

    connect(m_model, &SchedulerModel::changed, this, &SchedulerView::rebuild);
    connect(m_model, &SchedulerModel::enableWarning, this, &SchedulerView::askToEnable);
    connect(&m_app, &ui::AppModel::revisionChanged, this, [this] {
        if (isVisible())
            m_model->load();
    });
    connect(&m_app, &ui::AppModel::settingsChanged, this, &SchedulerView::rebuild);
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, &SchedulerView::rebuild);
    rebuild();
}

void SchedulerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Coming back shows the initial tab, not the one last chosen.
    setTab(m_initialTab);
    m_model->load();
}

void SchedulerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas().current());
}

void SchedulerView::setTab(SchedulerTab tab) {
    const bool changedTab = tab != m_tab;
    m_tab = tab;
    {
        const QSignalBlocker block(m_tabs);
        m_tabs->setCurrentIndex(static_cast<int>(tab));
    }
    if (changedTab)
        rebuild();
}

void SchedulerView::edit(std::optional<Schedule> existing) {
    if (m_editor)
        return;
    auto* editor = new ScheduleEditor(
        {m_services, m_panels,
         [this](const std::string& workflowID, const JSONValue::Object& values) {
             ui::PlaceRequests::reviewPermissions(m_app, workflowID, values);
         },
         [model = m_model](const std::string& id, auto work, auto done) {
             model->write(id, std::move(work), std::move(done));
         }},
        std::move(existing), m_model->workflows(), [this] { m_model->load(); }, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    m_editor = editor;
    editor->open();
}

void SchedulerView::rebuild() {
    const bool noWorkflows = m_model->workflows().empty();
    m_new->setEnabled(!noWorkflows);
    m_new->setToolTip(noWorkflows ? "Create a workflow first: a schedule starts a workflow." : "Schedule a workflow");

    while (QLayoutItem* item = m_statusSlot->takeAt(0)) {
        if (QWidget* old = item->widget())
            ui::retire(old);
        delete item;
    }
    QWidget* status = statusCard(m_status);
    m_statusSlot->addWidget(status);
    status->show(); // at once, not on the next turn of the event loop

    const int scrolled = m_scroll->verticalScrollBar()->value();
    auto* content = new QWidget(m_scroll->widget());
    content->setObjectName("scheduler.tabContent");
    auto* outer = new QHBoxLayout(content);
    // Sized by its height for the real width, not by the narrowest one.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    content->setMinimumSize(1, 1);
    outer->setContentsMargins(Theme::Space::xl, 0, Theme::Space::xl, Theme::Space::xl);
    auto* inner = new QWidget(content);
    inner->setMaximumWidth(1400);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Space::m);
    if (!m_model->loaded()) {
        auto* loading = new QWidget(inner);
        loading->setObjectName("scheduler.loading");
        auto* bars = new QVBoxLayout(loading);
        bars->setContentsMargins(0, 0, 0, 0);
        bars->setSpacing(Theme::Space::m);
        for (const int width : {300, 420, 360})
            bars->addWidget(new ui::SkeletonLine(width, 12, loading), 0, Qt::AlignLeft);
        column->addWidget(loading);
    } else {
        switch (m_tab) {
        case SchedulerTab::schedules:
            column->addWidget(schedulesTab(inner));
            break;
        case SchedulerTab::agenda:
            column->addWidget(agendaTab(inner));
            break;
        case SchedulerTab::queue:
            column->addWidget(queueTab(inner));
            break;
        }
    }
    column->addStretch(1);
    outer->addWidget(inner, 1);
    if (m_tabContent) {
        m_page->removeWidget(m_tabContent);
        ui::retire(m_tabContent);
    }
    m_tabContent = content;
    m_page->addWidget(content, 1);
    content->setAutoFillBackground(false);
    content->show();
    // The header and the tab's parts are made at different times: Tab reads them as laid out.
    ui::chainTabOrderAsLaidOut(m_scroll->widget());
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

QWidget* SchedulerView::statusCard(QWidget* parent) {
    using Firing = SchedulerModel::Firing;
    const Firing firing = m_model->firing();
    const bool agent = m_app.settings().backgroundAgentEnabled;
    const std::optional<QString> takeOver =
        m_model->takeOverAt() ? std::optional(QString::fromStdString(ui::Format::time(*m_model->takeOverAt())))
                              : std::nullopt;
    auto* card = new ui::Card(nullptr, Theme::Space::m, parent);
    card->setObjectName("scheduler.status");
    auto* line = new QWidget(card);
    line->setObjectName("scheduler.status.line");
    // One line where it fits, the settings at its end; on a narrow screen
    // the parts go on below one another.
    auto* row = new ui::FlowLayout(line, Theme::Space::l, Theme::Space::s);
    row->setLastItemTrailing(true);
    const auto label = [line](const QString& text, const std::string& symbol, const ui::ThemeColor& color,
                              const char* name) {
        auto* part = new QWidget(line);
        auto* layout = new QHBoxLayout(part);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(Theme::Space::xs + 2);
        layout->addWidget(ui::symbolLabel(symbol, color, 14, part));
        auto* words = new ui::ThemedLabel(text, Theme::Font::bodyStrong(), Theme::text(), part);
        words->setObjectName(name);
        layout->addWidget(words);
        return part;
    };
    switch (firing) {
    case Firing::here:
        row->addWidget(label("Scheduler running in this app", "checkmark.circle.fill",
                             Theme::success(), "scheduler.status.scheduler"));
        break;
    case Firing::backgroundAgent:
        row->addWidget(label("The background agent fires the schedules", "checkmark.circle.fill",
                             Theme::success(), "scheduler.status.scheduler"));
        break;
    case Firing::anotherWindow:
        row->addWidget(label("Another TARQ window fires the schedules", "checkmark.circle.fill",
                             Theme::success(), "scheduler.status.scheduler"));
        break;
    case Firing::endedHolder:
        row->addWidget(label(takeOver ? QStringLiteral("This window takes over when the old lease runs out, at %1")
                                            .arg(*takeOver)
                                      : QStringLiteral("This window takes over when the old lease runs out"),
                             "clock", Theme::warning(), "scheduler.status.scheduler"));
        break;
    case Firing::nobody:
        row->addWidget(label("Scheduler not running in this app", "pause.circle", Theme::warning(),
                             "scheduler.status.scheduler"));
        break;
    }
    row->addWidget(agent ? label("Background agent enabled", "checkmark.circle.fill",
                                 Theme::success(), "scheduler.status.agent")
                         : label("Background agent off", "minus.circle", Theme::textSecondary(),
                                 "scheduler.status.agent"));
    if (!agent) {
        auto* settings = new QPushButton("Background agent settings", line);
        settings->setObjectName("scheduler.status.settings");
        settings->setFont(Theme::Font::caption());
        settings->setCursor(Qt::PointingHandCursor);
        ui::themeFlatButton(settings, Theme::violet());
        connect(settings, &QPushButton::clicked, this,
                [this] { ui::PlaceRequests::openBackgroundAgent(m_app); });
        row->addWidget(settings);
    }
    // Of one height, so that their words stand on one line as in a row.
    int height = 0;
    for (auto* part : line->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        height = std::max(height, part->sizeHint().height());
    for (auto* part : line->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        part->setMinimumHeight(height);
    card->contentLayout()->addWidget(line);
    const QString explanationText =
        firing == Firing::endedHolder
            ? QStringLiteral("The app or background agent that fired schedules has ended, and its lease "
                             "on the scheduler has not run out yet. This window fires the schedules as "
                             "soon as it does, %1; firings due meanwhile follow each schedule's own "
                             "missed-run policy.")
                  .arg(takeOver ? QStringLiteral("at %1").arg(*takeOver) : QStringLiteral("within half a minute"))
        : firing != Firing::nobody || agent
            ? "Schedules run only while this computer is on and awake, and either this app or the "
              "background agent "
              "is running. Runs missed during sleep or shutdown follow each schedule's own "
              "missed-run policy. "
              "Steps that control the screen need an unlocked session."
            : "Nothing is firing schedules right now: no scheduler is active in this app and the "
              "background agent "
              "is off. Schedules run only while this computer is on and awake and one of the two "
              "is running. "
              "Missed runs follow each schedule's policy; steps that control the screen need an "
              "unlocked session.";
    auto* explanation = EditorControls::note(explanationText, Theme::textSecondary(), card);
    explanation->setObjectName("scheduler.status.explanation");
    card->contentLayout()->addWidget(explanation);
    // In a low window the page keeps to the room, and the card must still hold its words.
    ui::keepWrappedRowsWhole(*card);
    return card;
}

QWidget* SchedulerView::schedulesTab(QWidget* parent) {
    if (m_model->schedules().empty()) {
        const bool noWorkflows = m_model->workflows().empty();
        auto* empty = noWorkflows
                          ? new ui::EmptyState("calendar.badge.plus", "No schedule yet",
                                               "A schedule starts a workflow. Create a workflow first, then schedule "
                                               "it here.",
                                               QString("Open Workflow Studio"),
                                               [this] { m_app.open({ui::NavigationTarget::Section{ui::AppSection::workflows}}); },
                                               parent)
                          : new ui::EmptyState("calendar.badge.plus", "No schedule yet",
                                               "Pick a workflow and say when it should start: at a time, on an "
                                               "interval, or when something happens.",
                                               QString("New schedule"), [this] { edit(std::nullopt); }, parent);
        empty->setObjectName("scheduler.empty");
        empty->setMinimumHeight(320);
        return empty;
    }
    auto* list = new QWidget(parent);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Space::m);
    // Every schedule has a card: a schedule left out of the list could not be
    // seen, edited or switched off. Only the queue is a bounded record.
    for (const Schedule& schedule : m_model->schedules())
        column->addWidget(scheduleCard(schedule, list));
    return list;
}

void SchedulerView::askToEnable(const Schedule& schedule, const QString& detail) {
    const QString message =
        QString("A scheduled run never approves anything by itself. Until you accept what “%1” asks for, each run "
                "will stop at “Waiting for approval” and do nothing until someone answers. %2")
            .arg(QString::fromStdString(m_model->workflowName(schedule.workflowID)), detail)
            .trimmed();
    auto* dialog = new ui::ConfirmDialog({"This workflow's permissions are not accepted yet", message,
                                          "Enable anyway", false, ui::ConfirmDialog::DefaultButton::cancel},
                                         this);
    dialog->setObjectName("scheduler.enableWarning");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The third way out: review the permissions in the studio.
    auto* review = new ui::SecondaryButton("Review the permissions", Theme::text(), dialog);
    review->setObjectName("scheduler.enableWarning.review");
    review->setAutoDefault(false);
    for (auto* layout : dialog->findChildren<QHBoxLayout*>()) {
        if (layout->indexOf(dialog->confirmButton()) >= 0) {
            layout->insertWidget(layout->indexOf(dialog->cancelButton()), review);
            break;
        }
    }
    const std::string workflowID = schedule.workflowID;
    // Unsaved edits are not what a schedule runs: the review shows the saved
    // version, and the edits are neither saved nor lost on the way there.
    if (const auto unsavedIDs = ui::sharedWorkflowEditsFor(m_app).unsavedWorkflowIDs();
        std::ranges::find(unsavedIDs, workflowID) != unsavedIDs.end()) {
        auto* unsaved =
            new ui::Banner(ui::BannerKind::info,
                           QString("“%1” has unsaved edits. A schedule runs its saved version, "
                                   "which is what the review shows; your edits stay unsaved "
                                   "where you made them.")
                               .arg(QString::fromStdString(m_model->workflowName(workflowID))),
                           std::nullopt, nullptr, dialog);
        unsaved->setObjectName("scheduler.enableWarning.unsaved");
        auto* column = qobject_cast<QVBoxLayout*>(dialog->layout());
        auto* message = dialog->findChild<QWidget*>("confirm.message");
        if (column && message)
            column->insertWidget(column->indexOf(message) + 1, unsaved);
    }
    connect(review, &QPushButton::clicked, dialog,
            [this, dialog, workflowID, values = schedule.parameters.value_or(JSONValue::Object{})] {
                dialog->reject();
                ui::PlaceRequests::reviewPermissions(m_app, workflowID, values);
            });
    // The review answers on a worker, so the question may come while the
    // person types in the editor: the kit's returnActivationFromSheets gives
    // the editor, not the window under both, the activation back.
    connect(dialog, &QDialog::finished, this, [this, dialog, schedule] {
        if (dialog->isConfirmed())
            m_model->setEnabled(schedule, true, true);
    });
    dialog->open();
}

void SchedulerView::runNow(const std::string& workflowID) {
    JSONValue::Object request;
    request.emplace("workflowID", JSONValue(workflowID));
    // Started by the person, who can answer what the run asks.
    request.emplace("canAsk", JSONValue(true));
    QPointer<SchedulerView> self(this);
    m_app.startWorkflowRun(JSONValue(std::move(request)), [self](std::optional<std::string> runID) {
        if (self && runID)
            self->m_app.open({ui::NavigationTarget::Run{*runID}});
    });
}

QWidget* makeSchedulerSection(ui::AppModel& app, services::TARQServices& services, QWidget* parent) {
    return new SchedulerView(app, services, SchedulerTab::schedules, nullptr, parent);
}

} // namespace tarq::features::scheduler
