#include "platform/XTestKeyboard.h"

#include "platform/DesktopSessionProbes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tarq::platform {

namespace {

// Xlib's error handler is process-wide: a refused request of ours is counted
// here instead of ending the process (Xlib's default).
std::atomic<int> protocolErrors{0};

int countProtocolError(Display*, XErrorEvent*) {
    ++protocolErrors;
    return 0;
}

void noteLostDisplay(Display*, void* lost) {
    // Returning marks the connection dead; calls on it then fail, never exit.
    static_cast<std::atomic<bool>*>(lost)->store(true);
}

std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> points;
    for (std::size_t index = 0; index < text.size();) {
        const auto byte = static_cast<unsigned char>(text[index]);
        const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
        for (int extra = 1; extra < length && index + extra < text.size(); ++extra)
            point = (point << 6) | (static_cast<unsigned char>(text[index + extra]) & 0x3F);
        points.push_back(point);
        index += length;
    }
    return points;
}

KeySym keysymFor(char32_t point) {
    // Latin-1 keysyms are the code points; the rest use the Unicode block.
    if ((point >= 0x20 && point <= 0x7E) || (point >= 0xA0 && point <= 0xFF))
        return point;
    return 0x01000000 | point;
}

} // namespace

struct XTestKeyboard::Connection {
    Display* display = nullptr;
    std::unique_ptr<X11Desktop> windows;
    std::mutex mutex; // one caller at a time
    std::atomic<bool> lost{false};

    ~Connection() {
        if (display)
            XCloseDisplay(display);
    }

    void check() const {
        if (lost)
            throw X11Error("The X11 display was lost.");
    }

    struct Keymap {
        int minKeycode = 0;
        int perKeycode = 0;
        std::vector<KeySym> symbols; // perKeycode per keycode from minKeycode
        std::map<KeySym, std::pair<KeyCode, bool>> keys; // keysym → keycode, needs Shift
        std::vector<KeyCode> spare;
    };

    Keymap readKeymap() {
        Keymap map;
        int maxKeycode = 0;
        XDisplayKeycodes(display, &map.minKeycode, &maxKeycode);
        const int count = maxKeycode - map.minKeycode + 1;
        KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(map.minKeycode), count,
                                              &map.perKeycode);
        check();
        if (!symbols)
            throw X11Error("The X11 display was lost.");
        map.symbols.assign(symbols, symbols + std::size_t(count) * map.perKeycode);
        XFree(symbols);
        for (int index = 0; index < count; ++index) {
            const auto keycode = static_cast<KeyCode>(map.minKeycode + index);
            const KeySym* row = map.symbols.data() + std::size_t(index) * map.perKeycode;
            if (std::all_of(row, row + map.perKeycode, [](KeySym s) { return s == NoSymbol; })) {
                map.spare.push_back(keycode);
                continue;
            }
            for (int level = 0; level < std::min(map.perKeycode, 2); ++level) {
                if (row[level] != NoSymbol)
                    map.keys.try_emplace(row[level], keycode, level == 1);
            }
        }
        return map;
    }

    // The keyboard map as last read. The server tells every client of a change
    // to it (MappingNotify, also of the spare keys this connection maps and
    // puts back), so it is read again only after such news: a round trip less
    // per chunk.
    std::optional<Keymap> keymap;

    const Keymap& currentKeymap() {
        bool changed = !keymap;
        // What the server has sent, read without waiting. This connection
        // selects no events: anything it receives is news of a map change.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify)
                XRefreshKeyboardMapping(&event.xmapping);
            changed = true;
        }
        check();
        if (changed)
            keymap = readKeymap();
        return *keymap;
    }

    void tap(KeyCode keycode, bool shift) {
        const KeyCode shiftKey = XKeysymToKeycode(display, XK_Shift_L);
        if (shift)
            XTestFakeKeyEvent(display, shiftKey, True, CurrentTime);
        XTestFakeKeyEvent(display, keycode, True, CurrentTime);
        XTestFakeKeyEvent(display, keycode, False, CurrentTime);
        if (shift)
            XTestFakeKeyEvent(display, shiftKey, False, CurrentTime);
    }
};

XTestKeyboard::XTestKeyboard(std::unique_ptr<Connection> connection)
    : m_connection(std::move(connection)) {}

XTestKeyboard::~XTestKeyboard() = default;

std::unique_ptr<XTestKeyboard> XTestKeyboard::open() {
    if (!isX11Session())
        return nullptr;
    static std::once_flag handlerSet;
    std::call_once(handlerSet, [] { XSetErrorHandler(countProtocolError); });
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(nullptr);
    if (!connection->display)
        return nullptr;
    XSetIOErrorExitHandler(connection->display, noteLostDisplay, &connection->lost);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(connection->display, &event, &error, &major, &minor))
        return nullptr;
    connection->windows = X11Desktop::open();
    if (!connection->windows)
        return nullptr;
    return std::unique_ptr<XTestKeyboard>(new XTestKeyboard(std::move(connection)));
}

std::optional<pid_t> XTestKeyboard::focusedWindowOwner() {
    std::lock_guard lock(m_connection->mutex);
    return m_connection->windows->focusedWindowOwner();
}

void XTestKeyboard::typeText(std::string_view text, const Settle& settle) {
    Connection& c = *m_connection;
    std::lock_guard lock(c.mutex);
    c.check();
    const Connection::Keymap& map = c.currentKeymap();
    std::vector<std::pair<KeyCode, bool>> taps;
    std::map<KeySym, KeyCode> borrowed; // keysym → spare keycode mapped for this chunk
    for (const char32_t point : codePoints(text)) {
        const KeySym symbol = keysymFor(point);
        if (const auto found = map.keys.find(symbol); found != map.keys.end()) {
            taps.push_back(found->second);
            continue;
        }
        auto mapped = borrowed.find(symbol);
        if (mapped == borrowed.end()) {
            if (borrowed.size() >= map.spare.size())
                throw X11Error("The keyboard map has no spare key left to type this text.");
            mapped = borrowed.emplace(symbol, map.spare[borrowed.size()]).first;
        }
        taps.emplace_back(mapped->second, false);
    }
    // Puts the spare keys back to nothing, on every way out of this chunk.
    struct Restore {
        Connection& c;
        const std::map<KeySym, KeyCode>& borrowed;
        int perKeycode;
        ~Restore() {
            std::vector<KeySym> empty(std::size_t(perKeycode), NoSymbol);
            for (const auto& [symbol, keycode] : borrowed)
                XChangeKeyboardMapping(c.display, keycode, perKeycode, empty.data(), 1);
            if (!borrowed.empty())
                XSync(c.display, False);
        }
    } restore{c, borrowed, map.perKeycode};
    if (!borrowed.empty()) {
        const int errorsBefore = protocolErrors.load();
        for (const auto& [symbol, keycode] : borrowed) {
            // The symbol on every level, so Shift or Caps Lock do not change it.
            std::vector<KeySym> row(std::size_t(map.perKeycode), symbol);
            XChangeKeyboardMapping(c.display, keycode, map.perKeycode, row.data(), 1);
        }
        XSync(c.display, False);
        if (protocolErrors.load() != errorsBefore)
            throw X11Error("The X11 display refused the keyboard map change.");
    }
    for (const auto& [keycode, shift] : taps)
        c.tap(keycode, shift);
    XSync(c.display, False);
    c.check();
    settle(!borrowed.empty());
}

void XTestKeyboard::pressKey(Key key) {
    Connection& c = *m_connection;
    std::lock_guard lock(c.mutex);
    c.check();
    const KeyCode keycode =
        XKeysymToKeycode(c.display, key == Key::returnKey ? XK_Return : XK_Tab);
    if (keycode == 0)
        throw X11Error("The keyboard map has no key for Return or Tab.");
    c.tap(keycode, false);
    XSync(c.display, False);
    c.check();
}

bool canPostKeyboardEvents() {
    if (!isX11Session())
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    const bool available = XTestQueryExtension(display, &event, &error, &major, &minor);
    XCloseDisplay(display);
    return available;
}

} // namespace tarq::platform
