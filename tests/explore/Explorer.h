#pragma once

// What the explorer needs to act as a person at the built application: a
// desktop of its own (X display with a window manager, the keyring on one
// private bus, the accessibility bus on another), the application as a real
// process on it, its window read through the accessibility bus and keys sent
// through XTest (xdotool) to the window holding the focus.

#include "platform/AtspiAccessibility.h"
#include "platform/X11Desktop.h"

#include "tests/support/DesktopSession.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct xcb_connection_t;
typedef struct _GDBusConnection GDBusConnection;

namespace tarq::test::explore {

using namespace std::chrono_literals;

// Every wait of the explorer is for an event, bounded generously: a sanitizer
// build on two loaded cores is slow, a hang is minutes.
inline constexpr auto kBound = 120s;

// Whether the object is on screen: the toolkit lists hidden widgets too.
bool shown(const platform::AccessibleSnapshot& shot);

// The window types (_NET_WM_WINDOW_TYPE's last word) of the mapped windows on
// this process's display that no window manager frames: the toolkit marks a
// tooltip "TOOLTIP", and a combo box's list, a menu and a completion list
// "NORMAL".
std::multiset<std::string> shownPopupTypes();

// The clipboard of this process's display, held as another application holds
// it: whatever `set` put there is given to whoever pastes, until set again.
class Clipboard {
public:
    Clipboard();
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;
    // False when the display refuses to make us the clipboard's owner.
    bool set(const std::string& text);

private:
    void serve(std::stop_token stop);
    xcb_connection_t* m_connection;
    std::uint32_t m_window = 0;
    std::mutex m_mutex; // guards m_text
    std::string m_text;
    std::jthread m_server;
};

// What the data folder's store holds, read from its SQLite file as any
// other reader would (a busy writer is waited for).
namespace store {
// Whether `token` is in a table that keeps a person's work: documents
// (drafts, forms, settings), workflows and their current versions, schedules.
bool holds(const std::filesystem::path& database, const std::string& token);
// The JSON of the document stored under `collection` and `id`; nothing when there is none.
std::optional<std::string> document(const std::filesystem::path& database,
                                    const std::string& collection, const std::string& id);
// Whether the file reads whole: nothing when it does, SQLite's words otherwise.
std::optional<std::string> damage(const std::filesystem::path& database);
// The runs recorded as still going (queued, running, paused, recovering or
// waiting for an approval), with their status.
std::vector<std::string> goingRuns(const std::filesystem::path& database);
} // namespace store

// Whether `token` is in a file of the folder (outside its SQLite files and logs).
bool fileHolds(const std::filesystem::path& folder, const std::string& token);

// A connection of our own to the accessibility bus that this process's
// session bus names, as an assistive technology opens one; nullptr when
// neither answers. The caller unrefs it.
GDBusConnection* openAccessibilityBus();

class Desktop {
public:
    Desktop();
    ~Desktop();
    // The environment of the application: `home` for its home and XDG folders,
    // the display, the keyring's bus and the accessibility bus.
    std::vector<std::string> environmentFor(const std::filesystem::path& home) const;
    platform::AtspiAccessibility& atspi() { return m_atspi; }
    platform::X11Desktop& x11() { return *m_x11; }
    // The accessibility bus, opened at the first use; nullptr when it does not answer.
    GDBusConnection* accessibilityBus();
    // The display goes as a crashed X server goes (its Xvfb killed), and a new
    // one takes its place for the starts that follow; the buses stay.
    void loseDisplay();
    // The keyring's daemon, for a test that stops it (SIGSTOP) as a hung keyring.
    pid_t keyringDaemon() const { return m_keyring.daemonPid(); }

private:
    // One session bus with the keyring and the accessibility bus's launcher,
    // as a desktop session has: the toolkit registers its window with the
    // accessibility bus that its session bus names.
    PrivateKeyring m_keyring;
    TempDir m_folder;
    DaemonProcess m_launcher;
    std::optional<PrivateDisplay> m_display;
    platform::AtspiAccessibility m_atspi;
    std::unique_ptr<platform::X11Desktop> m_x11;
    GDBusConnection* m_accessibilityBus = nullptr;
};

// One start of the built `tarq` over the data folder; killed (SIGKILL) and
// reaped when the object goes, and with the test process. `arguments` follow
// the data folder's (the section shown first by default); `environment`
// (NAME=value) is added to the desktop's.
class App {
public:
    App(Desktop& desktop, const std::filesystem::path& folder, const std::filesystem::path& data,
        const std::vector<std::string>& arguments = {"-TARQSection", "workflows"},
        const std::vector<std::string>& environment = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    pid_t pid() const { return m_pid; }
    // The exit status once ended (128 + signal for a signal); nothing while it runs.
    std::optional<int> ended();
    // Waits for the end; nothing when it did not come within `bound`.
    std::optional<int> waitForEnd(std::chrono::milliseconds bound = kBound);
    void kill9();
    // Sends `signal` (SIGTERM, SIGSTOP, SIGCONT) to the process.
    void signal(int signal);
    // Whether the window holding the input focus is this process's.
    bool hasFocus();
    // Minimizes the main window, so that another start must bring it forward.
    bool minimize();
    // Whether the process shows a window of its own (a start waiting for
    // another shows its message).
    bool showsWindow();
    // What the process wrote, its last `tail` characters.
    std::string log(std::size_t tail = 4000) const;

    // The window: its application object, found again after each start.
    std::optional<platform::AccessibleRef> application();
    // The first object below the application, breadth first, that `match`
    // takes (role, name); nothing when none is there now.
    using Match = std::function<bool(const platform::AccessibleSnapshot&)>;
    std::optional<platform::AccessibleRef> find(const Match& match);
    // Every such object (the first only, when `first`), in one walk.
    std::vector<std::pair<platform::AccessibleRef, platform::AccessibleSnapshot>>
    findAll(const Match& match, bool first = false);
    // The object's text (Text interface) or name; nothing when it is gone.
    std::optional<std::string> textOf(const platform::AccessibleRef& ref);
    std::optional<platform::AccessibleSnapshot> snapshot(const platform::AccessibleRef& ref);
    // How many characters a text object holds, as its Text interface tells
    // anyone who asks: all a reader learns of a password field, whose text
    // it never gives. Nothing when the object is gone or has no text.
    std::optional<int> characterCount(const platform::AccessibleRef& ref);
    // Whether the application answers a request over the accessibility bus
    // within `bound`, asked again while it does not.
    bool answers(std::chrono::milliseconds bound = kBound);
    // The dialog that is up (the question about unsaved work among them):
    // its title and the buttons in it that can be pressed; none when no
    // dialog is up.
    struct Dialog {
        std::string title;
        std::vector<std::pair<std::string, platform::AccessibleRef>> buttons;
    };
    Dialog dialog();
    // The tree as it stands, indented, for a failure's message.
    std::string tree(int depth = 40);

    // Raises the window and waits until it holds the input focus.
    bool focusWindow();
    // Keys (xdotool names: "Tab", "ctrl+q") and text, to the focused window
    // once it is ours.
    bool key(const std::string& keys);
    bool type(const std::string& text);
    // Clicks into the object with the pointer, as a person does.
    bool click(const platform::AccessibleRef& ref);
    // Asks the window manager to close the main window.
    bool closeWindow();
    // Returns once the window has handled every X event sent to it so far
    // (keys included): it answers two pings in turn, each after the events
    // before it. False when it does not answer within the bound.
    bool settle();

private:
    std::optional<std::uint32_t> mainWindow();
    Desktop& m_desktop;
    std::filesystem::path m_log;
    pid_t m_pid = -1;
    int m_pidFd = -1;
    std::optional<int> m_status;
};

} // namespace tarq::test::explore
