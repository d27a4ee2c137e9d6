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

// What the Python parse of the analysis takes on. A skill's sources are
// scripts written by hand or by a model, far below a megabyte (400,000 bytes
// already draws a warning), so a source over sourceBytes, or one that would
// take the sources past totalBytes together, is refused as a blocker without
// being read whole. CPython builds a tree of some 180 MB for a megabyte of
// ordinary code and far more for one built to be hostile, so the child gets
// an address space of childAddressSpaceBytes: enough for the largest source
// allowed, and a hostile one ends as a blocker instead of taking gigabytes.
struct SkillParseBounds {
    std::uintmax_t sourceBytes = 1 << 20;
    std::uintmax_t totalBytes = 4 << 20;
    std::int64_t childAddressSpaceBytes = std::int64_t{512} << 20;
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
    // and no network, and runs none of them. A source over the bounds is a
    // blocker at line 0 and is neither parsed nor scanned; one whose tree
    // does not fit in the child's address space is a blocker at line 0. A
    // source the child did not answer for (no python3, no confinement, the
    // child timed out, was stopped or failed) is a blocker at line 0 that
    // says why: only a check that ran and found nothing is clean. Blocks
    // until the child ends (20 seconds at most); never throws.
    static std::vector<SkillFinding> analyze(const SkillPackage& package,
                                             tools::ProcessRunner& runner, std::stop_token stop,
                                             const SkillParseBounds& bounds = {});
    static bool hasBlocker(const std::vector<SkillFinding>& findings);

private:
    static std::vector<SkillFinding> lineFindings(const SkillPackage& package,
                                                  const std::vector<std::string>& paths);
};

} // namespace tarq::skills
