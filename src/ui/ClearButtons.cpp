#include "ui/ClearButtons.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

namespace tarq::ui {

namespace {

// The object name Qt gives the action behind a line edit's clear button.
constexpr auto kClearAction = "_q_qlineeditclearaction";

QAction* clearAction(QLineEdit* field) { return field->findChild<QAction*>(kClearAction, Qt::FindDirectChildrenOnly); }

void name(QAction* action, const QString& name) {
    action->setText(name);
    action->setToolTip(name);
}

// Looks at each of a line edit's buttons as it is polished, before it is first shown.
class ClearButtons : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Polish)
            return false;
        auto* button = qobject_cast<QToolButton*>(watched);
        QAction* action = button ? button->defaultAction() : nullptr;
        if (action && action->objectName() == QLatin1String(kClearAction) && action->text().isEmpty() &&
            button->accessibleName().isEmpty())
            name(action, QApplication::translate("tarq::ui", "Clear the text"));
        return false;
    }
};

} // namespace

void nameClearButton(QLineEdit* field, const QString& text) {
    if (QAction* action = clearAction(field))
        name(action, text);
}

void nameClearButtons() {
    static QPointer<ClearButtons> installed;
    if (installed || !qApp)
        return;
    installed = new ClearButtons(qApp);
    qApp->installEventFilter(installed);
}

} // namespace tarq::ui
