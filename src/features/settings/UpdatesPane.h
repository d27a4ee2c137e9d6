#pragma once

#include "ui/manage/ManagePage.h"

#include <QUrl>

#include <optional>

namespace tarq::features::settings {

// The Updates pane: this build never updates itself; the release page when
// the build names one (with a button that opens it), and the installed
// version. Reads the release address when it is built. Main thread only.
class UpdatesPane : public ui::ManagePage {
    Q_OBJECT
public:
    explicit UpdatesPane(QWidget* parent = nullptr);

    // The release page when `address` is not empty and parses as a URL.
    static std::optional<QUrl> releasePage(const QString& address);
};

} // namespace tarq::features::settings
