#include "ui/PopupAccessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QApplication>
#include <QWidget>

namespace tarq::ui {

namespace {

QWidgetList shownPopups() {
    QWidgetList shown;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->windowType() == Qt::Popup && window->isVisible())
            shown.push_back(window);
    return shown;
}

class ApplicationWithPopups : public QAccessibleApplication {
public:
    int childCount() const override {
        return QAccessibleApplication::childCount() + static_cast<int>(shownPopups().size());
    }

    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        const QWidgetList popups = shownPopups();
        index -= windows;
        return index < popups.size() ? QAccessible::queryAccessibleInterface(popups[index]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (const int window = QAccessibleApplication::indexOfChild(child); window >= 0)
            return window;
        const QWidgetList popups = shownPopups();
        for (qsizetype i = 0; child && i < popups.size(); ++i)
            if (child->object() == popups[i])
                return QAccessibleApplication::childCount() + static_cast<int>(i);
        return -1;
    }
};

QAccessibleInterface* applicationWithPopups(const QString&, QObject* object) {
    return object && object == qApp ? new ApplicationWithPopups : nullptr;
}

} // namespace

void listPopupsInAccessibilityTree() {
    static const bool installed = [] {
        QAccessible::installFactory(applicationWithPopups);
        return true;
    }();
    (void)installed;
    // An interface Qt made before this call would stay in its cache.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(qApp);
        made && !dynamic_cast<ApplicationWithPopups*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace tarq::ui
