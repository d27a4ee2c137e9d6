#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace tarq::ui {

// A form whose typed text waits for the form's own Save (a sheet, an
// authoring form, a key field): it tells every Quit what would be lost with
// it. Made as a child of the form, it goes with the form; the quit check
// finds it under the window (the form's sheets included) and under the
// application state, which holds what a form keeps across a section switch.
// Main thread only.
class UnsavedForm : public QObject {
    Q_OBJECT
public:
    struct Options {
        // What it is counted as: "schedule" ("1 schedule", "2 schedules").
        QString noun;
        // The unsaved edit as the person knows it ("the new schedule for
        // “Tidy”"); empty while nothing typed would be lost.
        std::function<QString()> unsaved;
        // Saves as the form's Save does, `done(saved)` once it reported;
        // none: it cannot be saved from outside, so Save all stops there.
        std::function<void(std::function<void(bool saved)>)> save;
        // Brings the form into view (its section, its tab).
        std::function<void()> show;
    };

    UnsavedForm(QObject* form, Options options);
    // A save still under way is answered as not saved: its answer would go
    // with the form's model, and a Quit's Save all waits for it.
    ~UnsavedForm() override;

    const QString& noun() const noexcept { return m_options.noun; }
    QString unsaved() const;
    bool canSave() const noexcept { return static_cast<bool>(m_options.save); }
    // `done` runs exactly once, on the main thread: with the form's answer,
    // or with false when the form cannot be saved, goes before it answered
    // (queued then), or its save lets the answer go unsaid.
    void save(std::function<void(bool saved)> done);
    void show();

    // The forms under `root` that hold an unsaved edit, in the order made.
    static std::vector<QPointer<UnsavedForm>> within(const QObject* root);

private:
    class Answer;

    Options m_options;
    std::vector<std::weak_ptr<Answer>> m_saves; // under way, or answered already
};

// One answer to a save that several signals may give (stored, failed):
// `answer` runs `done` the first time only and ends every connection kept in
// `connections`. Copies share the answer. Main thread only.
struct OnceAnswer {
    explicit OnceAnswer(std::function<void(bool saved)> done);
    std::shared_ptr<std::vector<QMetaObject::Connection>> connections;
    std::function<void(bool saved)> answer;
};

// A form kept whole for the next start, every choice it shows with its text
// (a schedule's workflow, trigger and policies; a case's checks), owned by
// the document it edits: an end that cannot ask keeps it (typed::keepsWhole),
// and so does the form going without an answer (a section switch took its
// screen away), until the form of the same owner opens again and takes it
// back. Its fields are not kept one by one. Made as a child of the form;
// the form calls leave() first thing in its destructor, while its state can
// still be read. Main thread only.
class KeptForm : public QObject {
public:
    struct Options {
        // What it is counted as ("schedule").
        QString noun;
        // As UnsavedForm's: empty while nothing the person changed would be lost.
        std::function<QString()> unsaved;
        // The whole form as one text.
        std::function<QString()> state;
    };

    KeptForm(QObject* form, Options options);

    // The document the form edits now ("schedule:new", "agent:<id>/case").
    void setOwner(const QString& owner);
    // What an earlier end kept for the form's owner, taken: nothing holds it any more.
    std::optional<QString> takeBack();
    // The form was saved or cancelled: its going keeps nothing.
    void answered() { m_answered = true; }
    // The form goes: what it holds unanswered waits for its next opening.
    void leave();

    // Under what a form of `owner` is kept, and whether `key` is such a form's.
    static QString keyFor(const QString& owner);
    static bool isKeptWhole(const QString& key);

private:
    Options m_options;
    QString m_owner;
    bool m_answered = false;
};

// Ends the edit of the focused text field as leaving it would (Tab, a click
// elsewhere), so that a field which commits its text when left has done so
// before anyone counts what is unsaved. Gives the focus back when it goes,
// unless keep() was called or the field went meanwhile. Main thread only.
class FocusedEditEnd {
public:
    FocusedEditEnd();
    ~FocusedEditEnd();
    FocusedEditEnd(const FocusedEditEnd&) = delete;
    FocusedEditEnd& operator=(const FocusedEditEnd&) = delete;

    // The field that had the focus, if any and still there.
    QWidget* field() const { return m_field; }
    // Leaves the focus where it is now.
    void keep() { m_field = nullptr; }

private:
    QPointer<QWidget> m_field;
};

} // namespace tarq::ui
