#pragma once

#include <string>

namespace tarq::browser {

// The page programs of the browser tools: each the prologue of shared helpers
// followed by the program's own statements, run as the body of an async
// function with named arguments, answering with JSON text.
struct PagePrograms {
    PagePrograms() = delete;
    static const std::string& prologue();
    // maxTextChars, maxItems, maxTableRows, maxTableColumns
    static const std::string& read();
    // selector, value, checked, secret, expectedHost
    static const std::string& fill();
    // selector, expectedHost
    static const std::string& click();
    // selector, state, text, sliceMs
    static const std::string& wait();
};

} // namespace tarq::browser
