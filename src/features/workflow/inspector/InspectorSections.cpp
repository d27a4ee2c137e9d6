#include "features/workflow/inspector/InspectorSections.h"

#include "features/workflow/ArgumentForm.h"
#include "features/workflow/inspector/StepInspector.h"

#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Card.h"
#include "ui/FlowLayout.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using namespace tarq::workflow;

namespace {

constexpr int kOutputBoxHeight = 180;

Refusal refusalOf(const std::string& text) { return qtText(text); }

} // namespace

QString qtText(const std::string& text) { return QString::fromStdString(text); }

void themeControls(QWidget* root) {
    const auto paint = [root] {
        QPalette colors = root->palette();
        const auto set = [&](QPalette::ColorRole role, const ui::ThemeColor& color) {
            colors.setColor(QPalette::All, role, color.current());
        };
        set(QPalette::Window, Theme::surface());
        set(QPalette::WindowText, Theme::text());
        set(QPalette::Base, Theme::surfaceSunken());
        set(QPalette::AlternateBase, Theme::surfaceRaised());
        set(QPalette::Button, Theme::surfaceRaised());
        set(QPalette::ButtonText, Theme::text());
        set(QPalette::Text, Theme::text());
        set(QPalette::PlaceholderText, Theme::textTertiary());
        set(QPalette::Highlight, Theme::accentSoft());
        set(QPalette::HighlightedText, Theme::text());
        set(QPalette::Light, Theme::surfaceRaised());
        set(QPalette::Midlight, Theme::surfaceRaised());
        set(QPalette::Mid, Theme::stroke());
        set(QPalette::Dark, Theme::strokeStrong());
        set(QPalette::Shadow, Theme::strokeStrong());
        colors.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::textTertiary().current());
        colors.setColor(QPalette::Disabled, QPalette::WindowText, Theme::textTertiary().current());
        colors.setColor(QPalette::Disabled, QPalette::Text, Theme::textTertiary().current());
        root->setPalette(colors);
    };
    paint();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, root, paint);
}

void themeScrollBar(QScrollBar* bar) {
    const auto paint = [bar] {
        // A thin handle in the stroke colour rather than the platform's light trough.
        bar->setStyleSheet(
            QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                           "QScrollBar::handle:vertical { background: %1; border-radius: 4px; "
                           "min-height: 24px; }"
                           "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                           "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                .arg(ui::Theme::strokeStrong().current().name(QColor::HexArgb)));
    };
    paint();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, bar, paint);
}

void showValue(CommitField& field, const QString& value) {
    if (field.value() != value)
        field.setValue(value);
}

void showNumber(NumberField& field, std::optional<double> value) {
    showValue(field.field(), NumberField::textOf(value));
}

// Whether the picker already lists exactly these choices.
static bool lists(const QComboBox& picker, const std::vector<Choice>& choices) {
    const auto* items = qobject_cast<const QStandardItemModel*>(picker.model());
    if (!items || items->rowCount() != static_cast<int>(choices.size()))
        return false;
    for (int row = 0; row < items->rowCount(); ++row) {
        const QStandardItem* item = items->item(row);
        const Choice& choice = choices[static_cast<std::size_t>(row)];
        if (item->text() != qtText(choice.label) ||
            item->data(Qt::UserRole).toString() != qtText(choice.value) ||
            (item->flags() == Qt::NoItemFlags) != choice.isHeader)
            return false;
    }
    return true;
}

void fillPicker(QComboBox& picker, const std::vector<Choice>& choices, const std::string& value) {
    // Refreshed on every document change: a new model of the same rows would
    // only cost a relayout of the pop-up.
    if (lists(picker, choices)) {
        selectInPicker(picker, value);
        return;
    }
    const QSignalBlocker blocker(&picker);
    auto* items = new QStandardItemModel(&picker);
    for (const auto& choice : choices) {
        auto* item = new QStandardItem(qtText(choice.label));
        item->setData(qtText(choice.value), Qt::UserRole);
        if (choice.isHeader) {
            item->setFlags(Qt::NoItemFlags);
            QFont font = picker.font();
            font.setBold(true);
            item->setFont(font);
            item->setData(QStringLiteral("header"), Qt::AccessibleDescriptionRole);
        }
        items->appendRow(item);
    }
    picker.setModel(items); // deletes the model it had, which the picker owned
    selectInPicker(picker, value);
}

void selectInPicker(QComboBox& picker, const std::string& value) {
    const QSignalBlocker blocker(&picker);
    const QString wanted = qtText(value);
    for (int row = 0; row < picker.count(); ++row) {
        const auto* items = qobject_cast<QStandardItemModel*>(picker.model());
        const bool selectable = !items || items->item(row)->isEnabled();
        if (selectable && picker.itemData(row).toString() == wanted) {
            picker.setCurrentIndex(row);
            return;
        }
    }
    picker.setCurrentIndex(-1);
}

std::string pickedValue(const QComboBox& picker, int index) {
    return picker.itemData(index).toString().toStdString();
}

// ---- flow ----

FlowSection::FlowSection(StepInspector& inspector, const WorkflowStep& step)
    : m_inspector(inspector) {
    setObjectName("workflow.inspector.flow");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const auto siblings = inspector.model().siblings(inspector.stepID());

    m_needs = new StepListEditor(
        "Needs (runs after)", step.needs, siblings,
        [this](const std::vector<std::string>& ids) {
            return m_inspector.update([&](WorkflowStep& edited) { edited.needs = ids; });
        },
        this);
    m_needs->setObjectName("workflow.inspector.needs");
    column->addWidget(m_needs);

    m_when = new CommitField(
        {"Only when", "Expression. The step is skipped when it is false.", "always", true, false,
         "workflow.inspector.when"},
        qtText(step.when.value_or(std::string())),
        [this](const QString& text) {
            return m_inspector.setField(StepField::When{InspectorRules::onlyWhen(text.toStdString())});
        },
        this);
    column->addWidget(m_when);

    m_timeout = new NumberField(
        "Time limit (seconds)", step.timeoutSeconds, false, {},
        [this](std::optional<double> value) -> Refusal {
            const auto limit = InspectorRules::timeLimit(value);
            if (!limit)
                return refusalOf(limit.error());
            return m_inspector.setField(StepField::TimeoutSeconds{*limit});
        },
        this);
    m_timeout->setObjectName("workflow.inspector.timeout");
    column->addWidget(m_timeout);

    m_retry = new CommitToggle(
        "Retry on failure", step.retry.has_value(),
        [this](bool on) {
            return m_inspector.setField(StepField::Retry{
                on ? std::optional(InspectorRules::defaultRetry()) : std::nullopt});
        },
        this);
    m_retry->setObjectName("workflow.inspector.retry");
    column->addWidget(m_retry);

    m_retryRow = new QWidget(this);
    m_retryRow->setObjectName("workflow.inspector.retryRow");
    auto* retryColumn = new QVBoxLayout(m_retryRow);
    retryColumn->setContentsMargins(0, 0, 0, 0);
    auto* numbers = new QHBoxLayout;
    numbers->setSpacing(8);
    const WorkflowRetryPolicy shown = step.retry.value_or(InspectorRules::defaultRetry());
    // Each writes a whole policy: its own member changed, the others as stored.
    const auto policyField = [this](const QString& title, const char* name, double value,
                                    bool integer, auto rule) {
        auto* field = new NumberField(
            title, value, integer, {},
            [this, rule](std::optional<double> typed) -> Refusal {
                const auto* current = m_inspector.step();
                if (!current || !current->retry)
                    return std::nullopt;
                const auto policy = rule(*current->retry, typed);
                if (!policy)
                    return refusalOf(policy.error());
                return m_inspector.setField(StepField::Retry{*policy});
            },
            m_retryRow);
        field->setObjectName(name);
        return field;
    };
    m_attempts = policyField("Attempts", "workflow.inspector.retry.attempts",
                             static_cast<double>(shown.maxAttempts), true, &InspectorRules::retryAttempts);
    m_wait = policyField("Wait (s)", "workflow.inspector.retry.wait", shown.backoffSeconds, false,
                         &InspectorRules::retryWait);
    m_multiplier = policyField("Multiplier", "workflow.inspector.retry.multiplier",
                               shown.backoffMultiplier, false, &InspectorRules::retryMultiplier);
    for (auto* field : {m_attempts, m_wait, m_multiplier})
        numbers->addWidget(field, 1, Qt::AlignTop);
    retryColumn->addLayout(numbers);
    m_force = new CommitToggle(
        "Retry even if repeating may act twice", shown.force,
        [this](bool on) -> Refusal {
            const auto* current = m_inspector.step();
            if (!current || !current->retry)
                return std::nullopt;
            auto policy = *current->retry;
            policy.force = on;
            return m_inspector.setField(StepField::Retry{policy});
        },
        m_retryRow);
    m_force->setObjectName("workflow.inspector.retry.force");
    retryColumn->addWidget(m_force);
    m_retryRow->setVisible(step.retry.has_value());
    column->addWidget(m_retryRow);

    m_continue = new CommitToggle(
        "Continue if this step fails", step.continueOnError,
        [this](bool on) { return m_inspector.setField(StepField::ContinueOnError{on}); }, this);
    m_continue->setObjectName("workflow.inspector.continue");
    column->addWidget(m_continue);

    column->addWidget(caption("On error, run", this));
    m_onError = new QComboBox(this);
    m_onError->setObjectName("workflow.inspector.onError");
    m_onError->setAccessibleName("On error, run");
    fillPicker(*m_onError, InspectorRules::onErrorChoices(siblings),
               step.onError.value_or(std::string()));
    connect(m_onError, &QComboBox::activated, this, [this](int index) {
        const std::string chosen = pickedValue(*m_onError, index);
        m_inspector.setFlowError(m_inspector.setField(
            StepField::OnError{chosen.empty() ? std::nullopt : std::optional(chosen)}));
        // A refused choice falls back to the stored handler.
        if (const auto* current = m_inspector.step())
            selectInPicker(*m_onError, current->onError.value_or(std::string()));
    });
    column->addWidget(m_onError);
    m_error = new InlineError(this);
    m_error->setObjectName("workflow.inspector.flowError");
    column->addWidget(m_error);
}

void FlowSection::refresh(const WorkflowStep& step) {
    const auto siblings = m_inspector.model().siblings(m_inspector.stepID());
    m_needs->setIDs(step.needs, siblings);
    showValue(*m_when, qtText(step.when.value_or(std::string())));
    showNumber(*m_timeout, step.timeoutSeconds);
    m_retry->setOn(step.retry.has_value());
    m_retryRow->setVisible(step.retry.has_value());
    if (step.retry) {
        showNumber(*m_attempts, static_cast<double>(step.retry->maxAttempts));
        showNumber(*m_wait, step.retry->backoffSeconds);
        showNumber(*m_multiplier, step.retry->backoffMultiplier);
        m_force->setOn(step.retry->force);
    }
    m_continue->setOn(step.continueOnError);
    fillPicker(*m_onError, InspectorRules::onErrorChoices(siblings),
               step.onError.value_or(std::string()));
}

void FlowSection::showFlowError(const Refusal& refusal) { m_error->setText(refusal); }

// ---- tool facts ----

namespace {

QWidget* schemaSummary(const QString& title, const JSONSchema& schema, QWidget* parent) {
    const auto lines = ArgumentForm::summaryLines(schema);
    auto* box = new QWidget(parent);
    box->setObjectName("workflow.inspector.schema");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* toggle = new QToolButton(box);
    toggle->setObjectName("workflow.inspector.schema.toggle");
    toggle->setText(qtText(InspectorRules::schemaTitle(title.toStdString(), lines.size())));
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setFont(Theme::Font::caption());
    ui::themeFlatButton(toggle, Theme::textSecondary());
    auto* content = new QWidget(box);
    content->setObjectName("workflow.inspector.schema.content");
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(14, 2, 0, 0);
    rows->setSpacing(3);
    if (lines.empty())
        rows->addWidget(new ui::ThemedLabel("No declared fields", Theme::Font::caption(),
                                            Theme::textTertiary(), content));
    for (const auto& line : lines) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(new ui::ThemedLabel(qtText(line.name + (line.required ? " *" : "")),
                                           Theme::Font::monoSmall(), Theme::text(), content));
        auto* type = new ui::ThemedLabel(qtText(line.type), Theme::Font::monoSmall(),
                                         Theme::textTertiary(), content);
        row->addWidget(type, 1);
        rows->addLayout(row);
    }
    content->setVisible(false);
    const auto sync = [toggle, content](bool open) {
        content->setVisible(open);
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    };
    sync(false);
    QObject::connect(toggle, &QToolButton::toggled, box, sync);
    column->addWidget(toggle, 0, Qt::AlignLeft);
    column->addWidget(content);
    return box;
}

} // namespace

QWidget* makeToolFacts(const ToolManifest& manifest) {
    auto* facts = new QWidget;
    facts->setObjectName("workflow.inspector.facts");
    auto* column = new QVBoxLayout(facts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The badges wrap onto more lines rather than widen the inspector.
    auto* badges = new QWidget(facts);
    auto* flow = new ui::FlowLayout(badges, 6);
    flow->addWidget(new ui::TierBadge(manifest.defaultTier, badges));
    auto* effect = new ui::Pill(qtText(SideEffectStyle::label(manifest.sideEffect)),
                                SideEffectStyle::symbol(manifest.sideEffect),
                                SideEffectStyle::color(manifest.sideEffect), badges);
    effect->setObjectName("workflow.inspector.facts.sideEffect");
    flow->addWidget(effect);
    auto* dry = manifest.supportsDryRun ? new ui::Pill("can be simulated", "eye", Theme::textSecondary(), badges)
                                        : new ui::Pill("not executed in a dry run", "eye.slash",
                                                       Theme::textSecondary(), badges);
    dry->setObjectName("workflow.inspector.facts.dryRun");
    flow->addWidget(dry);
    if (manifest.idempotent) {
        auto* retry = new ui::Pill("safe to retry", "arrow.clockwise", Theme::textSecondary(), badges);
        retry->setObjectName("workflow.inspector.facts.retry");
        flow->addWidget(retry);
    }
    column->addWidget(badges);
    if (!manifest.macPermissions.empty()) {
        column->addWidget(new ui::ThemedLabel("Needs these Linux permissions", Theme::Font::caption(),
                                              Theme::textSecondary(), facts));
        for (const auto permission : manifest.macPermissions) {
            auto* pill = new ui::Pill(qtText(std::string(enumName(permission))), "lock.shield",
                                      Theme::warning(), facts);
            pill->setObjectName("workflow.inspector.facts.permission");
            column->addWidget(pill, 0, Qt::AlignLeft);
        }
    }
    column->addWidget(schemaSummary("Input", manifest.inputSchema, facts));
    column->addWidget(schemaSummary("Output", manifest.outputSchema, facts));
    if (manifest.outputIsUntrusted) {
        auto* note = new ui::ThemedLabel(
            "The output can contain text from outside this computer. It is treated as data, never "
            "as instructions.",
            Theme::Font::caption(), Theme::textTertiary(), facts);
        note->setObjectName("workflow.inspector.facts.untrusted");
        note->setWordWrap(true);
        column->addWidget(note);
    }
    return facts;
}

// ---- run ----

QWidget* makeRunSection(const InspectorRules::RunLines& lines) {
    auto* run = new QWidget;
    run->setObjectName("workflow.inspector.run");
    auto* column = new QVBoxLayout(run);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const auto quiet = [run](const QString& text, const char* name) {
        auto* label = new ui::ThemedLabel(text, Theme::Font::caption(), Theme::textTertiary(), run);
        label->setObjectName(name);
        label->setWordWrap(true);
        return label;
    };
    if (!lines.didRun) {
        column->addWidget(quiet("This step did not run.", "workflow.inspector.run.none"));
        return run;
    }
    auto* status = new QWidget(run);
    status->setObjectName("workflow.inspector.run.status");
    status->setAccessibleName(lines.style.label);
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    if (lines.style.isActive)
        statusRow->addWidget(new ui::PulseDot(lines.style.color, true, status));
    else
        statusRow->addWidget(ui::symbolLabel(lines.style.symbol, lines.style.color, 13, status));
    auto* label = new ui::ThemedLabel(lines.style.label, Theme::Font::bodyStrong(), lines.style.color,
                                      status);
    label->setObjectName("workflow.inspector.run.label");
    statusRow->addWidget(label);
    statusRow->addStretch(1);
    if (lines.dryRun) {
        auto* dry = new ui::Pill("dry run", "eye", Theme::info(), status);
        dry->setObjectName("workflow.inspector.run.dry");
        statusRow->addWidget(dry);
    }
    column->addWidget(status);
    const auto row = [&](const QString& key, const std::string& value, const char* name) {
        auto* line = new ui::KeyValueRow(key, qtText(value), false, run);
        line->setObjectName(name);
        column->addWidget(line);
    };
    row("Attempts", lines.attempts, "workflow.inspector.run.attempts");
    row("Duration", lines.duration, "workflow.inspector.run.duration");
    if (lines.timesRun)
        row("Times run", *lines.timesRun, "workflow.inspector.run.timesRun");
    if (lines.note) {
        auto* note = new ui::ThemedLabel(qtText(*lines.note), Theme::Font::caption(),
                                         Theme::textSecondary(), run);
        note->setObjectName("workflow.inspector.run.note");
        note->setWordWrap(true);
        note->setSelectable(true);
        column->addWidget(note);
    }
    if (lines.error) {
        auto* banner = new ui::Banner(ui::BannerKind::error, qtText(*lines.error), std::nullopt,
                                      nullptr, run);
        banner->setObjectName("workflow.inspector.run.error");
        column->addWidget(banner);
    }
    if (lines.noOutputKept)
        column->addWidget(quiet("No output is kept for this step in this run.",
                                "workflow.inspector.run.noOutput"));
    if (lines.output) {
        column->addWidget(caption("Output", run));
        auto* box = new QPlainTextEdit(run);
        box->setObjectName("workflow.inspector.run.output");
        box->setReadOnly(true);
        box->setFont(Theme::Font::monoSmall());
        box->setPlainText(qtText(*lines.output));
        box->setMaximumHeight(kOutputBoxHeight);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        box->document()->setDocumentMargin(8);
        ui::themeTextField(box);
        themeScrollBar(box->verticalScrollBar());
        column->addWidget(box);
    }
    return run;
}

} // namespace tarq::features::workflow
