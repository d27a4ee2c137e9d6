#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::platform {

// The desktop's clipboard as the tools see it: the MIME types of the current
// entry in order, their bytes, and a change count that grows with every
// change. Files are written as text/uri-list and as
// x-special/gnome-copied-files, as file managers copy them. Implementations
// may hand each call to another thread (the GUI's); a stop request abandons
// the wait and throws CancellationError. Callable from any thread.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual std::vector<std::string> types(std::stop_token stop) = 0;
    virtual std::int64_t changeCount(std::stop_token stop) = 0;
    // The bytes of one type; nothing when the entry has no such type.
    virtual std::optional<std::string> data(const std::string& type, std::stop_token stop) = 0;
    // Replace the entry; false when the clipboard refused it.
    virtual bool writeText(const std::string& text, std::stop_token stop) = 0;
    virtual bool writeFiles(const std::vector<std::string>& paths, std::stop_token stop) = 0;
};

// Why a process without the session's display has no clipboard.
inline constexpr const char* kNoClipboardText =
    "The clipboard needs the desktop session's display, which this process cannot reach.";

// "file://" followed by the path with every byte but unreserved characters
// and "/" percent-encoded.
std::string fileURI(const std::string& path);
// The path of a "file://" URI (an empty or "localhost" host only), decoded.
std::optional<std::string> pathFromFileURI(const std::string& uri);

// An entry's types and bytes, in order.
using PasteboardEntry = std::vector<std::pair<std::string, std::string>>;
// The entry every pasteboard writes for text, and for files.
PasteboardEntry textEntry(const std::string& text);
PasteboardEntry filesEntry(const std::vector<std::string>& paths);

// A clipboard in memory for tests and for the background agent's tests.
class InMemoryPasteboard final : public Pasteboard {
public:
    // Replace the entry with these types and bytes, as another application would.
    void set(PasteboardEntry entry);
    void refuseWrites(bool refuse);

    std::vector<std::string> types(std::stop_token stop) override;
    std::int64_t changeCount(std::stop_token stop) override;
    std::optional<std::string> data(const std::string& type, std::stop_token stop) override;
    bool writeText(const std::string& text, std::stop_token stop) override;
    bool writeFiles(const std::vector<std::string>& paths, std::stop_token stop) override;

private:
    std::mutex m_mutex; // guards the members below
    PasteboardEntry m_entry;
    std::int64_t m_changeCount = 0;
    bool m_refuse = false;
};

} // namespace tarq::platform
