#pragma once

#include "features/skills/SkillsModel.h"

#include "ui/Card.h"

#include <functional>
#include <optional>
#include <vector>

namespace tarq::features::skills {

// One installed skill: what it is, what it may touch, where the version in
// use came from, its installed versions, the latest test results and its
// actions. Holds no state: the switch, the version links, Test and Reveal go
// to the model or the desktop; Uninstall only asks the screen. A skill whose
// package is not what was installed shows the store's words in a warning and
// cannot be switched on. Controls are named "skills.installed.<id>.<action>".
// Main thread only.
class InstalledSkillCard : public ui::Card {
    Q_OBJECT
public:
    InstalledSkillCard(const InstalledSkill& skill, const std::vector<SkillTestResult>* results, bool testing,
                       SkillsModel& skills, std::function<void()> onUninstall, QWidget* parent = nullptr);

    // Whether "Roll back" is offered: a version installed before the one in use is still there.
    static bool canRollBack(const InstalledSkill& skill);
    // "3 of 3 passed, 0 warning(s)".
    static QString testsAtInstall(const tarq::skills::SkillProvenance& provenance);

private:
    QWidget* header(QWidget* parent);
    QWidget* provenance(QWidget* parent);
    QWidget* versions(QWidget* parent);
    QWidget* actions(QWidget* parent);
    QString name(const char* suffix) const;

    InstalledSkill m_skill;
    bool m_testing;
    SkillsModel& m_skills;
    std::function<void()> m_onUninstall;
};

} // namespace tarq::features::skills
