#pragma once

#include "desktop/AppResolver.h"
#include "desktop/RecordedAction.h"
#include "platform/RecorderEventSource.h"

#include "core/Date.h"
#include "core/JSONValue.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarq::desktop {

// Records what the user does in chosen applications as plain sentences: which
// application came to the front, launched or quit, which field took focus,
// that text of some length was typed (the text itself only for fields opted
// in, never for password fields), selections, windows. Never a keystroke or a
// pointer position.
//
// Events arrive on the event source's thread (the AT-SPI owner thread); the
// element's description is read there too, never on the UI thread. start,
// pause, resume and stop may be called from any thread. State is guarded by
// one mutex; onAction is called with no lock held, on the source's thread for
// events and on the caller's thread for start, pause, resume and stop, so a
// screen posts it to its own thread. Call stop() before destroying a
// recording recorder; the destructor stops the source anyway.
class InputRecorder {
public:
    enum class State { idle, recording, paused, stopped };

    struct Options {
        std::set<std::string> captureTextForFields; // titles, descriptions or identifiers
        std::int64_t maxActions = 0;
    };

    using ActionHandler = std::function<void(const RecordedAction&)>;
    using Clock = std::function<Date()>;

    // `source` and `resolver` outlive the recorder.
    InputRecorder(Options options, platform::RecorderEventSource& source,
                  const AppResolver& resolver, Clock clock = Date::now);
    ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    State state() const;
    std::vector<RecordedAction> actions() const;
    std::set<std::string> targetBundleIDs() const;
    std::vector<std::string> limitations() const;
    // Called for every action added, and with the replacement when a value
    // change merges into the last action; not for the limit note.
    void setOnAction(ActionHandler handler);

    // Begins a recording of the applications; returns the limitation notes.
    // Throws ToolError::invalidInput while recording or paused, for an invalid
    // identifier, or for an empty list; nothing changes then.
    std::vector<std::string> start(const std::vector<std::string>& targetBundleIDs);
    void pause();
    void resume();
    // Ends a recording that is running or paused; returns every action.
    std::vector<RecordedAction> stop();
    std::string exportJSON() const;

    struct ValueChange {
        std::string summary;
        std::optional<JSONValue> value;
        bool operator==(const ValueChange&) const = default;
    };
    static ValueChange describeValueChange(const std::string& role,
                                           const std::optional<std::string>& subrole,
                                           const std::optional<std::string>& title,
                                           const std::optional<JSONValue>& value, bool captureText);

private:
    struct Process {
        std::string bundleID;
        std::string name;
        bool attached = false;
    };
    using Notices = std::vector<RecordedAction>;

    void received(const platform::RecorderEvent& event);
    void applicationEvent(const platform::ApplicationEvent& event);
    void elementEvent(const platform::ElementEvent& event);
    void attach(pid_t pid, const std::string& bundleID, const std::string& name);
    RecordedAction makeAction(RecordedAction::Kind kind, std::string summary) const;
    // Locked helpers; notices collect what onAction is to receive.
    void append(RecordedAction action, bool force, Notices& notices);
    void note(const std::string& text, Notices& notices);
    void notify(const Notices& notices);
    std::optional<std::string> matchingTarget(const std::string& bundleID) const;
    // Locked: whether the title holds a text typed in a field that was not
    // opted in.
    bool showsUncapturedText(const std::string& title) const;

    const Options m_options;
    platform::RecorderEventSource& m_source;
    const AppResolver& m_resolver;
    const Clock m_clock;

    mutable std::mutex m_mutex; // guards everything below
    State m_state = State::idle;
    std::vector<RecordedAction> m_actions;
    std::set<std::string> m_targets;
    std::vector<std::string> m_limitations;
    ActionHandler m_onAction;
    std::map<pid_t, Process> m_processes; // target processes seen in this recording
    std::optional<platform::AccessibleRef> m_lastValueElement;
    // The latest text of each field whose text is described by its length
    // only, in memory for the recording's life: a title that shows it (a label
    // echoing the field) is left out of the actions, so the text is not kept
    // through another element.
    std::map<platform::AccessibleRef, std::string> m_uncapturedTexts;
    // By application: the note that says it publishes no events, while none
    // of its processes is attached. Withdrawn once one is.
    std::map<std::string, std::string> m_unattachedNotes;
    // The applications said to let no other program move their focus.
    std::set<std::string> m_focusRefusals;
    // The focus action last recorded and its element, while only that
    // element's own value changes followed it: a toolkit that says the focus
    // again (as a box is ticked, as its window comes back) adds to it.
    struct LastFocus {
        platform::AccessibleRef element;
        std::size_t index = 0; // in m_actions
    };
    std::optional<LastFocus> m_lastFocus;
    bool m_sourceStarted = false;
};

TARQ_ENUM(InputRecorder::State, idle, recording, paused, stopped);

} // namespace tarq::desktop
