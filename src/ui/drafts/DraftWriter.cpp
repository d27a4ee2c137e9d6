#include "ui/drafts/DraftWriter.h"

#include "ui/AppModel.h"

#include <QCoreApplication>
#include <QEvent>

#include <optional>
#include <utility>

namespace tarq::ui {

DraftWriter::DraftWriter(Source source, QObject* parent) : QObject(parent), m_source(std::move(source)) {
    m_timer.setInterval(kDelay);
    connect(&m_timer, &QTimer::timeout, this, &DraftWriter::look);
    if (auto* application = QCoreApplication::instance())
        application->installEventFilter(this);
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
    if (m_writing) {
        m_again = true;
        return;
    }
    auto now = m_source.snapshot();
    if (!now)
        return m_timer.stop();
    if (m_written == now)
        return;
    m_writing = true;
    m_written = std::move(now);
    QPointer<DraftWriter> self(this);
    m_source.write(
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
        });
}

void DraftWriter::tell(const std::optional<std::string>& failure) {
    auto* model = m_source.model();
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
    model->notice(*m_told, BannerKind::warning);
}

} // namespace tarq::ui
