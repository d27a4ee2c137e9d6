#include "features/code/source/WorkflowCodeController.h"

#include "ui/AppModel.h"
#include "ui/Format.h"

#include <QPointer>

#include <algorithm>
#include <charconv>
#include <limits>

namespace tarq::features::code {

WorkflowCodeController::WorkflowCodeController(CodeStudioModel& studio, ui::AppModel& app,
                                               services::TARQServices& services, QObject* parent)
    : QObject(parent), m_studio(studio), m_app(app), m_services(services) {
    connect(&app, &ui::AppModel::selectedWorkflowIDChanged, this, [this] { followSelection(); });
    // The first load and every change of the list may bring the selection in.
    auto& model = studio.workflow();
    connect(&model, &WorkflowCodeModel::changed, this,
            [this, &model, loaded = model.hasLoaded(), rows = model.workflows()]() mutable {
                if (loaded == model.hasLoaded() && rows == model.workflows())
                    return;
                loaded = model.hasLoaded();
                rows = model.workflows();
                followSelection();
            });
}

void WorkflowCodeController::setPending(std::optional<PendingOpen> open) {
    if (open == m_pending)
        return;
    m_pending = std::move(open);
    Q_EMIT pendingOpenChanged();
}

void WorkflowCodeController::request(const PendingOpen& open) {
    WorkflowCodeModel& model = m_studio.workflow();
    if (const auto* workflow = std::get_if<PendingOpen::Workflow>(&open.value);
        workflow && model.openID() == workflow->id)
        return;
    if (model.isDirty()) {
        setPending(open);
        return;
    }
    perform(open);
}

void WorkflowCodeController::perform(const PendingOpen& open) {
    WorkflowCodeModel& model = m_studio.workflow();
    QPointer<WorkflowCodeController> self(this);
    if (const auto* workflow = std::get_if<PendingOpen::Workflow>(&open.value)) {
        m_opening = workflow->id;
        m_app.setSelectedWorkflowID(workflow->id);
        // Every open ends, also one overtaken by another, so the marker goes.
        model.open(workflow->id, m_services, [self, id = workflow->id](WorkflowCodeModel::OpenEnd) {
            if (self && self->m_opening == id)
                self->m_opening.reset();
        });
        return;
    }
    if (const auto* fresh = std::get_if<PendingOpen::New>(&open.value)) {
        m_opening.reset();
        m_app.setSelectedWorkflowID(std::nullopt);
        // Asked for a new workflow, the person gets one: never a new version of a listed one.
        model.startNew(model.withFreeID(fresh->source), fresh->title);
        model.validateNow();
        return;
    }
    if (model.openID())
        model.open(*model.openID(), m_services);
}

void WorkflowCodeController::discard() {
    if (!m_pending)
        return;
    const PendingOpen open = *m_pending;
    setPending(std::nullopt);
    perform(open);
}

void WorkflowCodeController::cancelPending() {
    setPending(std::nullopt);
    const auto& openID = m_studio.workflow().openID();
    if (m_app.selectedWorkflowID() != openID)
        m_app.setSelectedWorkflowID(openID);
}

void WorkflowCodeController::askReload() { setPending(PendingOpen{PendingOpen::Reload{}}); }

void WorkflowCodeController::answerSaveQuestion(SaveAnswer answer) {
    WorkflowCodeModel& model = m_studio.workflow();
    const auto asked = model.saveQuestion();
    model.setSaveQuestion(std::nullopt);
    switch (answer) {
    case SaveAnswer::loadSaved:
        return perform(PendingOpen{PendingOpen::Reload{}});
    case SaveAnswer::saveMine:
        // Seen and chosen: the text goes on top of the version stored meanwhile.
        if (asked)
            model.acceptStored(*asked);
        else
            model.setStaleNotice(std::nullopt);
        return save();
    case SaveAnswer::keepEditing:
        return;
    }
    std::unreachable();
}

QString WorkflowCodeController::saveQuestionTitle() const {
    return tr("Version %1 of “%2” was saved elsewhere")
        .arg(m_studio.workflow().saveQuestion().value_or(0))
        .arg(m_studio.workflow().title());
}

void WorkflowCodeController::followSelection() {
    const WorkflowCodeModel& model = m_studio.workflow();
    const auto& selected = m_app.selectedWorkflowID();
    if (!model.hasLoaded() || !selected || selected == model.openID() || selected == m_opening ||
        m_pending)
        return;
    if (std::ranges::find(model.workflows(), *selected, &persistence::WorkflowRow::id) ==
        model.workflows().end())
        return;
    request(PendingOpen{PendingOpen::Workflow{*selected}});
}

void WorkflowCodeController::save(std::function<void()> done) {
    QPointer<WorkflowCodeController> self(this);
    saveWorkflowText(m_studio, m_app, [self, done](bool) {
        if (self && done)
            done();
    });
}

void saveWorkflowText(CodeStudioModel& studio, ui::AppModel& app, std::function<void(bool)> done) {
    CodeStudioModel* model = &studio;
    ui::AppModel* shared = &app;
    studio.workflow().save({}, [model, shared, done](std::optional<services::SavedWorkflow> saved) {
        if (!saved) {
            // A question to answer is not a problem to fix.
            if (!model->workflow().saveQuestion())
                model->setBottomTab(CodeStudioModel::BottomTab::problems);
        } else {
            // Applied even when the tab was rebuilt meanwhile: the models outlive it.
            shared->setSelectedWorkflowID(saved->id);
            QString line = WorkflowCodeController::tr("Saved %1 as version %2")
                               .arg(QString::fromStdString(saved->id))
                               .arg(saved->version);
            if (saved->permissionsReset)
                line += WorkflowCodeController::tr(" — declared permissions changed, acceptance withdrawn");
            model->console().note(line, ConsoleStream::info);
        }
        if (done)
            done(saved.has_value());
    });
}

QString WorkflowCodeController::discardTitle() const {
    return tr("Discard the unsaved changes to %1?").arg(m_studio.workflow().title());
}

std::optional<std::int64_t> parseLineNumber(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    const QString trimmed = text.mid(start, end - start);
    if (trimmed.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed[i];
        const bool sign = i == 0 && (c == u'+' || c == u'-') && trimmed.size() > 1;
        if (!sign && !(c >= u'0' && c <= u'9'))
            return std::nullopt;
    }
    const std::string digits = trimmed.toStdString();
    const char* first = digits.data() + (digits.front() == '+' ? 1 : 0);
    std::int64_t value = 0;
    const auto [at, error] = std::from_chars(first, digits.data() + digits.size(), value);
    if (error != std::errc() || at != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

int editorLine(std::int64_t number) {
    return static_cast<int>(std::clamp<std::int64_t>(number, 1, std::numeric_limits<int>::max()));
}

std::pair<std::int64_t, std::int64_t> compareDefaults(
    const std::vector<persistence::WorkflowVersionRow>& versions) {
    std::vector<std::int64_t> numbers;
    for (const auto& row : versions)
        numbers.push_back(row.version);
    std::ranges::sort(numbers);
    const std::int64_t to = numbers.empty() ? 0 : numbers.back();
    const std::int64_t from = numbers.size() >= 2 ? numbers[numbers.size() - 2] : to;
    return {from, to};
}

QString versionLabel(const persistence::WorkflowVersionRow& version) {
    QString label = QStringLiteral("v%1 · %2")
                        .arg(version.version)
                        .arg(QString::fromStdString(ui::Format::dateTime(version.createdAt)));
    if (!version.note.empty())
        label += QStringLiteral(" · ") + QString::fromStdString(version.note);
    return label;
}

} // namespace tarq::features::code
