#include "ui/Badges.h"

#include "ui/Icons.h"
#include "ui/ThemedLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarq::ui {

namespace {

// The dot with its halo at `progress` (0: small and opaque, 1: full and gone).
void paintDot(QPainter& painter, QPointF center, const ThemeColor& color, bool halo,
              double progress) {
    painter.setPen(Qt::NoPen);
    if (halo) {
        const double radius = 7 * (0.4 + 0.6 * progress);
        QColor haloColor = color.withOpacity(0.35 * (1 - progress));
        painter.setBrush(haloColor);
        painter.drawEllipse(center, radius, radius);
    }
    painter.setBrush(color.current());
    painter.drawEllipse(center, 3.5, 3.5);
}

// A capsule is read as the text it shows: a plain widget would be an
// unnamed, roleless box that screen readers pass over.
class CapsuleAccessible : public QAccessibleWidget {
public:
    explicit CapsuleAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
    QString text(QAccessible::Text kind) const override {
        const QString own = QAccessibleWidget::text(kind);
        if (kind != QAccessible::Name || !own.isEmpty())
            return own;
        return static_cast<const CapsuleLabel*>(widget())->look().text;
    }
};

QAccessibleInterface* capsuleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("tarq::ui::CapsuleLabel") && object && object->isWidgetType())
        return new CapsuleAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

constexpr std::chrono::milliseconds kPulseFrame{40};
constexpr const char* kShownValue = "tarqShownPulseValue";

// `repaint` asks for what the pulse changes; by default the whole owner.
void startPulse(QVariantAnimation& animation, QWidget* owner, int milliseconds, bool reverse,
                std::function<void()> repaint = nullptr) {
    if (!repaint)
        repaint = [owner] { owner->update(); };
    animation.setStartValue(0.0);
    animation.setEndValue(1.0);
    animation.setProperty(kShownValue, 0.0);
    animation.setDuration(milliseconds);
    animation.setEasingCurve(reverse ? QEasingCurve::InOutQuad : QEasingCurve::OutQuad);
    animation.setLoopCount(-1);
    // A pulse is slow, so a frame every kPulseFrame looks smooth; and each
    // repaint of a widget that is not opaque repaints what lies under it too,
    // up to the window. Frames are counted on one clock for every pulse, so
    // the pulses of a window repaint together, in one pass.
    QObject::disconnect(&animation, &QVariantAnimation::valueChanged, owner, nullptr);
    auto shown = std::make_shared<std::int64_t>(-1);
    // A repaint between frames (the window's, or another widget's over this
    // one) draws the value of the frame shown, not the animation's newer one.
    QObject::connect(&animation, &QVariantAnimation::valueChanged, owner,
                     [&animation, repaint = std::move(repaint), shown](const QVariant& value) {
                         const std::int64_t frame =
                             std::chrono::steady_clock::now().time_since_epoch() / kPulseFrame;
                         if (frame == *shown)
                             return;
                         *shown = frame;
                         animation.setProperty(kShownValue, value);
                         repaint();
                     });
    animation.start();
}

double animationValue(const QVariantAnimation& animation) {
    return animation.state() == QAbstractAnimation::Running
               ? animation.property(kShownValue).toDouble()
               : 0.0;
}

} // namespace

PulseDot::PulseDot(const ThemeColor& color, bool active, QWidget* parent)
    : QWidget(parent), m_color(color), m_active(active) {
    setFixedSize(14, 14);
    setAccessibleName(QString()); // hidden from assistive technologies
    repaintOnAppearanceChange(this);
}

bool PulseDot::showsHalo() const {
    return m_active && !AppearanceState::shared().reduceMotion();
}

bool PulseDot::isAnimating() const {
    return m_animation.state() == QAbstractAnimation::Running;
}

void PulseDot::showEvent(QShowEvent*) {
    if (showsHalo() && !isAnimating())
        startPulse(m_animation, this, 1300, false);
}

void PulseDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintDot(painter, QPointF(7, 7), m_color, showsHalo(), animationValue(m_animation));
}

CapsuleLabel::CapsuleLabel(Look look, QWidget* parent) : QWidget(parent), m_look(std::move(look)) {
    static const bool installed = [] {
        QAccessible::installFactory(capsuleFactory);
        return true;
    }();
    (void)installed;
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

static void paintSymbol(QPainter& painter, const QRect& box, const CapsuleLabel::Look& look,
                        qreal devicePixelRatio) {
    const QPixmap icon =
        Icons::pixmap(look.symbol, look.color.current(), look.symbolPixels, devicePixelRatio);
    painter.drawPixmap(box.x(), box.y() + (box.height() - look.symbolPixels) / 2, icon);
}

int CapsuleLabel::leadingWidth() const {
    return m_look.symbol.empty() ? 0 : m_look.symbolPixels;
}

void CapsuleLabel::paintLeading(QPainter& painter, const QRect& box) {
    paintSymbol(painter, box, m_look, devicePixelRatioF());
}

QSize CapsuleLabel::sizeHint() const { return sizeOf(m_look, leadingWidth()); }

QSize CapsuleLabel::sizeOf(const Look& look, int leading) {
    const QFontMetrics metrics(look.font);
    // Fractional advances rounded up, so the text is never cut at its own size.
    const int textWidth =
        look.text.isEmpty()
            ? 0
            : static_cast<int>(std::ceil(QFontMetricsF(look.font).horizontalAdvance(look.text))) + 1;
    const int gap = leading > 0 && textWidth > 0 ? look.spacing : 0;
    const int contentHeight = std::max(metrics.height(), leading > 0 ? std::min(leading, 14) : 0);
    return {leading + gap + textWidth + 2 * look.horizontalPadding,
            contentHeight + 2 * look.verticalPadding};
}

// The capsule and its text; `leading` draws what stands before the text.
// Text outside `exposed` is not laid out: a pulse repaints only its dot.
template <class Leading>
static void paintCapsule(QPainter& painter, const QRect& bounds, const CapsuleLabel::Look& look,
                         int lead, Leading leading, std::optional<QRect> exposed = std::nullopt) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = bounds;
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.color.withOpacity(look.fillOpacity));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);

    int x = bounds.x() + look.horizontalPadding;
    const QRect inner(bounds.x(), bounds.y() + look.verticalPadding, bounds.width(),
                      bounds.height() - 2 * look.verticalPadding);
    if (lead > 0) {
        leading(QRect(x, inner.y(), lead, inner.height()));
        x += lead + (look.text.isEmpty() ? 0 : look.spacing);
    }
    const QRect textBox(x, bounds.y(), bounds.right() + 1 - x, bounds.height());
    if (!look.text.isEmpty() && (!exposed || exposed->intersects(textBox))) {
        painter.setFont(look.font);
        painter.setPen(look.color.current());
        const QFontMetrics metrics(look.font);
        const int right = bounds.right() + 1;
        const QString shown =
            metrics.elidedText(look.text, Qt::ElideRight, right - x - look.horizontalPadding);
        painter.drawText(QRect(x, inner.y(), right - x, inner.height()),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    }
    painter.restore();
}

void CapsuleLabel::paintSymbolCapsule(QPainter& painter, const QRect& bounds, const Look& look,
                                      qreal devicePixelRatio) {
    const int lead = look.symbol.empty() ? 0 : look.symbolPixels;
    paintCapsule(painter, bounds, look, lead,
                 [&](const QRect& box) { paintSymbol(painter, box, look, devicePixelRatio); });
}

void CapsuleLabel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paintCapsule(
        painter, rect(), m_look, leadingWidth(),
        [&](const QRect& box) { paintLeading(painter, box); }, event->rect());
}

QRect CapsuleLabel::leadingBox() const {
    return {m_look.horizontalPadding, 0, leadingWidth(), height()};
}

CapsuleLabel::Look StatusBadge::lookOf(const StatusStyle& style, bool compact) {
    CapsuleLabel::Look look;
    look.color = style.color;
    look.symbol = style.symbol;
    look.symbolPixels = 11;
    look.text = compact ? QString() : style.label;
    look.font = Theme::Font::captionStrong();
    look.horizontalPadding = compact ? 4 : 8;
    look.verticalPadding = 3;
    look.spacing = 5;
    return look;
}

StatusBadge::StatusBadge(RunStatus status, bool compact, QWidget* parent)
    : StatusBadge(StatusStyle::of(status), compact, parent) {}

StatusBadge::StatusBadge(ToolStatus status, bool compact, QWidget* parent)
    : StatusBadge(StatusStyle::of(status), compact, parent) {}

StatusBadge::StatusBadge(const StatusStyle& style, bool compact, QWidget* parent)
    : CapsuleLabel(lookOf(style, compact), parent), m_style(style), m_compact(compact) {
    setAccessibleName("Status");
    setAccessibleDescription(style.label);
    setToolTip(compact ? style.label : QString());
}

int StatusBadge::leadingWidth() const {
    return m_style.isActive ? 14 : m_look.symbolPixels;
}

bool StatusBadge::isPulsing() const {
    return m_pulse.state() == QAbstractAnimation::Running;
}

void StatusBadge::showEvent(QShowEvent*) {
    if (m_style.isActive && !AppearanceState::shared().reduceMotion() && !isPulsing())
        startPulse(m_pulse, this, 1300, false,
                   [this] { update(leadingBox().adjusted(-1, 0, 1, 0)); });
}

void StatusBadge::paintLeading(QPainter& painter, const QRect& box) {
    if (!m_style.isActive)
        return CapsuleLabel::paintLeading(painter, box);
    const bool halo = !AppearanceState::shared().reduceMotion();
    paintDot(painter, QPointF(box.x() + 7, box.center().y() + 0.5), m_style.color, halo,
             animationValue(m_pulse));
}

TierBadge::TierBadge(ApprovalTier tier, QWidget* parent)
    : CapsuleLabel(
          [tier] {
              const TierStyle style = tierStyle(tier);
              Look look;
              look.color = style.color;
              look.symbol = style.symbol;
              look.symbolPixels = 11;
              look.text = style.label;
              look.font = Theme::Font::captionStrong();
              look.spacing = 4;
              return look;
          }(),
          parent) {}

TierBadge* TierBadge::limit(ApprovalTier tier, QWidget* parent) {
    auto* badge = new TierBadge(tier, parent);
    badge->m_look.text = QStringLiteral("Up to ") + badge->m_look.text;
    badge->updateGeometry();
    return badge;
}

Pill::Pill(const QString& text, const std::string& symbol, const ThemeColor& color,
           QWidget* parent)
    : CapsuleLabel(lookOf(text, symbol, color), parent) {}

CapsuleLabel::Look Pill::lookOf(const QString& text, const std::string& symbol,
                                const ThemeColor& color) {
    Look look;
    look.color = color;
    look.symbol = symbol;
    look.symbolPixels = 10;
    look.text = text;
    look.font = Theme::Font::caption();
    look.horizontalPadding = 7;
    look.verticalPadding = 2;
    look.spacing = 4;
    look.fillOpacity = 0.11;
    return look;
}

ProviderGlyph::ProviderGlyph(ProviderID provider, int size, QWidget* parent)
    : QWidget(parent), m_provider(std::move(provider)), m_size(size) {
    setFixedSize(size, size);
    setAccessibleName(QString::fromStdString(m_provider.displayName()));
    repaintOnAppearanceChange(this);
}

QString ProviderGlyph::letter() const {
    const std::string& raw = m_provider.rawValue;
    if (raw == "anthropic")
        return "A";
    if (raw == "openai")
        return "O";
    if (raw == "openrouter")
        return "R";
    const QString text = QString::fromStdString(raw);
    return text.isEmpty() ? QString() : text.left(text.at(0).isHighSurrogate() ? 2 : 1).toUpper();
}

ThemeColor ProviderGlyph::color() const {
    const auto srgb = [](double r, double g, double b) {
        return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g),
                                static_cast<float>(b));
    };
    const std::string& raw = m_provider.rawValue;
    if (raw == "anthropic")
        return {srgb(0.80, 0.42, 0.27), srgb(0.90, 0.55, 0.40)};
    if (raw == "openai")
        return {srgb(0.10, 0.55, 0.45), srgb(0.30, 0.78, 0.65)};
    if (raw == "openrouter")
        return Theme::blue();
    return Theme::neutral();
}

void ProviderGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemeColor tint = color();
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint.withOpacity(0.16));
    painter.drawRoundedRect(QRectF(rect()), cornerRadius(), cornerRadius());
    painter.setPen(tint.current());
    painter.setFont(Theme::Font::system(letterPixels(), QFont::Bold));
    painter.drawText(rect(), Qt::AlignCenter, letter());
}

SkeletonLine::SkeletonLine(std::optional<int> width, int height, QWidget* parent)
    : QWidget(parent), m_width(width), m_height(height) {
    setFixedHeight(height);
    if (width)
        setFixedWidth(*width);
    else
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

void SkeletonLine::showEvent(QShowEvent*) {
    if (!AppearanceState::shared().reduceMotion() &&
        m_animation.state() != QAbstractAnimation::Running) {
        startPulse(m_animation, this, 900, true);
        m_animation.setDirection(QAbstractAnimation::Forward);
    }
}

void SkeletonLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Forward then back: a triangle wave between opacity 1 and 0.45.
    const double phase = animationValue(m_animation);
    const double wave = phase < 0.5 ? phase * 2 : (1 - phase) * 2;
    painter.setOpacity(1.0 - 0.55 * wave);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::stroke().current());
    const double radius = m_height * 0.5;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

} // namespace tarq::ui
