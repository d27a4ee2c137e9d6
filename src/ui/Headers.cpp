#include "ui/Headers.h"

#include "ui/Buttons.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace tarq::ui {

namespace {

QWidget* titleBlock(QWidget* owner, const QString& title, const std::optional<QString>& subtitle,
                    const QFont& titleFont, const QFont& subtitleFont, int spacing) {
    auto* block = new QWidget(owner);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    auto* titleLabel = new ThemedLabel(title, titleFont, Theme::text(), block);
    titleLabel->setObjectName("header.title");
    column->addWidget(titleLabel);
    if (subtitle) {
        auto* subtitleLabel = new ThemedLabel(*subtitle, subtitleFont, Theme::textSecondary(), block);
        subtitleLabel->setObjectName("header.subtitle");
        // A long subtitle wraps beside the trailing view rather than setting
        // the minimum width of the page or card it heads.
        subtitleLabel->setWordWrap(true);
        column->addWidget(subtitleLabel);
    }
    return block;
}

void lay(QWidget* owner, QWidget* block, QWidget* trailing, Qt::Alignment trailingAlignment) {
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(block, 1, Qt::AlignVCenter);
    if (trailing) {
        trailing->setParent(owner);
        row->addWidget(trailing, 0, trailingAlignment);
    }
}

// The empty state's symbol: the accent gradient in a soft circle.
class SymbolBubble : public QWidget {
public:
    SymbolBubble(std::string symbol, QWidget* parent) : QWidget(parent), m_symbol(std::move(symbol)) {
        setFixedSize(72, 72);
        repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accentSoft().current());
        painter.drawEllipse(rect());
        // The symbol as a mask filled with the gradient.
        const int side = 34;
        const QRect box((width() - side) / 2, (height() - side) / 2, side, side);
        QImage mask = Icons::pixmap(m_symbol, Qt::black, side, devicePixelRatioF()).toImage();
        QImage filled(mask.size(), QImage::Format_ARGB32_Premultiplied);
        filled.setDevicePixelRatio(mask.devicePixelRatio());
        filled.fill(Qt::transparent);
        QPainter fill(&filled);
        fill.fillRect(QRect(0, 0, side, side), Theme::accentGradient(QRectF(0, 0, side, side)));
        fill.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        fill.drawImage(0, 0, mask);
        fill.end();
        painter.drawImage(box.topLeft(), filled);
    }

private:
    std::string m_symbol;
};

} // namespace

SectionHeader::SectionHeader(const QString& title, std::optional<QString> subtitle,
                             QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
    lay(this, titleBlock(this, title, subtitle, Theme::Font::heading(), Theme::Font::caption(), 2),
        trailing, Qt::AlignTop);
}

PageHeader::PageHeader(const QString& title, std::optional<QString> subtitle, QWidget* trailing,
                       QWidget* parent)
    : QWidget(parent) {
    QWidget* block = titleBlock(this, title, subtitle, Theme::Font::display(), Theme::Font::body(), 3);
    block->findChild<QLabel*>("header.title")->setAccessibleDescription("heading");
    lay(this, block, trailing, Qt::AlignVCenter);
}

EmptyState::EmptyState(const std::string& symbol, const QString& title, const QString& message,
                       std::optional<QString> actionTitle, std::function<void()> action,
                       QWidget* parent)
    : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The message's width must not become the state's minimum: a narrow pane
    // gives less, and the message then wraps to fit.
    setMinimumWidth(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(36, 36, 36, 36);
    outer->addStretch(1);
    auto* column = new QVBoxLayout();
    column->setSpacing(12);
    column->addWidget(new SymbolBubble(symbol, this), 0, Qt::AlignHCenter);
    auto* titleLabel = new ThemedLabel(title, Theme::Font::heading(), Theme::text(), this);
    titleLabel->setObjectName("empty.title");
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    column->addWidget(titleLabel, 0, Qt::AlignHCenter);
    auto* messageLabel = new ThemedLabel(message, Theme::Font::body(), Theme::textSecondary(), this);
    messageLabel->setObjectName("empty.message");
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    m_message = messageLabel;
    m_naturalWidth = QFontMetrics(Theme::Font::body()).horizontalAdvance(message) + 2;
    fitMessage(std::numeric_limits<int>::max());
    column->addWidget(messageLabel, 0, Qt::AlignHCenter);
    if (actionTitle && action) {
        column->addSpacing(4);
        auto* button = new PrimaryButton(*actionTitle, this);
        button->setObjectName("empty.action");
        connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    outer->addLayout(column);
    outer->addStretch(1);
}

void EmptyState::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitMessage(width() - 72);
}

// A wrapping label needs a fixed width to report its height: its natural
// width, at most 380 and never wider than the space inside the margins. The
// title wraps the same way in a pane narrower than it.
void EmptyState::fitMessage(int inside) {
    const auto fit = [inside](QLabel* label, int natural) {
        const int fitted = std::min({380, natural, std::max(inside, 80)});
        if (fitted == label->width() && label->minimumHeight() > 0)
            return;
        label->setFixedWidth(fitted);
        // Placed with an alignment, the label is given its size hint, whose
        // height is not that of the wrapped text at this width. A label's
        // height for a width never falls below its minimum, so the one set
        // for an earlier, narrower width goes first.
        label->setMinimumHeight(0);
        label->setMinimumHeight(label->heightForWidth(fitted));
    };
    if (auto* title = findChild<QLabel*>("empty.title"))
        fit(title, title->fontMetrics().horizontalAdvance(title->text()) + 2);
    fit(m_message, m_naturalWidth);
}

} // namespace tarq::ui
