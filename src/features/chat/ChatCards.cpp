#include "features/chat/ChatCards.h"

#include "features/chat/ChatModel.h"
#include "features/chat/ChatWidgets.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Counted.h"
#include "ui/FileReveal.h"
#include "ui/FlowLayout.h"
#include "ui/Format.h"
#include "ui/Headers.h"
#include "ui/Icons.h"
#include "ui/RunWords.h"
#include "ui/ThemedLabel.h"

#include "core/Coding.h"
#include "core/PathResolver.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::features::chat {

using widgets::qt;
namespace Font = ui::Theme::Font;
namespace Theme = ui::Theme;

namespace {

// A flat button with a symbol and a text, drawn in the accent colour.
QToolButton* linkButton(const QString& text, const std::string& symbol, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Font::caption());
    if (!symbol.empty()) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize({12, 12});
        const auto paint = [button, symbol] {
            button->setIcon(ui::Icons::icon(symbol, Theme::violet().current(), 12));
        };
        paint();
        QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, button, paint);
    }
    widgets::styleFlatButton(button, Theme::violet());
    return button;
}

// A rounded block on the sunken surface.
class Well : public QWidget {
public:
    explicit Well(QWidget* parent) : QWidget(parent) { ui::repaintOnAppearanceChange(this); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::surfaceSunken().current());
        painter.drawRoundedRect(QRectF(rect()), Theme::Radius::s, Theme::Radius::s);
    }
};

QString firstLines(const std::string& text, int lines) {
    const QStringList all = qt(text).split('\n');
    return all.size() <= lines ? qt(text) : all.mid(0, lines).join('\n');
}

} // namespace

std::int64_t tokenSum(const RunUsage& usage) { return usage.tokens.totalTokens(); }

PlanStepLook planStepLook(PlanStep::Status status) {
    switch (status) {
    case PlanStep::Status::pending:
        return {"circle", &Theme::textTertiary(), &Theme::text()};
    case PlanStep::Status::inProgress:
        return {"circle.lefthalf.filled", &Theme::blue(), &Theme::text()};
    case PlanStep::Status::done:
        return {"checkmark.circle.fill", &Theme::success(), &Theme::textSecondary()};
    case PlanStep::Status::failed:
        return {"xmark.circle.fill", &Theme::danger(), &Theme::text()};
    case PlanStep::Status::skipped:
        return {"minus.circle", &Theme::textTertiary(), &Theme::text(), true};
    }
    std::unreachable();
}

PlanCard::PlanCard(const AgentPlan& plan, QWidget* parent) : ui::Card(nullptr, 12, parent) {
    setObjectName("chat.plan");
    contentLayout()->setSpacing(6);
    contentLayout()->addWidget(widgets::symbolText("list.bullet.clipboard", Theme::violet(), tr("Plan"),
                                                   Font::captionStrong(), Theme::violet(), false, this));
    for (const PlanStep& step : plan.steps) {
        const PlanStepLook look = planStepLook(step.status);
        QFont font = Font::body();
        font.setStrikeOut(look.struckThrough);
        QWidget* row = widgets::symbolText(look.symbol, *look.symbolColor, qt(step.title), font,
                                           *look.titleColor, false, this);
        row->setObjectName("chat.plan.step");
        row->setAccessibleName(qt(step.title));
        row->setAccessibleDescription(ui::planStepWords(step.status));
        contentLayout()->addWidget(row);
    }
}

ToolRow::ToolRow(ToolActivity tool, QWidget* parent) : QWidget(parent), m_tool(std::move(tool)) {
    setObjectName("chat.tool");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_header = new widgets::ClickableRow(this);
    m_header->setObjectName("chat.tool.header");
    connect(m_header, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    column->addWidget(m_header);
    m_details = new Well(this);
    m_details->setObjectName("chat.tool.details");
    new QVBoxLayout(m_details);
    m_details->layout()->setContentsMargins(8, 8, 8, 8);
    m_details->layout()->setSpacing(4);
    auto* indent = new QHBoxLayout;
    indent->setContentsMargins(20, 0, 0, 0);
    indent->addWidget(m_details);
    column->addLayout(indent);
    rebuild();
}

void ToolRow::setActivity(ToolActivity tool) {
    if (tool == m_tool)
        return;
    m_tool = std::move(tool);
    rebuild();
}

void ToolRow::setExpanded(bool expanded) {
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    rebuild();
}

bool ToolRow::showsDetails() const {
    return m_expanded || (!m_tool.status && !m_tool.liveOutput.empty());
}

void ToolRow::rebuild() {
    auto* header = static_cast<QHBoxLayout*>(m_header->layout());
    widgets::clear(header);
    header->setSpacing(8);
    QLabel* chevron = ui::symbolLabel(m_expanded ? "chevron.down" : "chevron.right", Theme::textTertiary(), 10, m_header);
    chevron->setFixedWidth(10);
    header->addWidget(chevron);
    header->addWidget(ui::symbolLabel("wrench.and.screwdriver", Theme::textSecondary(), 12, m_header));
    auto* toolID = widgets::label(qt(m_tool.toolID), Font::monoSmall(), Theme::text(), m_header);
    toolID->setObjectName("chat.tool.id");
    header->addWidget(toolID);
    if (m_tool.status) {
        auto* badge = new ui::StatusBadge(*m_tool.status, *m_tool.status == ToolStatus::succeeded, m_header);
        badge->setObjectName("chat.tool.status");
        header->addWidget(badge);
    } else {
        auto* dot = new ui::PulseDot(Theme::blue(), true, m_header);
        dot->setObjectName("chat.tool.running");
        header->addWidget(dot);
    }
    auto* summary = new ui::ElidedLabel(qt(m_tool.summary), Font::caption(), Theme::textSecondary(),
                                             Qt::ElideRight, m_header);
    summary->setObjectName("chat.tool.summary");
    header->addWidget(summary);
    header->addStretch(1);
    if (m_tool.durationMs) {
        auto* duration = widgets::label(qt(ui::Format::duration(double(*m_tool.durationMs) / 1000.0)),
                                        Font::caption(), Theme::textTertiary(), m_header);
        duration->setObjectName("chat.tool.duration");
        header->addWidget(duration);
    }
    static_cast<widgets::ClickableRow*>(m_header)->passClicksThroughChildren();
    m_header->setAccessibleName(tr("Tool %1").arg(qt(m_tool.toolID)));
    m_header->setAccessibleDescription(qt(m_tool.summary));
    m_header->updateGeometry();

    QLayout* details = m_details->layout();
    widgets::clear(details);
    if (m_expanded && m_tool.tier)
        details->addWidget(new ui::TierBadge(*m_tool.tier, m_details));
    if (m_expanded && !m_tool.arguments.isNull()) {
        auto* arguments = widgets::label(qt(m_tool.arguments.serialized(true)), Font::monoSmall(),
                                         Theme::textSecondary(), m_details);
        arguments->setObjectName("chat.tool.arguments");
        arguments->setSelectable(true);
        arguments->setWordWrap(true);
        details->addWidget(arguments);
    }
    if (!m_tool.liveOutput.empty()) {
        auto* output = widgets::label(firstLines(m_tool.liveOutput, kShownOutputLines), Font::monoSmall(),
                                      Theme::text(), m_details);
        output->setObjectName("chat.tool.output");
        output->setSelectable(true);
        output->setWordWrap(true);
        details->addWidget(output);
    }
    if (details->count() > 0 && qobject_cast<ui::TierBadge*>(details->itemAt(0)->widget()))
        details->setAlignment(details->itemAt(0)->widget(), Qt::AlignLeft);
    m_details->setVisible(showsDetails() && details->count() > 0);
}

OutcomeCard::OutcomeCard(const RunOutcomeSummary& outcome, ChatModel& chat, QWidget* parent)
    : ui::Card(nullptr, 12, parent) {
    setObjectName("chat.outcome");
    contentLayout()->setSpacing(8);
    // The facts wrap onto further lines in a narrow transcript; the actions
    // keep to the right end.
    auto* header = new QWidget(this);
    auto* headerLayout = new ui::FlowLayout(header, 8, 2);
    headerLayout->setLastItemTrailing(true);
    auto* badge = new ui::StatusBadge(outcome.status, false, header);
    badge->setObjectName("chat.outcome.status");
    headerLayout->addWidget(badge);
    const auto fact = [&](const QString& text, const char* name) {
        auto* label = widgets::label(text, Font::caption(), Theme::textSecondary(), header);
        label->setObjectName(name);
        label->setMinimumHeight(badge->sizeHint().height());
        headerLayout->addWidget(label);
    };
    fact(qt(ui::Format::duration(outcome.duration)), "chat.outcome.duration");
    fact(ui::counted(outcome.usage.toolCalls, "tool call", "tool calls"), "chat.outcome.toolCalls");
    fact(qt(ui::Format::tokens(tokenSum(outcome.usage))) + " " + tr("tokens"), "chat.outcome.tokens");
    fact(qt(ui::Format::cost(outcome.usage.costUSD, outcome.usage.costIsComplete)), "chat.outcome.cost");
    auto* actions = new QWidget(header);
    auto* actionsLayout = new QHBoxLayout(actions);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    actionsLayout->setSpacing(8);
    if (outcome.status != RunStatus::succeeded) {
        QToolButton* retry = linkButton(tr("Retry"), "arrow.clockwise", actions);
        retry->setObjectName("chat.retry");
        const auto enable = [retry, &chat] { retry->setEnabled(!chat.activeRunID()); };
        enable();
        connect(&chat, &ChatModel::activeRunIDChanged, retry, enable);
        connect(retry, &QToolButton::clicked, &chat, [&chat] { chat.retryLast(); });
        actionsLayout->addWidget(retry);
    }
    QToolButton* receipt = linkButton(tr("Receipt"), "doc.text", actions);
    receipt->setObjectName("chat.receipt");
    receipt->setToolTip(tr("Open the full execution receipt in Runs"));
    connect(receipt, &QToolButton::clicked, &chat, [&chat, runID = outcome.runID] {
        chat.app().open(ui::NavigationTarget{ui::NavigationTarget::Run{runID}});
    });
    actionsLayout->addWidget(receipt);
    actions->setMinimumHeight(badge->sizeHint().height());
    headerLayout->addWidget(actions);
    contentLayout()->addWidget(header);

    for (const Artifact& artifact : outcome.artifacts) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(ui::symbolLabel("doc", Theme::textSecondary(), 13, this));
        auto* path = new ui::ElidedLabel(qt(PathResolver::shared().display(artifact.path)), Font::monoSmall(),
                                              Theme::text(), Qt::ElideMiddle, this);
        path->setObjectName("chat.outcome.artifact");
        row->addWidget(path);
        row->addWidget(widgets::label(qt(ui::Format::bytes(artifact.bytes)), Font::caption(), Theme::textTertiary(), this));
        row->addStretch(1);
        QToolButton* reveal = linkButton(tr("Reveal"), {}, this);
        reveal->setObjectName("chat.outcome.reveal");
        reveal->setToolTip(tr("Show in File Manager"));
        connect(reveal, &QToolButton::clicked, this,
                [file = artifact.path] { ui::revealInFileManager(file); });
        row->addWidget(reveal);
        m_reveals.emplace_back(reveal, artifact.path);
        contentLayout()->addLayout(row);
    }
    // A stop is no failure: what stopped the run reads as news, not an error.
    const bool stopped = outcome.status == RunStatus::canceled;
    for (const std::string& error : outcome.errors) {
        QWidget* line = widgets::symbolText(
            stopped ? "stop.circle.fill" : "exclamationmark.triangle.fill",
            stopped ? Theme::textSecondary() : Theme::danger(), ui::runErrorText(error),
            Font::caption(), stopped ? Theme::text() : Theme::danger(), true, this);
        line->setObjectName("chat.outcome.error");
        contentLayout()->addWidget(line);
    }
    for (std::size_t i = 0; i < outcome.limitations.size() && i < kShownLimitations; ++i) {
        QWidget* line = widgets::symbolText("info.circle", Theme::textSecondary(), qt(outcome.limitations[i]),
                                            Font::caption(), Theme::textSecondary(), false, this);
        line->setObjectName("chat.outcome.limitation");
        contentLayout()->addWidget(line);
    }
    updateReveals();
}

void OutcomeCard::showEvent(QShowEvent* event) {
    updateReveals();
    ui::Card::showEvent(event);
}

void OutcomeCard::updateReveals() {
    // A file moved or deleted since the run is not offered.
    for (const auto& [button, path] : m_reveals)
        button->setEnabled(QFileInfo::exists(qt(path)));
}

ExecutionPanel::ExecutionPanel(ChatModel& chat, QWidget* parent) : QWidget(parent), m_chat(chat) {
    setObjectName("chat.execution");
    setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new widgets::Filled(Theme::surface(), scroll);
    content->setObjectName("chat.execution.content");
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(16);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    widgets::styleScrollBars(scroll);
    connect(&chat, &ChatModel::liveUsageChanged, this, &ExecutionPanel::rebuild);
    connect(&chat, &ChatModel::currentPlanChanged, this, &ExecutionPanel::rebuild);
    rebuild();
}

void ExecutionPanel::rebuild() {
    widgets::clear(m_column);
    m_column->addWidget(new ui::SectionHeader(tr("Execution")));
    if (const auto& usage = m_chat.liveUsage()) {
        auto* rows = new QVBoxLayout;
        rows->setSpacing(6);
        rows->addWidget(new ui::KeyValueRow(tr("Turns"), QString::number(usage->turns)));
        rows->addWidget(new ui::KeyValueRow(tr("Tool calls"), QString::number(usage->toolCalls)));
        rows->addWidget(new ui::KeyValueRow(tr("Tokens"), qt(ui::Format::tokens(tokenSum(*usage)))));
        auto* cost = new ui::KeyValueRow(tr("Cost"), qt(ui::Format::cost(usage->costUSD, usage->costIsComplete)));
        cost->setObjectName("chat.execution.cost");
        rows->addWidget(cost);
        m_column->addLayout(rows);
    }
    if (const auto& plan = m_chat.currentPlan())
        m_column->addWidget(new PlanCard(*plan));
    if (!m_chat.liveUsage() && !m_chat.currentPlan()) {
        auto* hint = widgets::label(tr("Plan and usage appear here while the agent works."), Font::caption(),
                                    Theme::textTertiary());
        hint->setObjectName("chat.execution.placeholder");
        hint->setWordWrap(true);
        m_column->addWidget(hint);
    }
    m_column->addStretch(1);
}

} // namespace tarq::features::chat
