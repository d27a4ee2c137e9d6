#pragma once

#include <functional>
#include <string>

namespace tarq::ui {

// What the settings screens get to show and switch the background agent's
// login item, handed down by the application shell so that screens need not
// know how login items are registered: `status` gives the sentence to show
// (empty once the registration is gone); `setEnabled` registers or
// unregisters and throws the failure's text (nothing once the registration is
// gone). Both may block briefly on the file system. Where the shell hands
// none (previews, tests), screens show the switch disabled.
struct BackgroundAgentControl {
    std::function<std::string()> status;
    std::function<void(bool)> setEnabled;
};

} // namespace tarq::ui
