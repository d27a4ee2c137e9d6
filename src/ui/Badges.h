#pragma once

#include "ui/StatusStyle.h"
#include "ui/Theme.h"

#include "core/ProviderID.h"

#include <QVariantAnimation>
#include <QWidget>

#include <optional>
#include <string>

namespace tarq::ui {

// A 7-pixel dot in a 14-pixel box; while active (and motion is not reduced) a
// halo grows from 0.4 to full size and fades out, every 1.3 s. The animation
// starts when the dot is shown. Main thread only.
class PulseDot : public QWidget {
    Q_OBJECT
public:
    PulseDot(const ThemeColor& color, bool active, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {14, 14}; }
    bool isAnimating() const;
    bool showsHalo() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    ThemeColor m_color;
    bool m_active;
    QVariantAnimation m_animation;
};

// A text with an optional symbol on a capsule of its colour: the common shape
// of the status badge, the tier badge and the pill.
class CapsuleLabel : public QWidget {
    Q_OBJECT
public:
    struct Look {
        ThemeColor color;
        std::string symbol; // empty: none
        int symbolPixels = 11;
        QString text;       // empty: none
        QFont font;
        int horizontalPadding = 8;
        int verticalPadding = 3;
        int spacing = 5;
        double fillOpacity = 0.13;
    };
    explicit CapsuleLabel(Look look, QWidget* parent = nullptr);

    const Look& look() const noexcept { return m_look; }
    QString text() const { return m_look.text; }
    QSize sizeHint() const override;

    // The capsule's size and drawing with a symbol (or nothing) `leading`
    // pixels wide in front, for painters outside a widget (list rows).
    static QSize sizeOf(const Look& look, int leading);
    static void paintSymbolCapsule(QPainter& painter, const QRect& bounds, const Look& look,
                                   qreal devicePixelRatio);
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Room the leading item takes (a symbol, or the pulse dot of a status badge).
    virtual int leadingWidth() const;
    virtual void paintLeading(QPainter& painter, const QRect& box);
    // Where the leading item is drawn, in the widget.
    QRect leadingBox() const;

    Look m_look;
};

// The badge of a run or tool status: the pulse dot for an active status,
// else its symbol; the label unless compact. Accessible as "Status" with the
// label as its description.
class StatusBadge : public CapsuleLabel {
    Q_OBJECT
public:
    StatusBadge(RunStatus status, bool compact = false, QWidget* parent = nullptr);
    StatusBadge(ToolStatus status, bool compact = false, QWidget* parent = nullptr);
    StatusBadge(const StatusStyle& style, bool compact, QWidget* parent = nullptr);

    const StatusStyle& style() const noexcept { return m_style; }
    bool isCompact() const noexcept { return m_compact; }
    static Look lookOf(const StatusStyle& style, bool compact);
    // Whether the pulse dot stands in place of the symbol.
    bool showsDot() const noexcept { return m_style.isActive; }
    bool isPulsing() const;

protected:
    int leadingWidth() const override;
    void paintLeading(QPainter& painter, const QRect& box) override;
    void showEvent(QShowEvent*) override;

private:
    StatusStyle m_style;
    bool m_compact;
    QVariantAnimation m_pulse;
};

// "Tier 2 · Consequential" with its symbol, in the tier's colour.
class TierBadge : public CapsuleLabel {
    Q_OBJECT
public:
    explicit TierBadge(ApprovalTier tier, QWidget* parent = nullptr);
    // A grant's limit rather than an action's tier: "Up to Tier 2 · …". A
    // grant covers actions up to its tier, each of which the policy judges
    // by its own tier when it runs, so the limit must not read as the tier of
    // the actions it covers.
    static TierBadge* limit(ApprovalTier tier, QWidget* parent = nullptr);
};

// A small fact: text with an optional symbol.
class Pill : public CapsuleLabel {
    Q_OBJECT
public:
    Pill(const QString& text, const std::string& symbol = {},
         const ThemeColor& color = Theme::textSecondary(), QWidget* parent = nullptr);
    static Look lookOf(const QString& text, const std::string& symbol, const ThemeColor& color);
};

// A provider's letter on a tinted rounded square.
class ProviderGlyph : public QWidget {
    Q_OBJECT
public:
    ProviderGlyph(ProviderID provider, int size = 22, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }
    QString letter() const;
    ThemeColor color() const;
    double letterPixels() const { return m_size * 0.55; }
    double cornerRadius() const { return m_size * 0.28; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ProviderID m_provider;
    int m_size;
};

// A loading placeholder bar that pulses between full and 0.45 opacity.
class SkeletonLine : public QWidget {
    Q_OBJECT
public:
    explicit SkeletonLine(std::optional<int> width = std::nullopt, int height = 12,
                          QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_width.value_or(120), m_height}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    std::optional<int> m_width;
    int m_height;
    QVariantAnimation m_animation;
};

} // namespace tarq::ui
