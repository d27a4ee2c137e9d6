#pragma once

#include "app/LaunchOptions.h"

#include <QLayout>
#include <QStackedLayout>
#include <QWidget>

#include <string>
#include <vector>

namespace tarq::app::fixtures {

// The main window's content area at its minimum size: the window less its menu bar.
inline constexpr QSize kMinimumContent{kMinimumWindowSize.first, kMinimumWindowSize.second - 24};
// The content on a 1,280 × 800 screen at a display scale of 2.
inline constexpr QSize kSmallestContent{640, 400 - 24};

// The width a parent's layout gives the widget at least: its own minimum
// when set, else its hint's, or its size hint when it must not shrink.
inline int askedWidth(const QWidget* widget) {
    if (widget->minimumWidth() > 0)
        return widget->minimumWidth();
    if (!(widget->sizePolicy().horizontalPolicy() & QSizePolicy::ShrinkFlag))
        return widget->sizeHint().width();
    return widget->minimumSizeHint().width();
}

// Where the width a screen asks for comes from, for a failure's message:
// from `root` down, each level's children with the width each asks for,
// following the one that asks the most ("chat.content 922: [231 chat.middle
// 420 271]"). A stacked widget's hidden pages count, as its layout counts them.
inline std::string widthReport(const QWidget* root) {
    const auto nameOf = [](const QWidget* widget) {
        return widget->objectName().isEmpty() ? std::string(widget->metaObject()->className())
                                              : widget->objectName().toStdString();
    };
    std::string report;
    const QWidget* widget = root;
    for (int depth = 0; widget && depth < 30; ++depth) {
        report += "\n  " + nameOf(widget) + " " + std::to_string(askedWidth(widget)) + ":";
        const bool stacked = qobject_cast<const QStackedLayout*>(widget->layout()) != nullptr;
        const QWidget* widest = nullptr;
        int most = -1;
        for (const QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isWindow() || (child->isHidden() && !stacked))
                continue;
            const int asked = askedWidth(child);
            report += " " + nameOf(child) + "=" + std::to_string(asked);
            if (asked > most) {
                most = asked;
                widest = child;
            }
        }
        widget = widest;
    }
    return report;
}

} // namespace tarq::app::fixtures
