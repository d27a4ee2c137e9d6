#pragma once

#include <QProxyStyle>

namespace tarq::ui {

// The application's style: the platform's own, except that the overflow
// buttons of menu and tool bars use the bundled chevrons. The platform style
// reads those from image files, and reading the first image without a named
// format loads every image plugin installed; the menu bar asks for them as
// the window is built, which cost the start tens of milliseconds.
class AppStyle : public QProxyStyle {
public:
    AppStyle();

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

} // namespace tarq::ui
