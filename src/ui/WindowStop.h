#pragma once

#include <QObject>
#include <QWidget>

#include <stop_token>

namespace tarq::ui {

// Requested as its window goes. Work that outlives the window's screens (an
// agent evaluation, a streaming answer) ends with the window, so the services'
// shutdown never waits for a result that nobody will read.
class WindowStop : public QObject {
public:
    ~WindowStop() override { m_source.request_stop(); }
    std::stop_token token() const { return m_source.get_token(); }

    // The stop of `widget`'s window, made on first use; null without a widget.
    static WindowStop* of(QWidget* widget) {
        QWidget* window = widget ? widget->window() : nullptr;
        if (!window)
            return nullptr;
        // Found by name: it has no meta-object of its own.
        if (auto* existing = window->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly))
            return static_cast<WindowStop*>(existing);
        return new WindowStop(window);
    }

private:
    static constexpr auto kName = "ui.windowStop";
    explicit WindowStop(QObject* window) : QObject(window) { setObjectName(kName); }

    std::stop_source m_source;
};

} // namespace tarq::ui
