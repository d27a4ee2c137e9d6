#pragma once

#include "ui/ShotRenderer.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>

namespace tarq::ui::test {

// Where the tests' pictures go: $TARQ_SHOTS_DIR, else "shots" in the working folder.
inline std::filesystem::path shotsFolder() {
    const QByteArray dir = qgetenv("TARQ_SHOTS_DIR");
    return dir.isEmpty() ? std::filesystem::path("shots") : std::filesystem::path(dir.toStdString());
}

// Renders a fresh widget from `make` in light and in dark as <name>-light.png
// and <name>-dark.png, so both appearances build their colours from scratch.
inline void renderBoth(const std::string& name, QSize size, const std::function<QWidget*()>& make) {
    for (bool dark : {false, true}) {
        std::unique_ptr<QWidget> view(make());
        ShotRenderer::render(*view, size, dark, 0,
                             shotsFolder() / (name + (dark ? "-dark.png" : "-light.png")));
    }
}

} // namespace tarq::ui::test
