#include "ui/ScrollStops.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScrollArea>

namespace tarq::ui {

namespace {

// Looks at each scroll area as it is polished, before it is first shown.
class ScrollStops : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Polish)
            return false;
        if (auto* area = qobject_cast<QScrollArea*>(watched);
            area && (area->focusPolicy() & Qt::TabFocus) && area->accessibleName().isEmpty())
            area->setFocusPolicy(Qt::ClickFocus);
        return false;
    }
};

} // namespace

void keepUnnamedScrollAreasOutOfTheTabOrder() {
    static QPointer<ScrollStops> installed;
    if (installed || !qApp)
        return;
    installed = new ScrollStops(qApp);
    qApp->installEventFilter(installed);
}

} // namespace tarq::ui
