#pragma once

#include <QString>

namespace tarq::ui::ManageConfiguration {

// The address of the release page the Updates pane offers to open: the
// build's TARQ_RELEASES_URL (a CMake value, empty by default) until set.
// Empty means no release page is configured. Main thread only.
QString releasesURL();
void setReleasesURL(const QString& url);

} // namespace tarq::ui::ManageConfiguration
