#include "features/workflow/studio/RunDrawer.h"

#include "features/workflow/ArgumentForm.h"
#include "features/workflow/StepStyles.h"
#include "features/workflow/inspector/FormControls.h"
#include "features/workflow/studio/StudioRules.h"
#include "features/workflow/studio/StudioWidgets.h"

#include "ui/AppModel.h"
#include "ui/AttentionStack.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Divider.h"
#include "ui/FilePresence.h"
#include "ui/FileReveal.h"
#include "ui/FlowLayout.h"
#include "ui/Format.h"
#include "ui/KeyboardScroll.h"
#include "ui/Retire.h"
#include "ui/RunEventList.h"
#include "ui/RunTimelineModel.h"
#include "ui/RunWords.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include "core/PathResolver.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <ranges>
#include <set>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using Field = WorkflowStudioModel::Field;
using tarq::workflow::StepStatus;

namespace {

constexpr int kHeaderPaddingX = 12;

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

ui::ThemedLabel* caption(const QString& text, const ui::ThemeColor& color, QWidget* parent) {
    auto* label = new ui::ThemedLabel(text, Theme::Font::caption(), color, parent);
    label->setWordWrap(true);
    return label;
}

// A page showing one caption in the middle.
QWidget* captionPage(const char* name, const QString& text, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    auto* label = caption(text, Theme::textTertiary(), page);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label, 0, Qt::AlignCenter);
    return page;
}

// A scrolling page named `name` whose content column is padded 12 and spread
// to the width. Its cards and fields take the focus and scroll into view; a
// page of text only is a stop of its own, to scroll it from the keyboard.
QScrollArea* scrollPage(QWidget* parent, const QString& name, QWidget*& content, QVBoxLayout*& column, int spacing) {
    QScrollArea* scroll = studioScrollArea(parent);
    scroll->setWidgetResizable(true);
    content = new QWidget(scroll);
    column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(spacing);
    scroll->setWidget(content);
    // setWidget() fills the content with the palette's window colour, which
    // does not follow a switch of the appearance: the drawer's own paint shows.
    content->setAutoFillBackground(false);
    ui::scrollByKeyboard(scroll, name);
    return scroll;
}

constexpr StepStatus kStepStatuses[] = {
    StepStatus::pending,     StepStatus::running,           StepStatus::succeeded,      StepStatus::simulated,
    StepStatus::skipped,     StepStatus::failed,            StepStatus::timedOut,       StepStatus::canceled,
    StepStatus::notApproved, StepStatus::blockedPermission, StepStatus::budgetExceeded, StepStatus::recoveryRequired,
};

// A heading over one wrapped, selectable line per entry, each after `symbol`.
QWidget* lineBlock(const char* name, const QString& heading, const std::string& symbol,
                   const ui::ThemeColor& color, const QStringList& entries, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(name);
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);
    lines->addWidget(new ui::ThemedLabel(heading, Theme::Font::captionStrong(), Theme::textSecondary(), block));
    for (const auto& entry : entries) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(ui::symbolLabel(symbol, color, 12, block), 0, Qt::AlignTop);
        auto* text = new ui::ThemedLabel(entry, Theme::Font::monoSmall(), Theme::text(), block);
        text->setWordWrap(true);
        text->setSelectable(true);
        line->addWidget(text, 1);
        lines->addLayout(line);
    }
    return block;
}

} // namespace

QString pausedStepText(const std::string& stepID, const std::vector<tarq::workflow::WorkflowListItem>& items) {
    // Innermost first: "body, item 3 of 200 within item 2 of 5".
    QStringList places;
    for (auto item = items.rbegin(); item != items.rend(); ++item)
        places << QObject::tr("item %1 of %2").arg(item->index + 1).arg(item->count);
    return places.isEmpty() ? qt(stepID)
                            : QStringLiteral("%1, %2").arg(qt(stepID), places.join(QObject::tr(" within ")));
}

// ---- tab switches ----

DrawerSignals DrawerSignals::read(const WorkflowStudioModel& model, const std::string& runID) {
    DrawerSignals read;
    const ui::AppModel& app = model.app();
    read.attention = static_cast<int>(ui::attentionApprovals(app.pendingApprovals(), runID).size() +
                                      ui::attentionInteractions(app.pendingInteractions(), runID).size());
    if (const auto& outcome = model.runOutcome())
        read.outcomeRunID = outcome->runID;
    read.paused = model.runIsPaused();
    if (read.paused && model.runState())
        read.waitingAt = model.runState()->pausedAt;
    read.kind = model.runKind();
    // Every status after waiting for an approval is an ended one.
    read.recordFinished = model.runRecord() && isTerminal(model.runRecord()->status);
    return read;
}

DrawerTabState::DrawerTabState(const DrawerSignals& initial) : m_last(initial) {
    if (initial.outcomeRunID || initial.recordFinished)
        m_tab = DrawerTab::summary;
    // A run that reached its gate before the drawer was built waits for the
    // person: its card is what they must see, not the events.
    else if (initial.attention > 0)
        m_tab = DrawerTab::attention;
}

bool DrawerTabState::observe(const DrawerSignals& now) {
    const DrawerTab before = m_tab;
    if (now.attention > m_last.attention)
        m_tab = DrawerTab::attention;
    const bool stopped = (now.paused && !m_last.paused) ||
                         (!now.waitingAt.empty() && now.waitingAt != m_last.waitingAt);
    if (stopped && now.kind == RunKind::debug && !m_chosen)
        m_tab = DrawerTab::variables;
    if (now.outcomeRunID && now.outcomeRunID != m_last.outcomeRunID)
        m_tab = DrawerTab::summary;
    m_last = now;
    return m_tab != before;
}

// ---- drawer ----

QString RunDrawer::label(DrawerTab tab, int attention) {
    switch (tab) {
    case DrawerTab::events:
        return "Events";
    case DrawerTab::attention:
        return attention == 0 ? QStringLiteral("Needs you") : QStringLiteral("Needs you (%1)").arg(attention);
    case DrawerTab::variables:
        return "Variables";
    case DrawerTab::summary:
        return "Outcome";
    }
    return {};
}

std::vector<std::string> RunDrawer::sortedNames(const JSONValue::Object& variables) {
    std::vector<std::string> names;
    for (const auto& [name, value] : variables)
        names.push_back(name);
    // std::string compares bytes: code point order for UTF-8, never the locale's.
    std::ranges::sort(names);
    return names;
}

RunDrawer::RunDrawer(WorkflowStudioModel& model, std::string runID, QWidget* parent)
    : QWidget(parent), m_model(model), m_runID(std::move(runID)), m_state(DrawerSignals::read(model, m_runID)) {
    setObjectName("workflow.drawer");
    // Paints every pixel: the status badge's pulse repaints no widget below it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* headerColumn = new QVBoxLayout;
    headerColumn->setContentsMargins(kHeaderPaddingX, 7, kHeaderPaddingX, 7);
    headerColumn->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    m_headerRow = header;
    headerColumn->addLayout(header);
    m_tabsRow = new QHBoxLayout;
    m_tabsRow->addStretch(1);
    headerColumn->addLayout(m_tabsRow);
    m_badges = new QHBoxLayout;
    m_badges->setSpacing(8);
    header->addLayout(m_badges);
    m_titleBox = new QWidget(this);
    auto* title = new QHBoxLayout(m_titleBox);
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(8);
    auto* runTitle = new StudioElidedLabel(Theme::Font::bodyStrong(), Theme::text(), m_titleBox);
    runTitle->setObjectName("workflow.drawer.title");
    title->addWidget(runTitle);
    auto* started = new ui::ThemedLabel({}, Theme::Font::caption(), Theme::textTertiary(), m_titleBox);
    started->setObjectName("workflow.drawer.started");
    title->addWidget(started);
    title->addStretch(1);
    header->addWidget(m_titleBox, 1);
    header->addStretch(0);
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName("workflow.drawer.tabs");
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    // Whole tabs: the header gives the bar a row of its own rather than scroll it.
    m_tabs->setUsesScrollButtons(false);
    m_tabs->setElideMode(Qt::ElideNone);
    m_tabs->setFont(Theme::Font::caption());
    // A segmented choice in the theme's colours, not the platform's tabs.
    const auto paintTabs = [this] {
        m_tabs->setStyleSheet(
            QStringLiteral(
                "QTabBar::tab { background: %1; color: %2; border: 1px solid %3; border-left: none;"
                " padding: 3px 8px; margin: 0; }"
                " QTabBar::tab:first { border-left: 1px solid %3; border-top-left-radius: 6px;"
                " border-bottom-left-radius: 6px; }"
                " QTabBar::tab:last { border-top-right-radius: 6px; border-bottom-right-radius: "
                "6px; }"
                " QTabBar::tab:selected { background: %4; color: %5; }"
                " QTabBar::tab:hover:!selected { color: %5; }")
                .arg(Theme::surfaceSunken().current().name(),
                     Theme::textSecondary().current().name(), Theme::stroke().current().name(QColor::HexArgb),
                     Theme::surfaceRaised().current().name(), Theme::text().current().name()));
    };
    paintTabs();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, m_tabs, paintTabs);
    for (DrawerTab each : {DrawerTab::events, DrawerTab::attention, DrawerTab::variables, DrawerTab::summary})
        m_tabs->addTab(label(each, 0));
    header->addWidget(m_tabs);
    auto* open = new StudioIconButton("arrow.up.forward.square", "Open in Runs", this);
    open->setObjectName("workflow.drawer.openInRuns");
    open->setColor(Theme::textSecondary());
    connect(open, &QToolButton::clicked, this, [this] { m_model.app().open(ui::NavigationTarget{ui::NavigationTarget::Run{m_runID}}); });
    header->addWidget(open);
    m_open = open;
    auto* hide = new StudioIconButton("chevron.down", "Hide the run panel", this);
    hide->setObjectName("workflow.drawer.hide");
    hide->setColor(Theme::textSecondary());
    connect(hide, &QToolButton::clicked, this, [this] { m_model.setShowDrawer(false); });
    header->addWidget(hide);
    m_hide = hide;
    column->addLayout(headerColumn);
    column->addWidget(new ui::Divider(Qt::Horizontal, this));

    m_pages = new QStackedWidget(this);
    auto* events = new ui::RunEventList(std::make_shared<ui::StoreRunReading>(m_model.services().store), m_runID,
                                        std::nullopt, m_pages);
    events->setObjectName("workflow.drawer.events");
    connect(&m_model.app(), &ui::AppModel::revisionChanged, events, &ui::RunEventList::refresh);
    m_events = events;
    m_pages->addWidget(events);

    m_attention = new QStackedWidget(m_pages);
    m_attention->addWidget(captionPage("workflow.drawer.nothingWaiting", "Nothing is waiting for you in this run.",
                                       m_attention));
    QWidget* cards = nullptr;
    QVBoxLayout* cardColumn = nullptr;
    QScrollArea* cardScroll = scrollPage(m_attention, "Needs you", cards, cardColumn, 0);
    auto* stack = new ui::AttentionStack(m_model.app(), m_runID, cards);
    stack->setObjectName("workflow.drawer.attention");
    stack->setMaximumWidth(kAttentionWidth);
    // The last card answered, the focus stays in the drawer, on its tabs, not
    // on the pane that follows it.
    connect(stack, &ui::AttentionStack::emptiedWithFocus, m_tabs, [this] { m_tabs->setFocus(Qt::OtherFocusReason); });
    // As wide as the drawer allows up to its limit, in the middle.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(stack, 100);
    centred->addStretch(1);
    cardColumn->addLayout(centred);
    cardColumn->addStretch(1);
    m_attention->addWidget(cardScroll);
    m_pages->addWidget(m_attention);

    m_variables = new QStackedWidget(m_pages);
    m_variables->addWidget(captionPage("workflow.drawer.variablesIdle",
                                       "Variables can be read and changed while a run started with Debug is paused.",
                                       m_variables));
    QWidget* variables = nullptr;
    QVBoxLayout* variableColumn = nullptr;
    m_variables->addWidget(scrollPage(m_variables, "Variables", variables, variableColumn, 8));
    m_pausedLine = caption({}, Theme::textSecondary(), variables);
    m_pausedLine->setObjectName("workflow.drawer.pausedAt");
    variableColumn->addWidget(m_pausedLine);
    m_noVariables = caption("No variable is set yet.", Theme::textTertiary(), variables);
    m_noVariables->setObjectName("workflow.drawer.noVariables");
    variableColumn->addWidget(m_noVariables);
    m_variableRows = new QWidget(variables);
    m_variableColumn = new QVBoxLayout(m_variableRows);
    m_variableColumn->setContentsMargins(0, 0, 0, 0);
    m_variableColumn->setSpacing(8);
    variableColumn->addWidget(m_variableRows);
    variableColumn->addWidget(
        caption("A changed value is used by the steps that start afterwards.", Theme::textTertiary(), variables));
    variableColumn->addStretch(1);
    m_pages->addWidget(m_variables);

    m_summary = new QWidget(m_pages);
    new QVBoxLayout(m_summary);
    m_summary->layout()->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_summary);
    column->addWidget(m_pages, 1);

    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && static_cast<DrawerTab>(index) != m_state.tab())
            setTab(static_cast<DrawerTab>(index));
    });
    connect(&m_model, &WorkflowStudioModel::changed, this, [this](Field field) {
        switch (field) {
        case Field::runRecord:
        case Field::runState:
        case Field::runOutcome:
        case Field::runReceipt:
        case Field::runHandle:
        case Field::runVariables:
        case Field::stepInfo:
        case Field::runKind:
            observe();
            break;
        case Field::canvasSize:
            syncHeader();
            break;
        default:
            break;
        }
    });
    connect(&m_model.app(), &ui::AppModel::pendingApprovalsChanged, this, &RunDrawer::observe);
    connect(&m_model.app(), &ui::AppModel::pendingInteractionsChanged, this, &RunDrawer::observe);
    syncHeader();
    syncAttention();
    syncVariables();
    syncTabs();
}

void RunDrawer::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Theme::surface().current()); }

void RunDrawer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeTabs();
}

void RunDrawer::placeTabs() {
    int needed = 2 * kHeaderPaddingX;
    int items = 0;
    const auto beside = [&](int width) {
        needed += width + (items++ ? m_headerRow->spacing() : 0);
    };
    if (m_badges->count() > 0)
        beside(m_badges->sizeHint().width());
    if (!m_titleBox->isHidden())
        beside(m_titleBox->minimumSizeHint().width());
    for (const QWidget* each : {static_cast<QWidget*>(m_tabs), m_open, m_hide})
        beside(each->sizeHint().width());
    const bool below = needed > width();
    if (below == (m_tabsRow->indexOf(m_tabs) >= 0))
        return;
    m_headerRow->removeWidget(m_tabs);
    m_tabsRow->removeWidget(m_tabs);
    if (below)
        m_tabsRow->insertWidget(0, m_tabs);
    else
        m_headerRow->insertWidget(m_headerRow->indexOf(m_open), m_tabs);
}

void RunDrawer::setTab(DrawerTab tab) {
    m_state.choose(tab);
    syncTabs();
}

void RunDrawer::observe() {
    m_state.observe(DrawerSignals::read(m_model, m_runID));
    m_summaryStale = true;
    syncHeader();
    syncAttention();
    syncVariables();
    syncTabs();
    // Events the live run stores reach the list without waiting for a revision.
    static_cast<ui::RunEventList*>(m_events)->refresh();
}

void RunDrawer::syncHeader() {
    std::pair shown{m_model.runStatus(), m_model.runIsDry()};
    if (shown != m_shownBadges) {
        m_shownBadges = shown;
        rebuildBadges();
    }
    m_titleBox->setVisible(m_model.canvasSize().width >= kTitleWidth);
    const auto& record = m_model.runRecord();
    m_titleBox->findChild<StudioElidedLabel*>("workflow.drawer.title")->setText(record ? qt(record->title) : QString());
    auto* started = m_titleBox->findChild<ui::ThemedLabel*>("workflow.drawer.started");
    started->setVisible(record && record->startedAt);
    if (record && record->startedAt)
        started->setText(qt(relativeOrNow(*record->startedAt)));
    placeTabs();
}

void RunDrawer::rebuildBadges() {
    ui::retireItems(m_badges);
    if (const auto status = m_model.runStatus()) {
        auto* badge = new ui::StatusBadge(*status, false, this);
        badge->setObjectName("workflow.drawer.status");
        m_badges->addWidget(badge);
    }
    if (m_model.runIsDry()) {
        auto* pill = new ui::Pill("dry run", "eye", Theme::info(), this);
        pill->setObjectName("workflow.drawer.dryPill");
        m_badges->addWidget(pill);
    }
}

void RunDrawer::syncTabs() {
    const int attention = DrawerSignals::read(m_model, m_runID).attention;
    // Setting a tab's text lays out and repaints the bar, even to the same text.
    const auto text = label(DrawerTab::attention, attention);
    if (m_tabs->tabText(static_cast<int>(DrawerTab::attention)) != text) {
        m_tabs->setTabText(static_cast<int>(DrawerTab::attention), text);
        placeTabs();
    }
    const int index = static_cast<int>(m_state.tab());
    if (m_state.tab() == DrawerTab::summary && m_summaryStale)
        buildSummary();
    const QSignalBlocker quiet(m_tabs);
    m_tabs->setCurrentIndex(index);
    m_pages->setCurrentIndex(index);
}

void RunDrawer::syncAttention() {
    m_attention->setCurrentIndex(DrawerSignals::read(m_model, m_runID).attention == 0 ? 0 : 1);
}

void RunDrawer::syncVariables() {
    const bool editable = m_model.runHandle() && m_model.runIsPaused();
    m_variables->setCurrentIndex(editable ? 1 : 0);
    if (!editable)
        return;
    const auto& state = m_model.runState();
    const bool pausedAt = state && !state->pausedAt.empty();
    m_pausedLine->setVisible(pausedAt);
    if (pausedAt) {
        QStringList names;
        for (std::size_t index = 0; index < state->pausedAt.size(); ++index)
            names << pausedStepText(state->pausedAt[index], index < state->pausedItems.size()
                                                                 ? state->pausedItems[index]
                                                                 : std::vector<tarq::workflow::WorkflowListItem>{});
        static_cast<QLabel*>(m_pausedLine)->setText(QStringLiteral("Paused before: %1").arg(names.join("; ")));
    }
    const auto& variables = m_model.runVariables();
    m_noVariables->setVisible(variables.empty());
    const std::vector<std::string> names = sortedNames(variables);
    std::vector<std::string> shown;
    for (const auto& [name, field] : m_fields)
        shown.push_back(name);
    if (shown != names) {
        // Unsubmitted text goes to the run before its row does.
        for (auto& [name, field] : m_fields)
            field->finish();
        clearLayout(m_variableColumn);
        m_fields.clear();
        for (const std::string& name : names) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            auto* label = new ui::ElidedLabel(qt(name), Theme::Font::monoSmall(), Theme::text(), Qt::ElideMiddle,
                                              m_variableRows);
            label->setFixedWidth(kVariableNameWidth);
            label->setContentsMargins(0, 5, 0, 0);
            row->addWidget(label, 0, Qt::AlignTop);
            QPointer<WorkflowStudioModel> model(&m_model);
            auto* field = new CommitField(
                {.title = {}, .help = {}, .prompt = {}, .mono = true, .multiline = false,
                 .identifier = QStringLiteral("workflow.drawer.variable.") + qt(name), .name = qt(name)},
                qt(ArgumentForm::text(variables.at(name))),
                [model, name](const QString& text) -> Refusal {
                    // After the field's own event: setting reads the variables
                    // again, which may rebuild the rows.
                    QTimer::singleShot(0, model, [model, name, text = text.toStdString()] {
                        if (model)
                            model->setVariable(name, text);
                    });
                    return std::nullopt;
                },
                m_variableRows);
            row->addWidget(field, 1);
            m_variableColumn->addLayout(row);
            m_fields.emplace(name, field);
        }
        return;
    }
    for (auto& [name, field] : m_fields) {
        const QString value = qt(ArgumentForm::text(variables.at(name)));
        if (field->value() != value)
            field->setValue(value);
    }
}

void RunDrawer::buildSummary() {
    m_summaryStale = false;
    clearLayout(m_summary->layout());
    QWidget* content = nullptr;
    QVBoxLayout* column = nullptr;
    QScrollArea* scroll = scrollPage(m_summary, "Outcome", content, column, 12);
    scroll->setObjectName("workflow.drawer.summary");
    m_summary->layout()->addWidget(scroll);

    const auto& outcome = m_model.runOutcome();
    const auto& receipt = m_model.runReceipt();
    const bool live = m_model.runIsLive();
    const bool dry = m_model.runIsDry();
    const auto pick = [&](auto fromOutcome, auto fromReceipt) {
        using List = std::remove_cvref_t<decltype(fromOutcome(*outcome))>;
        if (outcome)
            return List(fromOutcome(*outcome));
        if (receipt)
            return List(fromReceipt(*receipt));
        return List{};
    };
    const auto checks = pick([](const auto& o) { return o.verifications; }, [](const auto& r) { return r.verifications; });
    const auto artifacts = pick([](const auto& o) { return o.artifacts; }, [](const auto& r) { return r.artifacts; });
    const auto errors = pick([](const auto& o) { return WorkflowStudioModel::outcomeErrors(o); },
                             [](const auto& r) { return r.errors; });
    std::vector<std::string> simulations;
    if (outcome)
        simulations = outcome->simulations;
    else if (dry && receipt)
        simulations = receipt->limitations;

    if (live)
        column->addWidget(caption("The run is still going. The outcome appears here when it ends.",
                                  Theme::textTertiary(), content));

    auto* statusRow = new QWidget(content);
    statusRow->setObjectName("workflow.drawer.statusRow");
    auto* flow = new ui::FlowLayout(statusRow, 8);
    if (const auto status = m_model.runStatus())
        flow->addWidget(new ui::StatusBadge(*status, false, statusRow));
    // A failure the run went past (continueOnError, or an onError step that absorbed it)
    // did not fail the run: it is counted apart, in words that say so.
    std::set<std::string> wentPast;
    if (outcome) {
        std::set<std::string> seen;
        for (const auto& result : outcome->steps | std::views::reverse) {
            if (result.stepID.empty() || result.key != result.stepID ||
                !seen.insert(result.stepID).second)
                continue;
            if (result.continued || result.handledBy)
                wentPast.insert(result.stepID);
        }
    }
    std::map<StepStatus, int> counts;
    int failuresGonePast = 0;
    for (const auto& [step, info] : m_model.stepInfo()) {
        if (wentPast.contains(step) && !tarq::workflow::isSuccess(info.status))
            ++failuresGonePast;
        else
            ++counts[info.status];
    }
    for (StepStatus status : kStepStatuses) {
        const auto found = counts.find(status);
        if (found == counts.end())
            continue;
        const StepStyle style = StepStyle::of(status, false);
        auto* pill = new ui::Pill(QStringLiteral("%1 %2").arg(found->second).arg(style.label.toLower()), style.symbol,
                                  style.color, statusRow);
        pill->setObjectName(QStringLiteral("workflow.drawer.count.") + qt(enumName(status)));
        flow->addWidget(pill);
    }
    if (failuresGonePast > 0) {
        auto* pill = new ui::Pill(
            QStringLiteral("%1 failed, the run went on").arg(failuresGonePast),
            StepStyle::of(StepStatus::failed, false).symbol, Theme::warning(), statusRow);
        pill->setObjectName("workflow.drawer.count.wentPast");
        flow->addWidget(pill);
    }
    if (const auto& record = m_model.runRecord(); record && record->startedAt && record->endedAt) {
        auto* duration = new ui::ThemedLabel(
            qt(ui::Format::duration(record->endedAt->secondsSince(*record->startedAt))), Theme::Font::caption(),
            Theme::textTertiary(), statusRow);
        duration->setObjectName("workflow.drawer.duration");
        flow->addWidget(duration);
    }
    column->addWidget(statusRow);

    if (dry) {
        auto* banner = new ui::Banner(
            ui::BannerKind::info,
            "Dry run: nothing was changed. The status says how the simulation went, not how a real run would.",
            std::nullopt, nullptr, content);
        banner->setObjectName("workflow.drawer.dryBanner");
        column->addWidget(banner);
        if (!simulations.empty()) {
            QStringList lines;
            for (const auto& simulation : simulations)
                lines << ui::simulationText(simulation);
            column->addWidget(lineBlock("workflow.drawer.simulated", "What was simulated", "eye", Theme::info(), lines,
                                        content));
        }
    }

    // A stop's reason ("Stopped by you.") is news, not a fault.
    const bool canceled = m_model.runStatus() == RunStatus::canceled;
    for (const auto& error : errors) {
        auto* banner = new ui::Banner(canceled ? ui::BannerKind::info : ui::BannerKind::error,
                                      ui::runErrorText(error), std::nullopt, nullptr, content);
        banner->setObjectName("workflow.drawer.error");
        column->addWidget(banner);
    }

    if (!checks.empty()) {
        auto* block = new QWidget(content);
        block->setObjectName("workflow.drawer.checks");
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        lines->addWidget(new ui::ThemedLabel("Checks", Theme::Font::captionStrong(), Theme::textSecondary(), block));
        for (const auto& check : checks) {
            auto* line = new QHBoxLayout;
            line->setSpacing(6);
            line->addWidget(ui::symbolLabel(check.passed ? "checkmark.seal.fill" : "xmark.seal.fill",
                                            check.passed ? Theme::success() : Theme::danger(), 13, block),
                            0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(1);
            auto* statement = new ui::ThemedLabel(
                QStringLiteral("%1 · %2").arg(check.passed ? "Passed" : "Failed", qt(check.assertion)),
                Theme::Font::body(), Theme::text(), block);
            statement->setWordWrap(true);
            statement->setSelectable(true);
            texts->addWidget(statement);
            if (!check.evidence.empty()) {
                // At most three lines of evidence.
                QStringList evidence = qt(check.evidence).split('\n');
                if (evidence.size() > 3)
                    evidence = evidence.mid(0, 3);
                auto* shown = new ui::ThemedLabel(evidence.join('\n'), Theme::Font::monoSmall(), Theme::textTertiary(),
                                                  block);
                shown->setWordWrap(true);
                shown->setMaximumHeight(QFontMetrics(Theme::Font::monoSmall()).lineSpacing() * 3 + 2);
                texts->addWidget(shown);
            }
            line->addLayout(texts, 1);
            lines->addLayout(line);
        }
        column->addWidget(block);
    }

    if (!artifacts.empty()) {
        auto* block = new QWidget(content);
        block->setObjectName("workflow.drawer.artifacts");
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        lines->addWidget(
            new ui::ThemedLabel("Files produced", Theme::Font::captionStrong(), Theme::textSecondary(), block));
        for (const auto& artifact : artifacts) {
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            line->addWidget(ui::symbolLabel("doc", Theme::textSecondary(), 13, block));
            auto* path = new ui::ElidedLabel(qt(PathResolver::shared().display(artifact.path)),
                                             Theme::Font::monoSmall(), Theme::text(), Qt::ElideMiddle, block);
            path->setSelectable(true);
            path->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            line->addWidget(path);
            if (artifact.bytes >= 1)
                line->addWidget(new ui::ThemedLabel(qt(ui::Format::bytes(artifact.bytes)), Theme::Font::caption(),
                                                    Theme::textTertiary(), block));
            line->addStretch(1);
            auto* gone = new ui::ThemedLabel("No longer exists", Theme::Font::caption(), Theme::warning(), block);
            gone->setObjectName(QStringLiteral("workflow.drawer.gone.") + qt(artifact.id));
            line->addWidget(gone);
            QToolButton* reveal = studioTextButton("Show in File Manager", {}, Theme::violet(), block);
            reveal->setObjectName(QStringLiteral("workflow.drawer.reveal.") + qt(artifact.id));
            // Looked for again each time the tab is shown and before revealing:
            // a file removed after the run turns its button off.
            auto* presence = new ui::FilePresence(artifact.path, block, [gone, reveal](bool present) {
                gone->setVisible(!present);
                reveal->setEnabled(present);
                reveal->setToolTip(present ? "Show this file in the file manager" : "The file is not there any more");
            });
            connect(reveal, &QToolButton::clicked, presence, [presence, file = artifact.path] {
                if (presence->check())
                    ui::revealInFileManager(file);
            });
            line->addWidget(reveal);
            lines->addLayout(line);
        }
        column->addWidget(block);
    }

    // What the run's calls changed, files it wrote outside its artifacts included.
    const auto changes = !live && receipt ? runChanges(*receipt) : std::vector<QString>{};
    if (!changes.empty())
        column->addWidget(lineBlock("workflow.drawer.changes", "What it changed", "pencil", Theme::textSecondary(),
                                    QStringList(changes.begin(), changes.end()), content));

    if (!live && checks.empty() && artifacts.empty() && errors.empty() && changes.empty() && !dry) {
        auto* none = caption("This run recorded no check, file or error.", Theme::textTertiary(), content);
        none->setObjectName("workflow.drawer.nothingRecorded");
        column->addWidget(none);
    }
    column->addStretch(1);
}

} // namespace tarq::features::workflow
