#pragma once

class QLineEdit;
class QString;

namespace tarq::ui {

// Gives the clear button of a line edit (setClearButtonEnabled) the name
// `name`, for its tooltip and a screen reader: Qt's own has none.
void nameClearButton(QLineEdit* field, const QString& name);

// Names every clear button that has no name yet "Clear the text" as it is
// first shown, whenever its field turned it on: a screen reader reads and
// presses it, though it takes no focus. Installs one filter on the
// application, once; later calls do nothing. Main thread only, after the
// QApplication exists.
void nameClearButtons();

} // namespace tarq::ui
