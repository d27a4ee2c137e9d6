#pragma once

#include "platform/AccessibilityBackend.h"

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace tarq::platform {

// What happened inside an attached application, with the object concerned as
// it described itself when the event arrived (its value read unless it is a
// password text), and the toolkit its application says it is made with
// (its name and version, "GTK 4.8.3"; empty when it says none).
struct ElementEvent {
    enum class Kind { focusChanged, valueChanged, selectionChanged, windowCreated, windowActivated };
    Kind kind = Kind::focusChanged;
    pid_t pid = 0;
    AccessibleRef element;
    AccessibleSnapshot snapshot;
    std::string toolkit;
    bool operator==(const ElementEvent&) const = default;
};

// An application became active, was launched, or quit (its process is gone).
struct ApplicationEvent {
    enum class Kind { activated, launched, terminated };
    Kind kind = Kind::activated;
    pid_t pid = 0;
    bool operator==(const ApplicationEvent&) const = default;
};

using RecorderEvent = std::variant<ElementEvent, ApplicationEvent>;

// The events the input recorder is made of. Application events come for
// every application; element events only for attached processes. No
// keystroke or pointer event is ever listened to.
//
// The handler is called on the source's own thread, one event at a time, in
// arrival order; it may call attach and detach. After stop() returns it is
// not called again. start, attach, detach and stop are callable from any
// thread.
class RecorderEventSource {
public:
    using Handler = std::function<void(const RecorderEvent&)>;
    virtual ~RecorderEventSource() = default;

    // Whether element events can be had at all (accessibility is on).
    virtual bool isAvailable() = 0;
    virtual void start(Handler handler) = 0;
    // False when the process shows no accessible interface.
    virtual bool attach(pid_t pid) = 0;
    virtual void detach(pid_t pid) = 0;
    virtual void stop() = 0;
};

// A source a test feeds by hand: emit() calls the handler on the caller's
// thread, element events only for attached processes (as the real source).
class InMemoryRecorderEventSource final : public RecorderEventSource {
public:
    void setAvailable(bool available);
    // Processes attach() refuses, until allowed again (one that shows its
    // interface late).
    void refuseAttaching(pid_t pid);
    void allowAttaching(pid_t pid);
    // True when the event reached a handler.
    bool emit(const RecorderEvent& event);
    std::set<pid_t> attached() const;

    bool isAvailable() override;
    void start(Handler handler) override;
    bool attach(pid_t pid) override;
    void detach(pid_t pid) override;
    void stop() override;

private:
    mutable std::mutex m_mutex; // guards everything below
    Handler m_handler;
    std::set<pid_t> m_attached;
    std::set<pid_t> m_refused;
    bool m_available = true;
};

} // namespace tarq::platform
