#pragma once

#include "features/skills/SkillsModel.h"

#include "ui/Theme.h"

#include <QPushButton>
#include <QWidget>

#include <string>

class QScrollArea;
class QVBoxLayout;

namespace tarq::features::skills {

// The small pieces the skill cards and the install sheet share. Main thread only.
namespace SkillWidgets {

// Name, version and runtime pills and the tier badge on one line; a problem
// of the version ("already installed with other content") stands beside it,
// the version drawn in the danger colour.
QWidget* titleRow(const SkillManifest& manifest, QWidget* parent, const QString& versionProblem = {});
// A link-style button in the accent colour with an optional symbol before its text.
QPushButton* link(const QString& text, const std::string& symbol, const QString& objectName, QWidget* parent);
// A caption title above its content, 5 apart.
QWidget* group(const QString& title, QWidget* content, QWidget* parent);
// The permission lines and, when hosts are declared, the warning that the
// sandbox cannot hold the skill to them ("skills.permissions.network").
QWidget* permissions(const SkillManifest& manifest, QWidget* parent);
// The 30-pixel skill symbol on the soft accent square.
QWidget* skillIcon(QWidget* parent);
QVBoxLayout* column(QWidget* owner, int spacing);
// A frameless vertical scroll area on the page's own background, its bar in the theme's colours.
QScrollArea* scrollArea(const QString& objectName, QWidget* parent);

} // namespace SkillWidgets

} // namespace tarq::features::skills
