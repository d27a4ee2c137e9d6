#include "ui/Reveal.h"

#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include <vector>

namespace tarq::ui {

namespace {

constexpr int kMargin = 24;

void reveal(QWidget* target) {
    // Laid out from the window down, so each scroll area knows where the
    // control sits before it scrolls.
    std::vector<QWidget*> chain;
    for (QWidget* at = target; at; at = at->parentWidget())
        chain.insert(chain.begin(), at);
    for (QWidget* at : chain)
        if (at->layout())
            at->layout()->activate();
    for (QWidget* at = target->parentWidget(); at; at = at->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(at); area && area->widget())
            area->ensureWidgetVisible(target, kMargin, kMargin);
    target->setFocus(Qt::OtherFocusReason);
}

// Waits for the target's first show, then reveals it a turn later.
class RevealOnShow : public QObject {
public:
    explicit RevealOnShow(QWidget* target) : QObject(target), m_target(target) {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_target && event->type() == QEvent::Show) {
            m_target->removeEventFilter(this);
            QTimer::singleShot(0, m_target, [target = m_target] { reveal(target); });
            deleteLater();
        }
        return false;
    }

private:
    QWidget* m_target;
};

} // namespace

void revealWhenShown(QWidget* target) {
    if (!target)
        return;
    if (target->isVisible()) {
        QTimer::singleShot(0, target, [target] { reveal(target); });
        return;
    }
    new RevealOnShow(target);
}

} // namespace tarq::ui
