#pragma once

#include "ui/Theme.h"

#include "core/RunEvent.h"
#include "core/ToolResult.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <string_view>

namespace tarq::ui {

// Every event kind's symbol and colour, for the timeline and the transcript.
std::string eventSymbol(RunEvent::Kind kind);
const ThemeColor& eventTint(RunEvent::Kind kind);

// An approval's recorded answer ("approveOnce", or a workflow step's
// "approved" and "denied: …") in the words of the approval card ("Allowed
// once"); any other text as it is.
std::string approvalAnswerWords(std::string_view answer);

// What one event's row shows, decided once per event: the time, the kind's
// symbol, a header of what the data holds (tool id, tool status, step,
// duration; unknown or mistyped data only hides the item that needs it) and
// the event's text.
struct EventRowContent {
    QString time;
    RunEvent::Kind kind = RunEvent::Kind::log;
    QString toolID;                  // empty: none
    std::optional<ToolStatus> status; // finished tool calls only
    QString stepID;                  // empty: none
    QString duration;                // finished tool calls only; empty: none
    QString text;                    // empty: no text line
    // Lines the text may take, wrapped lines counted; 0: all of it.
    int lineLimit = 0;

    static constexpr int kLineLimit = 6;
    static EventRowContent of(const RunEvent& event);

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
