#include "features/runs/detail/RunTabs.h"

#include "features/runs/RunWidgets.h"
#include "features/runs/ToolUsageRow.h"

#include "ui/Badges.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/FileReveal.h"
#include "ui/FlowLayout.h"
#include "ui/Format.h"
#include "ui/StatusStyle.h"
#include "ui/ThemedLabel.h"

#include <QGridLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <filesystem>

namespace tarq::features::runs {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A scrolling column, 16 px around and between sections.
QVBoxLayout* scrollingColumn(QWidget* tab) {
    auto* outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(tab);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return column;
}

QLabel* text(const QString& value, const QFont& font, const ui::ThemeColor& color, QWidget* parent,
             bool wrap = true) {
    auto* label = new ui::ThemedLabel(value, font, color, parent);
    label->setWordWrap(wrap);
    return label;
}

// A titled card; its body column is returned.
QVBoxLayout* card(QVBoxLayout* column, const QString& title, const std::string& symbol,
                  const QString& name, QWidget* trailing = nullptr) {
    auto* body = new QWidget();
    auto* inner = new QVBoxLayout(body);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(8);
    inner->addWidget(new CardTitle(title, symbol, trailing));
    auto* frame = new ui::Card(body, 16);
    frame->setObjectName(name);
    column->addWidget(frame);
    return inner;
}

// The agent's closing statement: a dashed outline marks it as a claim.
class ClaimCard : public QWidget {
public:
    ClaimCard(const QString& statement, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("runs.receipt.claim"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(8);
        column->addWidget(new CardTitle(QStringLiteral("What the agent says"), "quote.bubble",
                                        new ui::Pill(QStringLiteral("Claim, not verified"), {},
                                                     ui::Theme::warning())));
        auto* body = text(statement, ui::Theme::Font::body(), ui::Theme::text(), this);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(body);
        ui::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(ui::Theme::strokeStrong().current(), 1.2, Qt::DashLine);
        painter.setPen(pen);
        painter.setBrush(ui::Theme::surface().current());
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), ui::Theme::Radius::m,
                                ui::Theme::Radius::m);
    }
};

void addList(QVBoxLayout* column, const QString& title, const std::string& symbol,
             const QString& name, const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    auto* body = card(column, title, symbol, name);
    for (const auto& line : lines)
        body->addWidget(text(QStringLiteral("\u2022 ") + qs(line), ui::Theme::Font::body(),
                             ui::Theme::text(), nullptr));
}

} // namespace

QString receiptEmptyText(RunStatus status) {
    if (!isTerminal(status))
        return QStringLiteral("The receipt is written when the run ends.");
    if (status == RunStatus::recoveryRequired)
        return QStringLiteral("This run stopped before it could write a receipt.");
    return QStringLiteral("This run has no receipt.");
}

ReceiptTab::ReceiptTab(const RunRecord& run, const std::optional<RunReceipt>& receipt,
                       QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("runs.receipt"));
    auto* column = scrollingColumn(this);
    if (!receipt) {
        auto* empty = text(receiptEmptyText(run.status), ui::Theme::Font::body(),
                           ui::Theme::textSecondary(), this);
        empty->setObjectName(QStringLiteral("runs.receipt.empty"));
        column->addWidget(empty);
        column->addStretch(1);
        return;
    }
    auto* summary = card(column, QStringLiteral("Summary"), "doc.text", "runs.receipt.summary",
                         new ui::StatusBadge(receipt->status));
    summary->addWidget(text(qs(receipt->objective), ui::Theme::Font::body(), ui::Theme::text(), this));
    summary->addWidget(text(
        QStringLiteral("%1 \u00B7 %2 tool calls \u00B7 %3")
            .arg(qs(ui::Format::duration(receipt->endedAt.secondsSince(receipt->startedAt))))
            .arg(receipt->toolCalls.size())
            .arg(qs(ui::Format::cost(receipt->usage.costUSD, receipt->usage.costIsComplete))),
        ui::Theme::Font::caption(), ui::Theme::textSecondary(), this));

    auto* checks = card(column, QStringLiteral("Verification"), "checkmark.seal",
                        "runs.receipt.verification");
    if (receipt->verifications.empty())
        checks->addWidget(text(QStringLiteral("Nothing was verified for this run."),
                               ui::Theme::Font::caption(), ui::Theme::textSecondary(), this));
    for (const auto& check : receipt->verifications) {
        auto* row = new QHBoxLayout();
        row->addWidget(ui::symbolLabel(check.passed ? "checkmark.circle.fill" : "xmark.circle.fill",
                                       check.passed ? ui::Theme::success() : ui::Theme::danger(),
                                       13, this),
                       0, Qt::AlignTop);
        auto* lines = new QVBoxLayout();
        lines->addWidget(text(qs(check.assertion), ui::Theme::Font::body(), ui::Theme::text(), this));
        if (!check.evidence.empty())
            lines->addWidget(text(qs(check.evidence), ui::Theme::Font::caption(),
                                  ui::Theme::textSecondary(), this));
        row->addLayout(lines, 1);
        checks->addLayout(row);
    }

    if (!receipt->toolCalls.empty()) {
        auto* calls = card(column, QStringLiteral("Tool calls"), "wrench.and.screwdriver",
                           "runs.receipt.calls");
        auto* grid = new QGridLayout();
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(6);
        const std::size_t shown = std::min(receipt->toolCalls.size(), kCallsShown);
        for (std::size_t i = 0; i < shown; ++i) {
            const auto& call = receipt->toolCalls[i];
            const int row = static_cast<int>(i);
            grid->addWidget(new ui::StatusBadge(call.status, true), row, 0);
            grid->addWidget(text(qs(call.toolID), ui::Theme::Font::monoSmall(), ui::Theme::text(),
                                 this, false),
                            row, 1);
            auto* summaryText = text(qs(call.summary), ui::Theme::Font::caption(),
                                     ui::Theme::textSecondary(), this, false);
            summaryText->setMinimumWidth(40);
            grid->addWidget(summaryText, row, 2);
            grid->addWidget(text(qs(ui::Format::duration(call.durationMs / 1000.0)),
                                 ui::Theme::Font::monoSmall(), ui::Theme::textTertiary(), this,
                                 false),
                            row, 3, Qt::AlignRight);
        }
        grid->setColumnStretch(2, 1);
        calls->addLayout(grid);
        if (receipt->toolCalls.size() > shown) {
            auto* more = text(QStringLiteral("%1 more calls are in the timeline.")
                                  .arg(receipt->toolCalls.size() - shown),
                              ui::Theme::Font::caption(), ui::Theme::textTertiary(), this);
            more->setObjectName(QStringLiteral("runs.receipt.moreCalls"));
            calls->addWidget(more);
        }
    }
    addList(column, QStringLiteral("Approvals"), "hand.raised", "runs.receipt.approvals",
            receipt->approvals);
    addList(column, QStringLiteral("Permissions used"), "lock.shield", "runs.receipt.permissions",
            receipt->permissionsUsed);
    addList(column, QStringLiteral("Errors"), "exclamationmark.triangle", "runs.receipt.errors",
            receipt->errors);
    addList(column, QStringLiteral("Limitations"), "info.circle", "runs.receipt.limitations",
            receipt->limitations);

    if (!receipt->artifacts.empty()) {
        auto* files = card(column, QStringLiteral("Files produced"), "doc.on.doc",
                           "runs.receipt.artifacts");
        for (const auto& artifact : receipt->artifacts) {
            std::error_code error;
            const bool exists = std::filesystem::exists(artifact.path, error);
            auto* row = new QHBoxLayout();
            row->addWidget(ui::symbolLabel(exists ? "doc" : "questionmark.folder",
                                           exists ? ui::Theme::violet() : ui::Theme::textTertiary(),
                                           13, this));
            auto* lines = new QVBoxLayout();
            auto* path = text(qs(artifact.path), ui::Theme::Font::monoSmall(),
                              exists ? ui::Theme::text() : ui::Theme::textTertiary(), this, false);
            path->setTextInteractionFlags(Qt::TextSelectableByMouse);
            lines->addWidget(path);
            QString detail = exists ? qs(ui::Format::bytes(artifact.bytes))
                                    : QStringLiteral("No longer on disk");
            if (artifact.sha256)
                detail += QStringLiteral(" \u00B7 SHA-256 ") +
                          qs(artifact.sha256->substr(0, 16)) + QStringLiteral("\u2026");
            lines->addWidget(text(detail, ui::Theme::Font::caption(), ui::Theme::textSecondary(),
                                  this, false));
            row->addLayout(lines, 1);
            if (artifact.sha256)
                row->addWidget(new CopyButton(qs(*artifact.sha256), QStringLiteral("Copy SHA-256")));
            auto* reveal = new ui::SecondaryButton(QStringLiteral("Show in File Manager"),
                                                   ui::Theme::text(), this);
            reveal->setObjectName(QStringLiteral("runs.receipt.reveal"));
            reveal->setEnabled(exists);
            connect(reveal, &QPushButton::clicked, this,
                    [path = artifact.path] { ui::revealInFileManager(path); });
            row->addWidget(reveal);
            files->addLayout(row);
        }
    }
    if (!receipt->agentSummary.empty())
        column->addWidget(new ClaimCard(qs(receipt->agentSummary), this));
    column->addStretch(1);
}

QString usageCostText(const RunUsage& usage) {
    return QString::fromStdString(ui::Format::cost(usage.costUSD, usage.costIsComplete));
}

UsageTab::UsageTab(const RunRecord& run, const std::vector<ToolCallRecord>& calls, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("runs.usage"));
    auto* column = scrollingColumn(this);
    const RunUsage& usage = run.usage;
    auto* tiles = new QWidget(this);
    auto* flow = new ui::FlowLayout(tiles, 12);
    const auto tile = [&](const QString& title, const QString& value, const std::string& symbol,
                          const QString& name, std::optional<QString> detail = std::nullopt) {
        auto* metric = new ui::MetricTile(title, value, std::move(detail), symbol,
                                          ui::Theme::violet(), tiles);
        metric->setObjectName(name);
        metric->setFixedWidth(170);
        flow->addWidget(metric);
    };
    tile(QStringLiteral("Turns"), QString::number(usage.turns), "arrow.triangle.2.circlepath",
         QStringLiteral("runs.usage.turns"));
    tile(QStringLiteral("Tool calls"), QString::number(usage.toolCalls), "wrench.and.screwdriver",
         QStringLiteral("runs.usage.toolCalls"));
    tile(QStringLiteral("Tokens"), qs(ui::Format::tokens(usage.tokens.totalTokens())), "text.alignleft",
         QStringLiteral("runs.usage.tokens"));
    tile(QStringLiteral("Cost"), usageCostText(usage), "gauge.with.dots.needle.50percent",
         QStringLiteral("runs.usage.cost"),
         usage.costIsComplete ? std::nullopt : std::optional(QStringLiteral("Incomplete")));
    column->addWidget(tiles);

    auto* tokens = card(column, QStringLiteral("Tokens"), "text.word.spacing", "runs.usage.tokenCard");
    const double total = static_cast<double>(usage.tokens.totalTokens());
    const auto meter = [&](const QString& title, std::int64_t count) {
        const double fraction = total > 0 ? static_cast<double>(count) / total : 0;
        auto* share = new LabeledMeter(
            title, qs(ui::Format::tokens(count)), fraction,
            QStringLiteral("%1%").arg(static_cast<int>(std::lround(fraction * 100))));
        share->setShowsLevel(false);
        tokens->addWidget(share);
    };
    meter(QStringLiteral("Input"), usage.tokens.inputTokens);
    meter(QStringLiteral("Output"), usage.tokens.outputTokens);
    meter(QStringLiteral("Cache reads"), usage.tokens.cacheReadTokens);
    meter(QStringLiteral("Cache writes"), usage.tokens.cacheWriteTokens);

    auto* tools = card(column, QStringLiteral("Tools"), "wrench.and.screwdriver", "runs.usage.tools");
    const auto rows = ToolUsageRow::aggregate(calls);
    if (rows.empty())
        tools->addWidget(text(QStringLiteral("No tool was called."), ui::Theme::Font::caption(),
                              ui::Theme::textSecondary(), this));
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(16);
    int line = 0;
    if (!rows.empty()) {
        const QStringList heads{QStringLiteral("Tool"), QStringLiteral("Calls"),
                                QStringLiteral("Failed"), QStringLiteral("Time")};
        for (int i = 0; i < heads.size(); ++i)
            grid->addWidget(text(heads[i], ui::Theme::Font::captionStrong(),
                                 ui::Theme::textSecondary(), this, false),
                            0, i, i == 0 ? Qt::AlignLeft : Qt::AlignRight);
        line = 1;
    }
    for (const auto& row : rows) {
        grid->addWidget(text(qs(row.toolID), ui::Theme::Font::monoSmall(), ui::Theme::text(), this,
                             false),
                        line, 0);
        grid->addWidget(text(QString::number(row.calls), ui::Theme::Font::monoSmall(),
                             ui::Theme::text(), this, false),
                        line, 1, Qt::AlignRight);
        grid->addWidget(text(QString::number(row.failed), ui::Theme::Font::monoSmall(),
                             row.failed > 0 ? ui::Theme::danger() : ui::Theme::textTertiary(), this,
                             false),
                        line, 2, Qt::AlignRight);
        grid->addWidget(text(qs(ui::Format::duration(row.totalMs / 1000.0)),
                             ui::Theme::Font::monoSmall(), ui::Theme::textSecondary(), this, false),
                        line, 3, Qt::AlignRight);
        ++line;
    }
    grid->setColumnStretch(0, 1);
    tools->addLayout(grid);
    column->addStretch(1);
}

} // namespace tarq::features::runs
