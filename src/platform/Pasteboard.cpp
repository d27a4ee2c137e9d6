#include "platform/Pasteboard.h"

#include <cctype>

namespace tarq::platform {

std::string fileURI(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

std::optional<std::string> pathFromFileURI(const std::string& uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0)
        return std::nullopt;
    const auto slash = uri.find('/', scheme.size());
    if (slash == std::string::npos)
        return std::nullopt;
    const std::string host = uri.substr(scheme.size(), slash - scheme.size());
    if (!host.empty() && host != "localhost")
        return std::nullopt;
    std::string path;
    for (std::size_t i = slash; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
            path += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

PasteboardEntry textEntry(const std::string& text) {
    return {{"text/plain;charset=utf-8", text}, {"text/plain", text}};
}

PasteboardEntry filesEntry(const std::vector<std::string>& paths) {
    std::string uris, copied = "copy";
    for (const auto& path : paths) {
        uris += fileURI(path) + "\r\n";
        copied += "\n" + fileURI(path);
    }
    return {{"text/uri-list", uris}, {"x-special/gnome-copied-files", copied}};
}

void InMemoryPasteboard::set(PasteboardEntry entry) {
    std::lock_guard lock(m_mutex);
    m_entry = std::move(entry);
    ++m_changeCount;
}

void InMemoryPasteboard::refuseWrites(bool refuse) {
    std::lock_guard lock(m_mutex);
    m_refuse = refuse;
}

std::vector<std::string> InMemoryPasteboard::types(std::stop_token) {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& [type, bytes] : m_entry)
        names.push_back(type);
    return names;
}

std::int64_t InMemoryPasteboard::changeCount(std::stop_token) {
    std::lock_guard lock(m_mutex);
    return m_changeCount;
}

std::optional<std::string> InMemoryPasteboard::data(const std::string& type, std::stop_token) {
    std::lock_guard lock(m_mutex);
    for (const auto& [name, bytes] : m_entry)
        if (name == type)
            return bytes;
    return std::nullopt;
}

bool InMemoryPasteboard::writeText(const std::string& text, std::stop_token) {
    std::lock_guard lock(m_mutex);
    m_entry.clear();
    ++m_changeCount;
    if (m_refuse)
        return false;
    m_entry = textEntry(text);
    return true;
}

bool InMemoryPasteboard::writeFiles(const std::vector<std::string>& paths, std::stop_token) {
    std::lock_guard lock(m_mutex);
    m_entry.clear();
    ++m_changeCount;
    if (m_refuse)
        return false;
    m_entry = filesEntry(paths);
    return true;
}

} // namespace tarq::platform
