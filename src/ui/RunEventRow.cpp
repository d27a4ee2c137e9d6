#include "ui/RunEventRow.h"

#include "ui/Badges.h"
#include "ui/Format.h"
#include "ui/RunWords.h"
#include "ui/StatusStyle.h"
#include "ui/ThemedLabel.h"

#include "services/RunManager.h"

#include "core/ToolResult.h"
#include "workflow/engine/StepResult.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tarq::ui {

std::string approvalAnswerWords(std::string_view answer, bool byEmergencyStop) {
    if (byEmergencyStop && answer == "unanswered")
        return "Canceled by the emergency stop";
    static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
        {"approveOnce", "Allowed once"},
        {"approveForRun", "Allowed for this run"},
        {"approvePersistent", "Always allowed"},
        {"deny", "Denied"},
        {"unanswered", "Not answered"},
        {"approved", "Approved"},
    };
    for (const auto& [name, words] : kWords)
        if (answer == name)
            return std::string(words);
    if (constexpr std::string_view denied = "denied: "; answer.starts_with(denied))
        return answer.size() == denied.size()
                   ? std::string("Denied by you")
                   : "Denied: " + std::string(answer.substr(denied.size()));
    return std::string(answer);
}

std::vector<bool> cutByEmergencyStop(const std::vector<std::string_view>& answers,
                                     bool endedByEmergencyStop) {
    std::vector<bool> cut(answers.size(), false);
    if (!endedByEmergencyStop)
        return cut;
    // The stop withdraws what still waits; an earlier unanswered question
    // (nobody could be asked, or a step's time ran out) stays the person's.
    for (std::size_t i = answers.size(); i > 0 && answers[i - 1] == "unanswered"; --i)
        cut[i - 1] = true;
    return cut;
}

bool isEmergencyStopNote(const RunEvent& event) {
    return event.kind == RunEvent::Kind::log &&
           event.text == services::RunManager::kEmergencyStopReason;
}

std::set<std::string> emergencyStopAnswers(std::span<const RunEvent> events) {
    if (std::ranges::none_of(events, isEmergencyStopNote))
        return {};
    std::vector<const RunEvent*> resolved;
    std::vector<std::string_view> answers;
    for (const RunEvent& event : events) {
        if (event.kind != RunEvent::Kind::approvalResolved)
            continue;
        resolved.push_back(&event);
        answers.push_back(event.text);
    }
    const std::vector<bool> cut = cutByEmergencyStop(answers, true);
    std::set<std::string> ids;
    for (std::size_t i = 0; i < cut.size(); ++i)
        if (cut[i])
            ids.insert(resolved[i]->id);
    return ids;
}

std::string eventSymbol(RunEvent::Kind kind, bool byEmergencyStop) {
    using K = RunEvent::Kind;
    if (byEmergencyStop && kind == K::approvalResolved)
        return "stop.circle";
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

// How an approval's recorded answer ended it: approved, denied or neither.
enum class Answer { approved, denied, unanswered };

Answer answerOf(const RunEvent& event) {
    if (event.text == "deny" || event.text.starts_with("denied"))
        return Answer::denied;
    if (event.text == "unanswered")
        return Answer::unanswered;
    return Answer::approved;
}

std::optional<workflow::StepStatus> finishedStepStatus(const RunEvent& event) {
    const JSONValue* status = member(event.data, "status");
    const std::string* name = status ? status->asString() : nullptr;
    return name ? enumFromName<workflow::StepStatus>(*name) : std::nullopt;
}

} // namespace

std::string eventSymbol(const RunEvent& event, bool byEmergencyStop) {
    using S = workflow::StepStatus;
    if (event.kind == RunEvent::Kind::approvalResolved && !byEmergencyStop) {
        switch (answerOf(event)) {
        case Answer::denied: return "hand.thumbsdown";
        case Answer::unanswered: return "hand.raised.slash.fill";
        case Answer::approved: break;
        }
    }
    if (event.kind == RunEvent::Kind::stepFinished) {
        switch (finishedStepStatus(event).value_or(S::succeeded)) {
        case S::failed: return "xmark.octagon";
        case S::timedOut: return "clock.badge.exclamationmark";
        case S::canceled: return "stop.circle";
        case S::notApproved: return "hand.raised.slash.fill";
        case S::blockedPermission: return "lock.trianglebadge.exclamationmark";
        case S::budgetExceeded: return "gauge.with.dots.needle.100percent";
        case S::recoveryRequired: return "bandage.fill";
        case S::skipped: return "arrow.uturn.right.circle";
        case S::simulated: return "eye";
        case S::pending:
        case S::running:
        case S::succeeded: break;
        }
    }
    return eventSymbol(event.kind, byEmergencyStop);
}

const ThemeColor& eventTint(const RunEvent& event) {
    using S = workflow::StepStatus;
    if (event.kind == RunEvent::Kind::approvalResolved && answerOf(event) == Answer::denied)
        return Theme::warning();
    if (event.kind == RunEvent::Kind::stepFinished) {
        switch (finishedStepStatus(event).value_or(S::succeeded)) {
        case S::failed:
        case S::timedOut:
        case S::blockedPermission: return Theme::danger();
        case S::notApproved:
        case S::budgetExceeded:
        case S::recoveryRequired: return Theme::warning();
        case S::pending:
        case S::running:
        case S::succeeded:
        case S::simulated:
        case S::skipped:
        case S::canceled: break;
        }
    }
    return eventTint(event.kind);
}

EventRowContent EventRowContent::of(const RunEvent& event, bool byEmergencyStop) {
    using K = RunEvent::Kind;
    EventRowContent content;
    content.time = QString::fromStdString(Format::time(event.timestamp));
    content.kind = event.kind;
    content.symbol = eventSymbol(event, byEmergencyStop);
    content.tint = &eventTint(event);
    if (const JSONValue* tool = member(event.data, "toolID"); tool && tool->isString())
        content.toolID = QString::fromStdString(*tool->asString());
    if (event.kind == K::toolFinished) {
        content.status = shownToolStatus(event.data);
        if (const JSONValue* duration = member(event.data, "durationMs")) {
            if (const auto milliseconds = duration->intValue())
                content.duration = QString::fromStdString(
                    Format::duration(static_cast<double>(*milliseconds) / 1000));
        }
    }
    if (event.stepID)
        content.stepID = QString::fromStdString(*event.stepID);
    if (event.kind == K::receipt)
        content.text = "Execution receipt recorded";
    else if (event.kind == K::approvalResolved)
        content.text = QString::fromStdString(approvalAnswerWords(event.text, byEmergencyStop));
    else if (event.kind == K::statusChanged)
        content.text = statusChangeText(event);
    else if (event.kind == K::stepFinished)
        content.text = stepFinishedText(event);
    else if (event.kind == K::retry)
        content.text = retryText(event);
    else if (event.kind == K::log)
        content.text = logText(event);
    else if (event.kind == K::planUpdated)
        content.text = planText(event);
    else if (event.kind == K::toolFinished)
        content.text = toolFinishedText(event);
    else
        content.text = QString::fromStdString(event.text);
    // A tool request's text is its tool id, which the header already shows.
    if (!content.text.isEmpty() && content.text == content.toolID)
        content.text.clear();
    content.lineLimit = content.isMessage() ? 0 : kLineLimit;
    return content;
}

bool EventRowContent::hasHeader() const {
    return !toolID.isEmpty() || status || !stepID.isEmpty() || !duration.isEmpty();
}

bool EventRowContent::isMessage() const {
    return kind == RunEvent::Kind::userMessage || kind == RunEvent::Kind::assistantText;
}

EventRowContent::TextFace EventRowContent::textFace() const {
    if (kind == RunEvent::Kind::receipt)
        return TextFace::caption;
    return isMessage() ? TextFace::body : TextFace::mono;
}

QFont EventRowContent::textFont() const {
    switch (textFace()) {
    case TextFace::mono:
        return Theme::Font::monoSmall();
    case TextFace::body:
        return Theme::Font::body();
    case TextFace::caption:
        return Theme::Font::caption();
    }
    std::unreachable();
}

const ThemeColor& EventRowContent::textColor() const {
    if (kind == RunEvent::Kind::receipt)
        return Theme::textSecondary();
    return kind == RunEvent::Kind::error ? Theme::danger() : Theme::text();
}

QString EventRowContent::spoken() const {
    QStringList parts{time};
    for (const QString& part : {toolID, status ? StatusStyle::of(*status).label : QString(), stepID,
                                duration, text})
        if (!part.isEmpty())
            parts << part;
    return parts.join(" \u00b7 ");
}

RunEventRow::RunEventRow(const RunEvent& event, QWidget* parent) : QWidget(parent) {
    const EventRowContent content = EventRowContent::of(event);
    setAccessibleName(content.spoken());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(8);

    auto* time = new ThemedLabel(content.time, Theme::Font::monoSmall(), Theme::textTertiary(), this);
    time->setObjectName("event.time");
    time->setFixedWidth(eventTimeWidth());
    row->addWidget(time, 0, Qt::AlignTop);

    QLabel* icon = symbolLabel(content.symbol, *content.tint, 12, this);
    icon->setObjectName("event.symbol");
    icon->setFixedWidth(16);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    if (content.hasHeader()) {
        auto* header = new QHBoxLayout();
        header->setSpacing(6);
        if (!content.toolID.isEmpty()) {
            auto* label = new ThemedLabel(content.toolID, Theme::Font::monoSmall(), Theme::text(), this);
            label->setObjectName("event.toolID");
            header->addWidget(label);
        }
        if (content.status) {
            auto* badge = new StatusBadge(*content.status, false, this);
            badge->setObjectName("event.status");
            header->addWidget(badge);
        }
        if (!content.stepID.isEmpty()) {
            auto* pill = new Pill(content.stepID, "smallcircle.filled.circle", Theme::textSecondary(), this);
            pill->setObjectName("event.step");
            header->addWidget(pill);
        }
        if (!content.duration.isEmpty()) {
            auto* label = new ThemedLabel(content.duration, Theme::Font::caption(),
                                          Theme::textTertiary(), this);
            label->setObjectName("event.duration");
            header->addWidget(label);
        }
        header->addStretch(1);
        column->addLayout(header);
    }
    if (!content.text.isEmpty()) {
        QString shown = content.text;
        if (content.lineLimit > 0) {
            // The label wraps by itself; its own line breaks are what can be cut here.
            const QStringList lines = shown.split('\n');
            if (lines.size() > content.lineLimit)
                shown = lines.mid(0, content.lineLimit).join('\n') + QString::fromUtf8("\u2026");
        }
        auto* text = new ThemedLabel(shown, content.textFont(), content.textColor(), this);
        text->setSelectable(event.kind != RunEvent::Kind::receipt);
        text->setObjectName("event.text");
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column->addWidget(text);
    }
    row->addLayout(column, 1);
}

int eventTimeWidth() {
    // 64 pixels, or as wide as a 12-hour time with seconds in this font.
    const int widest = QFontMetrics(Theme::Font::monoSmall()).horizontalAdvance(QString(11, '8')) + 2;
    return std::max(64, widest);
}

} // namespace tarq::ui
