#include "features/code/engine/SyntaxTheme.h"

#include <utility>

namespace tarq::features::code {

namespace {
// The application theme's colours that the editor uses.
constexpr AdaptiveColor kText{{21, 21, 26}, {242, 242, 247}};
constexpr AdaptiveColor kSurface{{255, 255, 255}, {23, 23, 29}};
constexpr AdaptiveColor kSurfaceRaised{{250, 250, 252}, {30, 30, 38}};
constexpr AdaptiveColor kTextSecondary{{85, 85, 95}, {163, 163, 178}};
constexpr AdaptiveColor kTextTertiary{{138, 138, 150}, {110, 110, 124}};
constexpr AdaptiveColor kViolet{{107, 69, 245}, {142, 107, 255}};
constexpr AdaptiveColor kBlue{{47, 107, 255}, {91, 140, 255}};
constexpr AdaptiveColor kAccentSoft{{107, 69, 245, 0.10}, {142, 107, 255, 0.16}};
constexpr AdaptiveColor kSuccess{{31, 157, 85}, {61, 214, 140}};
constexpr AdaptiveColor kWarning{{183, 121, 31}, {245, 184, 65}};
constexpr AdaptiveColor kDanger{{212, 58, 58}, {255, 107, 107}};
} // namespace

FontSpec SyntaxTheme::font() { return {FontRole::monospaced, 12.5, FontWeight::regular}; }
FontSpec SyntaxTheme::gutterFont() {
    return {FontRole::monospacedDigits, 10.5, FontWeight::regular};
}

AdaptiveColor SyntaxTheme::text() { return kText; }
AdaptiveColor SyntaxTheme::background() { return kSurface; }
AdaptiveColor SyntaxTheme::gutterBackground() { return kSurfaceRaised; }
AdaptiveColor SyntaxTheme::gutterText() { return kTextTertiary; }
AdaptiveColor SyntaxTheme::selection() { return kAccentSoft; }

AdaptiveColor SyntaxTheme::color(TokenKind kind) {
    switch (kind) {
    case TokenKind::comment:
        return kTextTertiary;
    case TokenKind::string:
        return kSuccess;
    case TokenKind::number:
    case TokenKind::constant:
    case TokenKind::attribute:
        return kWarning;
    case TokenKind::keyword:
    case TokenKind::function:
        return kViolet;
    case TokenKind::type:
    case TokenKind::key:
    case TokenKind::variable:
        return kBlue;
    case TokenKind::op:
    case TokenKind::punctuation:
        return kTextSecondary;
    case TokenKind::interpolation:
        return kDanger;
    }
    std::unreachable();
}

AdaptiveColor SyntaxTheme::color(EditorDiagnostic::Severity severity) {
    switch (severity) {
    case EditorDiagnostic::Severity::error:
        return kDanger;
    case EditorDiagnostic::Severity::warning:
        return kWarning;
    case EditorDiagnostic::Severity::info:
        return kBlue;
    }
    std::unreachable();
}

} // namespace tarq::features::code
