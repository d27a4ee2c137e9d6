#include "ui/manage/SettingBinding.h"

#include "ui/SegmentedControl.h"
#include "ui/WholeText.h"
#include "ui/manage/BudgetEditor.h"

#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>

namespace tarq::ui {

void bindSetting(QAbstractButton& toggle, AppModel& model, Binding<bool> binding) {
    detail::showSetting(toggle, model, binding, [](QAbstractButton& button, bool on) {
        if (button.isChecked() != on)
            button.setChecked(on);
    });
    QObject::connect(&toggle, &QAbstractButton::toggled, &toggle,
                     [set = binding.set](bool on) { set(on); });
}

void bindSetting(QSpinBox& field, AppModel& model, Binding<std::int64_t> binding) {
    detail::showSetting(field, model, binding, [](QSpinBox& box, std::int64_t value) {
        if (box.value() != value)
            box.setValue(static_cast<int>(value));
    });
    QObject::connect(&field, &QSpinBox::valueChanged, &field,
                     [set = binding.set](int value) { set(value); });
}

void bindSetting(QDoubleSpinBox& field, AppModel& model, Binding<double> binding) {
    detail::showSetting(field, model, binding, [](QDoubleSpinBox& box, double value) {
        if (box.value() != value)
            box.setValue(value);
    });
    QObject::connect(&field, &QDoubleSpinBox::valueChanged, &field,
                     [set = binding.set](double value) { set(value); });
}

void bindSetting(QLineEdit& field, AppModel& model, Binding<std::string> binding) {
    holdWholeText(field);
    detail::showSetting(field, model, binding, [](QLineEdit& edit, const std::string& text) {
        // Only a different text is shown, so the caret stays where the user types.
        const QString shown = QString::fromStdString(text);
        if (edit.text() != shown)
            edit.setText(shown);
    });
    QObject::connect(&field, &QLineEdit::textEdited, &field,
                     [set = binding.set](const QString& text) { set(text.toStdString()); });
}

void bindSetting(BudgetEditor& editor, AppModel& model, Binding<Budget> binding) {
    detail::showSetting(editor, model, binding, [](BudgetEditor& shown, const Budget& budget) {
        if (shown.budget() != budget)
            shown.setBudget(budget);
    });
    QObject::connect(&editor, &BudgetEditor::budgetChanged, &editor,
                     [set = binding.set](const Budget& budget) { set(budget); });
}

void bindSetting(SegmentedControl& control, AppModel& model, Binding<int> indexBinding) {
    detail::showSetting(control, model, indexBinding, [](SegmentedControl& shown, int index) {
        if (shown.currentIndex() != index)
            shown.setCurrentIndex(index);
    });
    QObject::connect(&control, &SegmentedControl::currentIndexChanged, &control,
                     [set = indexBinding.set](int index) { set(index); });
}

} // namespace tarq::ui
