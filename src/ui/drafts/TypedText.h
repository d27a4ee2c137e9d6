#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QObject;
class QWidget;

namespace tarq::ui {

// Text a person typed into a content field and that nothing has taken yet:
// what every Quit must know about wherever the field lives, without a list
// of fields kept by hand. A field counts while it is editable, holds more
// than white space, and was changed by typing (or pasting) since the screen
// last set its text (QLineEdit::isModified, the document's modified flag):
// a screen that stores the text and shows the stored value again sets it,
// which ends the count. Two markers say where a field's text is counted
// otherwise: markSearch for a search or filter box, whose text is no work
// to lose, and markCountedElsewhere for a container whose fields hand their
// text to state that counts its own unsaved edits (a studio's model, a
// setting stored when the field is left, a ui::UnsavedForm, which marks its
// form itself). Main thread only.
namespace typed {

// What a search or filter box holds is not counted, nor kept.
void markSearch(QWidget* field);
// The fields under `container` are counted by what they hand their text to.
void markCountedElsewhere(QObject* container);
// The fields under `container` belong to a form with a Save of its own
// (ui::UnsavedForm), which counts them while it exists.
void markForm(QObject* container);
// A form whose state outlives its widgets (kept on the application state,
// which counts it): its fields are neither held when they go out of view
// nor kept one by one; an end that cannot ask keeps the state whole
// (keepsWhole).
void markKeptForm(QObject* container);
bool isKeptFormField(const QWidget* field);
// A field under a container counted elsewhere whose text its model has not
// taken (refused, or an add row's text that becomes an entry only on Add):
// while `untaken`, the models' markers above it do not hold, so the field
// counts as typed text (or as its form's, inside a form).
void markUntaken(QWidget* field, bool untaken);
// Whether the field is a form's (markForm, markKeptForm) and not a model's.
bool isFormField(const QWidget* field);
// What the fields under `container` belong to, as "kind:id" (a schedule,
// "schedule:<id>"; an agent's new case, "agent:<id>/case"; a provider's key,
// "provider.key:<id>"): their text is kept under that owner and given back
// only to a field of the same owner, never to the same field of another
// document. Set it again when the container shows another document.
void own(QObject* container, const QString& owner);
// The owner nearest above `field`; empty where none is set.
QString ownerOf(const QWidget* field);
// The text in `field` is no longer typed work (discarded, or taken by a
// save): it counts and is kept no more, until it is typed again.
void settle(QWidget* field);
// How a field is named in the quit question and counted in its summary; by
// default "the text typed in “<accessible name>”" and "field".
void describe(QWidget* field, const QString& noun, const QString& name);

// A text control a person can write in (a line, a plain or rich text
// editor, the line of an editable combo box or of a spin box) that is not
// read-only and not marked as a search box.
bool isContentField(const QWidget* widget);
// Whether `field` holds typed text not taken yet (see above).
bool holdsTypedText(const QWidget* field);
// Whether a marker above or on `field` says its text is counted elsewhere.
bool isCountedElsewhere(const QWidget* field);
// A password field's text is never written outside the keyring.
bool isSecret(const QWidget* field);
QString textOf(const QWidget* field);
// Puts `text` in `field` as typing would: the field's own handlers run and
// the field counts as typed.
void typeInto(QWidget* field, const QString& text);
// What names the field across starts: its owner (own) and the object names
// from the owner down to it, else the object names from the window down, so
// that the same field of the next start has the same key.
QString keyOf(const QWidget* field);
QString nounOf(const QWidget* field);
QString nameOf(const QWidget* field);

// The fields under `roots` (each with its children, sheets included) that
// hold typed text; `counted`: also those counted elsewhere. Each once, in
// the order found.
std::vector<QPointer<QWidget>> typedFields(const std::vector<const QObject*>& roots,
                                           bool countedElsewhere = false);

// Typed text whose field went out of view (a section or tab switch took its
// screen away) or a previous start kept: held until a field of the same key
// shows again, which gets it back as typed. A field that shows with the text
// already in it takes its place. Fields counted by a model are not held: the
// model keeps what they handed it. A sheet that closed (saved or cancelled)
// leaves nothing held; one destroyed with its screen (a section switch
// while it was open) holds what it had, as a section switch does.
struct Held {
    QString key;
    QString text;
    QString noun;
    QString name;
    // A password's: never written outside the keyring.
    bool secret = false;
    // What it belongs to (own), empty for a field of no document.
    QString owner;
    bool operator==(const Held&) const = default;
};
// Starts following fields as they hide and show; once per application.
void follow();
// Stops it, dropping what is held: the windows that go after this hold nothing.
void unfollow();
// Whether fields are followed now (follow, and no unfollow since).
bool isFollowing();
std::vector<Held> held();
void hold(Held held);
// Gives what is held to the fields of its key under `roots` that show already.
void offer(const std::vector<const QObject*>& roots);
void dropHeld();
// The held text no field under `roots` shows now: what only the held list keeps.
std::vector<Held> heldOutOfView(const std::vector<const QObject*>& roots);
// Takes what is held under `key` out of the held list.
std::optional<Held> take(const QString& key);

// A form kept on the application state (markKeptForm) outlives its fields,
// so an end that cannot ask keeps it whole: `kept` gives its state as one
// held text under a key of its own (none while nothing would be lost), and
// the next start holds that until the form takes it back (take); `given`, if
// any, is called when held text is offered, for a form made before it came.
// Ends with `form`.
void keepsWhole(QObject* form, std::function<std::optional<Held>()> kept,
                std::function<void()> given = {});
// Whether `form` is kept whole still (not forgotten by a Discard).
bool keepsWholeNow(const QObject* form);
// What every such form living now gives.
std::vector<Held> keptWhole();
// The forms kept whole were discarded: an end that cannot ask keeps none of them.
void forgetKeptWhole();

} // namespace typed

} // namespace tarq::ui
