#pragma once

#include "skills/SkillAnalyzer.h"
#include "skills/SkillPackage.h"

#include "core/ToolContracts.h"

#include <filesystem>
#include <map>
#include <ostream>
#include <string>

namespace tarq::skills {

// Found by GoogleTest through the argument's namespace.
inline void PrintTo(const SkillFinding& finding, std::ostream* out) {
    *out << SkillFinding::severityText(finding.severity) << " " << finding.file << ":" << finding.line << " "
         << finding.message;
}

} // namespace tarq::skills

namespace tarq::skills::test {

// A valid manifest for `runtime` whose entry is main.py or main.sh, with an
// object input schema of the given properties.
SkillManifest manifestFor(const std::string& runtime, JSONValue properties = JSONValue::object());

// A context whose working and artifacts folders lie in `folder`.
ToolExecutionContext contextIn(const std::filesystem::path& folder, double timeoutSeconds = 60);

ToolInput inputOf(JSONValue arguments);

} // namespace tarq::skills::test
