#include "tools/ProcessOutput.h"

#include "core/ToolError.h"
#include "core/Unicode.h"

#include <unicode/utf8.h>

#include <utility>

namespace tarq::tools {

std::string textOfBytes(std::string_view bytes) {
    if (unicode::isValidUTF8(bytes))
        return std::string(bytes);
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size() + 8);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int64_t>(bytes.size());
    std::int64_t at = 0;
    while (at < length) {
        const std::int64_t start = at;
        UChar32 point = 0;
        U8_NEXT(data, at, length, point);
        if (point < 0) {
            text += kReplacement;
        } else {
            text.append(bytes.data() + start, static_cast<std::size_t>(at - start));
        }
    }
    return text;
}

std::string ProcessOutput::stdoutText() const {
    return textOfBytes(stdout);
}

std::string ProcessOutput::stderrText() const {
    return textOfBytes(stderr);
}

void ProcessOutput::throwIfInterrupted(double timeoutSeconds) const {
    switch (termination) {
    case Termination::exited: return;
    case Termination::timedOut: throw ToolError::timeout(timeoutSeconds);
    case Termination::canceled:
    case Termination::killed: throw ToolError::canceled();
    }
    std::unreachable();
}

void ProcessOutput::requireSuccess(double timeoutSeconds) const {
    throwIfInterrupted(timeoutSeconds);
    if (exitCode == 0)
        return;
    auto text = stderrText();
    if (text.empty())
        text = stdoutText();
    throw ToolError::processFailed(exitCode, std::move(text));
}

} // namespace tarq::tools
