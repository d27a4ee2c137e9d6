#pragma once

#include "platform/AccessibilityBackend.h"

#include <atomic>
#include <stop_token>

namespace tarq::platform {

// Whether secure keyboard input is on somewhere: what a person types now is a
// secret, so nothing may type for them or look at the screen. Asked only when
// a tool needs the answer, never on a timer. Callable from any thread.
class SecureInputProbe {
public:
    virtual ~SecureInputProbe() = default;
    virtual bool isActive(std::stop_token stop = {}) = 0;
    // The cheap half of isActive: another client holds the keyboard.
    virtual bool isKeyboardGrabbed() = 0;
};

// True when the focused accessible of any application is a password text, or
// another client holds the keyboard (a grab of ours answers AlreadyGrabbed; a
// grab that succeeds is released at once). Without an X11 session only the
// first question is asked. `backend` outlives the probe.
class DesktopSecureInputProbe final : public SecureInputProbe {
public:
    explicit DesktopSecureInputProbe(AccessibilityBackend& backend);
    bool isActive(std::stop_token stop = {}) override;
    bool isKeyboardGrabbed() override;

private:
    AccessibilityBackend& m_backend;
};

// Another X11 client holds an active keyboard grab on the display named by
// DISPLAY, asked on one connection kept for the process. False without an X11
// session or when the display cannot be opened.
bool keyboardGrabbedByAnotherClient();

// A probe whose answer a test sets.
class InMemorySecureInputProbe final : public SecureInputProbe {
public:
    explicit InMemorySecureInputProbe(bool active = false) : m_active(active) {}
    void setActive(bool active) { m_active = active; }
    bool isActive(std::stop_token = {}) override { return m_active; }
    bool isKeyboardGrabbed() override { return m_active; }

private:
    std::atomic<bool> m_active;
};

} // namespace tarq::platform
