#pragma once

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QObject>

#include <optional>

class QPalette;

namespace tarq::ui {

enum class Appearance { light, dark };

// A colour with a light and a dark variant, resolved when it is drawn.
struct ThemeColor {
    QColor light;
    QColor dark;

    QColor resolve(Appearance appearance) const {
        return appearance == Appearance::dark ? dark : light;
    }
    // Under the application's current appearance.
    QColor current() const;
    // The current colour with its own alpha multiplied by `opacity`.
    QColor withOpacity(double opacity) const;

    bool operator==(const ThemeColor&) const = default;
};

// The application's appearance and motion preference. Main thread only.
// The appearance comes from the launch default `TARQAppearance` ("dark",
// "light", anything else follows the desktop) and, when following, from the
// desktop's colour-scheme preference (the settings portal where present).
// Widgets of this kit read it when they paint and repaint on `changed`.
class AppearanceState : public QObject {
    Q_OBJECT
public:
    static AppearanceState& shared();

    Appearance appearance() const noexcept { return m_appearance; }
    bool isDark() const noexcept { return m_appearance == Appearance::dark; }
    void setAppearance(Appearance appearance);
    // "dark", "light" or anything else (the desktop's preference).
    void applySetting(const QString& setting);

    bool reduceMotion() const noexcept { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    // The desktop's preferences through the settings portal; light and
    // animations on when there is no portal.
    static Appearance desktopAppearance();
    static bool desktopReducesMotion();

Q_SIGNALS:
    void changed();

private:
    AppearanceState();
    Appearance m_appearance = Appearance::light;
    bool m_reduceMotion = false;
};

// A spring animation's parameters; absent means "change at once".
struct Spring {
    double response = 0.34;
    double dampingFraction = 0.82;
    double blendDuration = 0;
    bool operator==(const Spring&) const = default;
};

// Every colour, spacing step, radius and font the screens draw with. Sizes are
// pixels.
namespace Theme {
const ThemeColor& canvas();
const ThemeColor& surface();
const ThemeColor& surfaceRaised();
const ThemeColor& surfaceSunken();
const ThemeColor& stroke();
const ThemeColor& strokeStrong();
const ThemeColor& text();
const ThemeColor& textSecondary();
const ThemeColor& textTertiary();
const ThemeColor& violet();
const ThemeColor& blue();
const ThemeColor& accentSoft();
const ThemeColor& success();
const ThemeColor& warning();
const ThemeColor& danger();
const ThemeColor& info();    // the very value of blue()
const ThemeColor& neutral(); // the very value of textTertiary()

// The application palette of the current appearance, for what the screens
// do not paint themselves.
QPalette palette();

// Violet to blue, from the top-leading to the bottom-trailing corner of `rect`.
QLinearGradient accentGradient(const QRectF& rect);

// With reduce motion on there is no animation.
std::optional<Spring> spring(bool reduceMotion);

namespace Space {
inline constexpr int xs = 4, s = 8, m = 12, l = 16, xl = 24, xxl = 36;
}
namespace Radius {
inline constexpr int s = 6, m = 10, l = 14, xl = 20;
}
namespace Font {
QFont display();
QFont title();
QFont heading();
QFont body();
QFont bodyStrong();
QFont caption();
QFont captionStrong();
QFont mono();
QFont monoSmall();
QFont metric();
// The system font at `pixels` with `weight`.
QFont system(double pixels, QFont::Weight weight = QFont::Normal);
} // namespace Font
} // namespace Theme

} // namespace tarq::ui
