#include "features/settings/PaneParts.h"

#include "ui/Card.h"
#include "ui/Icons.h"
#include "ui/ThemedLabel.h"

#include <QLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::features::settings {

ui::Card* paneCard(QWidget* parent) {
    auto* card = new ui::Card(nullptr, 16, parent);
    card->contentLayout()->setSpacing(12);
    return card;
}

QToolButton* linkButton(const QString& text, const QString& name, const ui::ThemeColor& color,
                        QWidget* parent, const std::string& symbol) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    if (!symbol.empty()) {
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIcon(ui::Icons::icon(symbol, color.current(), 12));
    }
    ui::themeFlatButton(button, color);
    return button;
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Gone from the screen at once, and from every search by name.
            widget->setObjectName(QString());
            for (QObject* child : widget->findChildren<QObject*>())
                child->setObjectName(QString());
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace tarq::features::settings
