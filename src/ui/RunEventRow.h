#pragma once

#include "ui/Theme.h"

#include "core/RunEvent.h"

#include <QWidget>

#include <string>

namespace tarq::ui {

// Every event kind's symbol and colour, for the timeline and the transcript.
std::string eventSymbol(RunEvent::Kind kind);
const ThemeColor& eventTint(RunEvent::Kind kind);

// One event in one row: the time, the kind's symbol, then a header of what
// the data holds (tool id, tool status, step, duration) and the event's text.
// Unknown or mistyped data only hides the header item that needs it.
// Main thread only.
class RunEventRow : public QWidget {
    Q_OBJECT
public:
    explicit RunEventRow(const RunEvent& event, QWidget* parent = nullptr);
};

} // namespace tarq::ui
