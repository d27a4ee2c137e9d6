#include "ui/Theme.h"

#include <QApplication>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QStyle>
#include <QThread>
#include <QWidget>

#include <atomic>

namespace tarq::ui {

namespace {

QColor rgb(int r, int g, int b, double alpha = 1.0) {
    QColor color = QColor::fromRgbF(r / 255.0f, g / 255.0f, b / 255.0f);
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Reads one value of the desktop settings portal; nothing without a portal.
std::optional<QVariant> portalSetting(const QString& group, const QString& key) {
    QDBusInterface portal("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                          "org.freedesktop.portal.Settings");
    if (!portal.isValid())
        return std::nullopt;
    portal.setTimeout(500);
    QDBusReply<QDBusVariant> reply = portal.call("Read", group, key);
    if (!reply.isValid())
        return std::nullopt;
    QVariant value = reply.value().variant();
    // The portal wraps the value in a second variant.
    if (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

QColor ThemeColor::current() const {
    return resolve(AppearanceState::shared().appearance());
}

QColor ThemeColor::withOpacity(double opacity) const {
    QColor color = current();
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

AppearanceState::AppearanceState() {
    // Only the value here: the application's palette is made from this state,
    // so it is set once the state exists (see shared()).
    const QString launchDefault = QString::fromUtf8(qgetenv("TARQAppearance"));
    m_appearance = launchDefault == "dark"    ? Appearance::dark
                   : launchDefault == "light" ? Appearance::light
                                              : desktopAppearance();
    m_reduceMotion = desktopReducesMotion();
}

AppearanceState& AppearanceState::shared() {
    static AppearanceState* state = new AppearanceState(); // lives with the process
    // The application's palette follows the first appearance once both exist;
    // later changes set it in setAppearance.
    // Every colour asks for the state while painting: once the palette is
    // set, one load is all this costs.
    static std::atomic<bool> paletteSet = false;
    if (!paletteSet.load(std::memory_order_acquire)) {
        auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (application && QThread::currentThread() == application->thread() && !paletteSet.exchange(true)
            && state->isDark())
            QGuiApplication::setPalette(Theme::palette());
    }
    return *state;
}

void AppearanceState::setAppearance(Appearance appearance) {
    if (appearance == m_appearance)
        return;
    m_appearance = appearance;
    // Whatever a screen does not paint itself (scroll bars, combo boxes, spin
    // boxes, menus, dialog backgrounds) takes the application's palette.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setPalette(Theme::palette());
    // A widget under a style sheet keeps the palette it was polished with, so
    // whatever there the screens leave to the palette (scroll bars, a check
    // box's words, a field's text) is polished anew. Only a widget polished
    // already: a style sheet keeps the palette a widget had when polished and
    // gives it back at the next polish, so polishing one ahead of its own
    // first polish (a screen built just before the switch, not yet shown)
    // would bring back the old appearance's colours over those it took since.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        for (QWidget* widget : QApplication::allWidgets())
            if (widget->testAttribute(Qt::WA_WState_Polished) && widget->style() != QApplication::style()) {
                widget->style()->unpolish(widget);
                widget->style()->polish(widget);
            }
    Q_EMIT changed();
}

void AppearanceState::applySetting(const QString& setting) {
    if (setting == "dark")
        return setAppearance(Appearance::dark);
    if (setting == "light")
        return setAppearance(Appearance::light);
    setAppearance(desktopAppearance());
}

void AppearanceState::setReduceMotion(bool reduce) {
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    Q_EMIT changed();
}

Appearance AppearanceState::desktopAppearance() {
    // 1 is "prefer dark", 2 "prefer light", 0 "no preference".
    const auto scheme = portalSetting("org.freedesktop.appearance", "color-scheme");
    return scheme && scheme->toUInt() == 1 ? Appearance::dark : Appearance::light;
}

bool AppearanceState::desktopReducesMotion() {
    const auto animations = portalSetting("org.gnome.desktop.interface", "enable-animations");
    return animations && !animations->toBool();
}

QPalette Theme::palette() {
    const QColor window = canvas().current();
    const QColor base = surface().current();
    const QColor text = Theme::text().current();
    const QColor line = stroke().current();
    const QColor strongLine = strokeStrong().current();
    QPalette colors;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colors.setColor(group, QPalette::Window, window);
        colors.setColor(group, QPalette::Base, base);
        colors.setColor(group, QPalette::AlternateBase, surfaceSunken().current());
        colors.setColor(group, QPalette::Button, surfaceRaised().current());
        colors.setColor(group, QPalette::ToolTipBase, surfaceRaised().current());
        colors.setColor(group, QPalette::Light, surfaceRaised().current());
        colors.setColor(group, QPalette::Midlight, line);
        colors.setColor(group, QPalette::Mid, strongLine);
        colors.setColor(group, QPalette::Dark, strongLine);
        colors.setColor(group, QPalette::Shadow, strongLine);
        colors.setColor(group, QPalette::Highlight, violet().current());
        colors.setColor(group, QPalette::HighlightedText, Qt::white);
        colors.setColor(group, QPalette::Link, violet().current());
        colors.setColor(group, QPalette::PlaceholderText, textTertiary().current());
        const QColor shown = group == QPalette::Disabled ? textTertiary().current() : text;
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
            colors.setColor(group, role, shown);
    }
    return colors;
}

namespace Theme {

#define TARQ_THEME_COLOR(name, light, dark)                                                       \
    const ThemeColor& name() {                                                                     \
        static const ThemeColor color{light, dark};                                                \
        return color;                                                                              \
    }

TARQ_THEME_COLOR(canvas, rgb(244, 244, 247), rgb(14, 14, 18))
TARQ_THEME_COLOR(surface, rgb(255, 255, 255), rgb(23, 23, 29))
TARQ_THEME_COLOR(surfaceRaised, rgb(250, 250, 252), rgb(30, 30, 38))
TARQ_THEME_COLOR(surfaceSunken, rgb(236, 236, 241), rgb(10, 10, 13))
TARQ_THEME_COLOR(stroke, rgb(0, 0, 0, 0.10), rgb(255, 255, 255, 0.09))
TARQ_THEME_COLOR(strokeStrong, rgb(0, 0, 0, 0.20), rgb(255, 255, 255, 0.18))
TARQ_THEME_COLOR(text, rgb(21, 21, 26), rgb(242, 242, 247))
TARQ_THEME_COLOR(textSecondary, rgb(85, 85, 95), rgb(163, 163, 178))
TARQ_THEME_COLOR(textTertiary, rgb(138, 138, 150), rgb(110, 110, 124))
TARQ_THEME_COLOR(violet, rgb(107, 69, 245), rgb(142, 107, 255))
TARQ_THEME_COLOR(blue, rgb(47, 107, 255), rgb(91, 140, 255))
TARQ_THEME_COLOR(accentSoft, rgb(107, 69, 245, 0.10), rgb(142, 107, 255, 0.16))
TARQ_THEME_COLOR(success, rgb(31, 157, 85), rgb(61, 214, 140))
TARQ_THEME_COLOR(warning, rgb(183, 121, 31), rgb(245, 184, 65))
TARQ_THEME_COLOR(danger, rgb(212, 58, 58), rgb(255, 107, 107))

#undef TARQ_THEME_COLOR

const ThemeColor& info() {
    return blue();
}

const ThemeColor& neutral() {
    return textTertiary();
}

QLinearGradient accentGradient(const QRectF& rect) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, violet().current());
    gradient.setColorAt(1, blue().current());
    return gradient;
}

std::optional<Spring> spring(bool reduceMotion) {
    if (reduceMotion)
        return std::nullopt;
    return Spring{};
}

namespace Font {

QFont system(double pixels, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(static_cast<int>(pixels + 0.5));
    font.setWeight(weight);
    return font;
}

static QFont monospaced(int pixels) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels);
    font.setWeight(QFont::Normal);
    return font;
}

QFont display() { return system(28, QFont::DemiBold); }
QFont title() { return system(20, QFont::DemiBold); }
QFont heading() { return system(15, QFont::DemiBold); }
QFont body() { return system(13); }
QFont bodyStrong() { return system(13, QFont::Medium); }
QFont caption() { return system(11); }
QFont captionStrong() { return system(11, QFont::DemiBold); }
QFont mono() { return monospaced(12); }
QFont monoSmall() { return monospaced(11); }
QFont metric() {
    // Digits of equal width: the fixed font keeps a changing number still.
    QFont font = monospaced(26);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace Font
} // namespace Theme

} // namespace tarq::ui
