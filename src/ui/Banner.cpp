#include "ui/Banner.h"

#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

#include <utility>

namespace tarq::ui {

const ThemeColor& Banner::color(BannerKind kind) {
    switch (kind) {
    case BannerKind::info: return Theme::info();
    case BannerKind::warning: return Theme::warning();
    case BannerKind::error: return Theme::danger();
    case BannerKind::success: return Theme::success();
    }
    std::unreachable();
}

std::string Banner::symbol(BannerKind kind) {
    switch (kind) {
    case BannerKind::info: return "info.circle.fill";
    case BannerKind::warning: return "exclamationmark.triangle.fill";
    case BannerKind::error: return "xmark.octagon.fill";
    case BannerKind::success: return "checkmark.circle.fill";
    }
    std::unreachable();
}

Banner::Banner(BannerKind kind, const QString& text, std::optional<QString> actionTitle,
               std::function<void()> action, QWidget* parent)
    : QFrame(parent), m_kind(kind) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    QLabel* icon = symbolLabel(symbol(kind), color(kind), 14, this);
    icon->setObjectName("banner.symbol");
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* label = new ThemedLabel(text, Theme::Font::body(), Theme::text(), this);
    label->setObjectName("banner.text");
    label->setWordWrap(true);
    label->setSelectable(true);
    row->addWidget(label, 1, Qt::AlignTop);
    if (actionTitle && action) {
        auto* button = new QPushButton(*actionTitle, this);
        button->setObjectName("banner.action");
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(Theme::Font::bodyStrong());
        const auto paintLink = [button] {
            button->setStyleSheet(QString("QPushButton { border: none; padding: 0; color: %1; }")
                                      .arg(Theme::blue().current().name()));
        };
        paintLink();
        connect(&AppearanceState::shared(), &AppearanceState::changed, button, paintLink);
        connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
        row->addWidget(button, 0, Qt::AlignTop);
    }
    repaintOnAppearanceChange(this);
}

void Banner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(color(m_kind).withOpacity(0.10));
    painter.setPen(QPen(color(m_kind).withOpacity(0.35), 1));
    painter.drawRoundedRect(shape, Theme::Radius::m, Theme::Radius::m);
}

} // namespace tarq::ui
