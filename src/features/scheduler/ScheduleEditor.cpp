#include "features/scheduler/ScheduleEditor.h"

#include "features/scheduler/EditorControls.h"
#include "features/scheduler/FormColors.h"
#include "features/scheduler/TriggerDescriber.h"

#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/ConfirmDialog.h"
#include "ui/Counted.h"
#include "ui/Icons.h"
#include "ui/SheetSize.h"
#include "ui/Stepper.h"
#include "ui/SwitchToggle.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/drafts/UnsavedForm.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageLabels.h"

#include "core/Coding.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace tarq::features::scheduler {

namespace Theme = ui::Theme;
using namespace EditorControls;

// The sheet as it was left, kept whole for the next start: every choice with
// the mode it showed, and an interval amount typed that is no number.
struct KeptEditor {
    ScheduleDraft draft;
    std::optional<std::string> intervalEntry;
};
TARQ_ENUM(ScheduleDraft::Kind, cron, once, interval, fileChange, login, appLaunch, powerConnected,
          networkAvailable);
TARQ_ENUM(ScheduleDraft::BuilderShape, minutes, hourly, daily, weekdays, weekly, monthly);
TARQ_ENUM(ScheduleDraft::IntervalUnit, seconds, minutes, hours, days);
TARQ_ENUM(ScheduleDraft::Missed, skip, runOnce, runAll);
TARQ_ENUM(ScheduleDraft::Concurrency, skipIfRunning, queue, parallel);
TARQ_CODABLE(ScheduleDraft, workflowID, name, kind, useRawCron, rawCron, shape, everyMinutes, hour,
             minute, weekdays, dayOfMonth, timezone, onceAt, intervalValue, intervalUnit, path, glob,
             recursive, debounce, bundleID, missed, missedMax, concurrency, parallelMax, maxRetries,
             backoff, enabled, parameterTexts);
TARQ_CODABLE(KeptEditor, draft, intervalEntry);

namespace {

// A caption in the warning colour after its symbol, wrapping: the row and its text.
std::pair<QWidget*, ui::ThemedLabel*> warningLine(const char* symbol, const char* name, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Theme::Space::xs);
    row->addWidget(ui::symbolLabel(symbol, Theme::warning(), 12, line), 0, Qt::AlignTop);
    auto* text = new ui::ThemedLabel({}, Theme::Font::caption(), Theme::warning(), line);
    text->setObjectName(name);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    return {line, text};
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    const auto paint = [line] {
        QPalette colors = line->palette();
        colors.setColor(QPalette::Window, Theme::stroke().current());
        line->setPalette(colors);
    };
    paint();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, line, paint);
    return line;
}

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

ScheduleEditor::ScheduleEditor(Context context, std::optional<Schedule> existing,
                               std::vector<persistence::WorkflowRow> workflows,
                               std::function<void()> onChange, QWidget* parent)
    : QDialog(parent), m_context(std::move(context)) {
    if (!m_context.panels) {
        m_ownPanels = std::make_unique<ui::DialogFilePanels>(this);
        m_context.panels = m_ownPanels.get();
    }
    const bool editing = existing.has_value();
    m_model = new ScheduleEditorModel(m_context.services, std::move(existing), std::move(workflows),
                                      std::move(onChange), this);
    if (m_context.write)
        m_model->setWriter(m_context.write);
    setObjectName("scheduler.editor");
    setWindowTitle(editing ? "Edit schedule" : "New schedule");
    setWindowModality(Qt::WindowModal);
    // The form scrolls: in the window at its least size the sheet is as tall as the window.
    setFixedSize(ui::sheetSize({640, 720}, parent));
    setAutoFillBackground(true);
    applyFormColors(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(Theme::Space::l, Theme::Space::l, Theme::Space::l, Theme::Space::l);
    auto* title = new ui::ThemedLabel(editing ? "Edit schedule" : "New schedule", Theme::Font::title(),
                                      Theme::text(), header);
    title->setObjectName("scheduler.editor.title");
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    column->addWidget(header);
    column->addWidget(divider(this));

    auto* scroll = m_scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // The bar's own palette: one it only inherits stays as it was polished when a style sheet
    // above it is in force and the appearance changes.
    applyFormColors(scroll->verticalScrollBar());
    auto* content = new QWidget(scroll);
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(Theme::Space::l, Theme::Space::l, Theme::Space::l, Theme::Space::l);
    form->setSpacing(Theme::Space::l);
    // Wrapped texts would make the form's minimum height that of its narrowest
    // width; the scroll area then sizes it by its height for the real width.
    form->setSizeConstraint(QLayout::SetNoConstraint);
    content->setMinimumSize(1, 1);
    if (m_model->isDerived()) {
        auto* derived = new ui::Banner(
            ui::BannerKind::info,
            "This schedule comes from the workflow's own triggers. Changes to its trigger made here last "
            "until the workflow is saved again; to change it for good, edit the workflow.",
            std::nullopt, nullptr, content);
        derived->setObjectName("scheduler.editor.derived");
        form->addWidget(derived);
    }
    m_failureSlot = new QVBoxLayout();
    m_failureSlot->setContentsMargins(0, 0, 0, 0);
    form->addLayout(m_failureSlot);
    form->addWidget(buildWorkflowSection());
    form->addWidget(buildParametersSection());
    form->addWidget(buildStartSection());
    buildPoliciesSections(form);
    form->addWidget(buildStateSection());
    form->addStretch(1);
    scroll->setWidget(content);
    // setWidget switched it on; under the window's style sheet its fill would
    // keep the palette it was polished with, so the sheet's own shows through.
    content->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    column->addWidget(divider(this));
    column->addWidget(buildFooter());

    connect(m_model, &ScheduleEditorModel::changed, this, &ScheduleEditor::refresh);
    connect(m_model, &ScheduleEditorModel::finished, this, &QDialog::accept);
    refresh();
    followQuit();
}

void ScheduleEditor::followQuit() {
    // What is typed here is this schedule's (a new one's: the new schedule's),
    // never another schedule's.
    const QString owner = QStringLiteral("schedule:%1")
                              .arg(m_model->existing() ? QString::fromStdString(m_model->existing()->id)
                                                       : QStringLiteral("new"));
    ui::typed::own(this, owner);
    // As the schedule opened: only what the person changed since is unsaved.
    const ScheduleDraft started = m_model->draft();
    const auto unsaved = [this, started] {
        if (m_closed || (m_model->draft() == started && !m_model->intervalEntry()))
            return QString();
        const auto& name = m_model->draft().name;
        if (m_model->existing())
            return QStringLiteral("the schedule “%1”")
                .arg(QString::fromStdString(name.empty() ? m_model->existing()->name : name));
        return name.empty()
                   ? QStringLiteral("a new schedule")
                   : QStringLiteral("the new schedule “%1”").arg(QString::fromStdString(name));
    };
    connect(this, &QDialog::finished, this, [this] {
        m_closed = true;
        m_kept->answered();
    });
    // Every end that cannot ask keeps the sheet whole, and so does its going unanswered.
    m_kept = new ui::KeptForm(this, {"schedule", unsaved, [this] {
                                         KeptEditor kept{m_model->draft(), std::nullopt};
                                         if (const auto& entry = m_model->intervalEntry())
                                             kept.intervalEntry = entry->toStdString();
                                         return QString::fromStdString(encode(kept).serialized());
                                     }});
    m_kept->setOwner(owner);
    takeBack();
    // A Quit while the sheet is open asks about what it holds, and Save all saves it as Save does.
    ui::UnsavedForm::Options options;
    options.noun = "schedule";
    options.unsaved = unsaved;
    options.save = [this](std::function<void(bool saved)> done) {
        if (!m_model->save())
            return done(false);
        // One answer: finished once it is stored, or the failure it shows.
        const ui::OnceAnswer once(std::move(done));
        const auto& answer = once.answer;
        const auto& connections = once.connections;
        connections->push_back(
            connect(m_model, &ScheduleEditorModel::finished, this, [answer] { answer(true); }));
        connections->push_back(
            connect(m_model, &ScheduleEditorModel::changed, this, [this, answer] {
                if (!m_model->isSaving() && m_model->failure())
                    answer(false);
            }));
    };
    options.show = [this] {
        raise();
        activateWindow();
    };
    new ui::UnsavedForm(this, std::move(options));
}

void ScheduleEditor::takeBack() {
    const auto text = m_kept->takeBack();
    if (!text)
        return;
    KeptEditor kept;
    try {
        kept = decode<KeptEditor>(JSONValue::parse(text->toStdString()));
    } catch (const std::exception&) {
        return; // written by another version: the schedule opens as stored
    }
    // The workflow list is this start's; the kept choice stays choosable as itself.
    if (const QString id = QString::fromStdString(kept.draft.workflowID);
        !id.isEmpty() && m_workflow->findData(id) < 0)
        m_workflow->addItem(id, id);
    m_model->edit([&kept](ScheduleDraft& draft) { draft = kept.draft; });
    if (kept.intervalEntry)
        m_model->editIntervalAmount(QString::fromStdString(*kept.intervalEntry));
    refresh();
}

ScheduleEditor::~ScheduleEditor() {
    // Closed with its screen, not by Save or Cancel: it waits for its next opening.
    m_kept->leave();
}


QWidget* ScheduleEditor::buildWorkflowSection() {
    std::vector<QString> titles{"Choose a workflow"};
    for (const auto& row : m_model->workflows())
        titles.push_back(QString::fromStdString(row.name));
    m_workflow = picker(titles, 360, false, "scheduler.editor.workflow", this);
    m_workflow->setItemData(0, QString());
    for (std::size_t i = 0; i < m_model->workflows().size(); ++i)
        m_workflow->setItemData(static_cast<int>(i) + 1,
                                QString::fromStdString(m_model->workflows()[i].id));
    // A stored workflow id the list does not know stays choosable as itself.
    const std::string& chosen = m_model->draft().workflowID;
    if (!chosen.empty() && m_workflow->findData(QString::fromStdString(chosen)) < 0)
        m_workflow->addItem(QString::fromStdString(chosen), QString::fromStdString(chosen));
    m_workflow->setEnabled(!m_model->isDerived());
    connect(m_workflow, &QComboBox::currentIndexChanged, this, [this](int index) {
        const std::string id = m_workflow->itemData(index).toString().toStdString();
        m_model->edit([&id](ScheduleDraft& draft) { draft.workflowID = id; });
    });
    return section("Workflow", {m_workflow}, this);
}

QWidget* ScheduleEditor::buildStartSection() {
    std::vector<QString> kinds;
    for (int kind = 0; kind <= static_cast<int>(ScheduleDraft::Kind::networkAvailable); ++kind)
        kinds.push_back(qtext(ScheduleDraft::title(static_cast<ScheduleDraft::Kind>(kind))));
    m_kind = picker(kinds, 360, false, "scheduler.editor.kind", this);
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_model->edit([index](ScheduleDraft& draft) { draft.kind = static_cast<ScheduleDraft::Kind>(index); });
    });
    m_summary = new ui::ThemedLabel({}, Theme::Font::bodyStrong(), Theme::violet(), this);
    m_summary->setWordWrap(true);
    m_summary->setObjectName("scheduler.editor.summary");
    // Beside the trigger: why it would never start the workflow here.
    std::tie(m_triggerWarning, m_triggerWarningText) =
        warningLine("exclamationmark.triangle.fill", "scheduler.editor.triggerWarning", this);
    m_triggerWarning->hide();
    return section("Start", {m_kind, buildTriggerControls(), m_summary, m_triggerWarning}, this);
}

void ScheduleEditor::buildPoliciesSections(QVBoxLayout* column) {
    std::vector<QString> missed;
    for (auto value : {ScheduleDraft::Missed::skip, ScheduleDraft::Missed::runOnce, ScheduleDraft::Missed::runAll})
        missed.push_back(qtext(ScheduleDraft::title(value)));
    m_missed = picker(missed, 360, false, "scheduler.editor.missed", this);
    m_missedMax = new ui::Stepper("scheduler.editor.missedMax", 1, 50, 1, this);
    m_missedMax->setMaximumWidth(360);
    connect(m_missed, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_model->edit([index](ScheduleDraft& draft) { draft.missed = static_cast<ScheduleDraft::Missed>(index); });
    });
    connect(m_missedMax, &ui::Stepper::valueChanged, this,
            [this](int value) { m_model->edit([value](ScheduleDraft& draft) { draft.missedMax = value; }); });
    column->addWidget(section("If a run is missed (computer asleep or off)", {m_missed, m_missedMax}, this));

    std::vector<QString> overlap;
    for (auto value : {ScheduleDraft::Concurrency::skipIfRunning, ScheduleDraft::Concurrency::queue,
                       ScheduleDraft::Concurrency::parallel})
        overlap.push_back(qtext(ScheduleDraft::title(value)));
    m_concurrency = picker(overlap, 360, false, "scheduler.editor.concurrency", this);
    m_parallelMax = new ui::Stepper("scheduler.editor.parallelMax", 2, 16, 1, this);
    m_parallelMax->setMaximumWidth(360);
    connect(m_concurrency, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_model->edit([index](ScheduleDraft& draft) {
            draft.concurrency = static_cast<ScheduleDraft::Concurrency>(index);
        });
    });
    connect(m_parallelMax, &ui::Stepper::valueChanged, this,
            [this](int value) { m_model->edit([value](ScheduleDraft& draft) { draft.parallelMax = value; }); });
    column->addWidget(section("If the previous run is still going", {m_concurrency, m_parallelMax}, this));

    m_retries = new ui::Stepper("scheduler.editor.retries", 0, 10, 1, this);

    m_retries->setMaximumWidth(360);
    m_retries->setCaption("Retries");
    connect(m_retries, &ui::Stepper::valueChanged, this, [this](int value) {
        m_model->edit([value](ScheduleDraft& draft) { draft.maxRetries = value; });
    });
    m_backoff = field("Seconds", "scheduler.editor.backoff", this);
    m_backoff->setAccessibleName("Wait before the first retry, seconds");
    m_backoff->setFixedWidth(80);
    connect(m_backoff, &QLineEdit::textEdited, this, [this](const QString& typed) {
        if (const auto value = parseNumber(typed))
            m_model->edit([value](ScheduleDraft& draft) { draft.backoff = *value; });
    });
    m_backoffRow = row({text("Wait before the first retry", this), m_backoff,
                        text("seconds, doubled each time", this)},
                       this);
    column->addWidget(section(
        "After a failure",
        {m_retries, m_backoffRow,
         note("Only failures that are safe to repeat are retried. A step that already changed something "
              "is never repeated blindly.",
              Theme::textTertiary(), this)},
        this));
}

QWidget* ScheduleEditor::buildStateSection() {
    m_enabled = new ui::SwitchToggle("Enabled", this);
    m_enabled->setObjectName("scheduler.editor.enabled");
    connect(m_enabled, &QCheckBox::toggled, this,
            [this](bool on) { m_model->edit([on](ScheduleDraft& draft) { draft.enabled = on; }); });
    auto* slot = new QWidget(this);
    m_warningSlot = new QVBoxLayout(slot);
    m_warningSlot->setContentsMargins(0, 0, 0, 0);
    return section("State", {m_enabled, slot}, this);
}

QWidget* ScheduleEditor::buildFooter() {
    auto* footer = new QWidget(this);
    auto* line = new QHBoxLayout(footer);
    line->setContentsMargins(Theme::Space::l, Theme::Space::l, Theme::Space::l, Theme::Space::l);
    line->setSpacing(Theme::Space::s);
    m_delete = new ui::SecondaryButton("Delete schedule", Theme::danger(), footer);
    m_delete->setObjectName("scheduler.editor.delete");
    m_delete->setAutoDefault(false);
    m_delete->setVisible(m_model->existing() && !m_model->isDerived());
    connect(m_delete, &QPushButton::clicked, this, &ScheduleEditor::confirmDelete);
    line->addWidget(m_delete);

    std::tie(m_problem, m_problemText) = warningLine("exclamationmark.circle", "scheduler.editor.problem", footer);
    m_problemText->setMaximumHeight(QFontMetrics(Theme::Font::caption()).lineSpacing() * 2 + 2);
    line->addWidget(m_problem, 1);
    line->addStretch(0);

    m_spinner = new ui::BusySpinner(footer);
    m_spinner->setObjectName("scheduler.editor.progress");
    line->addWidget(m_spinner);
    auto* cancel = new ui::SecondaryButton("Cancel", Theme::text(), footer);
    cancel->setObjectName("scheduler.editor.cancel");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    line->addWidget(cancel);
    m_save = new ui::PrimaryButton("Save", footer);
    m_save->setObjectName("scheduler.editor.save");
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, [this] { m_model->save(); });
    line->addWidget(m_save);
    return footer;
}

void ScheduleEditor::confirmDelete() {
    if (m_model->isBusy())
        return;
    // One workflow may have several schedules: the stored trigger says which one goes.
    QString which;
    if (const auto& existing = m_model->existing()) {
        std::string name = existing->name;
        if (name.empty()) {
            const auto& rows = m_model->workflows();
            const auto row = std::ranges::find(rows, existing->workflowID, &persistence::WorkflowRow::id);
            name = row != rows.end() ? row->name : existing->workflowID;
        }
        which = QString("“%1” — %2.\n\n")
                    .arg(QString::fromStdString(name),
                         QString::fromStdString(TriggerDescriber::describe(existing->trigger, TriggerDescriber::appLocale())));
    }
    ui::ConfirmDialog dialog({"Delete this schedule?",
                              which +
                                  "The workflow stays; it just stops starting on its own. Runs already in "
                                  "the queue are not started.",
                              "Delete schedule", true, ui::ConfirmDialog::DefaultButton::cancel},
                             this);
    dialog.setObjectName("scheduler.editor.confirmDelete");
    // A save started meanwhile makes the action unavailable.
    connect(m_model, &ScheduleEditorModel::changed, &dialog,
            [this, &dialog] { dialog.confirmButton()->setEnabled(!m_model->isBusy()); });
    if (dialog.exec() == QDialog::Accepted && dialog.isConfirmed())
        m_model->remove();
}

void ScheduleEditor::refresh() {
    const ScheduleDraft& draft = m_model->draft();
    {
        const QSignalBlocker block(m_workflow);
        m_workflow->setCurrentIndex(std::max(0, m_workflow->findData(QString::fromStdString(draft.workflowID))));
    }
    {
        const QSignalBlocker block(m_kind);
        m_kind->setCurrentIndex(static_cast<int>(draft.kind));
    }
    // An amount that cannot be saved has no summary: it would tell of an interval never saved.
    const bool unsavable = m_model->intervalProblem().has_value();
    m_summary->setText(unsavable ? QString()
                                 : QString::fromStdString(TriggerDescriber::describe(
                                       draft.trigger(), TriggerDescriber::appLocale())));
    m_summary->setVisible(!unsavable);
    refreshTrigger();
    refreshParameters();
    m_triggerWarningText->setText(m_model->triggerWarning().value_or(QString()));
    m_triggerWarning->setVisible(m_model->triggerWarning().has_value());

    {
        const QSignalBlocker block(m_missed);
        m_missed->setCurrentIndex(static_cast<int>(draft.missed));
    }
    {
        const QSignalBlocker block(m_missedMax);
        m_missedMax->setValue(draft.missedMax);
    }
    m_missedMax->setLabel(QString("At most %1, oldest first").arg(ui::counted(draft.missedMax, "missed run", "missed runs")));
    m_missedMax->setVisible(draft.missed == ScheduleDraft::Missed::runAll);
    {
        const QSignalBlocker block(m_concurrency);
        m_concurrency->setCurrentIndex(static_cast<int>(draft.concurrency));
    }
    {
        const QSignalBlocker block(m_parallelMax);
        m_parallelMax->setValue(draft.parallelMax);
    }
    m_parallelMax->setLabel(QString("Up to %1 at the same time").arg(draft.parallelMax));
    m_parallelMax->setVisible(draft.concurrency == ScheduleDraft::Concurrency::parallel);
    {
        const QSignalBlocker block(m_retries);
        m_retries->setValue(draft.maxRetries);
    }
    m_retries->setLabel(draft.maxRetries == 0 ? QString("Do not retry")
                                              : (draft.maxRetries == 1 ? QString("Retry once") : QString("Retry up to %1 times").arg(ui::number(draft.maxRetries))));
    m_backoffRow->setVisible(draft.maxRetries >= 1);
    if (!m_backoff->hasFocus())
        m_backoff->setText(numberText(draft.backoff));
    {
        const QSignalBlocker block(m_enabled);
        m_enabled->setChecked(draft.enabled);
    }

    // The permission warning shows only while the schedule is to be enabled.
    const QString warning = draft.enabled && m_model->permissionWarning() ? *m_model->permissionWarning() : QString();
    if (warning != m_shownWarning) {
        m_shownWarning = warning;
        delete m_warning;
        m_warning = nullptr;
        if (!warning.isEmpty()) {
            std::optional<QString> action;
            std::function<void()> review;
            if (m_context.openWorkflow) {
                action = "Review the permissions";
                review = [this] {
                    m_context.openWorkflow(m_model->draft().workflowID,
                                           m_model->runValues().value_or(JSONValue::Object{}));
                    reject();
                };
            }
            m_warning = new ui::Banner(ui::BannerKind::warning, warning, action, review, this);
            m_warning->setObjectName("scheduler.editor.permissionWarning");
            m_warningSlot->addWidget(m_warning);
        }
    }

    const QString failure = m_model->failure().value_or(QString());
    if (failure != m_shownFailure) {
        m_shownFailure = failure;
        delete m_failureBanner;
        m_failureBanner = nullptr;
    }
    if (!failure.isEmpty() && !m_failureBanner) {
        m_failureBanner = new ui::Banner(ui::BannerKind::error, *m_model->failure(), std::nullopt, nullptr, this);
        m_failureBanner->setObjectName("scheduler.editor.failure");
        m_failureSlot->addWidget(m_failureBanner);
    }

    const auto problems = m_model->problems();
    m_problem->setVisible(!problems.empty());
    m_problemText->setText(problems.empty() ? QString() : QString::fromStdString(problems.front()));
    m_spinner->setVisible(m_model->isBusy());
    m_save->setEnabled(m_model->canSave());
    m_delete->setEnabled(!m_model->isBusy());
    // Parts shown or hidden deep inside change the form's height, which the
    // layouts' cached sizes do not see: measure every part again.
    if (QWidget* content = m_scroll->widget(); content && content->layout()) {
        for (QWidget* part : content->findChildren<QWidget*>())
            part->updateGeometry();
        content->layout()->invalidate();
        content->layout()->activate();
    }
    m_scroll->setWidgetResizable(true);
}

} // namespace tarq::features::scheduler
