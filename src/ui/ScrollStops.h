#pragma once

namespace tarq::ui {

// Keeps scroll areas out of the Tab order unless they are named: Qt makes
// every scroll area a Tab stop, and one announced with no name is a stop a
// screen-reader user cannot tell from the next. The controls inside an area
// take the focus and scroll themselves into view; a page that only shows
// text is made a named stop by scrollByKeyboard. An unnamed area still takes
// the focus from a click. Installs one filter on the application, once;
// later calls do nothing. Main thread only, after the QApplication exists.
void keepUnnamedScrollAreasOutOfTheTabOrder();

} // namespace tarq::ui
