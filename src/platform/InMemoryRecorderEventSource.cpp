#include "platform/RecorderEventSource.h"

namespace tarq::platform {

void InMemoryRecorderEventSource::setAvailable(bool available) {
    std::lock_guard lock(m_mutex);
    m_available = available;
}

void InMemoryRecorderEventSource::refuseAttaching(pid_t pid) {
    std::lock_guard lock(m_mutex);
    m_refused.insert(pid);
}

void InMemoryRecorderEventSource::allowAttaching(pid_t pid) {
    std::lock_guard lock(m_mutex);
    m_refused.erase(pid);
}

bool InMemoryRecorderEventSource::emit(const RecorderEvent& event) {
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        if (const auto* element = std::get_if<ElementEvent>(&event);
            element && !m_attached.contains(element->pid))
            return false;
        handler = m_handler;
    }
    if (!handler)
        return false;
    handler(event);
    return true;
}

std::set<pid_t> InMemoryRecorderEventSource::attached() const {
    std::lock_guard lock(m_mutex);
    return m_attached;
}

bool InMemoryRecorderEventSource::isAvailable() {
    std::lock_guard lock(m_mutex);
    return m_available;
}

void InMemoryRecorderEventSource::start(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

bool InMemoryRecorderEventSource::attach(pid_t pid) {
    std::lock_guard lock(m_mutex);
    if (m_refused.contains(pid))
        return false;
    m_attached.insert(pid);
    return true;
}

void InMemoryRecorderEventSource::detach(pid_t pid) {
    std::lock_guard lock(m_mutex);
    m_attached.erase(pid);
}

void InMemoryRecorderEventSource::stop() {
    std::lock_guard lock(m_mutex);
    m_handler = nullptr;
    m_attached.clear();
}

} // namespace tarq::platform
