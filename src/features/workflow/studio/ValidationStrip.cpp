#include "features/workflow/studio/ValidationStrip.h"

#include "features/workflow/studio/StudioRules.h"
#include "features/workflow/studio/StudioWidgets.h"

#include "ui/Divider.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
namespace wf = tarq::workflow;
using Field = WorkflowStudioModel::Field;
using Severity = wf::WorkflowDiagnostic::Severity;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

QHBoxLayout* tightRow(QWidget* owner, int spacing) {
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

void setSymbol(QLabel* label, const std::string& symbol, const ui::ThemeColor& color, int pixels) {
    label->setPixmap(ui::Icons::pixmap(symbol, color.current(), pixels, label->devicePixelRatioF()));
}

} // namespace

ValidationStrip::ValidationStrip(WorkflowStudioModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName("workflow.validation");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* line = new QWidget(this);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(12);

    m_summary = new StudioRowButton(line);
    m_summary->setObjectName("workflow.validation.summary");
    m_summary->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* summary = tightRow(m_summary, 12);
    summary->setContentsMargins(4, 2, 4, 2);
    m_cleanIcon = ui::symbolLabel("checkmark.circle.fill", Theme::success(), 13, m_summary);
    m_clean = new ui::ThemedLabel("No problem found", Theme::Font::captionStrong(), Theme::success(),
                                  m_summary);
    m_clean->setObjectName("workflow.validation.clean");
    auto* clean = new QWidget(m_summary);
    auto* cleanRow = tightRow(clean, 4);
    cleanRow->addWidget(m_cleanIcon);
    cleanRow->addWidget(m_clean);
    summary->addWidget(clean);
    m_counts = new QWidget(m_summary);
    auto* counts = tightRow(m_counts, 12);
    const auto count = [&](QLabel*& icon, ui::ThemedLabel*& text, const char* name) {
        auto* pair = new QWidget(m_counts);
        auto* pairRow = tightRow(pair, 4);
        icon = new QLabel(pair);
        text = new ui::ThemedLabel({}, Theme::Font::captionStrong(), Theme::textTertiary(), pair);
        text->setObjectName(name);
        pairRow->addWidget(icon);
        pairRow->addWidget(text);
        counts->addWidget(pair);
    };
    count(m_errorIcon, m_errors, "workflow.validation.errors");
    count(m_warningIcon, m_warnings, "workflow.validation.warnings");
    m_chevron = new QLabel(m_counts);
    m_chevron->setObjectName("workflow.validation.chevron");
    counts->addWidget(m_chevron);
    summary->addWidget(m_counts);
    passClicksThrough(m_summary);
    connect(m_summary, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    row->addWidget(m_summary);

    m_refused = new QWidget(line);
    auto* refused = tightRow(m_refused, 6);
    refused->addWidget(ui::symbolLabel("hand.raised.fill", Theme::warning(), 13, m_refused), 0,
                       Qt::AlignTop);
    m_refusedText = new ui::ThemedLabel({}, Theme::Font::caption(), Theme::warning(), m_refused);
    m_refusedText->setObjectName("workflow.validation.refused");
    m_refusedText->setWordWrap(true);
    m_refusedText->setTextFormat(Qt::PlainText);
    m_refusedText->setMaximumHeight(QFontMetrics(Theme::Font::caption()).lineSpacing() * 2 + 2);
    refused->addWidget(m_refusedText, 1);
    auto* dismiss = new StudioIconButton("xmark", "Dismiss", m_refused);
    dismiss->setObjectName("workflow.validation.dismiss");
    dismiss->setColor(Theme::textTertiary());
    connect(dismiss, &QToolButton::clicked, this, [this] { m_model.setEditMessage(std::nullopt); });
    refused->addWidget(dismiss);
    row->addWidget(m_refused, 1);

    m_first = new StudioRowButton(line);
    m_first->setObjectName("workflow.validation.first");
    auto* first = tightRow(m_first, 0);
    first->setContentsMargins(4, 2, 4, 2);
    m_firstText = new StudioElidedLabel(Theme::Font::caption(), Theme::textSecondary(), m_first);
    m_firstText->setObjectName("workflow.validation.first.text");
    first->addWidget(m_firstText);
    passClicksThrough(m_first);
    connect(m_first, &QAbstractButton::clicked, this, [this] {
        if (const auto problem = firstProblem(m_model))
            focus(*problem);
    });
    row->addWidget(m_first, 1);
    row->addStretch(0);

    m_size = new ui::ThemedLabel({}, Theme::Font::caption(), Theme::textTertiary(), line);
    m_size->setObjectName("workflow.validation.size");
    row->addWidget(m_size);
    column->addWidget(line);

    m_listDivider = new ui::Divider(Qt::Horizontal, this);
    column->addWidget(m_listDivider);
    m_list = studioScrollArea(this);
    m_list->setObjectName("workflow.validation.list");
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setMaximumHeight(kListHeight);
    column->addWidget(m_list);

    connect(&m_model, &WorkflowStudioModel::changed, this, [this](Field field) {
        if (field == Field::diagnostics) {
            m_listBuilt = false;
            sync();
        } else if (field == Field::editMessage) {
            sync();
        } else if (field == Field::graph) {
            syncSize();
        }
    });
    sync();
}

void ValidationStrip::setExpanded(bool expanded) {
    m_expanded = expanded;
    sync();
}

void ValidationStrip::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::surface().current());
}

void ValidationStrip::sync() {
    const auto errors = m_model.errors();
    const auto warnings = m_model.warnings();
    const bool problems = !errors.empty() || !warnings.empty();
    m_summary->setEnabled(problems);
    m_summary->setFocusPolicy(problems ? Qt::StrongFocus : Qt::NoFocus);
    m_clean->parentWidget()->setVisible(!problems);
    m_counts->setVisible(problems);
    if (problems) {
        const auto& errorColor = errors.empty() ? Theme::textTertiary() : Theme::danger();
        const auto& warningColor = warnings.empty() ? Theme::textTertiary() : Theme::warning();
        m_errors->setText(errorsText(errors.size()));
        m_errors->setColor(errorColor);
        setSymbol(m_errorIcon, "xmark.octagon.fill", errorColor, 12);
        m_warnings->setText(warningsText(warnings.size()));
        m_warnings->setColor(warningColor);
        setSymbol(m_warningIcon, "exclamationmark.triangle.fill", warningColor, 12);
        setSymbol(m_chevron, m_expanded ? "chevron.down" : "chevron.up", Theme::textTertiary(), 10);
    }
    m_summary->updateGeometry();

    const auto& message = m_model.editMessage();
    m_refused->setVisible(message.has_value());
    if (message)
        m_refusedText->setText(qt(*message));
    const auto first = firstProblem(m_model);
    m_first->setVisible(!message && !m_expanded && first.has_value());
    if (first) {
        m_firstText->setText(problemText(*first));
        m_first->setToolTip(m_firstText->text());
    }
    syncSize();

    const bool listed = m_expanded && problems;
    if (listed && !m_listBuilt)
        rebuildList();
    m_listDivider->setVisible(listed);
    m_list->setVisible(listed);
}

void ValidationStrip::syncSize() {
    m_size->setText(graphSizeText(m_model.graph().nodes.size(), m_model.graph().edges.size()));
}

void ValidationStrip::rebuildList() {
    m_listBuilt = true;
    auto* holder = new QWidget(m_list);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto all = m_model.errors();
    for (auto& warning : m_model.warnings())
        all.push_back(std::move(warning));
    for (const auto& problem : all) {
        auto* row = new StudioRowButton(holder);
        row->setObjectName("workflow.validation.problem");
        auto* line = tightRow(row, 6);
        line->setContentsMargins(12, 4, 12, 4);
        const bool isError = problem.severity == Severity::error;
        line->addWidget(ui::symbolLabel(isError ? "xmark.octagon.fill" : "exclamationmark.triangle.fill",
                                        isError ? Theme::danger() : Theme::warning(), 12, row),
                        0, Qt::AlignTop);
        if (problem.stepID) {
            auto* step = new ui::ThemedLabel(qt(*problem.stepID), Theme::Font::monoSmall(),
                                             Theme::violet(), row);
            step->setTextFormat(Qt::PlainText);
            line->addWidget(step, 0, Qt::AlignTop);
        }
        auto* text = new ui::ThemedLabel(qt(problem.message), Theme::Font::caption(), Theme::text(), row);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        line->addWidget(text, 1);
        row->setAccessibleDescription(problem.stepID ? QStringLiteral("Selects the step") : QString());
        passClicksThrough(row);
        connect(row, &QAbstractButton::clicked, this, [this, problem] { focus(problem); });
        column->addWidget(row);
    }
    column->addStretch(1);
    m_list->setWidget(holder); // the old list goes with it
    holder->adjustSize();
    m_list->setFixedHeight(std::min(kListHeight, holder->sizeHint().height()));
}

void ValidationStrip::focus(const wf::WorkflowDiagnostic& problem) {
    if (problem.stepID)
        m_model.focus(*problem.stepID);
}

} // namespace tarq::features::workflow
