#include "ui/CurrentRowFocus.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>

namespace tarq::ui {

namespace {

class CurrentRowFocus : public QObject {
public:
    explicit CurrentRowFocus(QAbstractItemView* view) : QObject(view), m_object(view) {
        view->installEventFilter(this);
        watchSelectionModel();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_object || !view())
            return false;
        if (event->type() == QEvent::FocusOut)
            forget();
        else if (event->type() == QEvent::FocusIn)
            restore(); // before the view's own handler, which would take the first row
        return false;
    }

private:
    // The view, or null once its own destructor ran: the focus leaves it and
    // its selection model still signals while its QWidget part is torn down.
    QAbstractItemView* view() const { return qobject_cast<QAbstractItemView*>(m_object); }

    // The view may be given another selection model at any time.
    void watchSelectionModel() {
        QItemSelectionModel* selection = view()->selectionModel();
        if (selection == m_watched)
            return;
        if (m_watched)
            disconnect(m_watched, nullptr, this, nullptr);
        m_watched = selection;
        if (selection)
            connect(selection, &QItemSelectionModel::currentChanged, this, [this] {
                if (view() && !view()->hasFocus())
                    forget();
            });
    }

    void forget() {
        watchSelectionModel();
        QItemSelectionModel* selection = view()->selectionModel();
        if (m_changing || !selection || !selection->currentIndex().isValid())
            return;
        m_remembered = selection->currentIndex();
        m_changing = true;
        selection->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
        m_changing = false;
    }

    void restore() {
        watchSelectionModel();
        QItemSelectionModel* selection = view()->selectionModel();
        if (!selection || selection->currentIndex().isValid())
            return;
        QModelIndex back = m_remembered;
        if (!back.isValid() && !selection->selectedIndexes().isEmpty())
            back = selection->selectedIndexes().front();
        if (!back.isValid())
            return;
        m_changing = true;
        selection->setCurrentIndex(back, QItemSelectionModel::NoUpdate);
        m_changing = false;
    }

    QObject* m_object; // the view, the parent
    QItemSelectionModel* m_watched = nullptr;
    QPersistentModelIndex m_remembered;
    bool m_changing = false;
};

} // namespace

void keepCurrentRowWithFocus(QAbstractItemView* view) {
    if (view)
        new CurrentRowFocus(view);
}

} // namespace tarq::ui
