#pragma once

#include "ui/Theme.h"

#include "core/RunEvent.h"
#include "core/ToolResult.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::ui {

// Every event kind's symbol and colour, for the timeline and the transcript.
// An approval answer the emergency stop took away (`byEmergencyStop`) takes
// the stop's own symbol, not the thumbs-up of an answer the person gave.
std::string eventSymbol(RunEvent::Kind kind, bool byEmergencyStop = false);
const ThemeColor& eventTint(RunEvent::Kind kind);
// One event's symbol and colour: its kind's, except that an approval answer
// that did not approve shows the denial's (or the unanswered hand) and a
// finished step that did not succeed shows its status's.
std::string eventSymbol(const RunEvent& event, bool byEmergencyStop = false);
const ThemeColor& eventTint(const RunEvent& event);

// An approval's recorded answer ("approveOnce", or a workflow step's
// "approved" and "denied: …") in the words of the approval card ("Allowed
// once"); a step's denial without a reason, given on its card, reads "Denied
// by you"; any other text as it is. An "unanswered" one that the emergency
// stop took away (`byEmergencyStop`) was not left by the person: it reads
// "Canceled by the emergency stop".
std::string approvalAnswerWords(std::string_view answer, bool byEmergencyStop = false);

// Which of a run's approval answers, in their order, the emergency stop took
// away as it ended the run: the "unanswered" ones after the last answer that
// was given; none when the emergency stop did not end the run. The one rule of
// the chat, the run detail and the receipt.
std::vector<bool> cutByEmergencyStop(const std::vector<std::string_view>& answers,
                                     bool endedByEmergencyStop);
// Whether `event` is the note the emergency stop leaves in the events of a
// run it ends.
bool isEmergencyStopNote(const RunEvent& event);
// The ids of the approval answers among `events` (a run's, in order) that
// the emergency stop took away.
std::set<std::string> emergencyStopAnswers(std::span<const RunEvent> events);

// What one event's row shows, decided once per event: the time, the kind's
// symbol, a header of what the data holds (tool id, tool status, step,
// duration; unknown or mistyped data only hides the item that needs it) and
// the event's text.
struct EventRowContent {
    QString time;
    RunEvent::Kind kind = RunEvent::Kind::log;
    QString toolID;                  // empty: none
    std::optional<ToolStatus> status; // finished tool calls only, as shownToolStatus reads it
    QString stepID;                  // empty: none
    QString duration;                // finished tool calls only; empty: none
    QString text;                    // empty: no text line
    std::string symbol;              // eventSymbol of the event
    const ThemeColor* tint = &Theme::textSecondary(); // eventTint of the event
    // Lines the text may take, wrapped lines counted; 0: all of it.
    int lineLimit = 0;

    static constexpr int kLineLimit = 6;
    // `byEmergencyStop`: an approval answer the emergency stop took away.
    static EventRowContent of(const RunEvent& event, bool byEmergencyStop = false);

    bool hasHeader() const;
    bool isMessage() const;
    // Which of the theme's fonts the text takes; textFont() makes it.
    enum class TextFace { mono, body, caption };
    TextFace textFace() const;
    QFont textFont() const;
    const ThemeColor& textColor() const;
    // The whole row as one line of text, for assistive technologies and copying.
    QString spoken() const;
};

// One event in one row: the time, the kind's symbol, then a header of what
// the data holds (tool id, tool status, step, duration) and the event's text.
// Unknown or mistyped data only hides the header item that needs it.
// Main thread only.
// Outside the list, where one event stands alone.
class RunEventRow : public QWidget {
    Q_OBJECT
public:
    explicit RunEventRow(const RunEvent& event, QWidget* parent = nullptr);
};

// The width of the time column: 64 pixels, or more where the locale's
// longest time needs it.
int eventTimeWidth();

} // namespace tarq::ui
