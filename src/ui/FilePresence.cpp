#include "ui/FilePresence.h"

#include <QEvent>
#include <QWidget>

#include <filesystem>

namespace tarq::ui {

FilePresence::FilePresence(std::string path, QWidget* watched, std::function<void(bool)> apply)
    : QObject(watched), m_path(std::move(path)), m_apply(std::move(apply)) {
    watched->installEventFilter(this);
    check();
}

bool FilePresence::exists(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

bool FilePresence::check() {
    m_present = exists(m_path);
    if (m_apply)
        m_apply(m_present);
    return m_present;
}

bool FilePresence::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show)
        check();
    return QObject::eventFilter(watched, event);
}

} // namespace tarq::ui
