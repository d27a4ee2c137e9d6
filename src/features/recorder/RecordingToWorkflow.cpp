#include "features/recorder/RecordingToWorkflow.h"

#include <vector>

namespace tarq::features::recorder {
namespace {

constexpr std::size_t kMaxParameterName = 40;

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

std::string RecordingToWorkflow::parameterName(std::string_view text) {
    // Bytes outside ASCII (every byte of a multi-byte UTF-8 character) separate runs.
    std::string name;
    bool inRun = false;
    for (char c : text) {
        if (!isAsciiAlnum(c)) {
            inRun = false;
            continue;
        }
        if (!inRun)
            c = name.empty() ? asciiLower(c) : asciiUpper(c);
        name += c;
        inRun = true;
    }
    if (name.empty())
        return "value";
    if (name.front() >= '0' && name.front() <= '9')
        name.insert(name.begin(), 'v');
    if (name.size() > kMaxParameterName)
        name.resize(kMaxParameterName);
    return name;
}

} // namespace tarq::features::recorder
