#include "app/QuitGuard.h"

#include "app/AppBoot.h"
#include "app/DataFolderWatch.h"
#include "ui/drafts/DraftStore.h"
#include "ui/drafts/DraftWriter.h"
#include "ui/drafts/UnsavedWork.h"

#include "ui/AppModel.h"
#include "ui/GoingRuns.h"
#include "ui/drafts/TypedText.h"
#include "ui/drafts/UnsavedForm.h"

#include "persistence/TARQStore.h"
#include "services/RunManager.h"
#include "services/TARQServices.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tarq::app {

using ui::spokenList;
using ui::UnsavedWork;
using ui::unsavedSummary;

namespace {

std::optional<UnsavedWork> workOf(AppBoot& boot, QWidget* window) {
    if (boot.state() != AppBoot::State::ready || !boot.model() || !boot.services() ||
        !boot.services()->container())
        return std::nullopt;
    return UnsavedWork(*boot.model(), *boot.services()->container(), window);
}

// The runs going now, counted as the header counts them.
ui::GoingRuns goingNow(AppBoot& boot) {
    if (boot.state() != AppBoot::State::ready || !boot.services() || !boot.services()->container())
        return {};
    auto& container = *boot.services()->container();
    const auto here = container.runs().activeRunIDs();
    try {
        return ui::goingRuns(container.store().activeRuns(), here);
    } catch (const std::exception&) {
        // Unreadable: each run this process carries out is still asked about.
        ui::GoingRuns going;
        for (const auto& id : here)
            going.here.push_back(RunRecord{.id = id});
        return going;
    }
}

// The runs this process is carrying out, which end with it, as the person knows them.
std::vector<RunRecord> goingRuns(AppBoot& boot) { return goingNow(boot).here; }

QString runsSummary(std::size_t count, bool othersGo) {
    const QString going = count == 1 ? QObject::tr("1 run is going") : QObject::tr("%1 runs are going").arg(count);
    return othersGo ? going + QObject::tr(" in this window") : going;
}

// The background agent's runs, which a Quit leaves going; empty when none.
QString elsewhereSentence(std::size_t elsewhere, bool more) {
    if (elsewhere == 0)
        return {};
    const QString count = more ? QObject::tr("%1 more").arg(elsewhere) : QString::number(elsewhere);
    return (elsewhere == 1
                ? QObject::tr("%1 run goes on in the background agent, which quitting does not stop.")
                : QObject::tr("%1 runs go on in the background agent, which quitting does not stop."))
        .arg(count);
}

// What happens to the runs that go, said in the question.
QString runsSentence(const std::vector<RunRecord>& runs, bool sessionEnds = false) {
    QStringList names;
    for (const auto& run : runs)
        names << (run.title.empty() ? QObject::tr("a run")
                                    : QStringLiteral("“%1”").arg(QString::fromStdString(run.title)));
    const bool one = runs.size() == 1;
    const QString ends =
        sessionEnds
            ? QObject::tr("Ending the desktop session stops %3, and %4 record says it was "
                          "stopped because the session ended.")
            : QObject::tr("Quitting stops %3, and %4 record says it was stopped because TARQ OS "
                          "Automation quit.");
    return (QObject::tr("%1 %2 going. ") + ends)
        .arg(spokenList(names), one ? QObject::tr("is") : QObject::tr("are"),
             one ? QObject::tr("it") : QObject::tr("them"),
             one ? QObject::tr("its") : QObject::tr("each one's"));
}

} // namespace

QString keptNote(const QStringList& kept, const QStringList& notKept) {
    QStringList sentences;
    if (!kept.isEmpty())
        sentences << QObject::tr("Kept from when TARQ OS Automation last ended: %1. Each is back in "
                                 "its field when you open it.")
                         .arg(spokenList(kept));
    if (!notKept.isEmpty())
        sentences << QObject::tr("When TARQ OS Automation last ended, %1 could not be kept: %2.")
                         .arg(notKept.size() == 1 ? QObject::tr("this") : QObject::tr("these"),
                              spokenList(notKept));
    return sentences.join(QLatin1Char(' '));
}

ui::ConfirmDialog::Options runsQuestion(const std::vector<RunRecord>& runs, bool sessionEnds,
                                        std::size_t elsewhere) {
    ui::ConfirmDialog::Options options;
    options.title = runsSummary(runs.size(), elsewhere > 0);
    options.message = runsSentence(runs, sessionEnds);
    if (elsewhere > 0)
        options.message += QStringLiteral(" ") + elsewhereSentence(elsewhere, true);
    options.confirmTitle =
        sessionEnds ? QObject::tr("Stop and end the session") : QObject::tr("Quit");
    options.destructive = true;
    options.defaultButton = ui::ConfirmDialog::DefaultButton::cancel;
    return options;
}

ui::ConfirmDialog::Options quitQuestion(const QString& summary, const QStringList& sharedEdits,
                                        const QStringList& names) {
    ui::ConfirmDialog::Options options;
    options.title = summary;
    if (!names.isEmpty())
        options.message = QObject::tr("Unsaved: %1.\n\n").arg(spokenList(names));
    options.message += QObject::tr("Save them before TARQ OS Automation quits? Discarded changes cannot be "
                                   "brought back.");
    for (const auto& sentence : sharedEdits)
        options.message += QStringLiteral("\n\n") + sentence;
    options.confirmTitle = QObject::tr("Save all");
    options.alternativeTitle = QObject::tr("Discard");
    options.alternativeDestructive = true;
    options.defaultButton = ui::ConfirmDialog::DefaultButton::confirm;
    return options;
}

// One Save all: its answer once it reported, and the waits that want it.
struct QuitGuard::SaveRun {
    std::optional<bool> saved;
    std::vector<std::function<void()>> waiting;
};

QuitGuard::QuitGuard(AppBoot& boot, QWidget* window, std::function<void()> quit, QObject* parent)
    : QObject(parent), m_boot(boot), m_window(window), m_quit(std::move(quit)) {
    // Typed text follows its field out of view and back, and is kept as it is typed;
    // the keyring is waited for as long as it takes until an end bounds it.
    ui::typed::follow();
    ui::DraftStore::endBy(std::nullopt);
    auto* writer = new ui::DraftWriter(
        {.model = [this] { return m_boot.model(); },
         .snapshot = [this]() -> std::optional<std::set<std::string>> {
             const auto work = workOf(m_boot, m_window);
             if (m_quitting || !work)
                 return std::nullopt;
             return work->asTyped();
         },
         .write =
             [this](std::function<void(std::optional<std::string>)> done) {
                 if (auto work = workOf(m_boot, m_window))
                     work->writeAsTyped(std::move(done), true);
             }},
        this);
    // What a previous start kept and this one took back is written again
    // once it is here, since the studios take their drafts out of the store.
    connect(&m_boot, &AppBoot::stateChanged, writer, [this, writer] {
        if (m_boot.state() == AppBoot::State::ready)
            writer->input();
    });
    // What the previous start kept of typed text comes back once the state is there.
    const auto adopt = [this] {
        if (m_adopted || m_boot.state() != AppBoot::State::ready || !m_boot.model() ||
            !m_boot.services() || !m_boot.services()->container())
            return;
        m_adopted = true;
        QPointer<ui::AppModel> model = m_boot.model();
        // The guard may go before the read comes back (a window replaced); the state outlives it.
        QPointer<QuitGuard> guard(this);
        UnsavedWork::adoptTypedDrafts(*model, *m_boot.services()->container(),
                                      [guard, model](QStringList names, QStringList notKept) {
            if (!guard)
                return;
            // A field on show already gets its text now; the others as they show.
            ui::typed::offer({guard->m_window});
            if (!model || (names.isEmpty() && notKept.isEmpty()))
                return;
            QString note = keptNote(names, notKept);
            auto kind = notKept.isEmpty() ? ui::BannerKind::info : ui::BannerKind::warning;
            // A warning told meanwhile (a draft that did not read back) stays in view beside it.
            if (const auto& shown = model->banner(); shown && shown->kind != ui::BannerKind::info) {
                note = shown->text + QStringLiteral(" ") + note;
                kind = shown->kind;
            }
            model->notice(note, kind);
        });
    };
    connect(&m_boot, &AppBoot::stateChanged, this, adopt);
    adopt();
}

QuitGuard::~QuitGuard() { ui::typed::unfollow(); }

void QuitGuard::requestQuit() {
    if (m_quitting || m_saving || m_question || m_askingFolder)
        return;
    if (!folderMovedAllows() || m_quitting || m_saving || m_question)
        return;
    // Text still in the focused field counts, as it would once the person left the field.
    const ui::FocusedEditEnd typing;
    const auto work = workOf(m_boot, m_window);
    if ((!work || work->count().empty()) && goingRuns(m_boot).empty())
        return quit();
    ask();
}

bool QuitGuard::allowClose() {
    // The person closing the window asks to quit as Ctrl+Q does; an end
    // already under way (a Quit, the session's) was answered for.
    if (!m_quitting && !m_sessionQuits && !m_saving && !m_question) {
        if (m_askingFolder || !folderMovedAllows())
            return false;
    }
    const ui::FocusedEditEnd typing;
    if (mayClose()) {
        // Closing quits: what is kept is what is left unsaved now.
        if (!m_quitting && !m_sessionQuits)
            if (auto work = workOf(m_boot, m_window); work && !isKept(*work))
                flush(*work);
        return true;
    }
    if (!m_saving && !m_question)
        ask();
    return false;
}

bool QuitGuard::folderMovedAllows() {
    m_askingFolder = true;
    const bool allows = confirmQuitWithFolderMoved(m_boot.model(), m_window);
    m_askingFolder = false;
    return allows;
}

bool QuitGuard::mayClose() const {
    if (m_quitting || m_sessionQuits)
        return true;
    const auto work = workOf(m_boot, m_window);
    if (!goingRuns(m_boot).empty())
        return false;
    return !work || work->count().empty() || isKept(*work);
}

void QuitGuard::ask() {
    const auto work = workOf(m_boot, m_window);
    const ui::GoingRuns going = goingNow(m_boot);
    const auto& runs = going.here;
    ui::ConfirmDialog::Options options;
    if (work && !work->count().empty()) {
        options = quitQuestion(unsavedSummary(work->count()), work->sharedEdits(), work->names());
        if (!runs.empty())
            options.message += QStringLiteral("\n\n") + runsSentence(runs);
        if (!going.elsewhere.empty())
            options.message += (runs.empty() ? QStringLiteral("\n\n") : QStringLiteral(" ")) +
                               elsewhereSentence(going.elsewhere.size(), !runs.empty());
    } else {
        options = runsQuestion(runs, false, going.elsewhere.size());
    }
    m_question = new ui::ConfirmDialog(options, m_window);
    m_question->setObjectName("quit.question");
    m_question->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_question, &QDialog::finished, this, [this, dialog = m_question.data()] {
        // Answered: a Quit from now on is a new one, though the dialog goes only later.
        m_question = nullptr;
        answer(dialog->choice());
    });
    m_question->open();
}

void QuitGuard::answer(ui::ConfirmDialog::Choice choice) {
    switch (choice) {
    case ui::ConfirmDialog::Choice::cancel:
        return;
    case ui::ConfirmDialog::Choice::alternative:
        if (auto work = workOf(m_boot, m_window))
            discard(*work);
        return quit();
    case ui::ConfirmDialog::Choice::confirm:
        return saveThenQuit();
    }
    std::unreachable();
}

void QuitGuard::saveThenQuit() {
    auto work = workOf(m_boot, m_window);
    // Only runs were asked about.
    if (!work || work->count().empty())
        return quit();
    startSaveAll(*work, true);
}

std::shared_ptr<QuitGuard::SaveRun> QuitGuard::startSaveAll(UnsavedWork& work, bool quitAfter) {
    auto run = std::make_shared<SaveRun>();
    m_saving = run;
    QPointer<QuitGuard> self(this);
    std::optional<ui::BannerMessage> before;
    if (m_boot.model())
        before = m_boot.model()->banner();
    work.saveAll([self, run, quitAfter, before = std::move(before)](bool saved) {
        run->saved = saved;
        for (auto& wake : std::exchange(run->waiting, {}))
            wake();
        if (!self)
            return;
        if (self->m_saving == run)
            self->m_saving = nullptr;
        if (saved) {
            if (quitAfter)
                self->quit();
            return;
        }
        if (quitAfter)
            self->tellNotQuit(before);
        // The screen of the edit that stopped it is on show; bring it forward.
        if (self->m_window) {
            self->m_window->show();
            self->m_window->raise();
            self->m_window->activateWindow();
        }
        Q_EMIT self->saveStopped();
    });
    return run;
}

void QuitGuard::tellNotQuit(const std::optional<ui::BannerMessage>& before) {
    ui::AppModel* model = m_boot.model();
    if (!model)
        return;
    // The failed save's own error, when it went to the banner, says why.
    const auto& now = model->banner();
    const bool told = now && now != before && now->kind == ui::BannerKind::error;
    model->notice(tr("Save all did not finish, so TARQ did not quit. ") +
                      (told ? now->text
                            : tr("Your edits are still here; the screen now shown says what stopped it.")),
                  ui::BannerKind::error);
}

void QuitGuard::stopRuns(const char* reason) {
    if (m_boot.state() != AppBoot::State::ready || !m_boot.services() ||
        !m_boot.services()->container())
        return;
    auto& runs = m_boot.services()->container()->runs();
    for (const auto& id : runs.activeRunIDs())
        runs.cancel(id, reason);
}

void QuitGuard::quit() {
    if (auto work = workOf(m_boot, m_window)) {
        refreshKept(*work, Clock::now() + m_sessionSaveWait);
        if (!m_keepAsked)
            flush(*work);
    }
    // The runs end with the process; each records why.
    stopRuns(kQuitReason);
    m_quitting = true;
    if (m_quit)
        m_quit();
}

QStringList QuitGuard::unsavedNames() const {
    const auto work = workOf(m_boot, m_window);
    return work ? work->names() : QStringList();
}

QStringList QuitGuard::endWithoutAsking() {
    if (m_quitting)
        return {};
    m_quitting = true;
    // No one is there to answer a question asked before.
    if (m_question)
        m_question->reject();
    {
        ui::FocusedEditEnd typing;
        typing.keep();
    }
    // Always written whole: what an earlier write kept and is gone since goes too.
    // A keyring that does not answer holds up the keys only, and not past this bound.
    ui::DraftStore::endBy(Clock::now() + ui::DraftStore::kKeyringWaitAtEnd);
    QStringList notKept;
    m_endBound = Clock::now() + m_sessionSaveWait;
    if (auto work = workOf(m_boot, m_window)) {
        const QStringList names = work->names();
        keep(*work, m_endBound);
        if (!isKeptSinceAsked(*work))
            notKept = names;
    }
    stopRuns(kSignalReason);
    if (m_quit)
        m_quit();
    return notKept;
}

int QuitGuard::finishEndWithoutDisplay() {
    const auto deliverUntil = [this](const std::function<bool()>& done) {
        while (!done() && Clock::now() < m_endBound) {
            QCoreApplication::sendPostedEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    deliverUntil([this] { return m_keepsReported == m_keeps; });
    stopRuns(kSignalReason);
    // Each run records why it stopped on a thread of its own.
    deliverUntil([this] {
        return m_boot.state() != AppBoot::State::ready || !m_boot.services() ||
               !m_boot.services()->container() || m_boot.services()->container()->runs().activeRunIDs().empty();
    });
    return 0;
}

bool QuitGuard::commitSession(bool mayAsk) {
    auto work = workOf(m_boot, m_window);
    if (!work || m_quitting)
        return true;
    const ui::FocusedEditEnd typing;
    const auto runs = goingRuns(m_boot);
    // Whether the session may end; its runs stop once the application does.
    const auto ends = [this](bool may) {
        m_sessionEnding = may;
        return may;
    };
    // A second Save all beside the running one would store its edits twice.
    if (m_saving)
        return ends(endAfterSaveAll(*work, m_saving, mayAsk));
    if (work->count().empty() || isKept(*work)) {
        if (!runs.empty() && mayAsk && !askAboutRuns(runs))
            return ends(false);
        refreshKept(*work, Clock::now() + m_sessionSaveWait);
        if (!m_keepAsked)
            flush(*work);
        return ends(true);
    }
    if (!mayAsk) {
        ui::DraftStore::endBy(Clock::now() + ui::DraftStore::kKeyringWaitAtEnd);
        keep(*work, Clock::now() + m_sessionSaveWait);
        // Another application may still cancel the logout: the writes after it wait as before.
        ui::DraftStore::endBy(std::nullopt);
        return ends(true);
    }
    if (m_question)
        m_question->reject();
    auto options = quitQuestion(unsavedSummary(work->count()), work->sharedEdits(), work->names());
    if (!runs.empty())
        options.message += QStringLiteral("\n\n") + runsSentence(runs, true);
    ui::ConfirmDialog dialog(options, m_window);
    dialog.setObjectName("quit.question");
    m_question = &dialog;
    dialog.exec();
    m_question = nullptr;
    switch (dialog.choice()) {
    case ui::ConfirmDialog::Choice::cancel:
        return ends(false);
    case ui::ConfirmDialog::Choice::alternative:
        discard(*work);
        refreshKept(*work, Clock::now() + m_sessionSaveWait);
        return ends(true);
    case ui::ConfirmDialog::Choice::confirm:
        return ends(endAfterSaveAll(*work, startSaveAll(*work, false), true));
    }
    std::unreachable();
}

bool QuitGuard::askAboutRuns(const std::vector<RunRecord>& runs) {
    if (m_question)
        m_question->reject();
    ui::ConfirmDialog dialog(runsQuestion(runs, true), m_window);
    dialog.setObjectName("quit.question");
    m_question = &dialog;
    dialog.exec();
    m_question = nullptr;
    return dialog.choice() == ui::ConfirmDialog::Choice::confirm;
}

void QuitGuard::applicationEnds() {
    if (m_sessionEnding && !m_quitting) {
        // The session ends with the process: its last writes do not wait long on a silent keyring.
        ui::DraftStore::endBy(Clock::now() + ui::DraftStore::kKeyringWaitAtEnd);
        stopRuns(kSessionEndReason);
    }
}

void QuitGuard::followSessionEnd(QGuiApplication& application) {
    connect(&application, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager& session) {
                const bool mayAsk = session.allowsInteraction();
                if (!commitSession(mayAsk))
                    session.cancel();
                if (mayAsk)
                    session.release();
            });
    connect(&application, &QCoreApplication::aboutToQuit, this, [this] { applicationEnds(); });
    application.installEventFilter(this);
}

bool QuitGuard::eventFilter(QObject* watched, QEvent* event) {
    // The session manager ends an application by quitting it, which closes
    // its windows first: the person answered for that already.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() &&
        m_sessionEnding) {
        m_sessionQuits = true;
        // Only this quit: one refused elsewhere leaves the next close to ask.
        QTimer::singleShot(0, this, [this] { m_sessionQuits = false; });
    }
    return QObject::eventFilter(watched, event);
}

bool QuitGuard::endAfterSaveAll(UnsavedWork& work, std::shared_ptr<SaveRun> run, bool mayStop) {
    // One bound for the whole end; the drafts keep a fifth of it.
    const auto deadline = Clock::now() + m_sessionSaveWait;
    const bool reported = waitFor(
        [run](std::function<void()> finished) {
            if (run->saved)
                return finished();
            run->waiting.push_back(std::move(finished));
        },
        deadline - m_sessionSaveWait / 5);
    // Stopped at an edit that cannot be saved: its screen shows it.
    if (reported && !*run->saved && mayStop)
        return false;
    // A save that has not reported goes on; meanwhile its edit, like
    // anything else left unsaved, waits as a draft.
    if (!work.count().empty())
        keep(work, deadline);
    else
        refreshKept(work, deadline);
    return true;
}

void QuitGuard::keep(UnsavedWork& work, Clock::time_point deadline) {
    // What is written is what is unsaved now: an edit made while the write
    // runs is typed again, and is not among what this keep kept.
    m_keepAsked = true;
    const auto ticket = ++m_keeps;
    // Said at the next start unless the keep gets to write them: a second signal may cut it short.
    if (auto* services = m_boot.services() ? m_boot.services()->container() : nullptr) {
        std::vector<std::string> names;
        for (const auto& name : work.names())
            names.push_back(name.toStdString());
        ui::DraftStore(services->store(), services->keychain()).recordEnding(names, ui::DraftStore::nextTicket());
    }
    // A write that failed confirms nothing of its drafts: the next close asks.
    QPointer<QuitGuard> self(this);
    waitFor(
        [&work, self, ticket](std::function<void()> finished) {
            work.keepAsDrafts([self, ticket, finished](bool) {
                // Unless a later keep was asked meanwhile.
                if (self && self->m_keeps == ticket)
                    if (const auto now = workOf(self->m_boot, self->m_window))
                        now->markKept();
                if (self)
                    self->m_keepsReported = std::max(self->m_keepsReported, ticket);
                finished();
            });
        },
        deadline);
}

void QuitGuard::refreshKept(UnsavedWork& work, Clock::time_point deadline) {
    if (m_keepAsked && work.changedSinceWritten())
        keep(work, deadline);
}

bool QuitGuard::isKept(const UnsavedWork& work) const {
    // An agent profile's or a form's edit has no stored draft, so it is never among what was kept.
    const auto count = work.count();
    return count.agents == 0 && count.forms.empty() && isKeptSinceAsked(work);
}

bool QuitGuard::isKeptSinceAsked(const UnsavedWork& work) const { return m_keepAsked && work.isKept(); }

void QuitGuard::flush(UnsavedWork& work) {
    // An end that can be seen writes what is left: a draft ended since the last write goes.
    waitFor(
        [&work](std::function<void()> finished) {
            work.writeAsTyped([finished](auto) { finished(); });
        },
        Clock::now() + m_sessionSaveWait);
}

void QuitGuard::discard(UnsavedWork& work) {
    waitFor([&work](std::function<void()> finished) { work.discardAll(finished); },
            Clock::now() + m_sessionSaveWait);
}

bool QuitGuard::waitFor(const std::function<void(std::function<void()>)>& start,
                        Clock::time_point deadline) {
    // Outlives this wait: a report after the deadline finds no loop.
    struct Wait {
        bool finished = false;
        QEventLoop* loop = nullptr;
    };
    auto wait = std::make_shared<Wait>();
    start([wait] {
        wait->finished = true;
        if (wait->loop)
            wait->loop->quit();
    });
    if (wait->finished)
        return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return false;
    QEventLoop loop;
    wait->loop = &loop;
    QTimer::singleShot(left, &loop, &QEventLoop::quit);
    loop.exec();
    wait->loop = nullptr;
    return wait->finished;
}

} // namespace tarq::app
