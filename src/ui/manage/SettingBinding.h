#pragma once

#include "ui/AppModel.h"

#include "services/AppSettings.h"

#include <QObject>
#include <QSignalBlocker>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QAbstractButton;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

namespace tarq::ui {

class BudgetEditor;
class SegmentedControl;

// A two-way reference to a value that lives elsewhere: read it now, write it.
template <class T> struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;
};

// A field of the settings record as a binding, for the panes that edit
// settings without a Save button. Reading gives the field of
// `model.settings()` at that moment (so a binding made before another screen
// changed the field reads the new value); writing assigns the field in place
// (one settingsChanged) and stores the whole record through the model's
// serial saver. Every write saves once, even of the value already there.
// Main thread only; `model` outlives the binding.
template <class T> Binding<T> setting(AppModel& model, T services::AppSettings::*field) {
    return Binding<T>{
        [&model, field] { return model.settings().*field; },
        [&model, field](const T& value) {
            model.editSettings([&](services::AppSettings& settings) { settings.*field = value; });
            model.saveSettings();
        },
    };
}

// Controls bound to a setting: the control shows the binding's value now and
// after every change of the settings, with its signals blocked, so showing
// stored values never writes them back; an edit by the user writes through
// the binding. The connection ends with the control.
void bindSetting(QAbstractButton& toggle, AppModel& model, Binding<bool> binding);
void bindSetting(QSpinBox& field, AppModel& model, Binding<std::int64_t> binding);
void bindSetting(QDoubleSpinBox& field, AppModel& model, Binding<double> binding);
// Edits are the user's typing (textEdited), each keystroke a write.
void bindSetting(QLineEdit& field, AppModel& model, Binding<std::string> binding);
void bindSetting(BudgetEditor& editor, AppModel& model, Binding<Budget> binding);
// Segment i stands for values[i]; a value none stands for shows no segment.
void bindSetting(SegmentedControl& control, AppModel& model, Binding<int> indexBinding);

// The index binding of a choice among `values` over a value binding.
template <class T> Binding<int> choiceOf(Binding<T> binding, std::vector<T> values) {
    return Binding<int>{
        [binding, values] {
            const T current = binding.get();
            for (std::size_t index = 0; index < values.size(); ++index) {
                if (values[index] == current)
                    return static_cast<int>(index);
            }
            return -1;
        },
        [binding, values](const int& index) {
            if (index >= 0 && index < static_cast<int>(values.size()))
                binding.set(values[static_cast<std::size_t>(index)]);
        },
    };
}

namespace detail {
// Shows the binding's value in `widget` now and after every settings change.
template <class Widget, class T, class Show>
void showSetting(Widget& widget, AppModel& model, const Binding<T>& binding, Show show) {
    auto push = [&widget, get = binding.get, show] {
        const QSignalBlocker blocker(&widget);
        show(widget, get());
    };
    push();
    QObject::connect(&model, &AppModel::settingsChanged, &widget, push);
}
} // namespace detail

} // namespace tarq::ui
