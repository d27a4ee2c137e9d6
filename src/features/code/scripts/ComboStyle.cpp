#include "features/code/scripts/ComboStyle.h"

#include "ui/Theme.h"

#include <QComboBox>

namespace tarq::features::code {

void themeComboBox(QComboBox* combo) {
    const auto apply = [combo] {
        // The application palette of the appearance, set on the combo itself so
        // that no palette resolved before an appearance change stays behind.
        combo->setPalette(ui::Theme::palette());
    };
    apply();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, combo, apply);
}

} // namespace tarq::features::code
