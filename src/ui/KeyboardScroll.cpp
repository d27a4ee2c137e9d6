#include "ui/KeyboardScroll.h"

#include "ui/Theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace tarq::ui {

namespace {

// Whether Tab reaches a widget inside `content`.
bool holdsAStop(const QWidget& content) {
    for (const QWidget* widget : content.findChildren<QWidget*>())
        if ((widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() &&
            widget->isVisibleTo(&content))
            return true;
    return false;
}

// The ring over the area while it holds the focus; clicks go through it.
class FocusMark : public QWidget {
public:
    explicit FocusMark(QScrollArea* area) : QWidget(area), m_area(area) {
        setObjectName("focusMark");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_area->hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::violet().withOpacity(0.6), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }

private:
    QScrollArea* m_area;
};

// Keeps the area's focus policy in step with its content and draws its mark.
class KeyboardScroll : public QObject {
public:
    KeyboardScroll(QScrollArea* area, const QString& name) : QObject(area), m_area(area), m_mark(new FocusMark(area)) {
        area->setAccessibleName(name);
        area->setFocusPolicy(Qt::NoFocus);
        area->installEventFilter(this);
        watchContent();
        // The range follows the content's height once its layout settled.
        connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this, &KeyboardScroll::schedule);
        schedule();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Resize:
            if (watched == m_area)
                m_mark->setGeometry(m_area->rect());
            schedule();
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            if (watched == m_area) {
                m_mark->raise();
                m_mark->update();
            }
            break;
        case QEvent::ChildAdded:
        case QEvent::ChildRemoved:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
        case QEvent::EnabledChange:
        case QEvent::LayoutRequest:
            if (watched == m_area && event->type() == QEvent::ChildAdded)
                m_mark->raise();
            schedule();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // The content may be replaced by setWidget(); the one shown is watched.
    void watchContent() {
        QWidget* content = m_area->widget();
        if (content == m_content)
            return;
        m_content = content;
        if (content)
            content->installEventFilter(this);
    }

    void schedule() {
        if (m_pending)
            return;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            update();
        });
    }

    void update() {
        watchContent();
        const bool overflows = m_area->verticalScrollBar()->maximum() > 0;
        const bool stop = overflows && m_content && !holdsAStop(*m_content);
        m_area->setFocusPolicy(stop ? Qt::StrongFocus : Qt::NoFocus);
    }

    QScrollArea* m_area;
    FocusMark* m_mark;
    QPointer<QWidget> m_content;
    bool m_pending = false;
};

} // namespace

void scrollByKeyboard(QScrollArea* area, const QString& name) {
    new KeyboardScroll(area, name);
}

} // namespace tarq::ui
