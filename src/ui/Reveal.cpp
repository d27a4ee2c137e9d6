#include "ui/Reveal.h"

#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <vector>

namespace tarq::ui {

namespace {

constexpr int kMargin = 24;

// Keeps a revealed control in view while the screen around it is still
// filling in (a card above it growing once its state is read), until the
// person moves: the control loses the focus, or the view is scrolled.
class KeepInView : public QObject {
public:
    KeepInView(QWidget* target, QScrollArea* area) : QObject(target), m_target(target), m_area(area) {
        target->installEventFilter(this);
        area->widget()->installEventFilter(this);
        area->viewport()->installEventFilter(this);
        // The person's own scrolling (a bar dragged or clicked, its keys); a
        // scroll made for the control sets the value and triggers no action.
        for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
            connect(bar, &QAbstractSlider::actionTriggered, this, [this] { end(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_area || !m_area->widget())
            return false;
        const auto type = event->type();
        if ((watched == m_target && type == QEvent::FocusOut) ||
            (watched == m_area->viewport() && (type == QEvent::Wheel || type == QEvent::MouseButtonPress))) {
            end();
            return false;
        }
        // Once the content's layout has placed the controls at its new size,
        // which it does after this event reaches the filter.
        if (watched == m_area->widget() && type == QEvent::Resize && m_target->hasFocus())
            QTimer::singleShot(0, this, [this] {
                if (!m_ended && m_area && m_area->widget() && m_target->hasFocus())
                    m_area->ensureWidgetVisible(m_target, kMargin, kMargin);
            });
        return false;
    }

private:
    void end() {
        m_ended = true;
        m_target->removeEventFilter(this);
        if (m_area) {
            if (m_area->widget())
                m_area->widget()->removeEventFilter(this);
            m_area->viewport()->removeEventFilter(this);
        }
        deleteLater();
    }

    QWidget* m_target;
    QPointer<QScrollArea> m_area;
    bool m_ended = false; // a scroll still queued does nothing
};

void reveal(QWidget* target) {
    // Laid out from the window down, so each scroll area knows where the
    // control sits before it scrolls.
    std::vector<QWidget*> chain;
    for (QWidget* at = target; at; at = at->parentWidget())
        chain.insert(chain.begin(), at);
    for (QWidget* at : chain)
        if (at->layout())
            at->layout()->activate();
    QScrollArea* nearest = nullptr;
    for (QWidget* at = target->parentWidget(); at; at = at->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(at); area && area->widget()) {
            area->ensureWidgetVisible(target, kMargin, kMargin);
            if (!nearest)
                nearest = area;
        }
    target->setFocus(Qt::OtherFocusReason);
    if (nearest)
        new KeepInView(target, nearest);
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
