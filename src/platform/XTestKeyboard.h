#pragma once

#include "platform/X11Desktop.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tarq::platform {

// Keyboard events posted to the window holding the input focus.
class KeyboardPoster {
public:
    enum class Key { returnKey, tab };
    virtual ~KeyboardPoster() = default;
    // The process owning the window that holds the input focus.
    virtual std::optional<pid_t> focusedWindowOwner() = 0;
    // Called once the keys of a chunk are sent and before the keyboard map is
    // put back; returns once the receiver may be taken to have read them.
    // `keymapChanged` says whether keys were mapped for the chunk.
    using Settle = std::function<void(bool keymapChanged)>;
    // Types `text` (UTF-8), then calls `settle`.
    virtual void typeText(std::string_view text, const Settle& settle) = 0;
    virtual void pressKey(Key key) = 0;
};

// Keyboard events posted through XTest on a display connection of its own.
// The server delivers them to the window holding the input focus, whatever
// process that is: callers check focusedWindowOwner() first.
//
// A lost display is an X11Error, never an exit: the connection's I/O error
// exit handler is replaced. A character no key produces is typed through a
// spare keycode mapped to its keysym for one chunk; the mapping is put back
// after the chunk, also when typing fails. One caller at a time.
class XTestKeyboard final : public KeyboardPoster {
public:

    // Nothing without an X11 session, when the display cannot be opened, or
    // when it has no XTEST extension.
    static std::unique_ptr<XTestKeyboard> open();
    ~XTestKeyboard() override;
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    std::optional<pid_t> focusedWindowOwner() override;

    // Presses and releases the keys of `text` (UTF-8), then calls `settle`
    // (the receiver must read keys mapped for the chunk while they still are)
    // before the keymap is put back. Throws X11Error when the display is lost
    // or refuses the keymap change.
    void typeText(std::string_view text, const Settle& settle) override;
    void pressKey(Key key) override;

private:
    struct Connection;
    explicit XTestKeyboard(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> m_connection;
};

// An X11 session whose display offers XTEST: keyboard events can be posted.
bool canPostKeyboardEvents();

} // namespace tarq::platform
