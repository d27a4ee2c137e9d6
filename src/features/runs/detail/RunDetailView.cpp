#include "features/runs/detail/RunDetailView.h"

#include "features/runs/ReceiptExport.h"
#include "features/runs/RecoverySheet.h"
#include "features/runs/RunFilter.h"
#include "features/runs/RunWidgets.h"
#include "features/runs/console/ConsoleView.h"
#include "features/runs/detail/FactsGrid.h"
#include "features/runs/detail/RunActions.h"
#include "features/runs/detail/RunDetailModel.h"
#include "features/runs/detail/RunTabs.h"
#include "features/runs/detail/RunTimelineTab.h"

#include "services/RunManager.h"
#include "services/TARQServices.h"

#include "core/Coding.h"
#include "core/PathResolver.h"
#include "persistence/TARQStore.h"
#include "ui/AppModel.h"
#include "ui/AttentionStack.h"
#include "ui/Background.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/ConfirmDialog.h"
#include "ui/FlowLayout.h"
#include "ui/Headers.h"
#include "ui/Icons.h"
#include "ui/Retire.h"
#include "ui/RunEventList.h"
#include "ui/RunTimelineModel.h"
#include "ui/RunWords.h"
#include "ui/SegmentedControl.h"
#include "ui/TabOrder.h"
#include "ui/ThemedLabel.h"
#include "ui/WrappedHeight.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageLabels.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::runs {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

constexpr int kSavedNoticeMilliseconds = 5000;

// The JSON object the application state starts a workflow run from.
JSONValue requestJSON(const services::WorkflowRunRequest& request) {
    JSONValue::Object object;
    object["workflowID"] = JSONValue(request.workflowID);
    if (request.version)
        object["version"] = JSONValue(*request.version);
    object["parameters"] = JSONValue(request.parameters);
    object["mode"] = encode(request.mode);
    object["dryRun"] = JSONValue(request.dryRun);
    object["trigger"] = JSONValue(request.trigger);
    object["canAsk"] = JSONValue(request.canAsk);
    return JSONValue(std::move(object));
}

QWidget* factRow(const RunFact& fact, const RunRecord& run, ui::AppModel& app, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setFixedHeight(20);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* label = new ui::ThemedLabel(fact.label, ui::Theme::Font::caption(),
                                      ui::Theme::textSecondary(), row);
    label->setFixedWidth(96);
    layout->addWidget(label);
    switch (fact.kind) {
    case RunFact::Kind::workflowLink: {
        auto* link = new QToolButton(row);
        link->setObjectName(QStringLiteral("runs.detail.workflowLink"));
        link->setText(fact.value);
        link->setAutoRaise(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setFont(ui::Theme::Font::body());
        ui::themeFlatButton(link, ui::Theme::violet());
        QObject::connect(link, &QToolButton::clicked, row, [&app, id = *run.workflowID] {
            app.open({ui::NavigationTarget::Workflow{id}});
        });
        layout->addWidget(link);
        break;
    }
    case RunFact::Kind::duration: {
        auto* elapsed = new ElapsedText(run, row);
        layout->addWidget(elapsed);
        break;
    }
    case RunFact::Kind::text: {
        // Shortened only where the cell is narrower than the value.
        auto* value = new ui::ElidedLabel(
            fact.value, fact.mono ? ui::Theme::Font::monoSmall() : ui::Theme::Font::body(),
            ui::Theme::text(), Qt::ElideMiddle, row);
        value->setObjectName(QStringLiteral("runs.detail.fact.value"));
        value->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        layout->addWidget(value, 1);
        if (fact.copyLabel)
            layout->addWidget(new CopyButton(fact.value, *fact.copyLabel, row));
        row->setAccessibleName(fact.label + QStringLiteral(": ") + fact.value);
        return row;
    }
    }
    layout->addStretch(1);
    row->setAccessibleName(fact.label + QStringLiteral(": ") + fact.value);
    return row;
}

// Keeps a wrapped part's minimum height (a label's, or a row that flows onto
// more lines) at what it needs at its width, up to its maximum. The header's
// layouts size it by its height for a guessed width when the window is
// short, which cut what wraps at the window's smallest width to its first line.
// The title `whole` as it fits in two lines of `width` in `font`: whole where
// it does, else its second line ends in "…".
QString twoLinesOf(const QString& whole, const QFont& font, int width) {
    QTextLayout layout(whole, font);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (first.isValid())
        first.setLineWidth(width);
    QTextLine second = layout.createLine();
    if (second.isValid())
        second.setLineWidth(width);
    const bool more = second.isValid() && layout.createLine().isValid();
    layout.endLayout();
    if (!more)
        return whole;
    const int start = second.textStart();
    return whole.left(start) +
           QFontMetrics(font).elidedText(whole.mid(start), Qt::ElideRight, width);
}

// Keeps a wrapped text (or a flowing row) as tall as its lines. Given the
// whole title of a label held to two lines, it ends the second line in "…"
// where the title needs more, the whole title its tooltip and its accessible
// name, rather than cutting a third line off unseen.
class WrappedHeightKeeper : public QObject {
public:
    explicit WrappedHeightKeeper(QWidget* wrapped, std::optional<QString> whole = std::nullopt)
        : QObject(wrapped), m_wrapped(wrapped), m_whole(std::move(whole)) {
        if (m_whole)
            m_wrapped->setAccessibleName(*m_whole);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_wrapped && event->type() == QEvent::Resize) {
            // A few pixels to spare: the label breaks its lines by its own measure.
            auto* label = qobject_cast<QLabel*>(m_wrapped);
            const int width = m_wrapped->contentsRect().width() - 4;
            if (label && m_whole && width > 0) {
                const QString shown = twoLinesOf(*m_whole, label->font(), width);
                if (label->text() != shown)
                    label->setText(shown);
                label->setToolTip(shown == *m_whole ? QString() : *m_whole);
            }
            // A label's measure grows to its minimum height: measured without
            // it, a title that once took two lines gives the room back on one.
            const int held = m_wrapped->minimumHeight();
            m_wrapped->setMinimumHeight(0);
            const int needed =
                std::min(m_wrapped->heightForWidth(m_wrapped->width()), m_wrapped->maximumHeight());
            m_wrapped->setMinimumHeight(needed > 0 ? needed : held);
        }
        return false;
    }

private:
    QWidget* m_wrapped;
    std::optional<QString> m_whole;
};

} // namespace

RunDetailView::RunDetailView(std::string runID, ui::AppModel& app,
                             services::TARQServices& services, RunTab initialTab, QWidget* parent,
                             std::shared_ptr<ui::FilePanels> panels)
    : QWidget(parent), m_runID(std::move(runID)), m_app(app), m_services(services),
      m_detail(new RunDetailModel(m_runID, RunDetailServices::over(services, app.defaultWorkspace()),
                                  this)),
      m_tab(initialTab),
      m_panels(panels ? std::move(panels) : std::make_shared<ui::DialogFilePanels>(this)) {
    setObjectName(QStringLiteral("runs.detail.view"));
    // The run's approvals wait in its header, and not also in the window's attention panel.
    holdClaim(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_states = new QStackedWidget(this);
    column->addWidget(m_states);

    m_loading = new QWidget(m_states);
    m_loading->setObjectName(QStringLiteral("runs.detail.loading"));
    auto* skeletons = new QVBoxLayout(m_loading);
    skeletons->setContentsMargins(24, 24, 24, 24);
    skeletons->setSpacing(12);
    skeletons->addWidget(new ui::SkeletonLine(240, 20, m_loading));
    skeletons->addWidget(new ui::SkeletonLine(380, 12, m_loading));
    skeletons->addWidget(new ui::SkeletonLine(320, 12, m_loading));
    skeletons->addStretch(1);
    m_states->addWidget(m_loading);

    m_gone = new ui::EmptyState("questionmark.folder", QStringLiteral("This run is gone"),
                                QStringLiteral("It was deleted from the history."),
                                QStringLiteral("Back to the list"),
                                [this] { m_app.setSelectedRunID(std::nullopt); }, m_states);
    m_gone->setObjectName(QStringLiteral("runs.detail.gone"));
    m_states->addWidget(m_gone);
    m_unreadable = new ui::EmptyState(
        "exclamationmark.triangle", QStringLiteral("This run cannot be read right now."),
        QStringLiteral("The history is busy or damaged. It is read again at the next change."),
        std::nullopt, nullptr, m_states);
    m_unreadable->setObjectName(QStringLiteral("runs.detail.unreadable"));
    m_states->addWidget(m_unreadable);

    m_loaded = new FilledArea(ui::Theme::canvas(), m_states);
    auto* loadedColumn = new QVBoxLayout(m_loaded);
    loadedColumn->setContentsMargins(0, 0, 0, 0);
    loadedColumn->setSpacing(0);
    m_headerBox = new QVBoxLayout();
    loadedColumn->addLayout(m_headerBox);
    auto* line = new FilledArea(ui::Theme::stroke(), m_loaded);
    line->setFixedHeight(1);
    loadedColumn->addWidget(line);
    m_tabBox = new QVBoxLayout();
    m_tabBox->setContentsMargins(0, 0, 0, 0);
    loadedColumn->addLayout(m_tabBox, 1);
    m_states->addWidget(m_loaded);

    const auto header = [this] { updateHeader(); };
    connect(m_detail, &RunDetailModel::runChanged, this, [this] {
        refreshState();
        updateHeader();
        // Without a receipt the receipt tab's text depends on the status.
        if (m_tab == RunTab::usage || (m_tab == RunTab::receipt && !m_detail->receipt()))
            rebuildTab();
    });
    connect(m_detail, &RunDetailModel::missingChanged, this, &RunDetailView::refreshState);
    connect(m_detail, &RunDetailModel::unreadableChanged, this, &RunDetailView::refreshState);
    connect(m_detail, &RunDetailModel::activeHereChanged, this, header);
    connect(m_detail, &RunDetailModel::retryChanged, this, header);
    connect(m_detail, &RunDetailModel::busyChanged, this, header);
    connect(m_detail, &RunDetailModel::receiptChanged, this, [this] {
        updateHeader();
        if (m_tab == RunTab::receipt)
            rebuildTab();
    });
    connect(m_detail, &RunDetailModel::toolCallsChanged, this, [this] {
        if (m_tab == RunTab::usage)
            rebuildTab();
    });
    connect(&m_app, &ui::AppModel::revisionChanged, m_detail, &RunDetailModel::load);
    refreshState();
    m_detail->load();
}

RunDetailView::~RunDetailView() {
    holdClaim(false);
}

void RunDetailView::holdClaim(bool held) {
    if (held == m_claimed)
        return;
    m_claimed = held;
    auto& claims = ui::AttentionClaims::of(m_app);
    if (held) {
        claims.claim(m_runID);
        return;
    }
    // Once the event that hid it has ended: a stack that hears the release
    // rebuilds at once, and it may sit in the window being closed or taken down.
    QTimer::singleShot(0, &claims, [&claims, runID = m_runID] { claims.release(runID); });
}

void RunDetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    holdClaim(true);
}

void RunDetailView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window is not the pane put away.
    if (!event->spontaneous())
        holdClaim(false);
}

void RunDetailView::refreshState() {
    if (m_detail->run()) {
        if (m_states->currentWidget() != m_loaded) {
            m_states->setCurrentWidget(m_loaded);
            rebuildTab();
        }
        return;
    }
    if (m_detail->isMissing())
        m_states->setCurrentWidget(m_gone);
    else if (m_detail->isUnreadable())
        m_states->setCurrentWidget(m_unreadable);
    else
        m_states->setCurrentWidget(m_loading);
}

// A holder of one header part: an empty column, hidden while it holds nothing.
static QWidget* partSlot(QWidget* parent) {
    auto* slot = new QWidget(parent);
    auto* column = new QVBoxLayout(slot);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    slot->hide();
    return slot;
}

// Puts `part` (or nothing) in `slot` in place of what it held. The old part
// goes once the event that replaced it has ended: it may be inside one of
// its own clicks or menu entries.
static void fillSlot(QWidget* slot, QWidget* part) {
    ui::retireItems(slot->layout());
    if (part)
        slot->layout()->addWidget(part);
    slot->setVisible(part != nullptr);
}

void RunDetailView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    foldFactsToRoom();
}

void RunDetailView::foldFactsToRoom() {
    if (!m_factsSlot || !m_factsSlot->layout() || m_factsSlot->layout()->isEmpty())
        return;
    // The least room the events ask for under the header.
    constexpr int kLeastEvents = 220;
    const int facts = m_factsSlot->sizeHint().height() + m_header->layout()->spacing();
    const int withoutFacts = m_header->sizeHint().height() - (m_factsSlot->isHidden() ? 0 : facts);
    const bool room = height() >= withoutFacts + facts + kLeastEvents;
    if (room == m_factsSlot->isHidden())
        m_factsSlot->setVisible(room);
}

void RunDetailView::buildHeader() {
    m_header = new FilledArea(ui::Theme::surface(), m_loaded);
    m_header->setObjectName(QStringLiteral("runs.detail.header"));
    ui::keepWrappedRowsWhole(*m_header);
    auto* column = new QVBoxLayout(m_header);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* top = new QHBoxLayout();
    top->setSpacing(12);
    m_identitySlot = partSlot(m_header);
    top->addWidget(m_identitySlot, 1);
    top->addSpacing(12);
    m_actionsSlot = partSlot(m_header);
    top->addWidget(m_actionsSlot, 0, Qt::AlignTop);
    column->addLayout(top);
    m_errorSlot = partSlot(m_header);
    column->addWidget(m_errorSlot);
    m_bannerSlot = partSlot(m_header);
    column->addWidget(m_bannerSlot);
    // Built once: it keeps each card of a request still open, with its text.
    column->addWidget(new ui::AttentionStack(m_app, m_runID, m_header));
    m_factsSlot = partSlot(m_header);
    column->addWidget(m_factsSlot);

    m_tabs = new ui::SegmentedControl({{QStringLiteral("Timeline"), "runs.detail.tab.timeline"},
                                       {QStringLiteral("Receipt"), "runs.detail.tab.receipt"},
                                       {QStringLiteral("Usage"), "runs.detail.tab.usage"},
                                       {QStringLiteral("Console"), "runs.detail.tab.console"}},
                                      m_header);
    m_tabs->setObjectName(QStringLiteral("runs.detail.tabs"));
    m_tabs->setAccessibleName(QStringLiteral("View"));
    m_tabs->setMaximumWidth(420);
    m_tabs->setCurrentIndex(static_cast<int>(m_tab));
    connect(m_tabs, &ui::SegmentedControl::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            setTab(static_cast<RunTab>(index));
    });
    column->addWidget(m_tabs, 0, Qt::AlignLeft);
    m_headerBox->addWidget(m_header);
}

void RunDetailView::updateHeader() {
    const auto& record = m_detail->run();
    if (!record)
        return;
    const RunRecord& run = *record;
    if (!m_header)
        buildHeader();

    IdentityKey identity{run.title, run.status, run.kind, run.mode, run.trigger};
    if (identity != m_shownIdentity) {
        fillSlot(m_identitySlot, buildIdentity(run));
        m_shownIdentity = std::move(identity);
    }
    updateActions();

    std::optional<ErrorKey> error;
    if (run.errorSummary && !run.errorSummary->empty())
        error = ErrorKey{*run.errorSummary, run.status == RunStatus::canceled};
    if (error != m_shownError) {
        QWidget* banner = nullptr;
        if (error) {
            banner =
                new ui::Banner(error->canceled ? ui::BannerKind::info : ui::BannerKind::error,
                               ui::runErrorText(error->text), std::nullopt, nullptr, m_errorSlot);
            banner->setObjectName(QStringLiteral("runs.detail.error"));
        }
        fillSlot(m_errorSlot, banner);
        m_shownError = std::move(error);
    }

    const RunBanner shownBanner = runBanner(run, m_detail->isActiveHere());
    if (shownBanner != m_shownBanner) {
        QWidget* banner = nullptr;
        switch (shownBanner) {
        case RunBanner::recovery:
            banner = new ui::Banner(
                ui::BannerKind::warning,
                ui::stoppedProcessText(run, m_services.processStart()) +
                    QStringLiteral(" stopped while this run was working. Nothing was retried. "
                                   "Choose whether it continues."),
                QStringLiteral("Recover"), [this] { openRecovery(); }, m_bannerSlot);
            banner->setObjectName(QStringLiteral("runs.detail.recoveryBanner"));
            break;
        case RunBanner::otherProcess:
            banner = new ui::Banner(
                ui::BannerKind::info,
                QStringLiteral("This run belongs to another TARQ process (the background agent). It "
                               "can be watched here but not stopped from this window."),
                std::nullopt, nullptr, m_bannerSlot);
            banner->setObjectName(QStringLiteral("runs.detail.otherProcess"));
            break;
        case RunBanner::none:
            break;
        }
        fillSlot(m_bannerSlot, banner);
        m_shownBanner = shownBanner;
    }

    auto facts = runFacts(run);
    if (facts != m_shownFacts) {
        fillSlot(m_factsSlot, buildFacts(run, facts));
        m_shownFacts = std::move(facts);
        foldFactsToRoom();
    } else if (m_elapsed) {
        m_elapsed->setRun(run);
    }
    // The header is made once the run is read, after the tab below it: Tab
    // reads it first, its title's actions and then the run's approval card,
    // before the tab's contents.
    ui::chainIntoPlace(m_header);
}

void RunDetailView::updateActions() {
    const RunRecord& run = *m_detail->run();
    const RunActions shown = runActions(run, m_detail->isActiveHere(), m_detail->retry().has_value(),
                                        m_detail->receipt().has_value(), m_detail->isBusy());
    if (shown == m_shownActions)
        return;
    // Rebuilding under the open menu would take it from the person's hand,
    // and an entry still running must not lose its menu and action.
    if ((m_moreMenu && m_moreMenu->isVisible()) || m_menuEntryRunning) {
        m_actionsStale = true;
        return;
    }
    m_actionsStale = false;
    fillSlot(m_actionsSlot, buildActions(shown));
    ui::chainIntoPlace(m_actionsSlot);
    m_shownActions = shown;
}

QWidget* RunDetailView::buildIdentity(const RunRecord& run) {
    auto* box = new QWidget(m_identitySlot);
    auto* identity = new QVBoxLayout(box);
    identity->setContentsMargins(0, 0, 0, 0);
    identity->setSpacing(6);
    auto* heading = new ui::ThemedLabel(qs(run.title), ui::Theme::Font::title(), ui::Theme::text(), box);
    heading->setObjectName(QStringLiteral("runs.detail.title"));
    heading->setWordWrap(true);
    heading->setMaximumHeight(QFontMetrics(heading->font()).lineSpacing() * 2 + 4);
    heading->installEventFilter(new WrappedHeightKeeper(heading, qs(run.title)));
    heading->setSelectable(true);
    identity->addWidget(heading);
    // The badges flow onto a second line where the header is narrow: a status
    // or a trigger is never cut to show it.
    auto* badgeRow = new QWidget(box);
    badgeRow->setObjectName(QStringLiteral("runs.detail.badges"));
    auto* badges = new ui::FlowLayout(badgeRow, 8, 6);
    badges->addWidget(new ui::StatusBadge(run.status, false, badgeRow));
    badges->addWidget(new ui::Pill(RunKind::title(run.kind), RunKind::symbol(run.kind),
                                   ui::Theme::textSecondary(), badgeRow));
    badges->addWidget(
        new ui::Pill(title(run.mode), "dial.medium", ui::Theme::textSecondary(), badgeRow));
    badges->addWidget(new ui::Pill(TriggerGroups::title(run.trigger), "bolt",
                                   ui::Theme::textSecondary(), badgeRow));
    badgeRow->installEventFilter(new WrappedHeightKeeper(badgeRow));
    identity->addWidget(badgeRow);
    return box;
}

QWidget* RunDetailView::buildFacts(const RunRecord& run, const std::vector<RunFact>& facts) {
    auto* box = new QWidget(m_factsSlot);
    box->setObjectName(QStringLiteral("runs.detail.facts"));
    auto* grid = new FactsGrid(box, FactsGrid::kMinimumColumn, 16, 6);
    for (const auto& fact : facts)
        grid->addWidget(factRow(fact, run, m_app, box));
    m_elapsed = box->findChild<ElapsedText*>();
    return box;
}

void RunDetailView::runFromMenu(const std::function<void()>& entry) {
    m_menuEntryRunning = true;
    entry();
    m_menuEntryRunning = false;
    // Queued: the entry's action and its menu are still on the stack.
    if (m_actionsStale)
        QTimer::singleShot(0, this, [this] {
            if (m_actionsStale && m_detail->run())
                updateActions();
        });
}

QWidget* RunDetailView::buildActions(const RunActions& shown) {
    const RunRecord& run = *m_detail->run();
    auto* row = new QWidget(m_actionsSlot);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (shown.spinner)
        layout->addWidget(new ui::BusySpinner(row));
    const auto secondary = [&](const QString& text, const std::string& symbol,
                               const ui::ThemeColor& tint, const char* name) {
        auto* button = new ui::SecondaryButton(text, tint, row);
        button->setSymbol(symbol);
        button->setObjectName(QString::fromLatin1(name));
        layout->addWidget(button);
        return button;
    };
    auto& runs = m_services.runs();
    const std::string id = run.id;
    if (shown.pause) {
        auto* pause = secondary("Pause", "pause.fill", ui::Theme::text(), "runs.detail.pause");
        pause->setToolTip(QStringLiteral("Stops before the next action. The current one finishes."));
        connect(pause, &QPushButton::clicked, this, [this, &runs, id] {
            ui::runInBackground<bool>(this, [&runs, id] { runs.pause(id); return true; },
                                      [](auto) {});
        });
    }
    if (shown.resume) {
        auto* resume = secondary("Resume", "play.fill", ui::Theme::text(), "runs.detail.resume");
        connect(resume, &QPushButton::clicked, this, [this, &runs, id] {
            ui::runInBackground<bool>(this, [&runs, id] { runs.resume(id); return true; },
                                      [](auto) {});
        });
    }
    if (shown.stop) {
        auto* stop = secondary("Stop", "stop.fill", ui::Theme::danger(), "runs.detail.stop");
        connect(stop, &QPushButton::clicked, this, [this, id] { m_app.cancel(id); });
    }
    if (shown.recover) {
        auto* recover = new ui::PrimaryButton(QStringLiteral("Recover"), row);
        recover->setSymbol("bandage");
        recover->setObjectName(QStringLiteral("runs.detail.recover"));
        connect(recover, &QPushButton::clicked, this, &RunDetailView::openRecovery);
        layout->addWidget(recover);
    }
    if (shown.retry) {
        auto* retry = secondary("Retry", "arrow.clockwise", ui::Theme::text(), "runs.detail.retry");
        retry->setEnabled(shown.retryEnabled);
        connect(retry, &QPushButton::clicked, this, &RunDetailView::confirmRetry);
    }
    auto* more = new QToolButton(row);
    more->setObjectName(QStringLiteral("runs.detail.more"));
    more->setAccessibleName(QStringLiteral("More actions"));
    more->setToolTip(QStringLiteral("More actions"));
    more->setAutoRaise(true);
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    more->setIcon(ui::Icons::icon("ellipsis.circle", ui::Theme::textSecondary().current(), 16));
    auto* menu = new QMenu(more);
    auto* copy = menu->addAction(QStringLiteral("Copy run id"));
    copy->setObjectName(QStringLiteral("runs.detail.copyID"));
    connect(copy, &QAction::triggered, this,
            [id] { QApplication::clipboard()->setText(QString::fromStdString(id)); });
    if (shown.exportReceipt) {
        menu->addSeparator();
        auto* markdown = menu->addAction(QStringLiteral("Export receipt as Markdown\u2026"));
        markdown->setObjectName(QStringLiteral("runs.detail.exportMarkdown"));
        connect(markdown, &QAction::triggered, this, [this] { runFromMenu([this] { exportReceipt(true); }); });
        auto* json = menu->addAction(QStringLiteral("Export receipt as JSON\u2026"));
        json->setObjectName(QStringLiteral("runs.detail.exportJSON"));
        connect(json, &QAction::triggered, this, [this] { runFromMenu([this] { exportReceipt(false); }); });
    }
    if (shown.deleteRun) {
        menu->addSeparator();
        auto* remove = menu->addAction(QStringLiteral("Delete run\u2026"));
        remove->setObjectName(QStringLiteral("runs.detail.delete"));
        connect(remove, &QAction::triggered, this, [this] { runFromMenu([this] { confirmDelete(); }); });
    }
    more->setMenu(menu);
    m_moreMenu = menu;
    // Queued: the picked entry still runs from this menu first.
    connect(menu, &QMenu::aboutToHide, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (m_actionsStale && m_detail->run())
                updateActions();
        });
    });
    layout->addWidget(more);
    return row;
}

void RunDetailView::setTab(RunTab tab) {
    if (tab == m_tab && m_tabContent)
        return;
    m_tab = tab;
    if (m_tabs && m_tabs->currentIndex() != static_cast<int>(tab)) {
        const QSignalBlocker blocker(m_tabs);
        m_tabs->setCurrentIndex(static_cast<int>(tab));
    }
    rebuildTab();
}

void RunDetailView::rebuildTab() {
    const auto& run = m_detail->run();
    if (!run)
        return;
    const auto* shownReceipt = qobject_cast<ReceiptTab*>(m_tabContent);
    const bool showAllCalls = m_tab == RunTab::receipt && shownReceipt && shownReceipt->showsAllCalls();
    delete m_tabContent;
    m_tabContent = nullptr;
    switch (m_tab) {
    case RunTab::timeline: {
        auto* timeline = new RunTimelineTab(
            m_runID, std::make_shared<ui::StoreRunReading>(m_services.store()), m_loaded);
        connect(&m_app, &ui::AppModel::revisionChanged, timeline, &RunTimelineTab::refresh);
        m_tabContent = timeline;
        break;
    }
    case RunTab::receipt: {
        auto* receipt = new ReceiptTab(*run, m_detail->receipt(), m_loaded);
        // "Show all" holds while the tab stays shown, across reloads.
        receipt->setShowAllCalls(showAllCalls);
        m_tabContent = receipt;
        break;
    }
    case RunTab::usage:
        m_tabContent = new UsageTab(*run, m_detail->toolCalls(), m_loaded);
        break;
    case RunTab::console: {
        auto* box = new QWidget(m_loaded);
        auto* padding = new QVBoxLayout(box);
        padding->setContentsMargins(12, 12, 12, 12);
        padding->addWidget(new ConsoleView(
            m_runID, ConsoleServices::over(m_services.store(), m_services.runs().live()), &m_app,
            box));
        m_tabContent = box;
        break;
    }
    }
    m_tabBox->addWidget(m_tabContent);
    ui::chainIntoPlace(m_tabContent);
}

void RunDetailView::confirmRetry() {
    const auto& plan = m_detail->retry();
    auto* dialog = new ui::ConfirmDialog({QStringLiteral("Run this again?"),
                                          plan ? qs(plan->note()) : QString(),
                                          QStringLiteral("Run again"), false,
                                          ui::ConfirmDialog::DefaultButton::confirm},
                                         this);
    dialog->setObjectName(QStringLiteral("runs.detail.retryDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (!dialog->isConfirmed() || !m_detail->retry())
            return;
        m_detail->setBusy(true);
        QPointer<RunDetailModel> detail(m_detail);
        ui::AppModel* app = &m_app;
        auto done = [detail, app](std::optional<std::string> id) {
            if (detail)
                detail->setBusy(false);
            if (id)
                app->open({ui::NavigationTarget::Run{*id}});
        };
        std::visit(
            [&](const auto& plan) {
                using T = std::decay_t<decltype(plan)>;
                if constexpr (std::is_same_v<T, RetryPlan::Agent>)
                    m_app.startAgentRun(plan.request, done);
                else
                    m_app.startWorkflowRun(requestJSON(plan.request), done);
            },
            m_detail->retry()->value);
    });
    dialog->open();
}

void RunDetailView::confirmDelete() {
    auto* dialog = new ui::ConfirmDialog(
        {QStringLiteral("Delete this run?"),
         QStringLiteral("Its timeline, receipt and usage figures are removed for good. Files it "
                        "produced stay where they are."),
         QStringLiteral("Delete run"), true, ui::ConfirmDialog::DefaultButton::cancel},
        this);
    dialog->setObjectName(QStringLiteral("runs.detail.deleteDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (!dialog->isConfirmed())
            return;
        auto& store = m_services.store();
        QPointer<ui::AppModel> app(&m_app);
        ui::runInBackground<bool>(
            &m_app, [&store, id = m_runID] { return store.deleteRun(id); },
            [app, id = m_runID](std::expected<bool, std::string> result) {
                if (!app)
                    return;
                if (!result) {
                    app->report(result.error(), ui::AppSection::runs);
                    return;
                }
                if (app->selectedRunID() == id)
                    app->setSelectedRunID(std::nullopt);
            });
    });
    dialog->open();
}

void RunDetailView::exportReceipt(bool markdown) {
    const auto& receipt = m_detail->receipt();
    if (!receipt)
        return;
    const std::string ext = markdown ? "md" : "json";
    // Through the context's pickers: a modal dialog opened here could not be
    // answered by a scripted session.
    auto chosen = m_panels->chooseSaveFile(
        markdown ? QStringLiteral("Export receipt as Markdown") : QStringLiteral("Export receipt as JSON"),
        qs(ReceiptExport::fileName(*receipt, ext)),
        {markdown ? QStringLiteral("Markdown (*.md)") : QStringLiteral("JSON (*.json)")});
    if (!chosen)
        return;
    if (!chosen->has_extension())
        chosen->replace_extension(ext);
    const QString path = QString::fromStdString(chosen->string());
    const QString what = QStringLiteral("the receipt");
    if (const auto reason = ui::unsavableReason(*chosen)) {
        m_app.report(ui::saveFailure(what, *chosen, *reason).toStdString(), ui::AppSection::runs);
        return;
    }
    try {
        const std::string bytes =
            markdown ? ReceiptExport::markdown(*receipt) : ReceiptExport::json(*receipt);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                static_cast<qint64>(bytes.size()) ||
            !file.commit()) {
            m_app.report(ui::saveFailure(what, *chosen, file.errorString()).toStdString(),
                         ui::AppSection::runs);
            return;
        }
    } catch (const std::exception& error) {
        m_app.report(ui::saveFailure(what, *chosen, QString::fromUtf8(error.what())).toStdString(),
                     ui::AppSection::runs);
        return;
    }
    const PathResolver resolver(PathResolver::Options::fromEnvironment());
    const ui::BannerMessage saved{
        ui::BannerKind::success,
        QStringLiteral("Receipt saved to %1.").arg(qs(resolver.display(path.toStdString()))),
        ui::BannerMessage::Lasts::inSection,
        ui::AppSection::runs,
        {}};
    m_app.setBanner(saved);
    // A confirmation, not news: it also goes after a few seconds, unless
    // another message has replaced it.
    auto* lifetime = new QObject(&m_app);
    QTimer::singleShot(kSavedNoticeMilliseconds, lifetime, [app = &m_app, lifetime, saved] {
        if (app->banner() == saved)
            app->setBanner(std::nullopt);
        lifetime->deleteLater();
    });
}

void RunDetailView::openRecovery() {
    const auto& run = m_detail->run();
    if (!run)
        return;
    auto* sheet = new RecoverySheet(*run, RecoveryServices::over(m_app, m_services), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

} // namespace tarq::features::runs
