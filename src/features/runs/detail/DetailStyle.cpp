#include "features/runs/detail/DetailStyle.h"

#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace tarq::features::runs {

QToolButton* linkButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(ui::Theme::Font::caption());
    ui::themeFlatButton(button, ui::Theme::violet());
    return button;
}

void themeScrollBars(QAbstractScrollArea* area) {
    const auto apply = [area] {
        const QString sheet =
            QStringLiteral("QScrollBar { background: transparent; margin: 2px; }"
                           " QScrollBar:vertical { width: 10px; }"
                           " QScrollBar:horizontal { height: 10px; }"
                           " QScrollBar::handle { background: %1; border-radius: 3px; }"
                           " QScrollBar::handle:vertical { min-height: 24px; }"
                           " QScrollBar::handle:horizontal { min-width: 24px; }"
                           " QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                           " QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
                .arg(ui::Theme::strokeStrong().current().name(QColor::HexArgb));
        area->verticalScrollBar()->setStyleSheet(sheet);
        area->horizontalScrollBar()->setStyleSheet(sheet);
    };
    apply();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, area, apply);
}

} // namespace tarq::features::runs
