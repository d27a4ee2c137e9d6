#include "skills/SkillTestRunner.h"

#include "skills/SkillError.h"
#include "skills/SkillFiles.h"
#include "skills/SkillText.h"
#include "skills/SkillTool.h"

#include "core/ToolError.h"
#include "core/UUID.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace tarq::skills {

namespace fs = std::filesystem;

namespace {

bool isInside(const std::string& path, const std::string& folder) {
    return path == folder || path.starts_with(folder + "/");
}

// The verdict of a run that gave `output` (null for a run that threw) with the
// status word and message it came to.
std::string verdict(const SkillTestCase& test, const std::string& status, const std::string& message,
                    const JSONValue& output, const std::string& scratch, bool& passed) {
    passed = false;
    if (status != test.expectStatus) {
        std::string detail = "expected " + test.expectStatus + ", got " + status;
        if (!message.empty()) detail += " — " + message;
        return detail;
    }
    for (const auto& [key, expected] : test.expectOutput) {
        const JSONValue* actual = output.findAtPath(key);
        if (!actual || *actual != expected) {
            return "output." + key + " is " + (actual ? actual->serialized(false) : "missing") +
                   ", expected " + expected.serialized(false);
        }
    }
    for (const std::string& path : test.expectFiles) {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(fs::path(scratch) / path, error))) {
            return "expected file " + path + " was not created";
        }
    }
    passed = true;
    return status == "succeeded" ? "ok" : "failed as expected: " + message;
}

SkillTestResult runOne(const SkillTool& tool, const SkillTestCase& test, std::stop_token stop) {
    const SkillManifest& manifest = tool.package().manifest;
    SkillTestResult result{test.name, false, "", 0};
    try {
        files::Scratch scratch("tarq-skill-test-");
        for (const auto& [path, text] : test.files) {
            if (path.find("..") != std::string::npos || path.starts_with("/")) {
                throw SkillError::invalid("fixture path " + path + " is not relative");
            }
            fs::path target = fs::path(scratch.path()) / path;
            fs::create_directories(target.parent_path());
            files::writeAtomically(target, text);
        }
        JSONValue input = SkillTestRunner::substitute(test.input, scratch.path());
        if (auto violations = manifest.inputSchema.validate(input); !violations.empty()) {
            std::vector<std::string> texts;
            for (const auto& violation : violations) texts.push_back(violation.description());
            result.detail = "test input does not match the input schema: " + joined(texts, "; ");
            return result;
        }
        ToolExecutionContext context;
        context.runID = std::string(SkillTestRunner::runID);
        context.callID = randomUUIDString();
        context.mode = ExecutionMode::guided;
        context.workingDirectory = scratch.path();
        context.artifactsDirectory = scratch.path() + "/.artifacts";
        context.timeoutSeconds = std::min(manifest.timeoutSeconds, 60.0);
        context.stop = stop;
        ToolInput toolInput;
        toolInput.arguments = input;

        std::vector<std::string> outside;
        for (const Capability& capability : tool.requirements(toolInput, context).capabilities) {
            if (!capability.is<Capability::FileRead>() && !capability.is<Capability::FileWrite>()) continue;
            std::string path(capability.scope());
            if (!isInside(path, scratch.path())) outside.push_back(path);
        }
        if (!outside.empty()) {
            result.detail = "the test would touch paths outside its fixture: " + joined(outside, ", ");
            return result;
        }

        std::string status = "failed";
        std::string message;
        JSONValue output;
        try {
            output = tool.execute(toolInput, context).output;
            if (auto violations = manifest.outputSchema.validate(output); !violations.empty()) {
                std::vector<std::string> texts;
                for (const auto& violation : violations) texts.push_back(violation.description());
                message = "output does not match the output schema: " + joined(texts, "; ");
            } else {
                status = "succeeded";
            }
        } catch (const ToolError& error) {
            output = JSONValue();
            message = error.failure().message;
        } catch (const std::exception& error) {
            output = JSONValue();
            message = error.what();
        }
        result.detail = verdict(test, status, message, output, scratch.path(), result.passed);
    } catch (const std::exception& error) {
        result.passed = false;
        result.detail = error.what();
    }
    return result;
}

} // namespace

JSONValue SkillTestResult::toJSON() const {
    return JSONValue::object(
        {{"name", name}, {"passed", passed}, {"detail", detail}, {"durationMs", durationMs}});
}

SkillTestResult SkillTestResult::fromJSON(const JSONValue& json) {
    const JSONValue* name = json.find("name");
    const JSONValue* passed = json.find("passed");
    const JSONValue* detail = json.find("detail");
    const JSONValue* duration = json.find("durationMs");
    if (!name || !name->isString() || !passed || !passed->isBool() || !detail || !detail->isString() ||
        !duration || !duration->isInt()) {
        throw std::runtime_error("a test result needs name, passed, detail and durationMs");
    }
    return {*name->asString(), *passed->boolValue(), *detail->asString(), *duration->intValue()};
}

JSONValue SkillTestRunner::substitute(const JSONValue& value, std::string_view fixture) {
    if (const std::string* text = value.asString()) {
        constexpr std::string_view placeholder = "$fixture";
        std::string out;
        std::size_t start = 0;
        for (std::size_t found; (found = text->find(placeholder, start)) != std::string::npos;) {
            out.append(*text, start, found - start);
            out += fixture;
            start = found + placeholder.size();
        }
        out.append(*text, start);
        return out;
    }
    if (const JSONValue::Array* array = value.asArray()) {
        JSONValue::Array out;
        for (const JSONValue& element : *array) out.push_back(substitute(element, fixture));
        return out;
    }
    if (const JSONValue::Object* object = value.asObject()) {
        JSONValue::Object out;
        for (const auto& [key, member] : *object) out.emplace(key, substitute(member, fixture));
        return out;
    }
    return value;
}

std::vector<SkillTestResult> SkillTestRunner::run(const SkillPackage& package,
                                                  tools::ProcessRunner& runner, std::stop_token stop) {
    std::vector<SkillTestResult> results;
    if (package.manifest.tests.empty()) return results;
    const SkillTool tool(package, runner, false);
    for (const SkillTestCase& test : package.manifest.tests) {
        auto started = std::chrono::steady_clock::now();
        SkillTestResult result = runOne(tool, test, stop);
        result.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
        results.push_back(std::move(result));
    }
    return results;
}

} // namespace tarq::skills
