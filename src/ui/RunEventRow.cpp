#include "ui/RunEventRow.h"

#include "ui/Badges.h"
#include "ui/Format.h"
#include "ui/ThemedLabel.h"

#include "core/ToolResult.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tarq::ui {

std::string eventSymbol(RunEvent::Kind kind) {
    using K = RunEvent::Kind;
    switch (kind) {
    case K::statusChanged: return "circle.dotted";
    case K::userMessage: return "person.fill";
    case K::assistantText: return "sparkles";
    case K::reasoningSummary: return "brain";
    case K::planUpdated: return "list.bullet.clipboard";
    case K::toolRequested: return "wrench.and.screwdriver";
    case K::toolProgress: return "ellipsis";
    case K::toolFinished: return "wrench.and.screwdriver.fill";
    case K::approvalRequested: return "hand.raised";
    case K::approvalResolved: return "hand.thumbsup";
    case K::stepStarted: return "play";
    case K::stepFinished: return "checkmark";
    case K::verification: return "checkmark.seal";
    case K::usage: return "gauge.with.dots.needle.50percent";
    case K::retry: return "arrow.clockwise";
    case K::checkpoint: return "bookmark";
    case K::memory: return "tray.full";
    case K::log: return "text.alignleft";
    case K::error: return "exclamationmark.triangle.fill";
    case K::receipt: return "doc.text.fill";
    }
    std::unreachable();
}

const ThemeColor& eventTint(RunEvent::Kind kind) {
    using K = RunEvent::Kind;
    switch (kind) {
    case K::userMessage: return Theme::blue();
    case K::planUpdated:
    case K::approvalRequested:
    case K::approvalResolved: return Theme::violet();
    case K::verification: return Theme::success();
    case K::retry: return Theme::warning();
    case K::error: return Theme::danger();
    case K::statusChanged:
    case K::assistantText:
    case K::reasoningSummary:
    case K::toolRequested:
    case K::toolProgress:
    case K::toolFinished:
    case K::stepStarted:
    case K::stepFinished:
    case K::usage:
    case K::checkpoint:
    case K::memory:
    case K::log:
    case K::receipt: return Theme::textSecondary();
    }
    std::unreachable();
}

namespace {

const JSONValue* member(const JSONValue& data, const char* key) {
    return data.isObject() ? data.find(key) : nullptr;
}

} // namespace

RunEventRow::RunEventRow(const RunEvent& event, QWidget* parent) : QWidget(parent) {
    using K = RunEvent::Kind;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(8);

    auto* time = new ThemedLabel(QString::fromStdString(Format::time(event.timestamp)),
                                 Theme::Font::monoSmall(), Theme::textTertiary(), this);
    time->setObjectName("event.time");
    // 64 pixels, or as wide as a 12-hour time with seconds in this font.
    const int timeWidth = QFontMetrics(Theme::Font::monoSmall()).horizontalAdvance(QString(11, '8')) + 2;
    time->setFixedWidth(std::max(64, timeWidth));
    row->addWidget(time, 0, Qt::AlignTop);

    QLabel* icon = symbolLabel(eventSymbol(event.kind), eventTint(event.kind), 12, this);
    icon->setObjectName("event.symbol");
    icon->setFixedWidth(16);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    bool hasHeader = false;
    if (const JSONValue* tool = member(event.data, "toolID"); tool && tool->isString()) {
        auto* label = new ThemedLabel(QString::fromStdString(*tool->asString()),
                                      Theme::Font::monoSmall(), Theme::text(), this);
        label->setObjectName("event.toolID");
        header->addWidget(label);
        hasHeader = true;
    }
    if (event.kind == K::toolFinished) {
        if (const JSONValue* status = member(event.data, "status"); status && status->isString()) {
            if (const auto toolStatus = enumFromName<ToolStatus>(*status->asString())) {
                auto* badge = new StatusBadge(*toolStatus, false, this);
                badge->setObjectName("event.status");
                header->addWidget(badge);
                hasHeader = true;
            }
        }
    }
    if (event.stepID) {
        auto* pill = new Pill(QString::fromStdString(*event.stepID), "smallcircle.filled.circle",
                              Theme::textSecondary(), this);
        pill->setObjectName("event.step");
        header->addWidget(pill);
        hasHeader = true;
    }
    if (event.kind == K::toolFinished) {
        if (const JSONValue* duration = member(event.data, "durationMs")) {
            if (const auto milliseconds = duration->intValue()) {
                auto* label = new ThemedLabel(
                    QString::fromStdString(Format::duration(static_cast<double>(*milliseconds) / 1000)),
                    Theme::Font::caption(), Theme::textTertiary(), this);
                label->setObjectName("event.duration");
                header->addWidget(label);
                hasHeader = true;
            }
        }
    }
    if (hasHeader) {
        header->addStretch(1);
        column->addLayout(header);
    } else {
        delete header;
    }

    ThemedLabel* text = nullptr;
    if (event.kind == K::receipt) {
        text = new ThemedLabel("Execution receipt recorded", Theme::Font::caption(),
                               Theme::textSecondary(), this);
    } else if (!event.text.empty()) {
        const bool message = event.kind == K::userMessage || event.kind == K::assistantText;
        QString shown = QString::fromStdString(event.text);
        if (!message) {
            // At most six lines; messages are never cut.
            const QStringList lines = shown.split('\n');
            if (lines.size() > 6)
                shown = lines.mid(0, 6).join('\n') + QString::fromUtf8("\u2026");
        }
        text = new ThemedLabel(shown, message ? Theme::Font::body() : Theme::Font::monoSmall(),
                               event.kind == K::error ? Theme::danger() : Theme::text(), this);
        text->setSelectable(true);
    }
    if (text) {
        text->setObjectName("event.text");
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column->addWidget(text);
    }
    row->addLayout(column, 1);
}

} // namespace tarq::ui
