#include "features/scheduler/FormColors.h"

#include "ui/Theme.h"

#include <QPalette>
#include <QWidget>

namespace tarq::features::scheduler {

void applyFormColors(QWidget* root) {
    const auto apply = [root] {
        namespace Theme = ui::Theme;
        QPalette colors = root->palette();
        colors.setColor(QPalette::Window, Theme::surface().current());
        colors.setColor(QPalette::Base, Theme::surface().current());
        colors.setColor(QPalette::AlternateBase, Theme::surfaceSunken().current());
        colors.setColor(QPalette::Button, Theme::surfaceRaised().current());
        colors.setColor(QPalette::WindowText, Theme::text().current());
        colors.setColor(QPalette::Text, Theme::text().current());
        colors.setColor(QPalette::ButtonText, Theme::text().current());
        colors.setColor(QPalette::PlaceholderText, Theme::textTertiary().current());
        colors.setColor(QPalette::Highlight, Theme::violet().current());
        colors.setColor(QPalette::HighlightedText, QColor(Qt::white));
        colors.setColor(QPalette::Light, Theme::surfaceRaised().current());
        colors.setColor(QPalette::Midlight, Theme::surfaceRaised().current());
        colors.setColor(QPalette::Mid, Theme::strokeStrong().current());
        colors.setColor(QPalette::Dark, Theme::strokeStrong().current());
        colors.setColor(QPalette::Shadow, Theme::stroke().current());
        for (const auto group : {QPalette::Disabled})
            for (const auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
                colors.setColor(group, role, Theme::textTertiary().current());
        root->setPalette(colors);
    };
    apply();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, root, apply);
}

} // namespace tarq::features::scheduler
