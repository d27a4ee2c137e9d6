#include "skills/tests/SkillTestSupport.h"

namespace tarq::skills::test {

SkillManifest manifestFor(const std::string& runtime, JSONValue properties) {
    SkillManifest manifest;
    manifest.id = "skill.sample";
    manifest.name = "Sample";
    manifest.version = "1.0.0";
    manifest.summary = "A skill used by the tests";
    manifest.runtime = runtime;
    manifest.entry = runtime == "python" ? "main.py" : "main.sh";
    manifest.inputSchema =
        JSONSchema(JSONValue::object({{"type", "object"}, {"properties", std::move(properties)}}));
    manifest.outputSchema = JSONSchema(JSONValue::object({{"type", "object"}}));
    manifest.timeoutSeconds = 60;
    return manifest;
}

ToolExecutionContext contextIn(const std::filesystem::path& folder, double timeoutSeconds) {
    std::filesystem::create_directories(folder / "work");
    ToolExecutionContext context;
    context.runID = "run-1";
    context.callID = "call-1";
    context.workingDirectory = (folder / "work").string();
    context.artifactsDirectory = (folder / "artifacts").string();
    context.timeoutSeconds = timeoutSeconds;
    return context;
}

ToolInput inputOf(JSONValue arguments) {
    ToolInput input;
    input.arguments = std::move(arguments);
    return input;
}

} // namespace tarq::skills::test
