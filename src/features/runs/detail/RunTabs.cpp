#include "features/runs/detail/RunTabs.h"

#include "features/runs/ReceiptExport.h"
#include "features/runs/RunWidgets.h"
#include "features/runs/ToolUsageRow.h"
#include "features/runs/detail/ArtifactPathRow.h"
#include "features/runs/detail/DetailStyle.h"

#include "ui/Badges.h"
#include "ui/Card.h"
#include "ui/Counted.h"
#include "ui/Divider.h"
#include "ui/FlowLayout.h"
#include "ui/Format.h"
#include "ui/Headers.h"
#include "ui/RunWords.h"
#include "ui/StatusStyle.h"
#include "ui/ThemedLabel.h"

#include <QGridLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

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
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    scroll->setWidget(content);
    // After setWidget, which fills the content's background: the canvas shows through.
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    themeScrollBars(scroll);
    outer->addWidget(scroll);
    return column;
}

ui::ThemedLabel* text(const QString& value, const QFont& font, const ui::ThemeColor& color,
                      QWidget* parent, bool wrap = true) {
    auto* label = new ui::ThemedLabel(value, font, color, parent);
    label->setWordWrap(wrap);
    return label;
}

QFont italic(QFont font) {
    font.setItalic(true);
    return font;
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

QLabel* count(std::size_t value) {
    return text(QString::number(value), ui::Theme::Font::caption(), ui::Theme::textSecondary(),
                nullptr, false);
}

// The agent's closing statement: a dashed outline marks it as a claim.
class ClaimCard : public QWidget {
public:
    ClaimCard(const QString& statement, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("runs.receipt.claim"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(8);
        auto* head = new QHBoxLayout();
        head->setSpacing(8);
        head->addWidget(ui::symbolLabel("quote.opening", ui::Theme::textSecondary(), 13, this));
        head->addWidget(text(QStringLiteral("The agent's closing statement"),
                             ui::Theme::Font::heading(), ui::Theme::text(), this, false));
        head->addWidget(new ui::Pill(QStringLiteral("A claim, not evidence"), "exclamationmark.circle",
                                     ui::Theme::warning(), this));
        head->addStretch(1);
        column->addLayout(head);
        auto* body = text(statement, italic(ui::Theme::Font::body()), ui::Theme::textSecondary(), this);
        body->setSelectable(true);
        column->addWidget(body);
        column->addWidget(text(QStringLiteral("Written by the model. Rely on the verification "
                                              "section above for what actually happened."),
                               ui::Theme::Font::caption(), ui::Theme::textTertiary(), this));
        setAccessibleName(QStringLiteral("The agent's closing statement: ") + statement);
        ui::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(ui::Theme::strokeStrong().current(), 1);
        pen.setDashPattern({5, 4});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

void addList(QVBoxLayout* column, const QString& title, const std::string& symbol,
             const ui::ThemeColor& tint, const QString& name, const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    auto* body = card(column, title, symbol, name);
    for (const auto& line : lines) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        // The dot stands on the first line's middle.
        auto* dot = ui::symbolLabel("circle.fill", tint, 6, nullptr);
        dot->setFixedHeight(QFontMetrics(ui::Theme::Font::body()).height());
        dot->setAlignment(Qt::AlignCenter);
        row->addWidget(dot, 0, Qt::AlignTop);
        auto* entry = text(qs(line), ui::Theme::Font::body(), ui::Theme::text(), nullptr);
        entry->setSelectable(true);
        row->addWidget(entry, 1);
        body->addLayout(row);
    }
}

} // namespace

// ---- receipt

QString receiptEmptyText(RunStatus status) {
    return isTerminal(status)
               ? QStringLiteral("This run ended without writing a receipt. Its timeline shows "
                                "what was recorded.")
               : QStringLiteral("The receipt is written when the run ends.");
}

std::size_t visibleCallCount(std::size_t total, bool showAll) {
    return showAll ? total : std::min(total, ReceiptTab::kCallsShown);
}

std::optional<QString> callsToggleTitle(std::size_t total, bool showAll) {
    if (total <= ReceiptTab::kCallsShown)
        return std::nullopt;
    return showAll ? QStringLiteral("Show fewer") : QStringLiteral("Show all %1").arg(ui::counted(total, "call", "calls"));
}

QString tierText(std::optional<ApprovalTier> tier) {
    return tier ? QStringLiteral("Tier %1").arg(static_cast<int>(*tier)) : QStringLiteral("\u2014");
}

ReceiptTab::ReceiptTab(const RunRecord& run, const std::optional<RunReceipt>& receipt,
                       QWidget* parent)
    : QWidget(parent), m_receipt(receipt) {
    setObjectName(QStringLiteral("runs.receipt"));
    if (!receipt) {
        auto* outer = new QVBoxLayout(this);
        auto* empty = new ui::EmptyState("doc.text", QStringLiteral("No receipt"),
                                         receiptEmptyText(run.status), std::nullopt, nullptr, this);
        empty->setObjectName(QStringLiteral("runs.receipt.empty"));
        outer->addWidget(empty);
        return;
    }
    auto* column = scrollingColumn(this);

    auto* summary = card(column, QStringLiteral("Execution receipt"), "doc.text.fill",
                         QStringLiteral("runs.receipt.summary"), new ui::StatusBadge(receipt->status));
    auto* objective = text(qs(receipt->objective), ui::Theme::Font::body(), ui::Theme::text(), this);
    objective->setSelectable(true);
    summary->addWidget(objective);
    summary->addWidget(text(QStringLiteral("The status above comes from what TARQ checked, not "
                                           "from what the model said."),
                            ui::Theme::Font::caption(), ui::Theme::textSecondary(), this));

    auto* checks = card(column, QStringLiteral("Verification"), "checkmark.seal",
                        QStringLiteral("runs.receipt.verification"),
                        new ui::Pill(QStringLiteral("Checked by TARQ, not by the model"), "cpu",
                                     ui::Theme::success()));
    if (receipt->verifications.empty())
        checks->addWidget(text(QStringLiteral("No check was declared or possible for this run, so "
                                              "nothing here proves the result."),
                               ui::Theme::Font::body(), ui::Theme::textSecondary(), this));
    for (const auto& check : receipt->verifications) {
        auto* line = new QWidget(this);
        line->setObjectName(QStringLiteral("runs.receipt.check"));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(8);
        auto* verdict = new QWidget(line);
        verdict->setFixedWidth(62);
        auto* verdictRow = new QHBoxLayout(verdict);
        verdictRow->setContentsMargins(0, 0, 0, 0);
        verdictRow->setSpacing(4);
        const auto& tint = check.passed ? ui::Theme::success() : ui::Theme::danger();
        verdictRow->addWidget(ui::symbolLabel(check.passed ? "checkmark.circle.fill" : "xmark.octagon.fill",
                                              tint, 12, verdict));
        verdictRow->addWidget(text(check.passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"),
                                   ui::Theme::Font::captionStrong(), tint, verdict, false));
        verdictRow->addStretch(1);
        row->addWidget(verdict, 0, Qt::AlignTop);
        auto* lines = new QVBoxLayout();
        lines->setSpacing(2);
        auto* assertion = text(qs(check.assertion), ui::Theme::Font::bodyStrong(), ui::Theme::text(), line);
        assertion->setSelectable(true);
        lines->addWidget(assertion);
        auto* evidence = text(QStringLiteral("Evidence: %1").arg(qs(check.evidence)),
                              ui::Theme::Font::caption(), ui::Theme::textSecondary(), line);
        evidence->setSelectable(true);
        lines->addWidget(evidence);
        lines->addWidget(text(qs(check.kind) + QStringLiteral(" \u00B7 ") +
                                  qs(ui::Format::dateTime(check.checkedAt)),
                              ui::Theme::Font::caption(), ui::Theme::textTertiary(), line));
        row->addLayout(lines, 1);
        line->setAccessibleName((check.passed ? QStringLiteral("PASS: ") : QStringLiteral("FAIL: ")) +
                                qs(check.assertion));
        checks->addWidget(line);
    }

    m_callsBox = card(column, QStringLiteral("Tool calls"), "wrench.and.screwdriver",
                      QStringLiteral("runs.receipt.calls"), count(receipt->toolCalls.size()));
    if (receipt->toolCalls.empty())
        m_callsBox->addWidget(text(QStringLiteral("This run called no tool."), ui::Theme::Font::caption(),
                                   ui::Theme::textSecondary(), this));
    else
        fillCalls();

    const std::vector<std::string> approvals = ReceiptExport::approvalLines(
        *receipt, [](Date date) { return ui::Format::dateTime(date); });
    addList(column, QStringLiteral("Approvals"), "hand.raised", ui::Theme::textSecondary(),
            QStringLiteral("runs.receipt.approvals"), approvals);
    addList(column, QStringLiteral("Permissions used"), "lock.open", ui::Theme::textSecondary(),
            QStringLiteral("runs.receipt.permissions"), receipt->permissionsUsed);

    auto* files = card(column, QStringLiteral("Artifacts"), "shippingbox",
                       QStringLiteral("runs.receipt.artifacts"), count(receipt->artifacts.size()));
    if (receipt->artifacts.empty())
        files->addWidget(text(QStringLiteral("This run produced no file."), ui::Theme::Font::caption(),
                              ui::Theme::textSecondary(), this));
    for (const auto& artifact : receipt->artifacts)
        files->addWidget(new ArtifactPathRow(artifact.path, artifact.bytes, artifact.sha256,
                                             artifact.note, this));

    // A dry run's receipt lists what it simulated among its limitations.
    std::vector<std::string> limitations;
    for (const auto& limitation : receipt->limitations)
        limitations.push_back(ui::simulationText(limitation).toStdString());
    addList(column, QStringLiteral("Limitations"), "exclamationmark.bubble", ui::Theme::warning(),
            QStringLiteral("runs.receipt.limitations"), limitations);
    std::vector<std::string> errors;
    for (const auto& error : receipt->errors)
        errors.push_back(ui::runErrorText(error).toStdString());
    addList(column, QStringLiteral("Errors"), "xmark.octagon", ui::Theme::danger(),
            QStringLiteral("runs.receipt.errors"), errors);
    if (!receipt->agentSummary.empty())
        column->addWidget(new ClaimCard(qs(receipt->agentSummary), this));
    column->addStretch(1);
}

void ReceiptTab::setShowAllCalls(bool showAll) {
    if (showAll == m_showAllCalls)
        return;
    m_showAllCalls = showAll;
    if (m_calls)
        fillCalls();
}

void ReceiptTab::fillCalls() {
    delete m_calls;
    m_calls = new QWidget(this);
    m_calls->setObjectName(QStringLiteral("runs.receipt.callList"));
    auto* column = new QVBoxLayout(m_calls);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    const QStringList heads{QStringLiteral("Tool"), QStringLiteral("Result"), QStringLiteral("Time"),
                            QStringLiteral("Tier"), QStringLiteral("Summary")};
    for (int i = 0; i < heads.size(); ++i)
        grid->addWidget(text(heads[i], ui::Theme::Font::captionStrong(), ui::Theme::textSecondary(),
                             m_calls, false),
                        0, i, i == 2 ? Qt::AlignRight : Qt::AlignLeft);
    grid->addWidget(new ui::Divider(Qt::Horizontal, m_calls), 1, 0, 1, heads.size());
    const auto& calls = m_receipt->toolCalls;
    const std::size_t shown = visibleCallCount(calls.size(), m_showAllCalls);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& call = calls[i];
        const int row = static_cast<int>(i) + 2;
        grid->addWidget(text(qs(call.toolID), ui::Theme::Font::monoSmall(), ui::Theme::text(), m_calls,
                             false),
                        row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        auto* badge = new ui::StatusBadge(call.status, false, m_calls);
        badge->setObjectName(QStringLiteral("runs.receipt.callRow"));
        grid->addWidget(badge, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(text(qs(ui::Format::duration(call.durationMs / 1000.0)),
                             ui::Theme::Font::caption(), ui::Theme::textSecondary(), m_calls, false),
                        row, 2, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(text(tierText(call.tier), ui::Theme::Font::caption(),
                             ui::Theme::textSecondary(), m_calls, false),
                        row, 3, Qt::AlignLeft | Qt::AlignVCenter);
        auto* summary = text(qs(call.summary), ui::Theme::Font::caption(), ui::Theme::text(), m_calls);
        summary->setSelectable(true);
        summary->setMinimumWidth(60);
        summary->setMaximumHeight(QFontMetrics(summary->font()).lineSpacing() * 2 + 2);
        grid->addWidget(summary, row, 4, Qt::AlignVCenter);
    }
    grid->setColumnStretch(4, 1);
    column->addLayout(grid);
    if (const auto toggle = callsToggleTitle(calls.size(), m_showAllCalls)) {
        auto* button = linkButton(*toggle, QStringLiteral("runs.receipt.showAllCalls"), m_calls);
        connect(button, &QToolButton::clicked, this, [this] { setShowAllCalls(!m_showAllCalls); });
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    m_callsBox->addWidget(m_calls);
}

// ---- usage

double tokenFraction(std::int64_t count, std::int64_t total) {
    return total < 1 ? 0.0 : static_cast<double>(count) / static_cast<double>(total);
}

double meterBarWidth(double width, double fraction) {
    return fraction > 0 ? std::max(width * fraction, 3.0) : 0.0;
}

QString percentText(double fraction) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createPercentInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !format)
        return QStringLiteral("%1%").arg(std::lround(fraction * 100));
    format->setMaximumFractionDigits(0);
    icu::UnicodeString out;
    format->format(std::isfinite(fraction) ? fraction : 0.0, out);
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

QString usageCostText(const RunUsage& usage) {
    return qs(ui::Format::cost(usage.costUSD, usage.costIsComplete));
}

QString usageCostNote(const RunUsage& usage) {
    return usage.costIsComplete
               ? QStringLiteral("Computed from the token counts the provider reported and its "
                                "listed prices.")
               : QStringLiteral("This is a lower bound: at least one turn used a model with no "
                                "price information, so its cost is not included.");
}

std::array<UsageTile, 4> usageTiles(const RunUsage& usage, std::size_t toolsUsed) {
    const std::int64_t total = usage.tokens.totalTokens();
    return {{
        {QStringLiteral("runs.usage.turns"), QStringLiteral("Turns"), QString::number(usage.turns),
         QStringLiteral("Model requests"), "arrow.triangle.2.circlepath", &ui::Theme::blue()},
        {QStringLiteral("runs.usage.toolCalls"), QStringLiteral("Tool calls"),
         QString::number(usage.toolCalls), QStringLiteral("Tools used: %1").arg(toolsUsed),
         "wrench.and.screwdriver", &ui::Theme::violet()},
        {QStringLiteral("runs.usage.tokens"), QStringLiteral("Tokens"), qs(ui::Format::tokens(total)),
         QStringLiteral("%1 in total").arg(total), "text.word.spacing", &ui::Theme::blue()},
        {QStringLiteral("runs.usage.cost"), QStringLiteral("Cost"), usageCostText(usage),
         usage.costIsComplete ? QStringLiteral("Complete") : QStringLiteral("Incomplete"),
         "dollarsign.circle", &ui::Theme::violet()},
    }};
}

namespace {

// Tiles in a flow layout, widened so that each row's columns share the width
// (as many columns of at least kMinimum as fit).
class TileGrid : public QWidget {
public:
    static constexpr int kMinimum = 170, kSpacing = 12;
    explicit TileGrid(QWidget* parent) : QWidget(parent), m_flow(new ui::FlowLayout(this, kSpacing, kSpacing)) {}
    void add(QWidget* tile) {
        tile->setFixedWidth(kMinimum);
        m_flow->addWidget(tile);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int count = m_flow->count();
        if (count == 0 || width() < 1)
            return;
        const int columns = std::clamp((width() + kSpacing) / (kMinimum + kSpacing), 1, count);
        const int tile = std::max(kMinimum, (width() - kSpacing * (columns - 1)) / columns);
        for (int i = 0; i < count; ++i)
            if (QWidget* widget = m_flow->itemAt(i)->widget(); widget->minimumWidth() != tile)
                widget->setFixedWidth(tile);
    }

private:
    ui::FlowLayout* m_flow;
};

// A 6 px track with a bar of `fraction` of its width.
class ShareBar : public QWidget {
public:
    ShareBar(double fraction, QWidget* parent) : QWidget(parent), m_fraction(fraction) {
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setObjectName(QStringLiteral("runs.usage.bar"));
        ui::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::Theme::surfaceSunken().current());
        painter.drawRoundedRect(QRectF(rect()), 3, 3);
        const double bar = meterBarWidth(width(), m_fraction);
        if (bar > 0) {
            painter.setBrush(ui::Theme::blue().current());
            painter.drawRoundedRect(QRectF(0, 0, bar, height()), 3, 3);
        }
    }

private:
    double m_fraction;
};

} // namespace

LabeledMeterRow::LabeledMeterRow(const QString& title, const QString& value, double fraction,
                                 QWidget* parent)
    : QWidget(parent), m_fraction(fraction) {
    setObjectName(QStringLiteral("runs.usage.meter"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* name = text(title, ui::Theme::Font::body(), ui::Theme::text(), this, false);
    name->setFixedWidth(130);
    row->addWidget(name);
    row->addWidget(new ShareBar(fraction, this), 1);
    auto* shown = text(value, ui::Theme::Font::monoSmall(), ui::Theme::text(), this, false);
    shown->setObjectName(QStringLiteral("runs.usage.meter.value"));
    shown->setFixedWidth(80);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(shown);
    auto* percent = text(percentText(fraction), ui::Theme::Font::caption(), ui::Theme::textSecondary(),
                         this, false);
    percent->setObjectName(QStringLiteral("runs.usage.meter.percent"));
    percent->setFixedWidth(40);
    percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(percent);
    setAccessibleName(title);
    setAccessibleDescription(value);
}

UsageTab::UsageTab(const RunRecord& run, const std::vector<ToolCallRecord>& calls, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("runs.usage"));
    auto* column = scrollingColumn(this);
    const RunUsage& usage = run.usage;
    const auto rows = ToolUsageRow::aggregate(calls);

    auto* tiles = new TileGrid(this);
    for (const UsageTile& tile : usageTiles(usage, rows.size())) {
        auto* metric = new ui::MetricTile(tile.title, tile.value, tile.detail, tile.symbol, *tile.tint,
                                          tiles);
        metric->setObjectName(tile.name);
        tiles->add(metric);
    }
    column->addWidget(tiles);

    auto* tokens = card(column, QStringLiteral("Tokens"), "text.word.spacing",
                        QStringLiteral("runs.usage.tokenCard"));
    const std::int64_t total = usage.tokens.totalTokens();
    const auto tokenRow = [&](const QString& title, std::int64_t value) {
        tokens->addWidget(new LabeledMeterRow(title, QString::number(value),
                                              tokenFraction(value, total)));
    };
    tokenRow(QStringLiteral("Input"), usage.tokens.inputTokens);
    tokenRow(QStringLiteral("Output"), usage.tokens.outputTokens);
    tokenRow(QStringLiteral("Read from cache"), usage.tokens.cacheReadTokens);
    tokenRow(QStringLiteral("Written to cache"), usage.tokens.cacheWriteTokens);

    auto* cost = card(column, QStringLiteral("Cost"), "dollarsign.circle",
                      QStringLiteral("runs.usage.costCard"));
    auto* amount = text(usageCostText(usage), ui::Theme::Font::metric(), ui::Theme::text(), this, false);
    amount->setObjectName(QStringLiteral("runs.usage.costValue"));
    cost->addWidget(amount);
    auto* note = text(usageCostNote(usage), ui::Theme::Font::caption(),
                      usage.costIsComplete ? ui::Theme::textSecondary() : ui::Theme::warning(), this);
    note->setObjectName(QStringLiteral("runs.usage.costNote"));
    cost->addWidget(note);
    if (usage.tokens.reportedCostUSD) {
        auto* reported = new ui::KeyValueRow(QStringLiteral("Provider-reported"),
                                             qs(ui::Format::cost(*usage.tokens.reportedCostUSD, true)),
                                             false, this);
        reported->setObjectName(QStringLiteral("runs.usage.reported"));
        cost->addWidget(reported);
    }

    auto* tools = card(column, QStringLiteral("Tools"), "wrench.and.screwdriver",
                       QStringLiteral("runs.usage.tools"));
    if (rows.empty()) {
        tools->addWidget(text(QStringLiteral("This run called no tool."), ui::Theme::Font::caption(),
                              ui::Theme::textSecondary(), this));
    } else {
        auto* grid = new QGridLayout();
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(6);
        const QStringList heads{QStringLiteral("Tool"), QStringLiteral("Calls"), QStringLiteral("Failed"),
                                QStringLiteral("Total time")};
        for (int i = 0; i < heads.size(); ++i)
            grid->addWidget(text(heads[i], ui::Theme::Font::captionStrong(), ui::Theme::textSecondary(),
                                 this, false),
                            0, i, i == 0 ? Qt::AlignLeft : Qt::AlignRight);
        grid->addWidget(new ui::Divider(Qt::Horizontal, this), 1, 0, 1, heads.size());
        const QFont digits = ui::Theme::Font::body();
        int line = 2;
        for (const auto& row : rows) {
            auto* id = text(qs(row.toolID), ui::Theme::Font::monoSmall(), ui::Theme::text(), this, false);
            id->setObjectName(QStringLiteral("runs.usage.tool"));
            grid->addWidget(id, line, 0);
            grid->addWidget(text(QString::number(row.calls), digits, ui::Theme::text(), this, false),
                            line, 1, Qt::AlignRight);
            auto* failed = text(QString::number(row.failed), digits,
                                row.failed > 0 ? ui::Theme::danger() : ui::Theme::textSecondary(), this,
                                false);
            failed->setObjectName(QStringLiteral("runs.usage.failed"));
            grid->addWidget(failed, line, 2, Qt::AlignRight);
            grid->addWidget(text(qs(ui::Format::duration(row.totalMs / 1000.0)), digits,
                                 ui::Theme::text(), this, false),
                            line, 3, Qt::AlignRight);
            ++line;
        }
        grid->setColumnStretch(0, 1);
        tools->addLayout(grid);
    }
    column->addStretch(1);
}

} // namespace tarq::features::runs
