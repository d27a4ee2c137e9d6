#include "features/workflow/studio/DraftSheet.h"

#include "features/workflow/canvas/GraphPreview.h"
#include "features/workflow/studio/StudioWidgets.h"

#include "ui/AppModel.h"
#include "ui/Counted.h"
#include "ui/PlaceRequests.h"
#include "ui/Background.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Divider.h"
#include "ui/Format.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include "services/AgentRunRequest.h"
#include "services/WorkflowService.h"

#include "workflow/document/WorkflowCodec.h"

#include "core/Redactor.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using tarq::workflow::WorkflowDiagnostic;
using Severity = WorkflowDiagnostic::Severity;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

std::vector<WorkflowDiagnostic> ofSeverity(const std::vector<WorkflowDiagnostic>& diagnostics,
                                           Severity severity) {
    std::vector<WorkflowDiagnostic> kept;
    for (const auto& diagnostic : diagnostics)
        if (diagnostic.severity == severity)
            kept.push_back(diagnostic);
    return kept;
}

// The draft's graph in a rounded frame with a hairline border.
class FramedPreview : public GraphPreview {
public:
    using GraphPreview::GraphPreview;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Theme::Radius::m,
                            Theme::Radius::m);
        {
            QPainter painter(this);
            painter.setClipPath(clip);
            painter.fillRect(rect(), Theme::surface().current());
        }
        GraphPreview::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::stroke().current(), 1));
        painter.drawPath(clip);
    }
};

// What the worker brings back: a draft, or the failure's text and whether
// it was the missing model.
struct Drafted {
    std::optional<services::DraftResult> result;
    std::string failure;
    bool noModel = false;
};

} // namespace

DraftRecord DraftRecord::from(std::string source, std::vector<WorkflowDiagnostic> diagnostics,
                              TokenUsage usage) {
    DraftRecord record;
    try {
        record.document = tarq::workflow::WorkflowCodec::parse(
            source, tarq::workflow::WorkflowCodec::detectFormat(source));
    } catch (const std::exception&) {
        // The service's diagnostics carry the parse errors.
    }
    record.source = std::move(source);
    record.diagnostics = std::move(diagnostics);
    record.usage = usage;
    return record;
}

std::vector<WorkflowDiagnostic> DraftRecord::errors() const {
    return ofSeverity(diagnostics, Severity::error);
}

std::vector<WorkflowDiagnostic> DraftRecord::warnings() const {
    return ofSeverity(diagnostics, Severity::warning);
}

bool DraftingState::blocked() const { return !draft || !draft->errors().empty(); }

bool DraftingState::canGenerate() const {
    return !working && QString::fromStdString(objective).trimmed().size() > 0;
}

bool DraftingState::canAccept(bool modelBusy) const { return !blocked() && !working && !modelBusy; }

QString DraftingState::acceptHelp() const {
    if (draft && !draft->errors().empty())
        return QStringLiteral("The draft has errors and cannot be saved. Write another draft or "
                              "adjust the description.");
    return QStringLiteral("Save the draft and open it");
}

QString diagnosticLine(const WorkflowDiagnostic& diagnostic) {
    if (diagnostic.stepID)
        return qt(*diagnostic.stepID + ": " + diagnostic.message);
    return qt(diagnostic.message);
}

GenerateSheet::GenerateSheet(WorkflowStudioModel& model, QWidget* parent)
    : QDialog(parent), m_model(model) {
    setObjectName("workflow.generate");
    setWindowTitle("Create from description");
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetSize({720, 640}, parent));
    fillWithCanvas(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(16, 16, 16, 16);
    headerColumn->setSpacing(4);
    headerColumn->addWidget(
        new ui::ThemedLabel("Create from description", Theme::Font::title(), Theme::text(), header));
    headerColumn->addWidget(new ui::ThemedLabel(
        "A model writes a draft. Nothing is saved or run until you accept it.",
        Theme::Font::caption(), Theme::textSecondary(), header));
    column->addWidget(header);
    column->addWidget(new ui::Divider(Qt::Horizontal, this));

    auto* body = new QWidget(this);
    m_body = new QVBoxLayout(body);
    m_body->setContentsMargins(16, 16, 16, 16);
    m_body->setSpacing(12);
    m_prompt = new QPlainTextEdit(body);
    m_prompt->setObjectName("workflow.generate.prompt");
    m_prompt->setPlaceholderText(
        "For example: every weekday at 9, list the PDFs added to ~/Documents/Inbox and write a "
        "summary to ~/Documents/Reports");
    m_prompt->setFont(Theme::Font::body());
    m_prompt->setTabChangesFocus(true);
    m_prompt->setAccessibleName("Description");
    ui::themeTextField(m_prompt);
    studioScrollBars(m_prompt);
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        m_state.objective = m_prompt->toPlainText().toStdString();
        fitPrompt();
        sync();
    });
    m_body->addWidget(m_prompt);

    auto* actions = new QHBoxLayout;
    m_working = new QWidget(body);
    m_working->setObjectName("workflow.generate.working");
    auto* workingRow = new QHBoxLayout(m_working);
    workingRow->setContentsMargins(0, 0, 0, 0);
    workingRow->setSpacing(8);
    auto* progress = new QProgressBar(m_working);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(48, 6);
    workingRow->addWidget(progress);
    workingRow->addWidget(new ui::ThemedLabel("Writing the draft…", Theme::Font::caption(),
                                              Theme::textSecondary(), m_working));
    actions->addWidget(m_working);
    actions->addStretch(1);
    m_go = new ui::SecondaryButton("Write a draft", Theme::violet(), body);
    m_go->setObjectName("workflow.generate.go");
    m_go->setSymbol("sparkles");
    m_go->setAutoDefault(false);
    connect(m_go, &QPushButton::clicked, this, &GenerateSheet::generate);
    actions->addWidget(m_go);
    m_body->addLayout(actions);

    m_hint = new ui::ThemedLabel(
        "The draft's graph, what the validator says about it and the tokens it cost appear here.",
        Theme::Font::caption(), Theme::textTertiary(), body);
    m_hint->setObjectName("workflow.generate.hint");
    m_hint->setWordWrap(true);
    m_body->addWidget(m_hint);
    m_body->addStretch(1);
    column->addWidget(body, 1);
    column->addWidget(new ui::Divider(Qt::Horizontal, this));

    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(16, 16, 16, 16);
    auto* cancel = new ui::SecondaryButton("Cancel", Theme::text(), footer);
    cancel->setObjectName("workflow.generate.cancel");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_model.setShowGenerate(false);
        reject();
    });
    footerRow->addWidget(cancel);
    footerRow->addStretch(1);
    m_accept = new ui::PrimaryButton("Save as a workflow", footer);
    m_accept->setObjectName("workflow.generate.accept");
    m_accept->setAutoDefault(false);
    connect(m_accept, &QPushButton::clicked, this, &GenerateSheet::accept);
    footerRow->addWidget(m_accept);
    column->addWidget(footer);

    connect(&m_model, &WorkflowStudioModel::changed, this, [this](WorkflowStudioModel::Field field) {
        if (field == WorkflowStudioModel::Field::isBusy)
            sync();
    });
    fitPrompt();
    sync();
    m_prompt->setFocus();
}

void GenerateSheet::fitPrompt() {
    const QFontMetrics metrics(m_prompt->font());
    int lines = 0;
    for (QTextBlock block = m_prompt->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, 3, 5);
    const int frame = 2 * m_prompt->frameWidth() + static_cast<int>(2 * m_prompt->document()->documentMargin()) + 16;
    m_prompt->setFixedHeight(lines * metrics.lineSpacing() + frame);
}

void GenerateSheet::sync() {
    m_prompt->setReadOnly(m_state.working);
    m_prompt->setEnabled(!m_state.working);
    m_working->setVisible(m_state.working);
    m_go->setText(m_state.draft ? "Write another draft" : "Write a draft");
    m_go->setEnabled(m_state.canGenerate());
    m_hint->setVisible(m_state.showsHint());
    m_accept->setEnabled(m_state.canAccept(m_model.isBusy()));
    m_accept->setToolTip(m_state.acceptHelp());
}

void GenerateSheet::rebuildFailure() {
    delete m_failure;
    m_failure = nullptr;
    if (!m_state.failure)
        return;
    std::optional<QString> action;
    std::function<void()> openSettings;
    if (m_state.needsModel) {
        action = QStringLiteral("Open Settings");
        WorkflowStudioModel* model = &m_model;
        openSettings = [model] {
            model->setShowGenerate(false);
            ui::PlaceRequests::openProviders(model->app());
        };
    }
    auto* banner = new ui::Banner(ui::BannerKind::error, qt(*m_state.failure), action,
                                  std::move(openSettings), m_prompt->parentWidget());
    banner->setObjectName(m_state.needsModel ? "workflow.generate.noModel" : "workflow.generate.failure");
    m_body->insertWidget(2, banner);
    m_failure = banner;
}

void GenerateSheet::rebuildPreview() {
    delete m_preview;
    m_preview = nullptr;
    if (!m_state.draft)
        return;
    const DraftRecord& draft = *m_state.draft;
    auto* preview = new QWidget(m_prompt->parentWidget());
    preview->setObjectName("workflow.generate.draft");
    auto* column = new QVBoxLayout(preview);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* summary = new QHBoxLayout;
    summary->setSpacing(8);
    if (draft.document) {
        auto* name = new ui::ElidedLabel(qt(draft.document->metadata.name), Theme::Font::heading(),
                                         Theme::text(), Qt::ElideRight, preview);
        name->setObjectName("workflow.generate.name");
        summary->addWidget(name, 1);
    } else {
        summary->addStretch(1);
    }
    const auto errors = draft.errors();
    const auto warnings = draft.warnings();
    auto* errorPill = new ui::Pill(ui::counted(errors.size(), "error", "errors"), "xmark.octagon",
                                   errors.empty() ? Theme::textTertiary() : Theme::danger(), preview);
    errorPill->setObjectName("workflow.generate.errors");
    summary->addWidget(errorPill);
    auto* warningPill =
        new ui::Pill(ui::counted(warnings.size(), "warning", "warnings"), "exclamationmark.triangle",
                     warnings.empty() ? Theme::textTertiary() : Theme::warning(), preview);
    warningPill->setObjectName("workflow.generate.warnings");
    summary->addWidget(warningPill);
    auto* tokens = new ui::Pill(qt(ui::Format::tokens(draft.usage.inputTokens) + " in · " +
                                   ui::Format::tokens(draft.usage.outputTokens) + " out tokens"),
                                "gauge.with.dots.needle.50percent", Theme::textSecondary(), preview);
    tokens->setObjectName("workflow.generate.tokens");
    summary->addWidget(tokens);
    column->addLayout(summary);

    if (draft.document) {
        auto* graph = new FramedPreview(*draft.document, preview);
        graph->setObjectName("workflow.generate.graph");
        graph->setFixedHeight(220);
        column->addWidget(graph);
    } else {
        auto* banner = new ui::Banner(ui::BannerKind::error,
                                      "The draft is not a valid workflow, so there is no graph to show.",
                                      std::nullopt, nullptr, preview);
        banner->setObjectName("workflow.generate.invalid");
        column->addWidget(banner);
    }

    if (!draft.diagnostics.empty()) {
        auto* scroll = studioScrollArea(preview);
        scroll->setObjectName("workflow.generate.diagnostics");
        auto* list = new QWidget(scroll);
        auto* lines = new QVBoxLayout(list);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(3);
        int position = 0;
        const auto add = [&](const WorkflowDiagnostic& diagnostic, bool error) {
            auto* row = new QWidget(list);
            row->setObjectName(QStringLiteral("workflow.generate.diagnostic.%1").arg(position++));
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(6);
            rowLayout->addWidget(ui::symbolLabel(error ? "xmark.octagon.fill" : "exclamationmark.triangle.fill",
                                                 error ? Theme::danger() : Theme::warning(), 12, row),
                                 0, Qt::AlignTop);
            auto* text = new ui::ThemedLabel(diagnosticLine(diagnostic), Theme::Font::caption(), Theme::text(), row);
            text->setObjectName("workflow.generate.diagnostic.text");
            text->setWordWrap(true);
            rowLayout->addWidget(text, 1);
            lines->addWidget(row);
        };
        for (const auto& diagnostic : errors)
            add(diagnostic, true);
        for (const auto& diagnostic : warnings)
            add(diagnostic, false);
        lines->addStretch(1);
        scroll->setWidget(list);
        list->setAutoFillBackground(false);
        scroll->setMaximumHeight(90);
        column->addWidget(scroll);
    }
    m_body->insertWidget(m_failure ? 3 : 2, preview);
    m_preview = preview;
}

void GenerateSheet::generate() {
    if (!m_state.canGenerate())
        return;
    m_state.working = true;
    m_state.failure.reset();
    m_state.needsModel = false;
    rebuildFailure();
    sync();
    services::WorkflowService& service = m_model.services().workflows;
    ui::runInBackground<Drafted>(
        this,
        [&service, objective = m_state.objective] {
            Drafted drafted;
            try {
                drafted.result = service.generate(objective);
            } catch (const services::RunError& error) {
                drafted.failure = error.what();
                drafted.noModel = error.errorCase() == services::RunError::Case::noModel;
            } catch (...) {
                drafted.failure = ui::describeCurrentException();
            }
            return drafted;
        },
        [this](std::expected<Drafted, std::string> outcome) {
            Drafted drafted = outcome ? std::move(*outcome) : Drafted{std::nullopt, outcome.error(), false};
            m_state.working = false;
            if (drafted.result) {
                m_state.draft = DraftRecord::from(std::move(drafted.result->source),
                                                  std::move(drafted.result->diagnostics), drafted.result->usage);
                rebuildPreview();
            } else {
                m_state.needsModel = drafted.noModel;
                m_state.failure = Redactor::shared().redact(drafted.failure);
                rebuildFailure();
                // The previous draft stays below the banner.
                rebuildPreview();
            }
            sync();
        });
}

void GenerateSheet::accept() {
    if (!m_state.draft || !m_state.canAccept(m_model.isBusy()))
        return;
    WorkflowStudioModel* model = &m_model;
    model->saveNew(m_state.draft->source, kSaveNote, [model](bool saved) {
        if (saved)
            model->setShowGenerate(false);
    });
}

} // namespace tarq::features::workflow
