#include "features/workflow/inspector/ToolSection.h"

#include "features/workflow/ArgumentForm.h"
#include "features/workflow/inspector/StepInspector.h"

#include "ui/Banner.h"
#include "ui/Divider.h"
#include "ui/SegmentedControl.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using namespace tarq::workflow;

// ---- BooleanArgument ----

BooleanArgument::BooleanArgument(const QString& identifier, std::optional<bool> value,
                                 bool required, Commit commit, QWidget* parent)
    : QWidget(parent), m_choices(InspectorRules::booleanChoices(required)), m_value(value),
      m_commit(std::move(commit)) {
    setObjectName(identifier);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    std::vector<ui::SegmentedControl::Segment> segments;
    for (const auto& choice : m_choices)
        segments.push_back({qtText(choice.label),
                            identifier + "." + (choice.value.empty() ? QStringLiteral("unset")
                                                                     : qtText(choice.value))});
    m_segments = new ui::SegmentedControl(segments, this);
    m_segments->setCurrentIndex(indexOf(value));
    column->addWidget(m_segments, 0, Qt::AlignLeft);
    m_error = new InlineError(this);
    column->addWidget(m_error);
    connect(m_segments, &ui::SegmentedControl::currentIndexChanged, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(m_choices.size()))
            return;
        const std::string& chosen = m_choices[static_cast<std::size_t>(index)].value;
        const std::optional<bool> flag =
            chosen.empty() ? std::nullopt : std::optional<bool>(chosen == "true");
        if (flag == m_value)
            return;
        const Refusal refusal = m_commit(flag);
        m_error->setText(refusal);
        if (refusal) {
            const QSignalBlocker blocker(m_segments);
            m_segments->setCurrentIndex(indexOf(m_value));
        }
    });
}

int BooleanArgument::indexOf(std::optional<bool> value) const {
    const std::string wanted = value ? (*value ? "true" : "false") : "";
    for (std::size_t i = 0; i < m_choices.size(); ++i)
        if (m_choices[i].value == wanted)
            return static_cast<int>(i);
    return -1;
}

void BooleanArgument::setValue(std::optional<bool> value) {
    m_value = value;
    const QSignalBlocker blocker(m_segments);
    m_segments->setCurrentIndex(indexOf(value));
}

// ---- EnumArgument ----

EnumArgument::EnumArgument(const QString& identifier, std::optional<std::string> value,
                           std::vector<std::string> options, bool required, Commit commit,
                           QWidget* parent)
    : QWidget(parent), m_value(std::move(value)), m_commit(std::move(commit)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_picker = new QComboBox(this);
    m_picker->setObjectName(identifier);
    fillPicker(*m_picker, InspectorRules::enumChoices(m_value, options, required),
               m_value.value_or(std::string()));
    column->addWidget(m_picker);
    m_error = new InlineError(this);
    column->addWidget(m_error);
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const std::string chosen = pickedValue(*m_picker, index);
        const auto value = chosen.empty() ? std::nullopt : std::optional(chosen);
        if (value == m_value)
            return;
        const Refusal refusal = m_commit(value);
        m_error->setText(refusal);
        if (refusal)
            selectInPicker(*m_picker, m_value.value_or(std::string()));
    });
}

void EnumArgument::setValue(std::optional<std::string> value) {
    m_value = std::move(value);
    selectInPicker(*m_picker, m_value.value_or(std::string()));
}

// ---- the tool section ----

namespace {

std::optional<JSONValue> argumentOf(const ToolStep& tool, const std::string& name) {
    const auto found = tool.arguments.find(name);
    if (found == tool.arguments.end())
        return std::nullopt;
    return found->second;
}

const ToolManifest* manifestOf(const WorkflowStudioModel& model, const std::string& tool) {
    const auto found = model.manifestByID().find(tool);
    return found == model.manifestByID().end() ? nullptr : &found->second;
}

} // namespace

ToolSection::ToolSection(StepInspector& inspector, const WorkflowStep& step)
    : m_inspector(inspector) {
    setObjectName("workflow.inspector.toolSection");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* section = new InspectorSection("Tool", this);
    outer->addWidget(section);
    auto* column = section->content();
    column->addWidget(caption("Tool", section));
    m_picker = new QComboBox(section);
    m_picker->setObjectName("workflow.inspector.tool");
    m_picker->setAccessibleName("Tool");
    // The longest tool id never widens the pane: the picker shows what fits.
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_picker->setMinimumContentsLength(12);
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const std::string chosen = pickedValue(*m_picker, index);
        const auto* current = m_inspector.step();
        const auto* tool = current ? std::get_if<ToolStep>(&current->kind) : nullptr;
        if (!tool || chosen.empty() || chosen == tool->tool)
            return;
        m_inspector.setPickerError(m_inspector.setTool(chosen));
        if (const auto* now = m_inspector.step())
            if (const auto* stored = std::get_if<ToolStep>(&now->kind))
                selectInPicker(*m_picker, stored->tool);
    });
    column->addWidget(m_picker);
    m_pickerError = new InlineError(section);
    m_pickerError->setObjectName("workflow.inspector.pickerError");
    column->addWidget(m_pickerError);
    m_body = new QVBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(8);
    column->addLayout(m_body);
    refresh(step);
}

void ToolSection::showPickerError(const Refusal& refusal) { m_pickerError->setText(refusal); }

std::string ToolSection::shapeOf(const ToolStep& tool, const ToolManifest* manifest,
                                 const std::vector<SchemaField>& fields) {
    std::string shape = tool.tool + (manifest ? "\n+" : "\n-");
    for (const auto& field : fields) {
        const auto value = argumentOf(tool, field.name);
        const auto control = InspectorRules::argumentControl(field, value);
        shape += fmt::format("\n{}:{}", field.name, static_cast<int>(control));
        if (control == InspectorRules::ArgumentControl::enumeration) {
            const auto* text = value ? value->asString() : nullptr;
            for (const auto& choice : InspectorRules::enumChoices(
                     text ? std::optional(*text) : std::nullopt, field.kind.allowed(), field.required))
                shape += "|" + choice.value;
        }
    }
    for (const auto& name : InspectorRules::undeclaredNames(tool.arguments, fields))
        shape += "\n?" + name;
    return shape;
}

void ToolSection::refresh(const WorkflowStep& step) {
    const auto* tool = std::get_if<ToolStep>(&step.kind);
    if (!tool)
        return;
    const WorkflowStudioModel& model = m_inspector.model();
    const ToolManifest* manifest = manifestOf(model, tool->tool);
    fillPicker(*m_picker, InspectorRules::toolChoices(tool->tool, model.manifests(), manifest != nullptr),
               tool->tool);
    std::vector<SchemaField> fields;
    if (manifest)
        fields = ArgumentForm::fields(manifest->inputSchema);
    const std::string shape = shapeOf(*tool, manifest, fields);
    if (shape != m_shape || !m_content) {
        m_shape = shape;
        rebuild(*tool, manifest, fields);
        return;
    }
    for (const auto& [name, row] : m_rows) {
        const auto value = argumentOf(*tool, name);
        if (row.text)
            showValue(*row.text, qtText(ArgumentForm::text(value)));
        if (row.boolean)
            row.boolean->setValue(value && value->isBool() ? value->boolValue() : std::nullopt);
        if (row.choice) {
            const auto* text = value ? value->asString() : nullptr;
            row.choice->setValue(text ? std::optional(*text) : std::nullopt);
        }
    }
}

void ToolSection::rebuild(const ToolStep& tool, const ToolManifest* manifest,
                          const std::vector<SchemaField>& fields) {
    retirePart(m_content);
    m_rows.clear();
    m_content = new QWidget(this);
    m_content->setObjectName("workflow.inspector.toolBody");
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (manifest) {
        auto* summary = new ui::ThemedLabel(qtText(manifest->summary), Theme::Font::caption(),
                                            Theme::textSecondary(), m_content);
        summary->setObjectName("workflow.inspector.tool.summary");
        summary->setWordWrap(true);
        column->addWidget(summary);
    } else {
        auto* banner = new ui::Banner(ui::BannerKind::error,
                                      qtText(InspectorRules::notInstalledText(tool.tool)),
                                      std::nullopt, nullptr, m_content);
        banner->setObjectName("workflow.inspector.tool.missing");
        column->addWidget(banner);
    }
    if (!fields.empty()) {
        column->addWidget(new ui::Divider(Qt::Horizontal, m_content));
        auto* heading = new ui::ThemedLabel("Arguments", Theme::Font::captionStrong(),
                                            Theme::textSecondary(), m_content);
        heading->setObjectName("workflow.inspector.arguments");
        column->addWidget(heading);
    }
    for (const auto& field : fields)
        column->addWidget(argumentRow(field, argumentOf(tool, field.name)));
    for (const auto& name : InspectorRules::undeclaredNames(tool.arguments, fields)) {
        auto* editor = new CommitField(
            {qtText(name), "This argument is not in the tool's input schema.", {}, true, false,
             "workflow.inspector.undeclared." + qtText(name)},
            qtText(ArgumentForm::text(argumentOf(tool, name))),
            [this, name](const QString& text) {
                return m_inspector.setField(
                    StepField::ToolArgument{name, InspectorRules::undeclaredValue(text.toStdString())});
            },
            m_content);
        m_rows[name].text = editor;
        column->addWidget(editor);
    }
    m_body->addWidget(m_content);
}

QWidget* ToolSection::argumentRow(const SchemaField& field, const std::optional<JSONValue>& value) {
    auto* row = new QWidget(m_content);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(3);
    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    header->addWidget(new ui::ThemedLabel(qtText(field.name), Theme::Font::monoSmall(), Theme::text(), row));
    if (field.required) {
        auto* required = new ui::ThemedLabel("required", Theme::Font::system(9, QFont::DemiBold),
                                             Theme::violet(), row);
        header->addWidget(required);
    }
    header->addStretch(1);
    header->addWidget(new ui::ThemedLabel(qtText(InspectorRules::kindWord(field.kind)),
                                          Theme::Font::system(9), Theme::textTertiary(), row));
    column->addLayout(header);
    const QString identifier = "workflow.inspector.arg." + qtText(field.name);
    const std::string name = field.name;
    auto& built = m_rows[name];
    switch (InspectorRules::argumentControl(field, value)) {
    case InspectorRules::ArgumentControl::boolean:
        built.boolean = new BooleanArgument(
            identifier, value && value->isBool() ? value->boolValue() : std::nullopt, field.required,
            [this, name](std::optional<bool> flag) {
                return m_inspector.setField(StepField::ToolArgument{
                    name, flag ? std::optional(JSONValue(*flag)) : std::nullopt});
            },
            row);
        // Every boolean argument offers the same three words: the argument tells them apart.
        built.boolean->segments()->setAccessibleName(qtText(name));
        for (int i = 0; i < built.boolean->segments()->count(); ++i) {
            QToolButton* segment = built.boolean->segments()->button(i);
            segment->setAccessibleName(qtText(name) + " " + segment->text());
        }
        column->addWidget(built.boolean);
        break;
    case InspectorRules::ArgumentControl::enumeration: {
        const auto* text = value ? value->asString() : nullptr;
        built.choice = new EnumArgument(
            identifier, text ? std::optional(*text) : std::nullopt, field.kind.allowed(),
            field.required,
            [this, name](std::optional<std::string> chosen) {
                return m_inspector.setField(StepField::ToolArgument{
                    name, chosen ? std::optional(JSONValue(*chosen)) : std::nullopt});
            },
            row);
        if (auto* picker = built.choice->findChild<QComboBox*>(identifier))
            picker->setAccessibleName(qtText(name));
        column->addWidget(built.choice);
        break;
    }
    case InspectorRules::ArgumentControl::text: {
        using Case = SchemaField::Kind::Case;
        const auto kind = field.kind.which();
        const bool multiline = kind == Case::string || kind == Case::array ||
                               kind == Case::object || kind == Case::any;
        built.text = new CommitField(
            {{}, {}, field.required ? QString() : QStringLiteral("not set"), true, multiline, identifier,
             qtText(name)},
            qtText(ArgumentForm::text(value)),
            [this, field](const QString& text) { return m_inspector.setArgument(field, text); }, row);
        column->addWidget(built.text);
        break;
    }
    }
    if (!field.summary.empty()) {
        auto* summary = new ui::ThemedLabel(qtText(field.summary), Theme::Font::caption(),
                                            Theme::textTertiary(), row);
        summary->setWordWrap(true);
        column->addWidget(summary);
    }
    return row;
}

} // namespace tarq::features::workflow
