#pragma once

#include "ui/Theme.h"

#include <QString>

#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QWidget;

namespace tarq::ui {
class ThemedLabel;
}

namespace tarq::features::scheduler::EditorControls {

// A titled part of the editor: the title in upper-case caption letters above
// the given widgets, 8 pixels apart.
QWidget* section(const QString& title, const std::vector<QWidget*>& content, QWidget* parent);
// A wrapping caption.
ui::ThemedLabel* note(const QString& text, const ui::ThemeColor& color, QWidget* parent);
// Body text.
ui::ThemedLabel* text(const QString& text, QWidget* parent);
// A picker of the given titles, at most `maximumWidth` wide (fixed when `fixed`).
QComboBox* picker(const std::vector<QString>& titles, int width, bool fixed, const QString& name,
                  QWidget* parent);
// A row of the widgets, centred vertically, with a stretch at its end.
QWidget* row(const std::vector<QWidget*>& widgets, QWidget* parent, int spacing = 8);
// A themed text field.
QLineEdit* field(const QString& placeholder, const QString& name, QWidget* parent);

// A decimal number as the user's locale writes it, without grouping.
QString numberText(double value);
// The number typed in the user's locale; nothing when it is not one.
std::optional<double> parseNumber(const QString& text);

} // namespace tarq::features::scheduler::EditorControls
