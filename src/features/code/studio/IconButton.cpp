#include "features/code/studio/IconButton.h"

#include "ui/Icons.h"

namespace tarq::features::code {

IconButton::IconButton(std::string symbol, const QString& label, const QString& identifier,
                       std::function<void()> action, QWidget* parent)
    : QToolButton(parent), m_symbol(std::move(symbol)) {
    style(this, m_symbol, label);
    if (!identifier.isEmpty())
        setObjectName(identifier);
    if (action)
        connect(this, &QToolButton::clicked, this, [action] { action(); });
}

void IconButton::style(QToolButton* button, const std::string& symbol, const QString& label) {
    button->setAutoRaise(true);
    button->setFixedSize(24, 22);
    button->setIconSize(QSize(12, 12));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setFocusPolicy(Qt::TabFocus);
    auto paint = [button, symbol] {
        QIcon icon = ui::Icons::icon(symbol, ui::Theme::textSecondary().current(), 12);
        button->setIcon(icon);
    };
    paint();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, button, paint);
}

} // namespace tarq::features::code
