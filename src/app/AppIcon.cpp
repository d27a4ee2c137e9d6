#include "app/AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace tarq::app {

QIcon applicationIcon() {
    static const QIcon icon = [] {
        QIcon drawn;
        QSvgRenderer renderer(QStringLiteral(":/app/tarq.svg"));
        for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
            QPixmap pixmap(side, side);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter);
            painter.end();
            drawn.addPixmap(pixmap);
        }
        return drawn;
    }();
    return icon;
}

} // namespace tarq::app
