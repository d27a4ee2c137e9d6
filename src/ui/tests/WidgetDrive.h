#pragma once

// What the screens' drives share: reading a named label's text and answering
// the next modal dialog a click opens.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tarq::ui::test {

// The text of the label named `name` under `root`, or of the labels inside
// it joined by spaces; empty when there is none.
inline QString textOf(const QObject& root, const QString& name) {
    auto* widget = root.findChild<QWidget*>(name);
    if (!widget)
        return {};
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    QStringList texts;
    for (auto* label : widget->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts << label->text();
    return texts.join(' ');
}

// Clicks `button` of the next modal dialog once it is up (for dialogs run
// with exec(), which return only when answered).
// `seen` (optional) reads the dialog first.
inline void pressInNextDialog(const QString& button, std::function<void(QWidget&)> seen = {}) {
    auto press = std::make_shared<std::function<void()>>();
    *press = [button, seen, weak = std::weak_ptr<std::function<void()>>(press)] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* found = modal ? modal->findChild<QAbstractButton*>(button) : nullptr;
        if (!found) {
            QTimer::singleShot(10, [again = weak.lock()] {
                if (again)
                    (*again)();
            });
            return;
        }
        if (seen)
            seen(*modal);
        found->click();
    };
    QTimer::singleShot(0, [press] { (*press)(); });
}

} // namespace tarq::ui::test
