#pragma once

#include "ui/Theme.h"

#include <QString>

#include <string>

class QLayout;
class QToolButton;
class QWidget;

namespace tarq::ui {
class Card;
}

namespace tarq::features::settings {

// A pane's card: padding 16, its column spaced 12.
ui::Card* paneCard(QWidget* parent);
// A borderless button drawn as a link in `color`, with an optional symbol before its text.
QToolButton* linkButton(const QString& text, const QString& name, const ui::ThemeColor& color,
                        QWidget* parent, const std::string& symbol = {});
// Removes and deletes (later) every widget `layout` holds, unnamed at once.
void clearLayout(QLayout* layout);

} // namespace tarq::features::settings
