#include "features/scheduler/EditorControls.h"

#include "features/scheduler/FormColors.h"

#include "ui/ThemedLabel.h"
#include "ui/WholeText.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>

namespace tarq::features::scheduler::EditorControls {

QWidget* section(const QString& title, const std::vector<QWidget*>& content, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::Theme::Space::s);
    column->addWidget(new ui::ThemedLabel(title.toUpper(), ui::Theme::Font::captionStrong(),
                                          ui::Theme::textSecondary(), box));
    for (QWidget* widget : content)
        column->addWidget(widget);
    return box;
}

ui::ThemedLabel* note(const QString& text, const ui::ThemeColor& color, QWidget* parent) {
    auto* label = new ui::ThemedLabel(text, ui::Theme::Font::caption(), color, parent);
    label->setWordWrap(true);
    return label;
}

ui::ThemedLabel* text(const QString& text, QWidget* parent) {
    return new ui::ThemedLabel(text, ui::Theme::Font::body(), ui::Theme::text(), parent);
}

QComboBox* picker(const std::vector<QString>& titles, int width, bool fixed, const QString& name,
                  QWidget* parent) {
    auto* box = new QComboBox(parent);
    for (const auto& title : titles)
        box->addItem(title);
    box->setFont(ui::Theme::Font::body());
    // Its own palette: under the window's style sheet the one it inherits
    // stays as it was polished when the appearance changes.
    applyFormColors(box);
    if (fixed)
        box->setFixedWidth(width);
    else
        box->setMaximumWidth(width);
    box->setObjectName(name);
    return box;
}

QWidget* row(const std::vector<QWidget*>& widgets, QWidget* parent, int spacing) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets)
        layout->addWidget(widget, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return line;
}

QLineEdit* field(const QString& placeholder, const QString& name, QWidget* parent) {
    auto* edit = ui::wholeTextLine(parent);
    edit->setPlaceholderText(placeholder);
    edit->setFont(ui::Theme::Font::body());
    edit->setObjectName(name);
    ui::themeTextField(edit);
    return edit;
}

QString numberText(double value) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', 15);
}

std::optional<double> parseNumber(const QString& text) {
    bool ok = false;
    const double value = QLocale().toDouble(text.trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace tarq::features::scheduler::EditorControls
