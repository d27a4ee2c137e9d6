#pragma once

#include "skills/SkillPackage.h"

#include "core/JSONValue.h"

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::tools {
class ProcessRunner;
}

namespace tarq::skills {

// The verdict of one skill test. `detail` is "ok", "failed as expected: …" or
// the first reason the test failed.
struct SkillTestResult {
    std::string name;
    bool passed = false;
    std::string detail;
    std::int64_t durationMs = 0;
    bool operator==(const SkillTestResult&) const = default;

    JSONValue toJSON() const;
    // All four keys required; throws std::runtime_error otherwise.
    static SkillTestResult fromJSON(const JSONValue& json);
};

// Runs a package's own tests, one after another, each in a fresh scratch folder
// "tarq-skill-test-XXXXXXXX" in the temporary folder that holds only its
// fixture files and is removed when the test ends, whatever the outcome. The
// skill runs as an installed one would, but without network, and a test whose
// file permissions reach outside its scratch folder is failed before anything
// runs. Never throws; callable from any thread.
class SkillTestRunner {
public:
    // The run id placed in the context of test runs.
    static constexpr std::string_view runID = "skill-test";

    // Every "$fixture" in the strings of `value` replaced by `fixture`; object
    // keys stay as they are.
    static JSONValue substitute(const JSONValue& value, std::string_view fixture);

    // One result per test, in manifest order. A stop reaches the running skill,
    // whose test is then judged as a run that ended "Canceled".
    static std::vector<SkillTestResult> run(const SkillPackage& package, tools::ProcessRunner& runner,
                                            std::stop_token stop = {});
};

} // namespace tarq::skills
