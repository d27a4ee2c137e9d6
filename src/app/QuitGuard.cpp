#include "app/QuitGuard.h"

#include "app/AppBoot.h"
#include "app/UnsavedWork.h"

#include "ui/AppModel.h"

#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace tarq::app {

namespace {

std::optional<UnsavedWork> workOf(AppBoot& boot) {
    if (boot.state() != AppBoot::State::ready || !boot.model() || !boot.services() ||
        !boot.services()->container())
        return std::nullopt;
    return UnsavedWork(*boot.model(), *boot.services()->container());
}

} // namespace

ui::ConfirmDialog::Options quitQuestion(const QString& summary, const QStringList& sharedEdits) {
    ui::ConfirmDialog::Options options;
    options.title = summary;
    options.message = QObject::tr("Save them before TARQ OS Automation quits? Discarded changes cannot be "
                                  "brought back.");
    for (const auto& sentence : sharedEdits)
        options.message += QStringLiteral("\n\n") + sentence;
    options.confirmTitle = QObject::tr("Save all");
    options.alternativeTitle = QObject::tr("Discard");
    options.alternativeDestructive = true;
    options.defaultButton = ui::ConfirmDialog::DefaultButton::confirm;
    return options;
}

QuitGuard::QuitGuard(AppBoot& boot, QWidget* window, std::function<void()> quit, QObject* parent)
    : QObject(parent), m_boot(boot), m_window(window), m_quit(std::move(quit)) {}

void QuitGuard::requestQuit() {
    if (m_quitting || m_saving || m_question)
        return;
    const auto work = workOf(m_boot);
    if (!work || work->count().empty())
        return quit();
    ask();
}

bool QuitGuard::allowClose() {
    if (m_quitting)
        return true;
    const auto work = workOf(m_boot);
    if (!work || work->count().empty() || isKept(*work))
        return true;
    if (!m_saving && !m_question)
        ask();
    return false;
}

void QuitGuard::ask() {
    const auto work = workOf(m_boot);
    m_question = new ui::ConfirmDialog(quitQuestion(unsavedSummary(work->count()), work->sharedEdits()), m_window);
    m_question->setObjectName("quit.question");
    m_question->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_question, &QDialog::finished, this, [this, dialog = m_question.data()] { answer(dialog->choice()); });
    m_question->open();
}

void QuitGuard::answer(ui::ConfirmDialog::Choice choice) {
    switch (choice) {
    case ui::ConfirmDialog::Choice::cancel:
        return;
    case ui::ConfirmDialog::Choice::alternative:
        if (auto work = workOf(m_boot))
            work->discardAll();
        return quit();
    case ui::ConfirmDialog::Choice::confirm:
        return saveThenQuit();
    }
    std::unreachable();
}

void QuitGuard::saveThenQuit() {
    auto work = workOf(m_boot);
    if (!work)
        return quit();
    m_saving = true;
    QPointer<QuitGuard> self(this);
    work->saveAll([self](bool saved) {
        if (!self)
            return;
        self->m_saving = false;
        if (saved)
            return self->quit();
        // The screen of the edit that stopped it is on show; bring it forward.
        if (self->m_window) {
            self->m_window->show();
            self->m_window->raise();
            self->m_window->activateWindow();
        }
        Q_EMIT self->saveStopped();
    });
}

void QuitGuard::quit() {
    if (auto work = workOf(m_boot))
        refreshKept(*work);
    m_quitting = true;
    if (m_quit)
        m_quit();
}

bool QuitGuard::commitSession(bool mayAsk) {
    auto work = workOf(m_boot);
    if (!work || m_quitting)
        return true;
    if (work->count().empty() || isKept(*work)) {
        refreshKept(*work);
        return true;
    }
    if (!mayAsk) {
        keep(*work);
        return true;
    }
    if (m_question)
        m_question->reject();
    ui::ConfirmDialog dialog(quitQuestion(unsavedSummary(work->count()), work->sharedEdits()), m_window);
    dialog.setObjectName("quit.question");
    m_question = &dialog;
    dialog.exec();
    m_question = nullptr;
    switch (dialog.choice()) {
    case ui::ConfirmDialog::Choice::cancel:
        return false;
    case ui::ConfirmDialog::Choice::alternative:
        work->discardAll();
        refreshKept(*work);
        return true;
    case ui::ConfirmDialog::Choice::confirm: {
        auto saved = std::make_shared<bool>(false);
        m_saving = true;
        const bool reported = waitFor(
            [&work, saved](std::function<void()> finished) {
                work->saveAll([saved, finished = std::move(finished)](bool result) {
                    *saved = result;
                    finished();
                });
            },
            m_sessionSaveWait);
        m_saving = false;
        if (reported && !*saved)
            return false;
        // A save that has not reported goes on; meanwhile its edit, like
        // anything else left unsaved, waits as a draft.
        if (!work->count().empty())
            keep(*work);
        else
            refreshKept(*work);
        return true;
    }
    }
    std::unreachable();
}

void QuitGuard::keep(UnsavedWork& work) {
    waitFor([&work](std::function<void()> finished) { work.keepAsDrafts(std::move(finished)); }, m_sessionSaveWait);
    m_kept = work.edits();
}

void QuitGuard::refreshKept(UnsavedWork& work) {
    if (m_kept && *m_kept != work.edits())
        keep(work);
}

bool QuitGuard::isKept(const UnsavedWork& work) const {
    // An agent profile's edit has no stored draft, so it is never among what was kept.
    return m_kept && work.count().agents == 0 && std::ranges::includes(*m_kept, work.edits());
}

bool QuitGuard::waitFor(const std::function<void(std::function<void()>)>& start, std::chrono::milliseconds bound) {
    // Outlives this wait: a report after the bound finds no loop.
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
    QEventLoop loop;
    wait->loop = &loop;
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    loop.exec();
    wait->loop = nullptr;
    return wait->finished;
}

} // namespace tarq::app
