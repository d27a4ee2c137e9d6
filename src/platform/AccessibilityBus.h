#pragma once

namespace tarq::platform {

// The desktop's accessibility bus, as the session bus announces it
// (org.a11y.Bus) with its switch (org.a11y.Status.IsEnabled). Each call opens
// its own connection to the session bus named by the environment, so a test's
// private session is honoured; each request waits at most 2 s. Callable from
// any thread; never throws.
struct AccessibilityBusStatus {
    bool reachable = false; // the session bus answers and the a11y bus has an address
    bool enabled = false;   // accessibility is switched on
    bool operator==(const AccessibilityBusStatus&) const = default;
};

AccessibilityBusStatus accessibilityBusStatus();
// Switches accessibility on (IsEnabled = true); true when it is on afterwards.
bool enableAccessibility();

} // namespace tarq::platform
