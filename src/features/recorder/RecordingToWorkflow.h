#pragma once

#include <string>
#include <string_view>

namespace tarq::features::recorder {

// Turns a reviewed recording into a proposed workflow. Pure: no clock, no
// services, no randomness; callable from any thread.
class RecordingToWorkflow {
public:
    RecordingToWorkflow() = delete;

    // An identifier from free text: the runs of ASCII letters and digits joined
    // in camel case (first run lower-cased at its first character, later runs
    // upper-cased there), "v" in front of a leading digit, cut to 40
    // characters. Text without any such run gives "value"; never empty.
    static std::string parameterName(std::string_view text);
};

} // namespace tarq::features::recorder
