#include "ui/SheetActivation.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace tarq::ui {

namespace {

// Qt takes the activation from a sheet as it starts hiding it, while it still
// counts as shown. So the sheet's deactivation is looked at once the events
// of that turn are done: a sheet hidden by then was closed, and its window
// takes the activation back unless the platform gave it to a window already;
// a sheet still shown lost it to another window, which keeps it.
class SheetActivation : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::WindowDeactivate)
            return false;
        auto* sheet = qobject_cast<QDialog*>(watched);
        if (!sheet || !sheet->isWindow() || !sheet->parentWidget())
            return false;
        QTimer::singleShot(0, this, [sheet = QPointer<QDialog>(sheet),
                                     under = QPointer<QWidget>(sheet->parentWidget()->window())] {
            const bool closed = !sheet || !sheet->isVisible();
            if (!closed || !under || !under->isVisible() || QApplication::activeWindow())
                return;
            // A sheet that closes over another (a question over an editor)
            // hands it to the one still open, where the person was typing:
            // the window under both is blocked, and activating it would put
            // the focus on what it last had.
            QWidget* still = QApplication::activeModalWidget();
            const bool over = still && still->isVisible() && still->parentWidget() &&
                              still->parentWidget()->window() == under;
            (over ? still : under.data())->activateWindow();
        });
        return false;
    }
};

} // namespace

void returnActivationFromSheets() {
    static QPointer<SheetActivation> installed;
    if (installed || !qApp)
        return;
    installed = new SheetActivation(qApp);
    qApp->installEventFilter(installed);
}

} // namespace tarq::ui
