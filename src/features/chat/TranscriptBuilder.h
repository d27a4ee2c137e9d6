#pragma once

#include "features/chat/ChatRecords.h"

#include "core/RunEvent.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::features::chat {

// The transcript items of one run, from its stored events in sequence order
// and the tool calls known only from live updates (empty unless the run is
// followed). Only events worth a line in a chat become items; at most one
// plan is kept, the latest, at the place of its last update; a finished call
// shows once, from its event; calls still running follow every event item,
// in call id order. Malformed event data never fails the build. Pure; any
// thread.
std::vector<ChatItem> transcriptItems(const std::vector<RunEvent>& events,
                                      const std::map<std::string, ToolActivity>& live);

// A run's failure text as the chat says it: a key the vendor refused is
// told in our words with the place to change it, without the vendor's own
// text; any other text is kept.
std::string failureText(std::string_view stored);

// A finished-tool event's data read into an activity, each field falling
// back on its own (call id → event id, tool → "tool", status → failed, …).
ToolActivity finishedToolActivity(const RunEvent& event);

} // namespace tarq::features::chat
