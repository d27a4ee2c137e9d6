#pragma once

#include "ui/Theme.h"

#include <QRegularExpression>
#include <QWidget>

#include <string>

namespace tarq::ui::test {

// The widgets under `root` whose style sheet names a translucent line colour
// of the theme without its alpha ("workflow.drawer.tabs (QTabBar) has
// #000000"), which paints a thin line solid black, or solid white in dark;
// empty when there is none. Reads the current appearance.
inline std::string solidTranslucentColours(const QWidget& root) {
    const QString solid[] = {Theme::stroke().current().name(), Theme::strokeStrong().current().name()};
    static const QRegularExpression sixDigits("#[0-9a-fA-F]{6}(?![0-9a-fA-F])");
    std::string found;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        for (auto match = sixDigits.globalMatch(widget->styleSheet()); match.hasNext();) {
            const QString colour = match.next().captured().toLower();
            if (colour != solid[0] && colour != solid[1])
                continue;
            found += (found.empty() ? "" : "; ") + widget->objectName().toStdString() + " (" +
                     widget->metaObject()->className() + ") has " + colour.toStdString();
            break;
        }
    }
    return found;
}

} // namespace tarq::ui::test
