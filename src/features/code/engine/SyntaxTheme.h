#pragma once

#include "features/code/engine/EditorDiagnostic.h"
#include "features/code/engine/SyntaxToken.h"

#include <cstdint>

namespace tarq::features::code {

// An sRGB colour, components 0 to 255, with an opacity from 0 to 1.
struct RGBA {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    double alpha = 1.0;
    bool operator==(const RGBA&) const = default;
};

// A colour for each appearance; the editor resolves it when it draws, so the
// palette never needs rebuilding when the appearance changes.
struct AdaptiveColor {
    RGBA light;
    RGBA dark;
    bool operator==(const AdaptiveColor&) const = default;
};

// The editor turns these into the desktop's fonts: the system's fixed-pitch
// font, or its interface font with digits of equal width.
enum class FontRole { monospaced, monospacedDigits };
enum class FontWeight { regular };

struct FontSpec {
    FontRole role = FontRole::monospaced;
    double size = 12; // in pixels, as the kit sizes fonts
    FontWeight weight = FontWeight::regular;
    bool operator==(const FontSpec&) const = default;
};

// The code editor's fixed fonts and colours, the application theme's values.
// Constant and callable from any thread.
class SyntaxTheme {
public:
    SyntaxTheme() = delete;

    static FontSpec font();       // the editor's text
    static FontSpec gutterFont(); // line numbers

    static AdaptiveColor text();
    static AdaptiveColor background();
    static AdaptiveColor gutterBackground();
    static AdaptiveColor gutterText();
    static AdaptiveColor selection();

    // Every kind has a colour of the palette.
    static AdaptiveColor color(TokenKind kind);
    static AdaptiveColor color(EditorDiagnostic::Severity severity);
};

} // namespace tarq::features::code
