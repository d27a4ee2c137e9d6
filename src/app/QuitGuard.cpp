#include "app/QuitGuard.h"

#include "app/AppBoot.h"
#include "app/UnsavedWork.h"

#include "ui/AppModel.h"

#include <QEventLoop>
#include <QWidget>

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

ui::ConfirmDialog::Options quitQuestion(const QString& summary) {
    ui::ConfirmDialog::Options options;
    options.title = summary;
    options.message = QObject::tr("Save them before TARQ OS Automation quits? Discarded changes cannot be "
                                  "brought back.");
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
    if (!work || work->count().empty())
        return true;
    if (!m_saving && !m_question)
        ask();
    return false;
}

void QuitGuard::ask() {
    const auto work = workOf(m_boot);
    m_question = new ui::ConfirmDialog(quitQuestion(unsavedSummary(work->count())), m_window);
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
    m_quitting = true;
    if (m_quit)
        m_quit();
}

bool QuitGuard::commitSession(bool mayAsk) {
    auto work = workOf(m_boot);
    if (!work || work->count().empty() || m_quitting)
        return true;
    if (!mayAsk) {
        waitFor([&work](std::function<void()> finished) { work->keepAsDrafts(std::move(finished)); });
        return true;
    }
    if (m_question)
        m_question->reject();
    ui::ConfirmDialog dialog(quitQuestion(unsavedSummary(work->count())), m_window);
    dialog.setObjectName("quit.question");
    m_question = &dialog;
    dialog.exec();
    m_question = nullptr;
    switch (dialog.choice()) {
    case ui::ConfirmDialog::Choice::cancel:
        return false;
    case ui::ConfirmDialog::Choice::alternative:
        work->discardAll();
        m_quitting = true;
        return true;
    case ui::ConfirmDialog::Choice::confirm: {
        bool saved = false;
        m_saving = true;
        waitFor([&work, &saved](std::function<void()> finished) {
            work->saveAll([&saved, finished](bool result) {
                saved = result;
                finished();
            });
        });
        m_saving = false;
        m_quitting = saved;
        return saved;
    }
    }
    std::unreachable();
}

void QuitGuard::waitFor(const std::function<void(std::function<void()>)>& start) {
    QEventLoop loop;
    bool finished = false;
    start([&finished, &loop] {
        finished = true;
        loop.quit();
    });
    if (!finished)
        loop.exec();
}

} // namespace tarq::app
