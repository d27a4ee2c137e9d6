#pragma once

#include <string>

namespace tarq::features::code {

// A ready-made text of the code screens, identified by `id`. `title` is what a
// menu shows; `body` is the text to insert or load.
struct Snippet {
    std::string id;
    std::string title;
    std::string body;

    bool operator==(const Snippet&) const = default;
};

} // namespace tarq::features::code
