#include "desktop/InputRecorder.h"

#include "desktop/AX.h"
#include "desktop/AccessibilityRoles.h"

#include "core/Coding.h"
#include "core/ToolError.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <algorithm>

namespace tarq::desktop {

namespace {

constexpr std::int64_t valueReadLength = 2000;
constexpr std::size_t quotedLength = 200;
constexpr std::string_view limitPrefix = "The recording reached";

std::string quoted(const std::optional<std::string>& title) {
    return title && !title->empty() ? " \"" + *title + "\"" : "";
}

// Texts this short occur in titles by chance ("OK" typed, "OK" pressed).
constexpr std::size_t shortestHiddenText = 3;

std::string lowercasedASCII(std::string text) {
    for (char& c : text)
        c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return text;
}

} // namespace

InputRecorder::InputRecorder(Options options, platform::RecorderEventSource& source,
                             const AppResolver& resolver, Clock clock)
    : m_options(std::move(options)), m_source(source), m_resolver(resolver), m_clock(std::move(clock)) {}

InputRecorder::~InputRecorder() {
    bool started = false;
    {
        std::lock_guard lock(m_mutex);
        started = m_sourceStarted;
    }
    if (started)
        m_source.stop();
}

InputRecorder::State InputRecorder::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

std::vector<RecordedAction> InputRecorder::actions() const {
    std::lock_guard lock(m_mutex);
    return m_actions;
}

std::set<std::string> InputRecorder::targetBundleIDs() const {
    std::lock_guard lock(m_mutex);
    return m_targets;
}

std::vector<std::string> InputRecorder::limitations() const {
    std::lock_guard lock(m_mutex);
    return m_limitations;
}

void InputRecorder::setOnAction(ActionHandler handler) {
    std::lock_guard lock(m_mutex);
    m_onAction = std::move(handler);
}

RecordedAction InputRecorder::makeAction(RecordedAction::Kind kind, std::string summary) const {
    RecordedAction action;
    action.id = randomUUIDString();
    action.timestamp = m_clock();
    action.kind = kind;
    action.summary = std::move(summary);
    return action;
}

void InputRecorder::append(RecordedAction action, bool force, Notices& notices) {
    if (m_state != State::recording)
        return;
    const auto count = static_cast<std::int64_t>(m_actions.size());
    if (force || count < m_options.maxActions) {
        action.sequence = count + 1;
        m_actions.push_back(action);
        notices.push_back(std::move(action));
        return;
    }
    if (!m_actions.empty() && m_actions.back().kind == RecordedAction::Kind::limitation &&
        m_actions.back().summary.starts_with(limitPrefix))
        return;
    const std::string text = "The recording reached its limit of " +
                             std::to_string(m_options.maxActions) +
                             " actions; later events are not recorded.";
    RecordedAction limit = makeAction(RecordedAction::Kind::limitation, text);
    limit.sequence = count + 1;
    m_actions.push_back(std::move(limit));
    m_limitations.push_back(text);
}

void InputRecorder::note(const std::string& text, Notices& notices) {
    m_limitations.push_back(text);
    append(makeAction(RecordedAction::Kind::limitation, text), false, notices);
}

void InputRecorder::notify(const Notices& notices) {
    ActionHandler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_onAction;
    }
    if (!handler)
        return;
    for (const auto& action : notices)
        handler(action);
}

std::optional<std::string> InputRecorder::matchingTarget(const std::string& bundleID) const {
    const std::string lower = lowercasedASCII(bundleID);
    for (const auto& target : m_targets) {
        if (lowercasedASCII(target) == lower)
            return target;
    }
    return std::nullopt;
}

std::vector<std::string> InputRecorder::start(const std::vector<std::string>& targetBundleIDs) {
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::recording || m_state == State::paused)
            throw ToolError::invalidInput("The recorder is already " +
                                          std::string(enumName(m_state)));
    }
    std::set<std::string> targets;
    for (const auto& id : targetBundleIDs)
        targets.insert(m_resolver.validatedBundleID(id));
    if (targets.empty())
        throw ToolError::invalidInput("Choose at least one application to record");

    Notices notices;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::recording || m_state == State::paused)
            throw ToolError::invalidInput("The recorder is already " +
                                          std::string(enumName(m_state)));
        m_targets = targets;
        m_actions.clear();
        m_limitations.clear();
        m_processes.clear();
        m_lastValueElement.reset();
        m_lastFocus.reset();
        m_uncapturedTexts.clear();
        m_unattachedNotes.clear();
        m_focusRefusals.clear();
        m_state = State::recording;
        m_sourceStarted = true;
        std::string list;
        for (const auto& target : targets)
            list += (list.empty() ? "" : ", ") + target;
        append(makeAction(RecordedAction::Kind::recordingStarted, "Recording started for " + list),
               false, notices);
    }
    notify(notices);
    notices.clear();

    m_source.start([this](const platform::RecorderEvent& event) { received(event); });
    const bool trusted = m_source.isAvailable();
    for (const auto& target : targets) {
        const std::vector<RunningApplication> instances = m_resolver.running(target);
        for (const auto& instance : instances) {
            const std::string name = instance.localizedName.value_or(target);
            {
                std::lock_guard lock(m_mutex);
                m_processes.try_emplace(instance.pid, Process{target, name, false});
            }
            if (trusted)
                attach(instance.pid, target, name);
        }
        if (trusted && instances.empty()) {
            std::lock_guard lock(m_mutex);
            append(makeAction(RecordedAction::Kind::limitation,
                              target + " is not running: its interface events are recorded once it launches."),
                   false, notices);
        }
    }
    {
        std::lock_guard lock(m_mutex);
        if (trusted) {
            note("Button clicks have no Accessibility notification: they are visible only through "
                 "their effects (focus, value, selection, menu and window events).",
                 notices);
            note("Menu choices have no Accessibility notification on Linux: a chosen menu item is "
                 "visible only through its effects.",
                 notices);
        } else {
            note("Accessibility is not enabled for this app: only application activations, "
                 "launches and quits are recorded. Focus, value, menu and window events inside the "
                 "applications are not observable.",
                 notices);
        }
        note("Keystrokes and pointer positions are never recorded; text is described by its length "
             "unless a field was opted in, and secure fields are never described.",
             notices);
    }
    notify(notices);
    return limitations();
}

void InputRecorder::attach(pid_t pid, const std::string& bundleID, const std::string& name) {
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_processes.find(pid);
        if (found != m_processes.end() && found->second.attached)
            return;
    }
    const bool attached = m_source.attach(pid);
    Notices notices;
    {
        std::lock_guard lock(m_mutex);
        Process& process = m_processes[pid];
        process.bundleID = bundleID;
        process.name = name;
        process.attached = attached;
        // One line per application, however many processes its entry matches,
        // and only while none of them is watched: one that showed its
        // interface late, or a second process of it, sends events.
        const bool watched = std::ranges::any_of(m_processes, [&](const auto& entry) {
            return entry.second.attached && entry.second.bundleID == bundleID;
        });
        const auto noted = m_unattachedNotes.find(bundleID);
        if (watched && noted != m_unattachedNotes.end()) {
            std::erase(m_limitations, noted->second);
            m_unattachedNotes.erase(noted);
        } else if (!watched && noted == m_unattachedNotes.end()) {
            const std::string text = name + " (" + bundleID +
                                     ") does not publish Accessibility notifications: only its "
                                     "activation is recorded.";
            m_unattachedNotes.emplace(bundleID, text);
            note(text, notices);
        }
    }
    notify(notices);
}

void InputRecorder::pause() {
    Notices notices;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::recording)
            return;
        append(makeAction(RecordedAction::Kind::recordingPaused, "Recording paused"), false, notices);
        m_state = State::paused;
    }
    notify(notices);
}

void InputRecorder::resume() {
    Notices notices;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::paused)
            return;
        m_state = State::recording;
        m_lastValueElement.reset();
        m_lastFocus.reset();
        append(makeAction(RecordedAction::Kind::recordingResumed, "Recording resumed"), false, notices);
    }
    notify(notices);
}

std::vector<RecordedAction> InputRecorder::stop() {
    Notices notices;
    bool stopSource = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::recording || m_state == State::paused) {
            m_state = State::recording;
            append(makeAction(RecordedAction::Kind::recordingStopped, "Recording stopped"), true,
                   notices);
            m_state = State::stopped;
            m_processes.clear();
            m_lastValueElement.reset();
            m_lastFocus.reset();
            m_uncapturedTexts.clear();
            stopSource = m_sourceStarted;
            m_sourceStarted = false;
        }
    }
    if (stopSource)
        m_source.stop();
    notify(notices);
    return actions();
}

std::string InputRecorder::exportJSON() const {
    return exportedJSON(actions());
}

void InputRecorder::received(const platform::RecorderEvent& event) {
    if (const auto* application = std::get_if<platform::ApplicationEvent>(&event))
        applicationEvent(*application);
    else
        elementEvent(std::get<platform::ElementEvent>(event));
}

void InputRecorder::applicationEvent(const platform::ApplicationEvent& event) {
    using Kind = platform::ApplicationEvent::Kind;
    std::optional<Process> known;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::recording && m_state != State::paused)
            return;
        if (const auto found = m_processes.find(event.pid); found != m_processes.end())
            known = found->second;
    }
    if (!known && event.kind != Kind::terminated) {
        // An application the recording has not seen yet: a target when its
        // entry is one of them, in any letter case.
        for (const auto& instance : m_resolver.runningApplications()) {
            if (instance.pid != event.pid || !instance.bundleID)
                continue;
            std::lock_guard lock(m_mutex);
            if (const auto target = matchingTarget(*instance.bundleID)) {
                known = Process{*target, instance.localizedName.value_or(*target), false};
                m_processes.try_emplace(event.pid, *known);
            }
            break;
        }
    }
    if (!known)
        return;
    if (event.kind == Kind::terminated) {
        m_source.detach(event.pid);
    } else if (event.kind == Kind::launched && m_source.isAvailable()) {
        attach(event.pid, known->bundleID, known->name);
    }
    Notices notices;
    {
        std::lock_guard lock(m_mutex);
        if (event.kind == Kind::terminated)
            m_processes.erase(event.pid);
        m_lastValueElement.reset();
        m_lastFocus.reset();
        const RecordedAction::Kind kind = event.kind == Kind::activated ? RecordedAction::Kind::appActivated
                                          : event.kind == Kind::launched
                                              ? RecordedAction::Kind::appLaunched
                                              : RecordedAction::Kind::appTerminated;
        const std::string verb = event.kind == Kind::activated ? "Switched to"
                                 : event.kind == Kind::launched ? "Launched"
                                                                : "Quit";
        RecordedAction action = makeAction(kind, verb + " " + known->name);
        action.bundleID = known->bundleID;
        action.appName = known->name;
        append(std::move(action), false, notices);
    }
    notify(notices);
}

bool InputRecorder::showsUncapturedText(const std::string& title) const {
    return std::ranges::any_of(m_uncapturedTexts, [&](const auto& entry) {
        const std::string& text = entry.second;
        return unicode::graphemeCount(text) >= shortestHiddenText && title.find(text) != std::string::npos;
    });
}

InputRecorder::ValueChange InputRecorder::describeValueChange(const std::string& role,
                                                              const std::optional<std::string>& subrole,
                                                              const std::optional<std::string>& title,
                                                              const std::optional<JSONValue>& value,
                                                              bool captureText) {
    const std::string inTitle = quoted(title);
    if (AX::isSecure(role, subrole))
        return {"edited secure field" + inTitle + " (content and length not recorded)", std::nullopt};
    const std::string element = roleInWords(role);
    if (value && (value->isInt() || value->isNumber()))
        return {"set " + element + inTitle + " to " + value->serialized(false), value};
    if (value && value->isBool())
        return {"set " + element + inTitle + " to " + (*value->boolValue() ? "true" : "false"), value};
    if (value && value->isString()) {
        const std::string& text = *value->asString();
        if (!isEditableRole(role))
            return captureText ? ValueChange{element + inTitle + " now shows \"" +
                                                 unicode::truncatedToGraphemes(text, quotedLength) + "\"",
                                             JSONValue(unicode::truncatedToGraphemes(text, valueReadLength))}
                               : ValueChange{element + inTitle + " now shows text of length " +
                                                 std::to_string(unicode::graphemeCount(text)),
                                             std::nullopt};
        if (captureText)
            return {"typed \"" + unicode::truncatedToGraphemes(text, quotedLength) + "\" in field" +
                        inTitle,
                    JSONValue(unicode::truncatedToGraphemes(text, valueReadLength))};
        return {"typed text of length " + std::to_string(unicode::graphemeCount(text)) +
                    " in field" + inTitle,
                std::nullopt};
    }
    return {"changed the value of " + element + inTitle, std::nullopt};
}

void InputRecorder::elementEvent(const platform::ElementEvent& event) {
    using Kind = platform::ElementEvent::Kind;
    const platform::AccessibleSnapshot& snapshot = event.snapshot;
    const AXRole mapped = axRole(snapshot.role, snapshot.parentRole);
    std::optional<std::string> title =
        snapshot.name && !snapshot.name->empty() ? snapshot.name : snapshot.description;
    const bool secure = AX::isSecure(mapped.role, mapped.subrole);
    std::optional<JSONValue> value;
    if (event.kind == Kind::valueChanged && !secure)
        value = axValue(snapshot.value, valueReadLength);
    const bool capture = (title && m_options.captureTextForFields.contains(*title)) ||
                         (snapshot.accessibleID &&
                          m_options.captureTextForFields.contains(*snapshot.accessibleID));

    Notices notices;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::recording)
            return;
        const auto process = m_processes.find(event.pid);
        if (process == m_processes.end() || !process->second.attached)
            return;
        if (value && value->isString() && !capture && isEditableRole(mapped.role))
            m_uncapturedTexts[event.element] = *value->asString();
        if (title && showsUncapturedText(*title))
            title.reset();
        RecordedAction action = makeAction(RecordedAction::Kind::focusChanged, "");
        action.bundleID = process->second.bundleID;
        action.appName = process->second.name;
        action.role = mapped.role;
        action.subrole = mapped.subrole;
        action.title = title;
        action.identifier = snapshot.accessibleID;
        if (!event.toolkit.empty())
            action.toolkit = event.toolkit;
        if (refusesFocusRequests(action.toolkit) &&
            m_focusRefusals.insert(*action.bundleID).second) {
            const std::string& name = process->second.name;
            note(name + " lets no other program move its keyboard focus: its focus changes are not "
                        "replayed, and a click on one of its buttons may show only as the button's "
                        "focus.",
                 notices);
        }
        const std::string inTitle = quoted(title);
        // Anything but the focused element's own value change, or a change in
        // what an element that cannot be edited shows (a press's effect, after
        // which GTK 3 says the button's focus again), ends its focus action.
        const bool effect = event.kind == Kind::valueChanged && !isEditableRole(mapped.role);
        if (m_lastFocus && !effect &&
            !(event.kind == Kind::valueChanged && m_lastFocus->element == event.element) &&
            !(event.kind == Kind::focusChanged && m_lastFocus->element == event.element))
            m_lastFocus.reset();
        switch (event.kind) {
        case Kind::focusChanged:
            if (m_lastFocus && m_lastFocus->index < m_actions.size()) {
                RecordedAction& earlier = m_actions[m_lastFocus->index];
                ++earlier.coalesced;
                m_lastValueElement.reset();
                notices.push_back(earlier);
                break;
            }
            action.summary = "focused " + (secure ? std::string("secure field") : roleInWords(mapped.role)) + inTitle;
            break;
        case Kind::selectionChanged:
            action.kind = RecordedAction::Kind::selectionChanged;
            action.summary = "selection changed in " + roleInWords(mapped.role) + inTitle;
            break;
        case Kind::windowCreated:
            action.kind = RecordedAction::Kind::windowCreated;
            action.summary = "window" + inTitle + " opened";
            break;
        case Kind::windowActivated:
            action.kind = RecordedAction::Kind::windowFocused;
            action.summary = "window" + inTitle + " came to the front";
            break;
        case Kind::valueChanged: {
            ValueChange change = describeValueChange(mapped.role, mapped.subrole, title, value, capture);
            action.kind = RecordedAction::Kind::valueChanged;
            action.summary = std::move(change.summary);
            action.value = std::move(change.value);
            if (!m_actions.empty() && m_actions.back().kind == RecordedAction::Kind::valueChanged &&
                m_lastValueElement == event.element) {
                RecordedAction& last = m_actions.back();
                action.id = last.id;
                action.sequence = last.sequence;
                action.coalesced = last.coalesced + 1;
                last = action;
                notices.push_back(std::move(action));
            } else {
                append(std::move(action), false, notices);
                m_lastValueElement = event.element;
            }
            break;
        }
        }
        if (event.kind == Kind::focusChanged && m_lastFocus) {
            // Added to the earlier focus action above.
        } else if (event.kind != Kind::valueChanged) {
            m_lastValueElement.reset();
            const std::string id = action.id;
            append(std::move(action), false, notices);
            if (event.kind == Kind::focusChanged && !m_actions.empty() && m_actions.back().id == id)
                m_lastFocus = LastFocus{event.element, m_actions.size() - 1};
        }
    }
    notify(notices);
}

} // namespace tarq::desktop
