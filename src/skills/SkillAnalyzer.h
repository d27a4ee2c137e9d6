#pragma once

#include "skills/SkillPackage.h"

#include "core/JSONValue.h"

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::tools {
class ProcessRunner;
}

namespace tarq::skills {

// One remark of the static analysis, tied to a package file and a line (0 for
// the whole file). `message` reads after the file name.
struct SkillFinding {
    enum class Severity { info, warning, blocker };

    Severity severity = Severity::info;
    std::string file;
    std::int64_t line = 0;
    std::string message;
    bool operator==(const SkillFinding&) const = default;

    static std::string severityText(Severity severity);
    // {"severity", "file", "line", "message"}, all four required when reading.
    JSONValue toJSON() const;
    // Throws std::runtime_error for a value that does not fit.
    static SkillFinding fromJSON(const JSONValue& json);
};

// Reads every file of a package line by line against a fixed set of patterns,
// to help the person who reviews a skill, and may have python3 parse its
// Python sources. Runs none of the skill, changes nothing, never throws;
// callable from any thread (the patterns are compiled once, shared).
class SkillAnalyzer {
public:
    // Files in ascending path order; within a file the whole-file findings, then
    // lines in order, and within a line: long line, the ten line rules, the
    // write rule. A package that cannot be listed gives no findings.
    static std::vector<SkillFinding> analyze(const SkillPackage& package);
    // The same, and a blocker for each Python source (a ".py" file, or the
    // entry of a python skill) that python3 cannot parse, at the error's line
    // and placed before that line's other findings: the one child parses the
    // texts it gets on standard input, confined to see no file of the person
    // and no network, and runs none of them. Without python3, or when the
    // child cannot run confined, only the patterns' findings. Blocks until
    // the child ends (a few seconds at most); never throws.
    static std::vector<SkillFinding> analyze(const SkillPackage& package,
                                             tools::ProcessRunner& runner, std::stop_token stop);
    static bool hasBlocker(const std::vector<SkillFinding>& findings);
};

} // namespace tarq::skills
