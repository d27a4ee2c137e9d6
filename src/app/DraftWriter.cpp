#include "app/DraftWriter.h"

#include "app/AppBoot.h"
#include "app/DraftStore.h"
#include "app/QuitGuard.h"
#include "app/UnsavedWork.h"

#include "services/TARQServices.h"
#include "ui/AppModel.h"

#include <QCoreApplication>
#include <QEvent>

#include <optional>

namespace tarq::app {

namespace {

// What would be kept now, as one set to compare with the last write.
std::set<std::string> snapshot(const UnsavedWork& work) {
    auto edits = work.edits();
    const auto kept = work.keptWork(true);
    for (const auto& draft : kept.drafts)
        edits.insert("kept\n" + draft.key + "\n" + draft.owner + "\n" + draft.text);
    for (const auto& name : kept.names)
        edits.insert("name\n" + name);
    return edits;
}

} // namespace

DraftWriter::DraftWriter(AppBoot& boot, QWidget* window, const QuitGuard& guard, QObject* parent)
    : QObject(parent), m_boot(boot), m_window(window), m_guard(guard) {
    m_timer.setInterval(kDelay);
    connect(&m_timer, &QTimer::timeout, this, &DraftWriter::look);
    if (auto* application = QCoreApplication::instance())
        application->installEventFilter(this);
    // What a previous start kept and this one took back is written again
    // once it is here, since the studios take their drafts out of the store.
    connect(&m_boot, &AppBoot::stateChanged, this, [this] {
        if (m_boot.state() == AppBoot::State::ready)
            input();
    });
    if (m_boot.state() == AppBoot::State::ready)
        input();
}

bool DraftWriter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::Drop:
    case QEvent::MouseButtonRelease:
        if (watched->isWidgetType())
            input();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void DraftWriter::input() {
    m_lastInput = std::chrono::steady_clock::now();
    // Restarted: the write waits for a pause in the typing.
    m_timer.start();
}

void DraftWriter::look() {
    if (std::chrono::steady_clock::now() - m_lastInput > kFollow)
        m_timer.stop();
    if (m_guard.isQuitting() || m_boot.state() != AppBoot::State::ready || !m_boot.model() ||
        !m_boot.services() || !m_boot.services()->container())
        return m_timer.stop();
    if (m_writing) {
        m_again = true;
        return;
    }
    UnsavedWork work(*m_boot.model(), *m_boot.services()->container(), m_window);
    auto now = snapshot(work);
    if (m_written == now)
        return;
    m_writing = true;
    m_written = std::move(now);
    QPointer<DraftWriter> self(this);
    work.writeAsTyped(
        [self](std::optional<std::string> failure) {
            if (!self)
                return;
            self->m_writing = false;
            // A failed write is tried again at the next look.
            if (failure)
                self->m_written.reset();
            self->tell(failure);
            if (std::exchange(self->m_again, false))
                self->look();
        },
        true);
}

void DraftWriter::tell(const std::optional<std::string>& failure) {
    auto* model = m_boot.model();
    if (!model)
        return;
    // Said once while the writes fail, and taken back by the first that works.
    const auto shown = model->banner();
    const bool ours = m_told && shown && shown->text == *m_told;
    if (!failure) {
        if (ours)
            model->setBanner(std::nullopt);
        m_told.reset();
        return;
    }
    if (m_told)
        return;
    m_told = QObject::tr("What you type is not being kept as drafts for the next start, so it would be lost "
                "if TARQ OS Automation ended suddenly. %1")
                 .arg(QString::fromStdString(*failure));
    model->notice(*m_told, ui::BannerKind::warning);
}

} // namespace tarq::app
