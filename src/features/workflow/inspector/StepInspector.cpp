#include "features/workflow/inspector/StepInspector.h"

#include "features/workflow/StepStyles.h"
#include "features/workflow/inspector/InspectorRules.h"
#include "features/workflow/inspector/InspectorSections.h"

#include "ui/Banner.h"
#include "ui/Icons.h"
#include "ui/KeyboardScroll.h"
#include "ui/Retire.h"
#include "ui/TabOrder.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>
#include <utility>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using namespace tarq::workflow;
using Field = WorkflowStudioModel::Field;

namespace {

Refusal toRefusal(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    return qtText(*text);
}

// The category symbol on a rounded square tinted with its colour.
class KindIcon : public QWidget {
public:
    explicit KindIcon(QWidget* parent) : QWidget(parent) {
        setFixedSize(26, 26);
        ui::repaintOnAppearanceChange(this);
    }
    void setStyle(std::string symbol, ui::ThemeColor color) {
        m_symbol = std::move(symbol);
        m_color = std::move(color);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_color.current();
        fill.setAlphaF(0.16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
        const QPixmap symbol =
            ui::Icons::pixmap(m_symbol, m_color.current(), 13, devicePixelRatioF());
        painter.drawPixmap(QPointF((width() - 13) / 2.0, (height() - 13) / 2.0), symbol);
    }

private:
    std::string m_symbol;
    ui::ThemeColor m_color;
};

ui::BannerKind bannerKind(const WorkflowDiagnostic& diagnostic) {
    switch (diagnostic.severity) {
    case WorkflowDiagnostic::Severity::error:
        return ui::BannerKind::error;
    case WorkflowDiagnostic::Severity::warning:
        return ui::BannerKind::warning;
    case WorkflowDiagnostic::Severity::info:
        return ui::BannerKind::info;
    }
    std::unreachable();
}

InspectorSection* wrapped(const QString& title, const char* name, QWidget* content, QWidget* parent) {
    auto* section = new InspectorSection(title, parent);
    section->setObjectName(name);
    section->content()->addWidget(content);
    return section;
}

} // namespace

StepInspector::StepInspector(WorkflowStudioModel& model, std::string stepID, QWidget* parent)
    : QWidget(parent), m_model(model), m_stepID(std::move(stepID)) {
    setObjectName("workflow.inspector");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName("workflow.inspector.scroll");
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its fields take the focus and scroll it into view; only a form of text is a stop.
    auto* content = new QWidget;
    content->setObjectName("workflow.inspector.content");
    // As wide as the pane, never wider: what does not fit wraps, and at the
    // narrowest pane a part at its least width takes some of the margin.
    content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    content->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(12, 12, 12, 12);
    m_column->setSpacing(12);
    m_scroll->setWidget(content);
    ui::scrollByKeyboard(m_scroll, "Step settings");
    outer->addWidget(m_scroll);
    themeControls(this);
    themeScrollBar(m_scroll->verticalScrollBar());
    build();
    connect(&m_model, &WorkflowStudioModel::changed, this, [this](Field field) {
        switch (field) {
        case Field::document:
        case Field::graph:
        case Field::breakpoints:
        case Field::manifestByID:
        case Field::manifests:
        case Field::agents:
        case Field::rows:
        case Field::workflowID:
        case Field::diagnostics:
            refresh();
            return;
        case Field::activeRunID:
        case Field::stepInfo:
        case Field::runKind:
        case Field::runRecord:
        case Field::runState:
            refreshRun();
            return;
        default:
            return;
        }
    });
}

StepInspector::~StepInspector() {
    // Unsubmitted text goes to this inspector's own step, once; what the
    // model then announces no longer concerns this inspector.
    m_closing = true;
    disconnect(&m_model, nullptr, this, nullptr);
    finishFields(this);
}

const WorkflowStep* StepInspector::step() const {
    if (!m_model.document())
        return nullptr;
    const WorkflowStep* found = nullptr;
    m_model.document()->forEachList([&](const WorkflowScope&, const std::vector<WorkflowStep>& steps) {
        for (const auto& each : steps)
            if (!found && each.id == m_stepID)
                found = &each;
    });
    return found;
}

void StepInspector::showStep(std::string stepID) {
    if (m_closing || stepID == m_stepID)
        return;
    m_stepID = std::move(stepID);
    // What the fields showed of the step left stays the model's, and what
    // they show of this one comes from it.
    m_quiet = true;
    revertFields(this);
    for (auto* error : findChildren<InlineError*>())
        error->setText(std::nullopt);
    m_pickerError.reset();
    m_flowError.reset();
    for (auto* toggle : findChildren<QToolButton*>("workflow.inspector.schema.toggle"))
        toggle->setChecked(false);
    if (m_identifier)
        m_identifier->setValue(qtText(m_stepID));
    m_model.adoptHeldUntaken();
    refresh();
    refreshRun();
    m_quiet = false;
    m_scroll->verticalScrollBar()->setValue(0);
}

void StepInspector::keepUntaken(CommitField& field, const std::optional<QString>& text,
                                const Refusal& refusal) {
    if (m_quiet)
        return;
    m_model.holdUntaken(m_stepID, placeOf(field).toStdString(), field.editor()->accessibleName().toStdString(),
                        text ? std::optional(text->toStdString()) : std::nullopt,
                        refusal ? std::optional(refusal->toStdString()) : std::nullopt);
}

QString StepInspector::placeOf(const CommitField& field) const { return placeIn(field, *this); }

void StepInspector::showUntaken() {
    if (m_closing || !m_model.workflowID() || !step())
        return;
    const bool wasQuiet = std::exchange(m_quiet, true);
    std::set<std::string> places;
    for (auto* field : findChildren<CommitField*>()) {
        const std::string place = placeOf(*field).toStdString();
        places.insert(place);
        if (const auto* kept = m_model.untakenText(m_stepID, place))
            field->showUntaken(qtText(kept->text), toRefusal(kept->refusal));
        else if (field->isPending())
            field->revert(); // what it held was let go of elsewhere (a discard)
    }
    m_quiet = wasQuiet;
    std::vector<WorkflowStudioModel::UntakenText> gone;
    for (const auto& kept : m_model.untakenTexts())
        if (kept.workflowID == *m_model.workflowID() && kept.stepID == m_stepID && !places.contains(kept.field))
            gone.push_back(kept);
    for (const auto& kept : gone)
        m_model.holdUntaken(kept.stepID, kept.field, kept.label, std::nullopt, std::nullopt);
}

void StepInspector::setPickerError(Refusal refusal) {
    m_pickerError = std::move(refusal);
    if (m_kind)
        m_kind->showPickerError(m_pickerError);
}

void StepInspector::setFlowError(Refusal refusal) {
    m_flowError = std::move(refusal);
    if (m_flow)
        m_flow->showFlowError(m_flowError);
}

Refusal StepInspector::setField(const StepField& field) {
    return toRefusal(m_model.setField(m_stepID, field));
}

Refusal StepInspector::update(const std::function<void(WorkflowStep&)>& body) {
    return toRefusal(m_model.update(m_stepID, body));
}

Refusal StepInspector::rename(const QString& typed) {
    return toRefusal(m_model.rename(m_stepID, typed.toStdString()));
}

Refusal StepInspector::setTool(const std::string& tool) {
    return toRefusal(m_model.setTool(m_stepID, tool));
}

Refusal StepInspector::setArgument(const SchemaField& field, const QString& text) {
    return toRefusal(m_model.setArgument(m_stepID, field, text.toStdString()));
}

void StepInspector::settle(CommitField* field, std::function<QString(const WorkflowStep&)> read) {
    // Runs only while both live: the field may leave with a rebuilt part.
    QTimer::singleShot(0, this, [this, field = QPointer<CommitField>(field), read = std::move(read)] {
        if (const auto* current = step(); field && current && !m_closing)
            field->setValue(read(*current));
    });
}

void StepInspector::build() {
    const auto* current = step();
    if (!current)
        return;
    const WorkflowStep& shown = *current;

    auto* header = new InspectorSection("Step", this);
    header->setObjectName("workflow.inspector.header");
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_icon = new KindIcon(header);
    m_icon->setObjectName("workflow.inspector.icon");
    row->addWidget(m_icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_category = new ui::ThemedLabel({}, Theme::Font::bodyStrong(), Theme::text(), header);
    m_category->setObjectName("workflow.inspector.category");
    m_kindLine = new ui::ThemedLabel({}, Theme::Font::monoSmall(), Theme::textTertiary(), header);
    m_kindLine->setObjectName("workflow.inspector.kind");
    texts->addWidget(m_category);
    texts->addWidget(m_kindLine);
    row->addLayout(texts, 1);
    m_breakpoint = new QToolButton(header);
    m_breakpoint->setObjectName("workflow.inspector.breakpoint");
    m_breakpoint->setAutoRaise(true);
    m_breakpoint->setToolTip("Pause here when debugging");
    m_breakpoint->setIconSize({14, 14});
    connect(m_breakpoint, &QToolButton::clicked, this, [this] { m_model.toggleBreakpoint(m_stepID); });
    row->addWidget(m_breakpoint);
    header->content()->addLayout(row);
    m_identifier = new CommitField(
        {"Identifier", "Other steps refer to this one by its identifier. Renaming updates every reference.",
         {}, true, false, "workflow.inspector.id"},
        qtText(m_stepID),
        [this](const QString& text) {
            // A rename selects the new id, for which the studio builds another
            // inspector, and this one may be gone when the model returns.
            const QPointer<StepInspector> alive(this);
            const Refusal refusal = rename(text);
            // The same id typed with spaces around it changes nothing.
            if (alive && !refusal)
                settle(m_identifier, [](const WorkflowStep& now) { return qtText(now.id); });
            return refusal;
        },
        header);
    m_name = new CommitField(
        {"Name", {}, "Shown on the canvas", false, false, "workflow.inspector.name"},
        qtText(shown.name.value_or(std::string())),
        [this](const QString& text) {
            const Refusal refusal =
                setField(StepField::Name{InspectorRules::displayName(text.toStdString())});
            if (!refusal)
                settle(m_name, [](const WorkflowStep& now) { return qtText(now.name.value_or(std::string())); });
            return refusal;
        },
        header);
    header->content()->addWidget(m_identifier);
    header->content()->addWidget(m_name);
    m_column->addWidget(header);

    m_diagnostics = new QWidget(this);
    m_diagnostics->setObjectName("workflow.inspector.diagnostics");
    auto* banners = new QVBoxLayout(m_diagnostics);
    banners->setContentsMargins(0, 0, 0, 0);
    banners->setSpacing(6);
    m_column->addWidget(m_diagnostics);

    m_kindIndex = shown.kind.index();
    m_kind = makeKindSection(*this, shown);
    m_column->addWidget(m_kind);

    m_flow = new FlowSection(*this, shown);
    m_column->addWidget(wrapped("Flow", "workflow.inspector.flowSection", m_flow, this));
    m_column->addStretch(1);

    refreshHeader(shown);
    refreshDiagnostics();
    refreshFacts(shown);
    refreshRun();
    m_model.adoptHeldUntaken();
    showUntaken();
}

void StepInspector::refresh() {
    if (m_closing)
        return;
    // An edit committed while the form is being brought up to date (a field
    // leaving as its part is rebuilt) is shown by one more pass.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    do {
        m_refreshAgain = false;
        const auto* current = step();
        if (!current)
            break; // renamed or removed: the pane makes another inspector
        if (!m_kind) {
            build();
            continue;
        }
        const WorkflowStep shown = *current;
        refreshHeader(shown);
        refreshDiagnostics();
        refreshKind(shown);
        m_flow->refresh(shown);
        refreshFacts(shown);
    } while (m_refreshAgain);
    m_refreshing = false;
    showUntaken();
    // Parts rebuilt after the form was made join Qt's chain at the end;
    // Tab follows the column as it is drawn.
    ui::chainTabOrderAsLaidOut(m_scroll->widget());
}

void StepInspector::refreshHeader(const WorkflowStep& step) {
    const auto* node = m_model.graph().node(m_stepID);
    const auto category = node ? node->category : WorkflowGraph::category(step.kind);
    const auto style = CategoryStyle::of(category);
    static_cast<KindIcon*>(m_icon)->setStyle(
        CategoryStyle::symbolForKind(step.kind.name(), category), style.color);
    m_category->setText(style.label);
    const auto location = m_model.document() ? m_model.document()->locationOf(m_stepID) : std::nullopt;
    m_kindLine->setText(qtText(InspectorRules::kindLine(
        step.kind.name(), location ? location->containerID : std::nullopt)));
    const bool hasBreakpoint = m_model.breakpoints().contains(m_stepID);
    m_breakpoint->setIcon(ui::Icons::icon(hasBreakpoint ? "circle.fill" : "circle",
                                          (hasBreakpoint ? Theme::danger() : Theme::textTertiary()).current(),
                                          14));
    m_breakpoint->setAccessibleName(hasBreakpoint ? "Remove breakpoint" : "Add breakpoint");
    showValue(*m_name, qtText(step.name.value_or(std::string())));
}

void StepInspector::refreshDiagnostics() {
    auto* banners = static_cast<QVBoxLayout*>(m_diagnostics->layout());
    ui::retireItems(banners);
    const auto diagnostics = m_model.diagnostics(m_stepID);
    for (const auto& diagnostic : diagnostics) {
        auto* banner = new ui::Banner(bannerKind(diagnostic), breakableWords(qtText(diagnostic.message)),
                                      std::nullopt, nullptr, m_diagnostics);
        banner->setObjectName("workflow.inspector.diagnostic");
        banners->addWidget(banner);
    }
    m_diagnostics->setVisible(!diagnostics.empty());
}

void StepInspector::refreshKind(const WorkflowStep& step) {
    if (step.kind.index() == m_kindIndex) {
        m_kind->refresh(step);
        return;
    }
    // Another kind: its form replaces the old one, whose unsubmitted text
    // belongs to a payload the step no longer has.
    const int at = m_column->indexOf(m_kind);
    retirePart(m_kind);
    m_kindIndex = step.kind.index();
    m_kind = makeKindSection(*this, step);
    m_column->insertWidget(at, m_kind);
    m_kind->showPickerError(m_pickerError);
}

void StepInspector::refreshFacts(const WorkflowStep& step) {
    const ToolManifest* manifest = nullptr;
    if (const auto* tool = std::get_if<ToolStep>(&step.kind)) {
        const auto found = m_model.manifestByID().find(tool->tool);
        if (found != m_model.manifestByID().end())
            manifest = &found->second;
    }
    const std::string key = manifest ? manifest->identifier + "\n" + manifest->version : std::string();
    if (key == m_factsKey && (m_facts != nullptr) == (manifest != nullptr))
        return;
    m_factsKey = key;
    const int at = m_facts ? m_column->indexOf(m_facts) : m_column->indexOf(m_flow->parentWidget()) + 1;
    retirePart(m_facts);
    m_facts = nullptr;
    if (!manifest)
        return;
    m_facts = wrapped("What this tool does", "workflow.inspector.factsSection", makeToolFacts(*manifest), this);
    m_column->insertWidget(at, m_facts);
}

void StepInspector::refreshRun() {
    if (m_closing || !m_flow)
        return;
    const int at = m_run ? m_column->indexOf(m_run) : m_column->count() - 1; // before the stretch
    retirePart(m_run);
    m_run = nullptr;
    if (!m_model.activeRunID()) {
        ui::chainTabOrderAsLaidOut(m_scroll->widget());
        return;
    }
    const auto found = m_model.stepInfo().find(m_stepID);
    const auto info = found == m_model.stepInfo().end() ? std::nullopt : std::optional(found->second);
    const auto lines = InspectorRules::runLines(info, m_model.isWaitingApproval(m_stepID), m_model.runIsDry());
    m_run = wrapped("In the selected run", "workflow.inspector.runSection", makeRunSection(lines), this);
    m_column->insertWidget(at, m_run);
    ui::chainTabOrderAsLaidOut(m_scroll->widget());
}

} // namespace tarq::features::workflow
