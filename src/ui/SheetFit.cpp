#include "ui/SheetFit.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarq::ui {

namespace {

constexpr const char* kScrolls = "tarq.sheetScrolls";

// The room a sheet has: the free room of its screen, and no more than the window under it.
QSize roomFor(const QDialog& sheet) {
    const QWidget* under = sheet.parentWidget() ? sheet.parentWidget()->window() : nullptr;
    const QScreen* screen = under ? under->screen() : sheet.screen();
    QSize room = screen ? screen->availableGeometry().size() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (under && under->isVisible())
        room = room.boundedTo(under->size());
    return room;
}

// Moves what the sheet holds into a scroll area that fills it.
void scrollContent(QDialog& sheet) {
    QLayout* held = sheet.layout();
    auto* area = new QScrollArea(&sheet);
    area->setObjectName(sheet.objectName() + ".scroll");
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::NoFocus);
    area->setStyleSheet("QScrollArea { background: transparent; }");
    area->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setObjectName(sheet.objectName() + ".body");
    // Takes the layout off the sheet with the widgets it places.
    body->setLayout(held);
    area->setWidget(body);
    body->setAutoFillBackground(false); // setWidget switched it on
    auto* fill = new QVBoxLayout(&sheet);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(area);
    sheet.setProperty(kScrolls, true);
}

void fit(QDialog& sheet) {
    const QSize room = roomFor(sheet);
    const auto beyond = [&room](QSize size) { return size.width() > room.width() || size.height() > room.height(); };
    QLayout* layout = sheet.layout();
    const QSize needs = layout ? layout->totalMinimumSize() : sheet.minimumSizeHint();
    if (!beyond(needs) && !beyond(sheet.minimumSize()) && !beyond(sheet.size()))
        return;
    if (layout && beyond(needs) && !sheet.property(kScrolls).toBool())
        scrollContent(sheet);
    const bool fixed = sheet.minimumSize() == sheet.maximumSize();
    sheet.setMinimumSize(sheet.minimumSize().boundedTo(room));
    if (fixed)
        sheet.setMaximumSize(sheet.maximumSize().boundedTo(room));
    sheet.resize(sheet.size().boundedTo(room));
}

// Fits a sheet as it is shown, before the dialog centres it over its window.
class SheetFit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show)
            return false;
        if (auto* sheet = qobject_cast<QDialog*>(watched); sheet && sheet->isWindow()) {
            fit(*sheet);
            // At a fractional scale Qt asks the window manager to size windows
            // in steps of two of the screen's pixels from a base of none, so a
            // sheet of an odd least size is made a pixel lower than its
            // content: from its least size, every step keeps it whole.
            sheet->setBaseSize(sheet->minimumSize());
        }
        return false;
    }
};

} // namespace

void fitSheetsToTheirWindow() {
    static QPointer<SheetFit> installed;
    if (installed || !qApp)
        return;
    installed = new SheetFit(qApp);
    qApp->installEventFilter(installed);
}

} // namespace tarq::ui
