#pragma once

#include <QSize>

#include <filesystem>
#include <stdexcept>

class QWidget;

namespace tarq::ui {

// Rendering a view failed: the picture could not be made or written.
class ShotError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Draws any widget off screen in the light or dark appearance and writes the
// picture as a PNG. Main thread only.
namespace ShotRenderer {
// Places `view` (centred, exactly `size`) on the canvas colour in a borderless
// window far outside the screen, in the given appearance, lets it settle for
// `settle` seconds (events keep running; 0 draws at once), and writes the
// PNG to `destination`, creating missing folders. The view is handed back
// without a parent and the appearance restored. Throws ShotError.
void render(QWidget& view, QSize size, bool dark, double settle,
            const std::filesystem::path& destination);
} // namespace ShotRenderer

} // namespace tarq::ui
