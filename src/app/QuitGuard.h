#pragma once

#include "ui/ConfirmDialog.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace tarq::app {

class AppBoot;
class UnsavedWork;

// Ends the application the way every Quit does (the Automation menu and
// Ctrl+Q, the status panel, the last window closing where nothing else
// keeps the application reachable): at once when nothing would be lost,
// else after one question naming what would be ("2 workflows and 1 script
// have unsaved changes"): Save all (each as its own screen saves it; one
// that cannot be saved stops the quit and is shown with its problems),
// Discard, or Cancel. Runs may be active; they do not hold the quit up, and
// the background agent is another process. Emergency stop never comes here.
// One question at a time. Main thread only; the boot and the window outlive
// the guard.
class QuitGuard : public QObject {
    Q_OBJECT
public:
    QuitGuard(AppBoot& boot, QWidget* window, std::function<void()> quit, QObject* parent = nullptr);

    void requestQuit();
    // Whether the last window may close (and so quit) now; otherwise the
    // question is asked and the window stays.
    bool allowClose();
    // The end of the desktop session: asks while the session allows a
    // question, else keeps each edit as a draft the studios reopen on the
    // next start. Returns once that is done: whether the session may end.
    // Another application may still cancel the logout: everything then goes
    // on as before it, and a later edit is asked about again. Save all waits
    // for the saves at most sessionSaveWait(), then keeps what is still
    // unsaved as drafts and lets the session end.
    bool commitSession(bool mayAsk);
    static constexpr std::chrono::milliseconds kSessionSaveWait{5000};
    std::chrono::milliseconds sessionSaveWait() const noexcept { return m_sessionSaveWait; }
    // A slower machine (a loaded test run) may wait longer.
    void setSessionSaveWait(std::chrono::milliseconds wait) noexcept { m_sessionSaveWait = wait; }

    // The question while it is shown.
    ui::ConfirmDialog* question() const { return m_question; }
    bool isQuitting() const noexcept { return m_quitting; }

Q_SIGNALS:
    // Save all stopped at an edit that could not be saved.
    void saveStopped();

private:
    void ask();
    void answer(ui::ConfirmDialog::Choice choice);
    void saveThenQuit();
    void quit();
    // Stores every unsaved edit as a draft, waiting at most sessionSaveWait().
    void keep(UnsavedWork& work);
    // After a keep, before the application or the session ends: the stored
    // drafts become what is unsaved now, so that an edit saved or discarded
    // since (the logout was cancelled) does not come back on the next start.
    void refreshKept(UnsavedWork& work);
    // Whether every unsaved edit is one the last keep stored: then nothing
    // would be lost.
    bool isKept(const UnsavedWork& work) const;
    // Runs `start(finished)` and waits here for `finished`, at most `bound`:
    // whether it came.
    static bool waitFor(const std::function<void(std::function<void()>)>& start, std::chrono::milliseconds bound);

    AppBoot& m_boot;
    QWidget* m_window;
    std::function<void()> m_quit;
    QPointer<ui::ConfirmDialog> m_question;
    bool m_saving = false;
    // Set only once this application ends itself; the end of a session may
    // still be cancelled by another application.
    bool m_quitting = false;
    std::optional<std::set<std::string>> m_kept;
    std::chrono::milliseconds m_sessionSaveWait = kSessionSaveWait;
};

// The question's options for `summary`, with what Save all does with a
// workflow that has more than one unsaved edit.
ui::ConfirmDialog::Options quitQuestion(const QString& summary, const QStringList& sharedEdits = {});

} // namespace tarq::app
