#pragma once

class QComboBox;

namespace tarq::features::code {

// Gives a combo box the kit's raised surface, text colour and hairline in the
// current appearance, its list included, and keeps them when the appearance
// changes, so that it never stands out light in the dark appearance.
void themeComboBox(QComboBox* combo);

} // namespace tarq::features::code
