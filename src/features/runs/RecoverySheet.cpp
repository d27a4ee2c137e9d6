#include "features/runs/RecoverySheet.h"

#include "services/StoreCheckpoints.h"
#include "services/StoreWorkflowCheckpoints.h"
#include "services/RunManager.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "core/Redactor.h"
#include "persistence/TARQStore.h"
#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Counted.h"
#include "ui/RunWords.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/ManageLabels.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::runs {

RecoveryServices RecoveryServices::over(ui::AppModel& app, services::TARQServices& services) {
    return RecoveryServices{
        app, services.store(),
        [&services](const std::string& runID, agent::InFlightResolution resolution) {
            services.runs().resumeAgentRun(runID, resolution);
        },
        [&services](const std::string& runID,
                    const std::map<std::string, workflow::InFlightResolution>& resolutions) {
            services.workflows().resumeRun(runID, resolutions);
        },
        services.processStart()};
}

LeaveOutcome leaveStopped(persistence::TARQStore& store, const std::string& runID) {
    auto record = store.run(runID);
    if (!record || record->status != RunStatus::recoveryRequired)
        return LeaveOutcome::notWaiting;
    // A claim of this store's own is given up first; a live owner elsewhere keeps it.
    store.releaseRun(runID);
    if (!store.claimRun(runID)) {
        record = store.run(runID);
        return record && record->status == RunStatus::recoveryRequired ? LeaveOutcome::heldElsewhere
                                                                       : LeaveOutcome::notWaiting;
    }
    record->status = RunStatus::canceled;
    record->errorSummary = kLeftStoppedText;
    record->endedAt = Date::now();
    store.saveRun(*record);
    store.releaseRun(runID);
    return LeaveOutcome::left;
}

std::vector<workflow::InFlightStep> undecidedSteps(
    const std::optional<workflow::WorkflowCheckpoint>& checkpoint) {
    std::vector<workflow::InFlightStep> steps;
    if (!checkpoint)
        return steps;
    for (const auto& step : checkpoint->inFlight)
        if (!step.idempotent && !step.isContainer)
            steps.push_back(step);
    return steps;
}

bool canResumeWorkflow(const std::vector<workflow::InFlightStep>& undecided,
                       const std::map<std::string, bool>& choices) {
    return std::ranges::all_of(undecided,
                               [&](const auto& step) { return choices.contains(step.key); });
}

std::map<std::string, workflow::InFlightResolution> resolutionsFor(
    const std::vector<workflow::InFlightStep>& undecided, const std::map<std::string, bool>& choices) {
    std::map<std::string, workflow::InFlightResolution> resolutions;
    for (const auto& step : undecided) {
        const auto choice = choices.find(step.key);
        resolutions.emplace(step.key, choice != choices.end() && choice->second
                                          ? workflow::InFlightResolution::rerun()
                                          : workflow::InFlightResolution::markSucceeded(JSONValue()));
    }
    return resolutions;
}

struct RecoverySheet::Checkpoints {
    std::optional<agent::AgentCheckpoint> agent;
    std::optional<workflow::WorkflowCheckpoint> workflow;
};

namespace {

const QString kNoCheckpoint = QStringLiteral(
    "No checkpoint was saved for this run, so it cannot be continued. Its timeline shows how far "
    "it got.");
const QString kNoLongerWaiting = QStringLiteral(
    "This run is no longer waiting to be recovered: it was resumed or settled meanwhile.");

QLabel* wrapped(const QString& text, const QFont& font, const ui::ThemeColor& color, QWidget* parent) {
    auto* label = new ui::ThemedLabel(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

// The rounded raised box behind a card or a step row.
class RaisedBox : public QWidget {
public:
    RaisedBox(int radius, bool bordered, QWidget* parent)
        : QWidget(parent), m_radius(radius), m_bordered(bordered) {
        ui::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(ui::Theme::surfaceRaised().current());
        painter.setPen(m_bordered ? QPen(ui::Theme::stroke().current(), 1) : QPen(Qt::NoPen));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }

private:
    int m_radius;
    bool m_bordered;
};

} // namespace

QString leaveRefusal(LeaveOutcome outcome) {
    switch (outcome) {
    case LeaveOutcome::left:
        return {};
    case LeaveOutcome::notWaiting:
        return kNoLongerWaiting;
    case LeaveOutcome::heldElsewhere:
        return QStringLiteral(
            "Another window or process of TARQ OS Automation is working on this "
            "run, so it was not left stopped. Try again once it lets the run go.");
    }
    std::unreachable();
}

RecoverySheet::RecoverySheet(RunRecord run, RecoveryServices services, QWidget* parent)
    : QDialog(parent), m_run(std::move(run)), m_services(std::move(services)) {
    setObjectName(QStringLiteral("recovery"));
    setWindowTitle(QStringLiteral("Recover this run"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(16);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(ui::symbolLabel("bandage.fill", ui::Theme::warning(), 20, this));
    auto* title = new ui::ThemedLabel(QStringLiteral("Recover this run"), ui::Theme::Font::title(),
                                      ui::Theme::text(), this);
    title->setObjectName(QStringLiteral("recovery.heading"));
    header->addWidget(title);
    header->addStretch(1);
    m_column->addLayout(header);
    auto* runTitle = wrapped(QString::fromStdString(m_run.title), ui::Theme::Font::bodyStrong(),
                             ui::Theme::text(), this);
    runTitle->setObjectName(QStringLiteral("recovery.runTitle"));
    m_column->addWidget(runTitle);
    m_column->addWidget(wrapped(
        ui::stoppedProcessText(m_run, m_services.windowStart) +
            QStringLiteral(" stopped while this run was in the middle of something. It did not "
                           "finish, and nothing has been retried on its own."),
        ui::Theme::Font::body(), ui::Theme::textSecondary(), this));
    m_failureBox = new QVBoxLayout();
    m_failureBox->setContentsMargins(0, 0, 0, 0);
    m_column->addLayout(m_failureBox);

    m_body = new QWidget(this);
    auto* reading = new QHBoxLayout(m_body);
    reading->setContentsMargins(0, 0, 0, 0);
    reading->addWidget(new ui::BusySpinner(m_body));
    auto* readingText = new ui::ThemedLabel(QStringLiteral("Reading the last checkpoint"),
                                            ui::Theme::Font::caption(), ui::Theme::textSecondary(),
                                            m_body);
    readingText->setObjectName(QStringLiteral("recovery.reading"));
    reading->addWidget(readingText);
    reading->addStretch(1);
    m_column->addWidget(m_body);

    auto& store = m_services.store;
    std::function<Checkpoints()> read = [&store, id = m_run.id] {
        // The services' own readers: a workflow checkpoint is its document plus
        // the changes written since, and an unreadable one counts as none.
        Checkpoints found;
        found.agent = services::StoreCheckpoints(store).load(id);
        found.workflow = services::StoreWorkflowCheckpoints(store).latest(id);
        return found;
    };
    ui::runInBackground<Checkpoints>(this, std::move(read), [this](auto result) {
        showChoices(result ? std::move(*result) : Checkpoints{});
    });
}

RecoverySheet::~RecoverySheet() = default;

void RecoverySheet::reject() {
    // The title bar's close always works: a resume under way goes on, and
    // the application state opens its run when it ends.
    QDialog::reject();
}

bool RecoverySheet::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // Its layout has just been brought up to date.
    if (event->type() == QEvent::LayoutRequest)
        fitHeight();
    return handled;
}

void RecoverySheet::fitHeight() {
    // The fixed width is an explicit minimum, so the layout no longer holds
    // the height up: without this, a body built after the sheet was shown
    // is squeezed into the height the reading line had.
    const int needed = m_column->hasHeightForWidth() ? m_column->totalHeightForWidth(width())
                                                     : m_column->totalSizeHint().height();
    const int height = std::max(needed, m_column->totalMinimumSize().height());
    if (height != this->height() || minimumHeight() != height)
        setFixedHeight(height);
}

void RecoverySheet::keyPressEvent(QKeyEvent* event) {
    // Escape closes only where a Close or the workflow's "Leave it stopped"
    // is shown.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !m_escapeCloses) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void RecoverySheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ui::Theme::surface().current());
}

void RecoverySheet::showChoices(Checkpoints checkpoints) {
    m_agentCheckpoint = std::move(checkpoints.agent);
    m_workflowCheckpoint = std::move(checkpoints.workflow);
    m_undecided = undecidedSteps(m_workflowCheckpoint);
    m_loaded = true;
    delete m_body;
    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    m_column->addWidget(m_body);
    if (m_run.kind == "agent")
        showAgentChoices();
    else
        showWorkflowChoices();
    refreshButtons();
    adjustSize();
    Q_EMIT loaded();
}

void RecoverySheet::showNoCheckpoint() {
    auto* column = static_cast<QVBoxLayout*>(m_body->layout());
    auto* banner = new ui::Banner(ui::BannerKind::info, kNoCheckpoint, std::nullopt, nullptr, m_body);
    banner->setObjectName(QStringLiteral("recovery.noCheckpoint"));
    column->addWidget(banner);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* close = new ui::SecondaryButton(QStringLiteral("Close"), ui::Theme::text(), m_body);
    close->setObjectName(QStringLiteral("recovery.close"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(close);
    column->addLayout(row);
    m_escapeCloses = true;
}

void RecoverySheet::showAgentChoices() {
    if (!m_agentCheckpoint) {
        showNoCheckpoint();
        return;
    }
    auto* column = static_cast<QVBoxLayout*>(m_body->layout());
    if (const auto& call = m_agentCheckpoint->inFlightCall) {
        auto* banner = new ui::Banner(
            ui::BannerKind::warning,
            QStringLiteral("The action \u201C%1\u201D had started and its outcome is unknown. It "
                           "will not be repeated automatically.")
                .arg(QString::fromStdString(call->toolID)),
            std::nullopt, nullptr, m_body);
        banner->setObjectName(QStringLiteral("recovery.inFlight"));
        column->addWidget(banner);
    }
    column->addWidget(choiceCard(
        "eye", QStringLiteral("Let the agent inspect and continue"),
        QStringLiteral("The agent is told that the last action may or may not have happened. It "
                       "looks at the current state first, then carries on from turn %1. Approvals "
                       "are asked again.")
            .arg(m_agentCheckpoint->turn),
        QStringLiteral("Inspect and continue"), true, QStringLiteral("recovery.continue"), [this] {
            auto resumeAgent = m_services.resumeAgent;
            resume([resumeAgent, id = m_run.id] {
                resumeAgent(id, agent::InFlightResolution::treatAsUnknown);
            });
        }));
    column->addWidget(choiceCard(
        "stop.circle", QStringLiteral("Leave it stopped"),
        QStringLiteral("Nothing more happens. The run stays in the history as it is, and you can "
                       "still read its timeline."),
        QStringLiteral("Leave it stopped"), false, QStringLiteral("recovery.leave"),
        [this] { leave(); }));
    // The leave card stays usable while a resume runs.
    m_resumeButtons.pop_back();
}

void RecoverySheet::showWorkflowChoices() {
    if (!m_workflowCheckpoint) {
        showNoCheckpoint();
        return;
    }
    auto* column = static_cast<QVBoxLayout*>(m_body->layout());
    auto* finished = new ui::ThemedLabel(
        (m_workflowCheckpoint->results.empty()
             ? QStringLiteral("No step had finished yet.")
         : m_workflowCheckpoint->results.size() == 1
             ? QStringLiteral("1 step had finished and will not run again.")
             : QStringLiteral("%1 steps had finished and will not run again.")
                   .arg(ui::number(m_workflowCheckpoint->results.size()))),
        ui::Theme::Font::caption(), ui::Theme::textSecondary(), m_body);
    finished->setObjectName(QStringLiteral("recovery.finishedSteps"));
    column->addWidget(finished);
    if (m_undecided.empty()) {
        auto* none = wrapped(
            QStringLiteral("No step needs a decision: what was in flight is safe to run again."),
            ui::Theme::Font::body(), ui::Theme::text(), m_body);
        none->setObjectName(QStringLiteral("recovery.noDecision"));
        column->addWidget(none);
    } else {
        column->addWidget(wrapped(QStringLiteral("These steps were running. Check what they did, "
                                                 "then choose for each one:"),
                                  ui::Theme::Font::body(), ui::Theme::text(), m_body));
        for (const auto& step : m_undecided) {
            auto* row = new RaisedBox(ui::Theme::Radius::s, false, m_body);
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(8, 8, 8, 8);
            auto* names = new QVBoxLayout();
            names->setSpacing(2);
            names->addWidget(new ui::ThemedLabel(QString::fromStdString(step.stepID),
                                                 ui::Theme::Font::mono(), ui::Theme::text(), row));
            names->addWidget(new ui::ThemedLabel(QString::fromStdString(step.kind),
                                                 ui::Theme::Font::caption(),
                                                 ui::Theme::textSecondary(), row));
            rowLayout->addLayout(names);
            rowLayout->addStretch(1);
            auto* picker = new QComboBox(row);
            const QString stepID = QString::fromStdString(step.stepID);
            picker->setObjectName(QStringLiteral("recovery.step.") + stepID);
            picker->setAccessibleName(QStringLiteral("Decision for ") + stepID);
            picker->setFixedWidth(260);
            picker->addItems({QStringLiteral("Choose"), QStringLiteral("Run it again"),
                              QStringLiteral("It already happened: mark it done")});
            connect(picker, &QComboBox::currentIndexChanged, this, [this, key = step.key](int index) {
                if (index == 1)
                    m_choices[key] = true;
                else if (index == 2)
                    m_choices[key] = false;
                else
                    m_choices.erase(key);
                refreshButtons();
            });
            rowLayout->addWidget(picker);
            column->addWidget(row);
        }
        column->addWidget(wrapped(QStringLiteral("\u201CMark it done\u201D continues with an empty "
                                                 "result for that step; later steps that read its "
                                                 "output may fail."),
                                  ui::Theme::Font::caption(), ui::Theme::textTertiary(), m_body));
    }
    auto* buttons = new QHBoxLayout();
    auto* leave = new ui::SecondaryButton(QStringLiteral("Leave it stopped"), ui::Theme::text(),
                                          m_body);
    leave->setObjectName(QStringLiteral("recovery.leave"));
    connect(leave, &QPushButton::clicked, this, &RecoverySheet::leave);
    buttons->addWidget(leave);
    buttons->addStretch(1);
    auto* spinner = new ui::BusySpinner(m_body);
    m_workingSpinner = spinner;
    buttons->addWidget(spinner);
    m_resumeWorkflow = new ui::PrimaryButton(QStringLiteral("Resume the workflow"), m_body);
    m_resumeWorkflow->setObjectName(QStringLiteral("recovery.resumeWorkflow"));
    m_resumeWorkflow->setDefault(true);
    connect(m_resumeWorkflow, &QPushButton::clicked, this, [this] {
        auto resumeWorkflow = m_services.resumeWorkflow;
        resume([resumeWorkflow, id = m_run.id,
                resolutions = resolutionsFor(m_undecided, m_choices)] {
            resumeWorkflow(id, resolutions);
        });
    });
    buttons->addWidget(m_resumeWorkflow);
    column->addLayout(buttons);
    m_escapeCloses = true;
}

QWidget* RecoverySheet::choiceCard(const std::string& symbol, const QString& title,
                                   const QString& text, const QString& button, bool primary,
                                   const QString& id, std::function<void()> action) {
    auto* card = new RaisedBox(ui::Theme::Radius::m, true, m_body);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto* icon = ui::symbolLabel(symbol, primary ? ui::Theme::violet() : ui::Theme::textSecondary(),
                                 16, card);
    icon->setFixedWidth(24);
    icon->setAlignment(Qt::AlignCenter);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    texts->addWidget(new ui::ThemedLabel(title, ui::Theme::Font::bodyStrong(), ui::Theme::text(), card));
    texts->addWidget(wrapped(text, ui::Theme::Font::caption(), ui::Theme::textSecondary(), card));
    row->addLayout(texts, 1);
    QPushButton* push = primary ? static_cast<QPushButton*>(new ui::PrimaryButton(button, card))
                                : new ui::SecondaryButton(button, ui::Theme::text(), card);
    push->setObjectName(id);
    connect(push, &QPushButton::clicked, this, std::move(action));
    row->addWidget(push, 0, Qt::AlignTop);
    m_resumeButtons.push_back(push);
    return card;
}

void RecoverySheet::resume(std::function<void()> call) {
    if (m_working || m_stale)
        return;
    setFailure(std::nullopt);
    m_working = true;
    refreshButtons();
    enum class Outcome { resumed, stale };
    auto& store = m_services.store;
    std::function<Outcome()> work = [&store, id = m_run.id, call = std::move(call)] {
        // Read again first: another window or process may have resumed it.
        if (auto record = store.run(id); record && record->status != RunStatus::recoveryRequired)
            return Outcome::stale;
        call();
        return Outcome::resumed;
    };
    // Delivered to the application state, which outlives the sheet: a run
    // resumed after the sheet was closed is still opened, and a failure no
    // sheet can show any more is reported.
    ui::AppModel* app = &m_services.app;
    QPointer<RecoverySheet> sheet(this);
    const std::string runID = m_run.id;
    ui::runInBackground<Outcome>(app, std::move(work), [app, sheet, runID](auto outcome) {
        const bool resumed = outcome && *outcome == Outcome::resumed;
        if (resumed) {
            app->runStarted();
            app->open({ui::NavigationTarget::Run{runID}});
        }
        if (sheet) {
            sheet->finishResume(outcome ? std::optional(*outcome == Outcome::stale) : std::nullopt,
                                outcome ? std::string() : outcome.error());
            return;
        }
        if (!outcome)
            app->report(Redactor::shared().redact(outcome.error()));
        else if (!resumed)
            app->notice(kNoLongerWaiting, ui::BannerKind::info);
    });
}

void RecoverySheet::leave() {
    if (m_working || m_stale)
        return QDialog::reject();
    setFailure(std::nullopt);
    m_working = true;
    refreshButtons();
    auto& store = m_services.store;
    ui::AppModel* app = &m_services.app;
    QPointer<RecoverySheet> sheet(this);
    ui::runInBackground<LeaveOutcome>(
        app, [&store, id = m_run.id] { return leaveStopped(store, id); },
        [app, sheet](std::expected<LeaveOutcome, std::string> left) {
            // The count and the banner of runs waiting for recovery follow.
            app->refreshShared();
            const std::optional<QString> refusal =
                !left
                    ? std::optional(QString::fromStdString(Redactor::shared().redact(left.error())))
                : *left == LeaveOutcome::left ? std::nullopt
                                              : std::optional(leaveRefusal(*left));
            if (!sheet) {
                if (!left)
                    app->report(Redactor::shared().redact(left.error()));
                else if (refusal)
                    app->notice(*refusal, ui::BannerKind::info);
                return;
            }
            sheet->m_working = false;
            if (!refusal)
                return sheet->QDialog::reject();
            // The sheet stays with its choices and says why.
            if (left && *left == LeaveOutcome::notWaiting)
                sheet->m_stale = true;
            sheet->setFailure(*refusal);
            sheet->refreshButtons();
        });
}

void RecoverySheet::finishResume(std::optional<bool> stale, const std::string& error) {
    m_working = false;
    if (!stale) {
        setFailure(QString::fromStdString(Redactor::shared().redact(error)));
        refreshButtons();
        Q_EMIT resumeFinished(false);
        return;
    }
    if (*stale) {
        m_stale = true;
        setFailure(kNoLongerWaiting);
        refreshButtons();
        Q_EMIT resumeFinished(false);
        return;
    }
    Q_EMIT resumeFinished(true);
    if (isVisible())
        QDialog::accept();
}

void RecoverySheet::setFailure(std::optional<QString> text) {
    delete m_failure;
    m_failure = nullptr;
    if (!text)
        return;
    m_failure = new ui::Banner(ui::BannerKind::error, *text, std::nullopt, nullptr, this);
    m_failure->setObjectName(QStringLiteral("recovery.failure"));
    m_failureBox->addWidget(m_failure);
    adjustSize();
}

void RecoverySheet::refreshButtons() {
    for (auto* button : m_resumeButtons)
        button->setEnabled(!m_working && !m_stale);
    if (m_resumeWorkflow)
        m_resumeWorkflow->setEnabled(!m_working && !m_stale &&
                                     canResumeWorkflow(m_undecided, m_choices));
    if (m_workingSpinner)
        m_workingSpinner->setVisible(m_working);
}

} // namespace tarq::features::runs
