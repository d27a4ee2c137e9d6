#pragma once

namespace tarq::ui {

// Qt's raster engine blends a translucent fill of 96 rows or more (one span a
// row) on its thread pool and waits for the pool's threads, which costs more
// than the fill; an opaque one it fills in place. Painting that would meet it
// goes in bands of at most this many device rows.
constexpr int kRasterBandRows = 64;

} // namespace tarq::ui
