#include "features/workflow/studio/PermissionReviewSheet.h"

#include "features/workflow/studio/StudioWidgets.h"

#include "services/WorkflowService.h"
#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/CapabilityDisplay.h"
#include "ui/Divider.h"
#include "ui/Format.h"
#include "ui/SwitchToggle.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/WholeText.h"
#include "ui/manage/ManageLabels.h"

#include <QCheckBox>
#include <QLabel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using tarq::workflow::WorkflowParameter;
using tarq::workflow::WorkflowParameterType;

namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// "folder: /home/a/PA, count: 2": an acceptance's values in one line.
std::string valuesLine(const JSONValue::Object& values) {
    std::string line;
    for (const auto& [name, value] : values) {
        const auto text = value.stringValue();
        line += fmt::format("{}{}: {}", line.empty() ? "" : ", ", name,
                            text ? *text : value.serialized());
    }
    return line.empty() ? std::string("no values") : line;
}

// What accepting does to the workflow's other acceptances, in words: the one
// it replaces, if any, and the ones for other values, which stay.
std::optional<std::string> replacementText(const services::PermissionReview& review) {
    std::string text;
    if (review.replaces)
        text = fmt::format("Accepting replaces the acceptance of {} for these values{}.",
                           ui::Format::dateTime(review.replaces->acceptedAt),
                           !review.brokenBy ? std::string()
                           : review.brokenBy->capability
                               ? fmt::format(", which no longer holds: its grant “{}” was revoked",
                                             ui::humanDescription(*review.brokenBy->capability)
                                                 .toStdString())
                               : std::string(", which no longer holds: a grant of it is gone"));
    if (!review.alsoAccepted.empty()) {
        constexpr std::size_t kNamed = 3;
        std::string others;
        for (std::size_t i = 0; i < std::min(kNamed, review.alsoAccepted.size()); ++i)
            others += fmt::format("{}{}", others.empty() ? "" : "; ",
                                  valuesLine(review.alsoAccepted[i].parameters));
        if (review.alsoAccepted.size() > kNamed)
            others += fmt::format("; and {} more", review.alsoAccepted.size() - kNamed);
        text += fmt::format("{}Its acceptances for other values stay as they are ({}).",
                            text.empty() ? "It replaces no other acceptance. " : " ", others);
    }
    return text.empty() ? std::nullopt : std::optional(text);
}

// The grants as one rounded list on the surface, outlined.
class GrantList : public QWidget {
public:
    explicit GrantList(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(shape, Theme::surface().current());
        painter.setPen(QPen(Theme::stroke().current(), 1));
        painter.drawPath(shape);
    }
};

QFont smallFont(bool strong) {
    QFont font = Theme::Font::caption();
    font.setPixelSize(9);
    font.setWeight(strong ? QFont::DemiBold : QFont::Normal);
    return font;
}

} // namespace

QString PermissionReviewSheet::title(RunKind kind) {
    switch (kind) {
    case RunKind::run:
        return "Review before running";
    case RunKind::dryRun:
        return "Review before the dry run";
    case RunKind::debug:
        return "Review before debugging";
    }
    return {};
}

QString PermissionReviewSheet::startTitle(RunKind kind) {
    switch (kind) {
    case RunKind::run:
        return "Run";
    case RunKind::dryRun:
        return "Start dry run";
    case RunKind::debug:
        return "Start debugging";
    }
    return {};
}

PermissionReviewSheet::PermissionReviewSheet(WorkflowStudioModel& model, RunKind kind,
                                             QWidget* parent)
    : PermissionReviewSheet(model, kind, false, parent) {}

PermissionReviewSheet::PermissionReviewSheet(WorkflowStudioModel& model, ReviewOnly review,
                                             QWidget* parent)
    : PermissionReviewSheet(model, RunKind::run, true, parent) {
    m_scheduleValues = std::move(review.values);
    refresh();
}

PermissionReviewSheet::PermissionReviewSheet(WorkflowStudioModel& model, RunKind kind,
                                             bool reviewOnly, QWidget* parent)
    : QDialog(parent), m_model(model), m_kind(kind), m_reviewOnly(reviewOnly) {
    setObjectName(reviewOnly ? "workflow.permissionReview" : "workflow.review");
    const QString heading = reviewOnly ? QStringLiteral("Review the permissions") : title(kind);
    setWindowTitle(heading);
    setWindowModality(Qt::WindowModal);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(600, 560);
    fillWithCanvas(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(4);
    auto* headingLabel = new ui::ThemedLabel(heading, Theme::Font::title(), Theme::text(), this);
    headingLabel->setObjectName("workflow.review.title");
    header->addWidget(headingLabel);
    const auto& saved = m_model.savedDocument();
    QString shownName = saved ? qt(saved->metadata.name) : QString();
    // The stored name: the canvas may hold an unsaved rename.
    if (reviewOnly)
        for (const auto& row : m_model.rows())
            if (row.id == m_model.workflowID())
                shownName = qt(row.name);
    // A long name is shortened, whole in its tooltip, so that the sheet keeps its buttons in view.
    auto* name = new ui::ElidedLabel(shownName, Theme::Font::body(), Theme::textSecondary(),
                                     Qt::ElideRight, this);
    name->setObjectName("workflow.review.name");
    header->addWidget(name);
    column->addLayout(header);
    column->addWidget(new ui::Divider(Qt::Horizontal, this));

    QScrollArea* scroll = studioScrollArea(this);
    auto* body = new QWidget(scroll);
    auto* items = new QVBoxLayout(body);
    items->setContentsMargins(16, 16, 16, 16);
    items->setSpacing(16);
    if (reviewOnly) {
        auto* scope =
            new ui::Banner(ui::BannerKind::info,
                           "Schedules run the saved version of this workflow with the parameter "
                           "values set on the schedule (the defaults where it sets none), so that is "
                           "what is reviewed here. Accepting starts nothing and switches no schedule "
                           "on.",
                           std::nullopt, nullptr, body);
        scope->setObjectName("workflow.review.scope");
        items->addWidget(scope);
    } else if (kind == RunKind::dryRun)
        items->addWidget(new ui::Banner(ui::BannerKind::info,
                                        "Dry run: nothing is changed. Tools that can simulate are asked to; the "
                                        "others, agents, approvals and delays are not executed and are reported "
                                        "as simulated.",
                                        std::nullopt, nullptr, body));
    if (kind == RunKind::debug)
        items->addWidget(new ui::Banner(ui::BannerKind::info,
                                        "The run starts paused. Use Step over to run one step at a time, or "
                                        "Resume to run to the next breakpoint.",
                                        std::nullopt, nullptr, body));
    if (!parameters().empty()) {
        auto* section = new QVBoxLayout;
        section->setSpacing(8);
        buildParameters(section);
        items->addLayout(section);
    }
    auto* grantsSection = new QVBoxLayout;
    grantsSection->setSpacing(8);
    grantsSection->addWidget(
        new ui::ThemedLabel("What this workflow asks for", Theme::Font::heading(), Theme::text(), body));
    m_grants = new QWidget(body);
    m_grants->setObjectName("workflow.review.grantsSection");
    m_grantsColumn = new QVBoxLayout(m_grants);
    m_grantsColumn->setContentsMargins(0, 0, 0, 0);
    m_grantsColumn->setSpacing(8);
    grantsSection->addWidget(m_grants);
    items->addLayout(grantsSection);
    items->addStretch(1);
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column->addWidget(scroll, 1);
    column->addWidget(new ui::Divider(Qt::Horizontal, this));

    // Beside the buttons, where the failed press was, whatever the list's length.
    m_startFailure = new QWidget(this);
    m_startFailure->setObjectName("workflow.review.startFailureSlot");
    auto* failure = new QVBoxLayout(m_startFailure);
    failure->setContentsMargins(16, 12, 16, 0);
    m_startFailure->hide();
    column->addWidget(m_startFailure);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 16, 16, 16);
    buttons->setSpacing(8);
    m_cancel = new ui::SecondaryButton("Cancel", Theme::text(), this);
    m_cancel->setObjectName("workflow.review.cancel");
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    m_spinner = new ui::BusySpinner(this);
    m_spinner->setObjectName("workflow.review.starting");
    buttons->addWidget(m_spinner);
    m_askEachTime = new ui::SecondaryButton("Run and ask each time", Theme::text(), this);
    m_askEachTime->setObjectName("workflow.review.askEachTime");
    m_askEachTime->setAutoDefault(false);
    connect(m_askEachTime, &QPushButton::clicked, this, [this] { start(false); });
    buttons->addWidget(m_askEachTime);
    m_accept = new ui::PrimaryButton(reviewOnly ? "Accept" : "Accept and run", this);
    m_accept->setObjectName("workflow.review.accept");
    connect(m_accept, &QPushButton::clicked, this, [this] {
        if (m_reviewOnly)
            acceptShown();
        else
            start(true);
    });
    buttons->addWidget(m_accept);
    m_run = new ui::PrimaryButton(startTitle(kind), this);
    m_run->setObjectName("workflow.review.run");
    connect(m_run, &QPushButton::clicked, this, [this] { start(false); });
    buttons->addWidget(m_run);
    column->addLayout(buttons);

    // Another screen may save a new version or change the acceptance.
    connect(&m_model.app(), &ui::AppModel::revisionChanged, this, &PermissionReviewSheet::refresh);
    showGrants();
    refresh();
}

std::vector<WorkflowParameter> PermissionReviewSheet::parameters() const {
    // The schedule's values are reviewed as the schedule holds them: none are asked for here.
    if (m_reviewOnly)
        return {};
    const auto& saved = m_model.savedDocument();
    return saved ? saved->spec.parameters : std::vector<WorkflowParameter>{};
}

void PermissionReviewSheet::buildParameters(QVBoxLayout* section) {
    section->addWidget(new ui::ThemedLabel("Parameters", Theme::Font::heading(), Theme::text(), this));
    // Accepting keeps these values with the acceptance; the schedules still run with their own.
    auto* scope = new ui::ThemedLabel("The values typed here are for this run only. Scheduled runs are "
                                      "given the values set on each schedule in the Scheduler.",
                                      Theme::Font::caption(), Theme::textSecondary(), this);
    scope->setObjectName("workflow.review.parametersScope");
    scope->setWordWrap(true);
    section->addWidget(scope);
    for (const WorkflowParameter& parameter : parameters()) {
        auto* block = new QVBoxLayout;
        block->setSpacing(3);
        auto* header = new QHBoxLayout;
        header->setSpacing(6);
        header->addWidget(new ui::ThemedLabel(qt(parameter.name), Theme::Font::monoSmall(), Theme::text(), this));
        header->addWidget(new ui::ThemedLabel(qt(tarq::workflow::rawValue(parameter.type)), smallFont(false),
                                              Theme::textTertiary(), this));
        if (parameter.required)
            header->addWidget(new ui::ThemedLabel("required", smallFont(true), Theme::violet(), this));
        header->addStretch(1);
        block->addLayout(header);
        const QString current = qt(ParameterForm::currentText(parameter, m_texts));
        if (parameter.type == WorkflowParameterType::boolean) {
            auto* toggle = new ui::SwitchToggle({}, this);
            toggle->setAccessibleName(qt(parameter.name));
            toggle->setChecked(current == "true");
            connect(toggle, &QCheckBox::toggled, this, [this, name = parameter.name](bool on) {
                setText(name, on ? "true" : "false");
            });
            block->addWidget(toggle);
        } else {
            auto* field = ui::wholeTextLine(this);
            field->setText(current);
            field->setObjectName(QStringLiteral("workflow.review.param.") + qt(parameter.name));
            field->setAccessibleName(qt(parameter.name));
            field->setFont(Theme::Font::monoSmall());
            ui::themeTextField(field);
            connect(field, &QLineEdit::textEdited, this,
                    [this, name = parameter.name](const QString& text) { setText(name, text.toStdString()); });
            block->addWidget(field);
        }
        if (!parameter.description.empty()) {
            auto* description = new ui::ThemedLabel(qt(parameter.description), Theme::Font::caption(),
                                                    Theme::textTertiary(), this);
            description->setWordWrap(true);
            block->addWidget(description);
        }
        section->addLayout(block);
    }
}

void PermissionReviewSheet::setText(const std::string& name, const std::string& text) {
    m_texts.insert_or_assign(name, text);
    refresh();
}

std::optional<JSONValue::Object> PermissionReviewSheet::values() {
    if (m_reviewOnly)
        return m_scheduleValues;
    auto values = ParameterForm::values(parameters(), m_texts);
    if (values)
        return std::move(*values);
    m_problem = values.error().message;
    m_review.reset();
    return std::nullopt;
}

void PermissionReviewSheet::refresh() {
    m_latest->store(m_generation.next());
    if (!m_model.workflowID())
        return;
    if (!values()) {
        showGrants();
        return;
    }
    // A running review sees the new generation when it answers and reviews again.
    if (m_reviewing || m_reviewQueued)
        return;
    // Edits made in the same turn (a paste, a burst of keys) share one review.
    m_reviewQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_reviewQueued = false;
        startReview();
    });
}

void PermissionReviewSheet::startReview() {
    const auto& workflowID = m_model.workflowID();
    if (!workflowID)
        return;
    const auto parameters = values();
    if (!parameters) {
        showGrants();
        return;
    }
    const std::uint64_t generation = m_latest->load();
    m_reviewing = true;
    auto& service = m_model.services().workflows;
    using Answer = std::optional<services::PermissionReview>;
    ui::runInBackground<Answer>(
        this,
        [&service, latest = m_latest, generation, id = *workflowID, parameters = *parameters]() -> Answer {
            // Overtaken while it waited for a thread: not worth reviewing.
            if (latest->load() != generation)
                return std::nullopt;
            return service.permissionReview(id, parameters);
        },
        [this, generation](std::expected<Answer, std::string> review) {
            m_reviewing = false;
            // A review overtaken by a later edit is dropped, never shown; the
            // edits since are reviewed now.
            if (!m_generation.isCurrent(generation)) {
                startReview();
                return;
            }
            if (review && *review) {
                m_problem.reset();
                m_review = std::move(**review);
            } else if (!review) {
                m_review.reset();
                m_problem = review.error();
            }
            showGrants();
        });
}

void PermissionReviewSheet::acceptShown() {
    const auto& workflowID = m_model.workflowID();
    if (!workflowID || !m_review || m_starting)
        return;
    m_starting = true;
    syncButtons();
    ui::AppModel& app = m_model.app();
    auto& service = m_model.services().workflows;
    // Answered in the application's context: the acceptance is stored even
    // when the sheet closes meanwhile, and the other screens hear of it.
    ui::runInBackground<bool>(
        &app,
        [&service, id = *workflowID, digest = m_review->digest, values = m_scheduleValues,
         root = app.services().paths().root] {
            ui::attempting(
                persistence::WriteAttempt::other,
                [&] { service.acceptPermissions(id, values, digest); }, root);
            return true;
        },
        [&app,
         guard = QPointer<PermissionReviewSheet>(this)](std::expected<bool, std::string> accepted) {
            app.refreshShared();
            if (!guard)
                return;
            guard->m_starting = false;
            guard->showFailure("The permissions could not be accepted. ",
                               accepted ? std::nullopt
                                        : std::optional<std::string>(accepted.error()));
            guard->syncButtons();
            // Accepted, the review says so; refused, it shows what holds now.
            guard->refresh();
        });
}

void PermissionReviewSheet::start(bool accept) {
    const auto parameters = values();
    if (!parameters) {
        showGrants();
        return;
    }
    if (!m_review || m_starting)
        return;
    m_starting = true;
    syncButtons();
    const WorkflowStudioModel::ShownReview shown{m_review->version, m_review->digest};
    QPointer<PermissionReviewSheet> guard(this);
    WorkflowStudioModel& model = m_model;
    model.start(m_kind, *parameters, shown, accept, [guard, &model](std::optional<std::string> runID) {
        if (runID && model.runRequest())
            model.setRunRequest(std::nullopt);
        if (!guard)
            return;
        guard->m_starting = false;
        guard->showStartFailure(runID ? std::nullopt : model.startFailure());
        guard->syncButtons();
        // Refused (the permissions changed, a parameter no longer fits):
        // show what holds now.
        if (!runID)
            guard->refresh();
    });
}

void PermissionReviewSheet::showStartFailure(const std::optional<std::string>& failure) {
    showFailure("The run could not start. ", failure);
}

void PermissionReviewSheet::showFailure(const QString& lead,
                                        const std::optional<std::string>& failure) {
    clearLayout(m_startFailure->layout());
    m_startFailure->setVisible(failure.has_value());
    if (!failure)
        return;
    const QString text = lead + qt(*failure);
    auto* banner = new ui::Banner(ui::BannerKind::error, text, std::nullopt, nullptr, m_startFailure);
    banner->setObjectName("workflow.review.startFailure");
    banner->setAccessibleName(text);
    m_startFailure->layout()->addWidget(banner);
}

// A review whose grants differ from the shown ones only in their wording
// rewrites the rows' texts: building hundreds of rows again on every
// keystroke costs far more than the review itself.
bool PermissionReviewSheet::rewordShownGrants() {
    if (m_problem || !m_review || m_grantRows.empty() || m_review->accepted != m_shownAccepted)
        return false;
    const auto& proposed = m_review->proposed;
    if (proposed.size() != m_grantRows.size())
        return false;
    for (std::size_t i = 0; i < proposed.size(); ++i)
        if (proposed[i].maxTier != m_grantRows[i].tier ||
            ui::capabilitySymbol(proposed[i].capability) != m_grantRows[i].symbol)
            return false;
    for (std::size_t i = 0; i < proposed.size(); ++i) {
        const QString text = ui::humanDescription(proposed[i].capability);
        if (m_grantRows[i].description->text() == text)
            continue;
        m_grantRows[i].description->setText(text);
        m_grantRows[i].row->setAccessibleName(text);
    }
    return true;
}

void PermissionReviewSheet::showGrants() {
    if (rewordShownGrants()) {
        syncButtons();
        Q_EMIT settled();
        return;
    }
    clearLayout(m_grantsColumn);
    m_grantRows.clear();
    const auto label = [this](const QString& text, const QFont& font) {
        auto* made = new ui::ThemedLabel(text, font, Theme::textSecondary(), m_grants);
        made->setWordWrap(true);
        return made;
    };
    if (m_problem) {
        auto* banner = new ui::Banner(ui::BannerKind::error, qt(*m_problem), std::nullopt, nullptr, m_grants);
        banner->setObjectName("workflow.review.problem");
        m_grantsColumn->addWidget(banner);
    } else if (m_review && m_review->proposed.empty()) {
        auto* none = label("It declares no permission. Each action that needs one will ask when it happens.",
                           Theme::Font::body());
        none->setObjectName("workflow.review.none");
        m_grantsColumn->addWidget(none);
    } else if (m_review) {
        if (m_review->accepted) {
            auto* banner = new ui::Banner(ui::BannerKind::success,
                                          "You already accepted exactly these permissions for this workflow.",
                                          std::nullopt, nullptr, m_grants);
            banner->setObjectName("workflow.review.accepted");
            m_grantsColumn->addWidget(banner);
        } else {
            auto* explanation = label("Accepting lets this workflow, and only this workflow, do the following "
                                      "without asking again, up to the tier shown. High-risk actions always "
                                      "ask. You can revoke this in Permissions.",
                                      Theme::Font::caption());
            explanation->setObjectName("workflow.review.explanation");
            m_grantsColumn->addWidget(explanation);
            if (const auto replaced = replacementText(*m_review)) {
                auto* note = label(qt(*replaced), Theme::Font::caption());
                note->setObjectName("workflow.review.replaces");
                m_grantsColumn->addWidget(note);
            }
        }
        auto* list = new GrantList(m_grants);
        list->setObjectName("workflow.review.grants");
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        const auto& proposed = m_review->proposed;
        for (std::size_t i = 0; i < proposed.size(); ++i) {
            auto* row = new QHBoxLayout;
            row->setContentsMargins(12, 7, 12, 7);
            row->setSpacing(8);
            auto* capability = new ui::CapabilityRow(proposed[i].capability, list);
            auto* description = capability->findChild<QLabel*>("capability.description");
            if (description)
                m_grantRows.push_back({capability, description, ui::capabilitySymbol(proposed[i].capability),
                                       proposed[i].maxTier});
            row->addWidget(capability, 1);
            auto* limit = ui::TierBadge::limit(proposed[i].maxTier, list);
            limit->setObjectName("workflow.review.grant.tier");
            row->addWidget(limit, 0, Qt::AlignVCenter);
            rows->addLayout(row);
            if (i + 1 < proposed.size())
                rows->addWidget(new ui::Divider(Qt::Horizontal, list));
        }
        m_grantsColumn->addWidget(list);
        // A row without its description label cannot be reworded.
        if (m_grantRows.size() != proposed.size())
            m_grantRows.clear();
        m_shownAccepted = m_review->accepted;
    } else {
        auto* loading = new QWidget(m_grants);
        loading->setObjectName("workflow.review.loading");
        auto* lines = new QVBoxLayout(loading);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(8);
        lines->addWidget(new ui::SkeletonLine(260, 12, loading));
        lines->addWidget(new ui::SkeletonLine(200, 12, loading));
        m_grantsColumn->addWidget(loading);
    }
    syncButtons();
    if (m_review || m_problem)
        Q_EMIT settled();
}

void PermissionReviewSheet::syncButtons() {
    const bool single = m_review && (m_review->accepted || m_review->proposed.empty());
    const bool enabled = m_review && !m_starting;
    if (m_reviewOnly) {
        // Nothing to start: with nothing left to accept the sheet only closes.
        m_run->setVisible(false);
        m_askEachTime->setVisible(false);
        m_accept->setVisible(!single);
        m_accept->setEnabled(enabled);
        m_accept->setDefault(!single);
        m_cancel->setText(single ? "Close" : "Cancel");
        m_cancel->setDefault(single);
        m_spinner->setVisible(m_starting);
        return;
    }
    m_run->setVisible(single);
    m_askEachTime->setVisible(!single);
    m_accept->setVisible(!single);
    for (QPushButton* each : {static_cast<QPushButton*>(m_run), static_cast<QPushButton*>(m_askEachTime),
                              static_cast<QPushButton*>(m_accept)})
        each->setEnabled(enabled);
    // Return presses the start button shown, never the hidden one.
    m_run->setDefault(single);
    m_accept->setDefault(!single);
    m_spinner->setVisible(m_starting);
}

} // namespace tarq::features::workflow
