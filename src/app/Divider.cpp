#include "app/Divider.h"

#include "ui/Theme.h"

#include <QFrame>

namespace tarq::app {

QFrame* makeDivider(QWidget* parent) {
    auto* divider = new QFrame(parent);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    const auto paint = [divider] {
        QPalette colors = divider->palette();
        colors.setColor(QPalette::Window, ui::Theme::stroke().current());
        divider->setPalette(colors);
    };
    paint();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, divider, paint);
    return divider;
}

} // namespace tarq::app
