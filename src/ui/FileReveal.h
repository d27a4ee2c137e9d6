#pragma once

#include <string>

namespace tarq::ui {

// Shows a file in the desktop's file manager with the file selected (the
// file-manager D-Bus interface's ShowItems), or, without such a file
// manager, opens the folder that holds it. Never opens the file itself, so
// nothing a run produced is ever executed or handed to an application by a
// click. Main thread only; false when the file is not there or nothing could be asked.
bool revealInFileManager(const std::string& path);

} // namespace tarq::ui
