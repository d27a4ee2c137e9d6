#pragma once

#include "skills/SkillPackage.h"

#include "core/ToolContracts.h"

#include <filesystem>
#include <map>
#include <string>

namespace tarq::skills::test {

// A valid manifest for `runtime` whose entry is main.py or main.sh, with an
// object input schema of the given properties.
SkillManifest manifestFor(const std::string& runtime, JSONValue properties = JSONValue::object());

// A context whose working and artifacts folders lie in `folder`.
ToolExecutionContext contextIn(const std::filesystem::path& folder, double timeoutSeconds = 60);

ToolInput inputOf(JSONValue arguments);

} // namespace tarq::skills::test
