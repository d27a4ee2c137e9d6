#pragma once

#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarq::desktop {

// One step of a recording of the user's own work: what happened, in a short
// sentence, with the application and the element concerned. Exchanged as
// JSON with ISO 8601 dates; absent fields have no key.
struct RecordedAction {
    enum class Kind {
        recordingStarted,
        recordingPaused,
        recordingResumed,
        recordingStopped,
        limitation,
        appActivated,
        appLaunched,
        appTerminated,
        focusChanged,
        valueChanged,
        selectionChanged,
        menuItemSelected, // never produced on Linux: AT-SPI has no menu-selection event
        windowCreated,
        windowFocused,
    };

    std::string id; // a UUID, kept when later value changes merge into the action
    std::int64_t sequence = 0;
    Date timestamp;
    Kind kind = Kind::limitation;
    std::optional<std::string> bundleID;
    std::optional<std::string> appName;
    std::optional<std::string> role;
    std::optional<std::string> subrole;
    std::optional<std::string> title;
    std::optional<std::string> identifier;
    std::string summary;
    std::optional<JSONValue> value;
    std::int64_t coalesced = 1;
    // What the application said it is made with ("GTK 4.8.3"), on the
    // actions inside it: what a replay there can ask of it.
    std::optional<std::string> toolkit;

    bool operator==(const RecordedAction&) const = default;
};

TARQ_ENUM(RecordedAction::Kind, recordingStarted, recordingPaused, recordingResumed,
          recordingStopped, limitation, appActivated, appLaunched, appTerminated, focusChanged,
          valueChanged, selectionChanged, menuItemSelected, windowCreated, windowFocused);
TARQ_CODABLE(RecordedAction, id, sequence, timestamp, kind, bundleID, appName, role, subrole, title,
             identifier, summary, value, coalesced, toolkit);

// Whether the toolkit lets no other program move its keyboard focus: GTK 4
// answers every focus request no, whichever element it is asked for.
bool refusesFocusRequests(const std::optional<std::string>& toolkit);

// The actions as one JSON array, in order: two-space indentation, a space on
// each side of every colon, keys sorted, "/" written as "\/", dates as
// ISO 8601 UTC text with whole seconds. An empty array is "[\n\n]".
std::string exportedJSON(const std::vector<RecordedAction>& actions);

} // namespace tarq::desktop
