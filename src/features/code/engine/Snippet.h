#pragma once

#include <string>

namespace tarq::features::code {

// A ready-made text offered by a code screen: a step or pattern of a workflow,
// or a script template. `title` is the English menu text, also the key under
// which a screen looks up its translation; `id` is stable and never shown.
struct Snippet {
    std::string id;
    std::string title;
    std::string body;
    bool operator==(const Snippet&) const = default;
};

} // namespace tarq::features::code
