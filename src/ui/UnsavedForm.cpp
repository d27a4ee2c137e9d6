#include "ui/UnsavedForm.h"

#include "ui/TypedText.h"

#include <QApplication>
#include <QWidget>

#include <utility>

namespace tarq::ui {

UnsavedForm::UnsavedForm(QObject* form, Options options)
    : QObject(form), m_options(std::move(options)) {
    setObjectName("ui.unsavedForm");
    // Its fields are counted here, not as loose typed text.
    typed::markForm(form);
}

QString UnsavedForm::unsaved() const {
    return m_options.unsaved ? m_options.unsaved() : QString();
}

void UnsavedForm::save(std::function<void(bool saved)> done) {
    if (!m_options.save)
        return done(false);
    m_options.save(std::move(done));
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
