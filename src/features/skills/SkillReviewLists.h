#pragma once

#include "features/skills/SkillsModel.h"

#include <QWidget>

#include <string>
#include <vector>

namespace tarq::features::skills {

// What a skill manifest allows, one plain line per permission, each with its
// symbol in the accent colour. Rows are "skills.permission.line". Main thread only.
class SkillPermissionList : public QWidget {
    Q_OBJECT
public:
    explicit SkillPermissionList(const SkillManifest& manifest, QWidget* parent = nullptr);
};

// A skill's test results in the given order (symbol, "Passed" or "Failed",
// name, the detail cut to three lines, duration), or the no-test warning
// ("skills.tests.none") for an empty list. Rows are "skills.tests.row".
class SkillTestList : public QWidget {
    Q_OBJECT
public:
    explicit SkillTestList(const std::vector<SkillTestResult>& results, QWidget* parent = nullptr);

    // Format.duration of the milliseconds: "250 ms", "1.5 s".
    static QString durationText(std::int64_t milliseconds);
    // At most three lines of `detail`: a longer one keeps its first line and
    // its error (the last non-empty line), whole, with an ellipsis between.
    static QString cutToThreeLines(const QString& detail);
};

// The source review's findings, blockers first, then warnings, then notes
// (each severity in its given order), with the label column 84 wide and the
// location as "file:line"; "The source review found nothing to report." for
// none ("skills.findings.none"). Rows are "skills.findings.row".
class FindingList : public QWidget {
    Q_OBJECT
public:
    explicit FindingList(const std::vector<SkillFinding>& findings, QWidget* parent = nullptr);

    static std::vector<SkillFinding> ordered(const std::vector<SkillFinding>& findings);
    static QString location(const SkillFinding& finding);
};

} // namespace tarq::features::skills
