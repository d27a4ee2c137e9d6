#pragma once

#include <QProxyStyle>

namespace tarq::ui {

// The application's style: the platform's own, except that
// - the overflow buttons of menu and tool bars use the bundled chevrons. The
//   platform style reads those from image files, and reading the first image
//   without a named format loads every image plugin installed; the menu bar
//   asks for them as the window is built, which cost the start tens of
//   milliseconds.
// - a tall scroll bar is drawn in bands of rows. Qt's raster engine blends a
//   shaded fill of 96 rows or more on its thread pool and waits for the pool's
//   threads, which costs more than the fill; a step of the first-run wizard
//   waited on the pool some forty times for its scroll bar alone.
// - a check box's box (in a form or in a list) is drawn in the theme's
//   colours. The platform style outlines it in a shade darker than the
//   window, which on a dark window leaves the tick alone; ours keeps the
//   contrast a control needs (3:1) with the window in either appearance.
class AppStyle : public QProxyStyle {
public:
    AppStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};

} // namespace tarq::ui
