#include "ui/drafts/UnsavedForm.h"

#include "ui/drafts/TypedText.h"

#include <QApplication>
#include <QWidget>

#include <utility>

namespace tarq::ui {

// One save's answer, given once: by the form, or as not saved once nothing
// can give it any more. The form's save may drop it on any thread (a worker's
// result posted to a model that went), so that answer is posted.
class UnsavedForm::Answer {
public:
    explicit Answer(std::function<void(bool saved)> done) : m_done(std::move(done)) {}
    ~Answer() { giveLater(false); }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    void give(bool saved) {
        if (auto done = std::exchange(m_done, nullptr))
            done(saved);
    }
    void giveLater(bool saved) {
        auto done = std::exchange(m_done, nullptr);
        if (!done || !QCoreApplication::instance())
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done = std::move(done), saved] { done(saved); },
            Qt::QueuedConnection);
    }

private:
    std::function<void(bool saved)> m_done;
};

UnsavedForm::UnsavedForm(QObject* form, Options options)
    : QObject(form), m_options(std::move(options)) {
    setObjectName("ui.unsavedForm");
    // Its fields are counted here, not as loose typed text.
    typed::markForm(form);
}

QString UnsavedForm::unsaved() const {
    return m_options.unsaved ? m_options.unsaved() : QString();
}

UnsavedForm::~UnsavedForm() {
    for (const auto& save : m_saves)
        if (const auto answer = save.lock())
            answer->giveLater(false);
}

void UnsavedForm::save(std::function<void(bool saved)> done) {
    if (!m_options.save)
        return done(false);
    std::erase_if(m_saves, [](const auto& save) { return save.expired(); });
    auto answer = std::make_shared<Answer>(std::move(done));
    m_saves.push_back(answer);
    m_options.save([answer](bool saved) { answer->give(saved); });
}

void UnsavedForm::show() {
    if (m_options.show)
        m_options.show();
}

std::vector<QPointer<UnsavedForm>> UnsavedForm::within(const QObject* root) {
    std::vector<QPointer<UnsavedForm>> forms;
    if (!root)
        return forms;
    for (auto* form : root->findChildren<UnsavedForm*>())
        if (!form->unsaved().isEmpty())
            forms.emplace_back(form);
    return forms;
}

OnceAnswer::OnceAnswer(std::function<void(bool saved)> done)
    : connections(std::make_shared<std::vector<QMetaObject::Connection>>()) {
    auto answered = std::make_shared<std::function<void(bool)>>(std::move(done));
    answer = [answered, connections = connections](bool saved) {
        for (const auto& connection : *connections)
            QObject::disconnect(connection);
        if (auto done = std::exchange(*answered, nullptr))
            done(saved);
    };
}

KeptForm::KeptForm(QObject* form, Options options) : QObject(form), m_options(std::move(options)) {
    setObjectName("ui.keptForm");
    typed::markKeptForm(form);
    typed::keepsWhole(this, [this]() -> std::optional<typed::Held> {
        if (m_answered || m_owner.isEmpty())
            return std::nullopt;
        const QString name = m_options.unsaved();
        if (name.isEmpty())
            return std::nullopt;
        return typed::Held{keyFor(m_owner), m_options.state(), m_options.noun, name, false, m_owner};
    });
}

QString KeptForm::keyFor(const QString& owner) { return owner + QStringLiteral("#form"); }

bool KeptForm::isKeptWhole(const QString& key) { return key.endsWith(QStringLiteral("#form")); }

void KeptForm::setOwner(const QString& owner) { m_owner = owner; }

std::optional<QString> KeptForm::takeBack() {
    if (m_owner.isEmpty())
        return std::nullopt;
    auto held = typed::take(keyFor(m_owner));
    if (!held)
        return std::nullopt;
    return held->text;
}

void KeptForm::leave() {
    // A Discard forgot it; an answer ended it; a window that went holds nothing.
    if (m_answered || m_owner.isEmpty() || !typed::keepsWholeNow(this) || !typed::isFollowing())
        return;
    if (const QString name = m_options.unsaved(); !name.isEmpty())
        typed::hold({keyFor(m_owner), m_options.state(), m_options.noun, name, false, m_owner});
    // Gone with the form: what it held is kept once, by the held text.
    m_answered = true;
}

FocusedEditEnd::FocusedEditEnd() : m_field(QApplication::focusWidget()) {
    // A real focus change, not a made-up event: each field commits as it does on Tab.
    if (m_field)
        m_field->clearFocus();
}

FocusedEditEnd::~FocusedEditEnd() {
    // Back where the person was typing; the window gives it the keys once it is active again.
    if (m_field && m_field->isVisible() && m_field->isEnabled())
        m_field->setFocus(Qt::OtherFocusReason);
}

} // namespace tarq::ui
