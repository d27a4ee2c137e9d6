#pragma once

#include "ui/AppModel.h"
#include "ui/ConfirmDialog.h"

#include <QObject>
#include <QPointer>

class QGuiApplication;
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarq::ui {
class UnsavedWork;
}

namespace tarq::app {

class AppBoot;

// Ends the application the way every Quit does (the Automation menu and
// Ctrl+Q, the status panel, the last window closing where nothing else
// keeps the application reachable): while the data folder is moved away,
// after asking whether to quit all the same; then at once when nothing would be lost,
// else after one question naming what would be ("2 workflows and 1 script
// have unsaved changes"). Text still in the focused field counts: the field
// is left first, as Tab would leave it, so that it commits what it holds; a
// form whose text waits for its own Save counts through ui::UnsavedForm.
// Save all (each as its own screen saves it; one
// that cannot be saved stops the quit and is shown with its problems),
// Discard, or Cancel. The runs this process carries out are named in the
// question too (alone: "1 run is going"), since they end with it; each one a
// Quit stops records why (kQuitReason). The background agent is
// another process, whose runs go on. Emergency stop never comes here.
// One question at a time. Main thread only; the boot and the window outlive
// the guard.
class QuitGuard : public QObject {
    Q_OBJECT
public:
    QuitGuard(AppBoot& boot, QWidget* window, std::function<void()> quit, QObject* parent = nullptr);
    ~QuitGuard() override;

    void requestQuit();
    // Whether the last window may close (and so quit) now; otherwise the
    // question is asked and the window stays.
    bool allowClose();
    // Whether the last window may close now without asking: the application
    // is quitting, nothing is unsaved, or every unsaved edit is in drafts
    // whose write has reported.
    bool mayClose() const;
    // The end of the desktop session: asks while the session allows a
    // question, else keeps each edit as a draft the studios reopen on the
    // next start. Returns once that is done: whether the session may end.
    // Another application may still cancel the logout: everything then goes
    // on as before it, and a later edit is asked about again. The whole end
    // takes at most sessionSaveWait(): Save all waits for the saves through
    // most of it, then what is still unsaved is kept as drafts in the rest,
    // and the session may end. A logout while the Save all of a Quit runs
    // asks nothing and saves nothing more: that Save all answers for it.
    // Runs that go are asked about too (Cancel cancels the logout); they
    // stop once the application ends with the session (applicationEnds()),
    // each recording why.
    bool commitSession(bool mayAsk);
    // A Quit that cannot ask (SIGTERM, SIGHUP, SIGINT): the field being typed
    // in commits, every unsaved edit and form is kept as a draft the next
    // start gives back (waiting at most sessionSaveWait() for the writes),
    // the runs this process carries out stop with kSignalReason, and the
    // application ends. A second call while it ends does nothing. Returns
    // the names of the unsaved edits whose keep had not reported success
    // within that wait.
    QStringList endWithoutAsking();
    // The display went while endWithoutAsking waits for its keep: the rest of
    // that end, without an event loop (what the writes report is delivered
    // here), within its bound. Returns the status the process ends with.
    int finishEndWithoutDisplay();
    // The names of what is unsaved now, as the question names them.
    QStringList unsavedNames() const;
    // The application is ending (its event loop quits). After a session's
    // end was allowed, the runs still going stop with kSessionEndReason.
    void applicationEnds();
    // Follows the desktop session of `application` as the toolkit tells it:
    // its commitDataRequest (commitSession), its quit once the session ends,
    // whose closing of the window the answer given counts for, not asked
    // again, and its end (applicationEnds).
    void followSessionEnd(QGuiApplication& application);
    static constexpr std::chrono::milliseconds kSessionSaveWait{5000};
    std::chrono::milliseconds sessionSaveWait() const noexcept { return m_sessionSaveWait; }
    // A slower machine (a loaded test run) may wait longer.
    void setSessionSaveWait(std::chrono::milliseconds wait) noexcept { m_sessionSaveWait = wait; }

    // What a run stopped by a Quit records as why it stopped.
    static constexpr const char* kQuitReason = "Stopped because TARQ OS Automation quit while this run went.";
    // And one stopped by the end of the desktop session (a logout, a shutdown).
    static constexpr const char* kSessionEndReason =
        "Stopped because the desktop session ended while this run went.";
    // And one stopped by a signal asking the process to end (a plain kill, a service manager's stop).
    static constexpr const char* kSignalReason =
        "Stopped because TARQ OS Automation was asked to end while this run went.";

    // The question while it is shown.
    ui::ConfirmDialog* question() const { return m_question; }
    bool isQuitting() const noexcept { return m_quitting; }

Q_SIGNALS:
    // Save all stopped at an edit that could not be saved.
    void saveStopped();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Clock = std::chrono::steady_clock;
    struct SaveRun;

    void ask();
    // While the data folder is moved away, asks whether to quit all the same
    // (confirmQuitWithFolderMoved); true at once when nothing moved.
    bool folderMovedAllows();
    void answer(ui::ConfirmDialog::Choice choice);
    void saveThenQuit();
    // Starts Save all; `quitAfter`: the application ends once it saved.
    std::shared_ptr<SaveRun> startSaveAll(ui::UnsavedWork& work, bool quitAfter);
    // After a Quit's Save all stopped: the banner says TARQ did not quit, with
    // the failed save's error when that is what the banner shows since `before`.
    void tellNotQuit(const std::optional<ui::BannerMessage>& before);
    // The end of the session once Save all was chosen (or a Quit's runs):
    // waits for it until most of the bound is spent, then keeps the rest.
    bool endAfterSaveAll(ui::UnsavedWork& work, std::shared_ptr<SaveRun> run, bool mayStop);
    void quit();
    // Stops every run this process carries out, each recording `reason`.
    void stopRuns(const char* reason);
    // Whether the session may end, asked while runs go and nothing is unsaved.
    bool askAboutRuns(const std::vector<RunRecord>& runs);
    // Stores every unsaved edit as a draft, waiting until `deadline`. Once
    // it reported (also after the deadline), unless a later keep was asked
    // meanwhile, each draft the registry holds confirmed then counts as kept
    // while it stays as it is; a failed write confirms none of its drafts.
    void keep(ui::UnsavedWork& work, Clock::time_point deadline);
    // After a keep, before the application or the session ends: the stored
    // drafts become what is unsaved now, so that an edit saved or discarded
    // since (the logout was cancelled) does not come back on the next start.
    void refreshKept(ui::UnsavedWork& work, Clock::time_point deadline);
    // Writes what is left unsaved now as what is kept (a Quit, a close, the
    // session's end after its answer), waiting for it within the bound.
    void flush(ui::UnsavedWork& work);
    // Discards every edit and every draft kept of it, waiting for the writes.
    void discard(ui::UnsavedWork& work);
    // Whether every unsaved edit is one a reported keep stored: then nothing
    // would be lost.
    bool isKept(const ui::UnsavedWork& work) const;
    // Whether a keep was asked and every draft is confirmed since, as it is now.
    bool isKeptSinceAsked(const ui::UnsavedWork& work) const;
    // Runs `start(finished)` and waits here for `finished`, at most until
    // `deadline`: whether it came.
    static bool waitFor(const std::function<void(std::function<void()>)>& start,
                        Clock::time_point deadline);

    AppBoot& m_boot;
    QWidget* m_window;
    std::function<void()> m_quit;
    QPointer<ui::ConfirmDialog> m_question;
    // The Save all under way, from Quit or the session's end; none otherwise.
    std::shared_ptr<SaveRun> m_saving;
    // Set only once this application ends itself; the end of a session may
    // still be cancelled by another application.
    bool m_quitting = false;
    // The question about a moved data folder is on show (it waits in place).
    bool m_askingFolder = false;
    // The last end of the desktop session asked about was allowed to go on.
    bool m_sessionEnding = false;
    // The toolkit quits for that end now (a logout cancelled later never gets here).
    bool m_sessionQuits = false;
    // The typed text a previous start kept was asked for.
    bool m_adopted = false;
    // A keep was asked (stored or on its way); the last one asked.
    bool m_keepAsked = false;
    std::uint64_t m_keeps = 0;
    std::uint64_t m_keepsReported = 0;
    // The bound of the end that cannot ask, once it began.
    Clock::time_point m_endBound{};
    std::chrono::milliseconds m_sessionSaveWait = kSessionSaveWait;
};

// The note of the start after an end that kept `kept` (names as the quit
// question gives them) and could not keep `notKept` ("… (why)").
QString keptNote(const QStringList& kept, const QStringList& notKept);

// The question when nothing is unsaved but runs go, which end with the
// process: "1 run is going", what happens to them, Quit or Cancel; at the
// end of the desktop session, Stop and end the session or Cancel. With
// `elsewhere` runs of the background agent going too, which a Quit leaves
// going, "1 run is going in this window", and the message says they go on.
ui::ConfirmDialog::Options runsQuestion(const std::vector<RunRecord>& runs,
                                        bool sessionEnds = false, std::size_t elsewhere = 0);

// The question's options for `summary`, naming each unsaved edit (`names`),
// with what Save all does with a workflow that has more than one unsaved edit.
ui::ConfirmDialog::Options quitQuestion(const QString& summary, const QStringList& sharedEdits = {},
                                        const QStringList& names = {});

} // namespace tarq::app
