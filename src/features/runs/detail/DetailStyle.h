#pragma once

#include <QString>

class QAbstractScrollArea;
class QToolButton;
class QWidget;

namespace tarq::features::runs {

// A link-styled button in the caption font and the violet accent.
QToolButton* linkButton(const QString& text, const QString& name, QWidget* parent);

// Slim scroll bars in the appearance's colours (a stroke-coloured handle on
// no track), kept when the appearance changes.
void themeScrollBars(QAbstractScrollArea* area);

} // namespace tarq::features::runs
