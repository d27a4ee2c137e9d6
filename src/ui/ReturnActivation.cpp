#include "ui/ReturnActivation.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPointer>
#include <QRadioButton>

namespace tarq::ui {

namespace {

bool isPlainReturn(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
           (key.modifiers() == Qt::NoModifier || key.modifiers() == Qt::KeypadModifier);
}

// A control that a person names a check box or a switch is not pressed by
// Return, whatever class draws it.
bool pressesLikeAButton(QAbstractButton& button) {
    if (qobject_cast<QCheckBox*>(&button) || qobject_cast<QRadioButton*>(&button))
        return false;
    const QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&button);
    if (!node)
        return true;
    const QAccessible::Role role = node->role();
    return role != QAccessible::CheckBox && role != QAccessible::RadioButton;
}

QAbstractButton* focusedButton() {
    auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    return button && pressesLikeAButton(*button) ? button : nullptr;
}

// Qt hands a key the focused widget leaves to its parent next. So the button
// has its turn first, and the key reaching the button's parent is one the
// button did not take: then the filter presses it, before any parent (a
// dialog with its default button) reads the key.
class ReturnActivation : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
            return false;
        if (!isPlainReturn(*static_cast<QKeyEvent*>(event)))
            return false;
        QAbstractButton* button = focusedButton();
        if (!button)
            return false;
        if (type == QEvent::ShortcutOverride) {
            // The key is the focused button's, not a shortcut's around it.
            if (watched != button)
                return false;
            event->accept();
            return true;
        }
        if (watched == button) {
            m_offered = button;
            return false;
        }
        if (m_offered != button || watched != button->parentWidget())
            return false;
        m_offered = nullptr;
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
            button->click();
        return true;
    }

private:
    QPointer<QAbstractButton> m_offered; // the button the last Return went to first
};

} // namespace

void activateButtonsOnReturn() {
    static QPointer<ReturnActivation> installed;
    if (installed || !qApp)
        return;
    installed = new ReturnActivation(qApp);
    qApp->installEventFilter(installed);
}

} // namespace tarq::ui
