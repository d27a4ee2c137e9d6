#include "ui/drafts/TypedText.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace tarq::ui::typed {

namespace {

constexpr auto kSearch = "tarq.typed.search";
constexpr auto kCounted = "tarq.typed.counted";
constexpr auto kForm = "tarq.typed.form";
constexpr auto kKept = "tarq.typed.keptForm";
constexpr auto kUntaken = "tarq.typed.untaken";
constexpr auto kNoun = "tarq.typed.noun";
constexpr auto kName = "tarq.typed.name";
constexpr auto kOwner = "tarq.typed.owner";
// A sheet's result while it shows and nothing answered it: done() sets the
// answer before it hides the sheet, a hide by its screen or its destructor does not.
constexpr int kUnanswered = -0x7461;

const QTextDocument* documentOf(const QWidget* field) {
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(field))
        return plain->document();
    if (const auto* rich = qobject_cast<const QTextEdit*>(field))
        return rich->document();
    return nullptr;
}

// The spin box or editable combo box whose line `line` is; null for a plain line.
const QWidget* valueControlOf(const QWidget* line) {
    const QWidget* parent = line->parentWidget();
    if (qobject_cast<const QAbstractSpinBox*>(parent) || qobject_cast<const QComboBox*>(parent))
        return parent;
    return nullptr;
}

// The nearest marker above a field decides: a model's editor may hold a
// form of its own, and a form may sit inside a model's screen.
// A field whose model did not take its text passes over the models' markers.
bool markedUp(const QWidget* field, const char* property) {
    const bool untaken = field->property(kUntaken).toBool();
    for (const QObject* at = field; at; at = at->parent()) {
        const bool counted = !untaken && at->property(kCounted).toBool();
        const bool form = at->property(kForm).toBool() || at->property(kKept).toBool();
        if (counted || form)
            return at->property(property).toBool();
    }
    return false;
}

} // namespace

void markSearch(QWidget* field) { field->setProperty(kSearch, true); }

void markCountedElsewhere(QObject* container) { container->setProperty(kCounted, true); }

void markForm(QObject* container) { container->setProperty(kForm, true); }

void markKeptForm(QObject* container) {
    container->setProperty(kKept, true);
}

void markUntaken(QWidget* field, bool untaken) {
    if (field->property(kUntaken).toBool() != untaken)
        field->setProperty(kUntaken, untaken);
}

bool isKeptFormField(const QWidget* field) {
    return markedUp(field, kKept);
}

bool isFormField(const QWidget* field) {
    return markedUp(field, kForm) || markedUp(field, kKept);
}

void own(QObject* container, const QString& owner) {
    if (container->property(kOwner).toString() != owner)
        container->setProperty(kOwner, owner);
}

QString ownerOf(const QWidget* field) {
    for (const QObject* at = field; at; at = at->parent())
        if (const QString owner = at->property(kOwner).toString(); !owner.isEmpty())
            return owner;
    return {};
}

void describe(QWidget* field, const QString& noun, const QString& name) {
    field->setProperty(kNoun, noun);
    field->setProperty(kName, name);
}

bool isContentField(const QWidget* widget) {
    if (!widget || widget->property(kSearch).toBool())
        return false;
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
        // A spin box's typed amount and an editable combo box's line are typed work too.
        const QWidget* control = valueControlOf(line);
        if (control && control->property(kSearch).toBool())
            return false;
        if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(control); spin && spin->isReadOnly())
            return false;
        return !line->isReadOnly();
    }
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    if (const auto* rich = qobject_cast<const QTextEdit*>(widget))
        return !rich->isReadOnly();
    return false;
}

QString textOf(const QWidget* field) {
    if (const auto* line = qobject_cast<const QLineEdit*>(field))
        return line->text();
    if (const auto* document = documentOf(field))
        return document->toPlainText();
    return {};
}

bool holdsTypedText(const QWidget* field) {
    if (!isContentField(field) || textOf(field).trimmed().isEmpty())
        return false;
    if (const auto* line = qobject_cast<const QLineEdit*>(field))
        return line->isModified();
    const auto* document = documentOf(field);
    return document && document->isModified();
}

bool isCountedElsewhere(const QWidget* field) {
    return markedUp(field, kCounted) || isFormField(field);
}

bool isSecret(const QWidget* field) {
    const auto* line = qobject_cast<const QLineEdit*>(field);
    return line && line->echoMode() != QLineEdit::Normal;
}

void typeInto(QWidget* field, const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->selectAll();
        // As typing does: textEdited, and the field counts as modified.
        line->insert(text);
        return;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        plain->selectAll();
        plain->insertPlainText(text);
        return;
    }
    if (auto* rich = qobject_cast<QTextEdit*>(field)) {
        rich->selectAll();
        rich->insertPlainText(text);
    }
}

QString keyOf(const QWidget* field) {
    QStringList names;
    for (const QObject* at = field; at; at = at->parent()) {
        // Below its owner a field is named within its document, whatever screen shows it.
        if (const QString owner = at->property(kOwner).toString(); !owner.isEmpty()) {
            names.prepend(owner);
            break;
        }
        if (!at->objectName().isEmpty())
            names.prepend(at->objectName());
    }
    return names.join(QLatin1Char('/'));
}

void settle(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field))
        line->setModified(false);
    else if (const auto* document = documentOf(field))
        const_cast<QTextDocument*>(document)->setModified(false);
}

QString nounOf(const QWidget* field) {
    const QString noun = field->property(kNoun).toString();
    return noun.isEmpty() ? QStringLiteral("field") : noun;
}

QString nameOf(const QWidget* field) {
    const QString name = field->property(kName).toString();
    if (!name.isEmpty())
        return name;
    QString label = field->accessibleName();
    if (const QWidget* control = valueControlOf(field); label.isEmpty() && control)
        label = control->accessibleName();
    if (label.isEmpty())
        label = field->objectName();
    return QObject::tr("the text typed in “%1”").arg(label);
}

std::vector<QPointer<QWidget>> typedFields(const std::vector<const QObject*>& roots,
                                           bool countedElsewhere) {
    std::vector<QPointer<QWidget>> fields;
    const auto take = [&](QWidget* field) {
        if (!holdsTypedText(field) || (!countedElsewhere && isCountedElsewhere(field)))
            return;
        if (std::ranges::none_of(fields, [field](const QPointer<QWidget>& at) { return at == field; }))
            fields.emplace_back(field);
    };
    for (const QObject* root : roots) {
        if (!root)
            continue;
        if (root->isWidgetType())
            take(static_cast<QWidget*>(const_cast<QObject*>(root)));
        for (auto* widget : root->findChildren<QWidget*>())
            take(widget);
    }
    return fields;
}

namespace {

std::vector<Held>& heldList() {
    static std::vector<Held> list;
    return list;
}

void forget(const QString& key) {
    std::erase_if(heldList(), [&key](const Held& held) { return held.key == key; });
}

// Holds what a field had when it went out of view, and gives it back when
// a field of its key shows again.
class Follower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        // The window system's next event comes only once the last input was
        // handled, and may come before anything posted meanwhile (a batch of
        // keys ending in Return): the checks of the inputs before it run first.
        if (event->spontaneous() && !m_edits.empty())
            settleEdits();
        if (watched->isWidgetType() && isEditing(event))
            if (QWidget* field = fieldOf(static_cast<QWidget*>(watched)))
                followEdit(field);
        if (type == QEvent::Show)
            if (auto* sheet = qobject_cast<QDialog*>(watched))
                followAnswer(sheet);
        if ((type == QEvent::Hide || type == QEvent::Show) && watched->isWidgetType()) {
            auto* field = static_cast<QWidget*>(watched);
            // Only loose text is held as it goes, but what was held (or kept by a
            // previous start) goes back into its field whoever counts the field now.
            if (type == QEvent::Hide && isContentField(field) && !markedUp(field, kCounted) &&
                !markedUp(field, kKept))
                hidden(field);
            else if (type == QEvent::Show && !heldList().empty() && isContentField(field))
                shown(field);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Input that edits a field's text: typing, deleting, pasting, dropping.
    // The keys that end an edit (Return, Escape, Tab) and what the screen
    // does with the text then are left alone.
    static bool isEditing(const QEvent* event) {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<const QKeyEvent*>(event)->key();
            return key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape &&
                   key != Qt::Key_Tab && key != Qt::Key_Backtab;
        }
        case QEvent::InputMethod:
        case QEvent::Drop:
            return true;
        case QEvent::MouseButtonRelease:
            return static_cast<const QMouseEvent*>(event)->button() == Qt::MiddleButton;
        default:
            return false;
        }
    }
    // The content field an input to `widget` edits: itself, or the line of a
    // spin box or an editable combo box.
    static QWidget* fieldOf(QWidget* widget) {
        if (qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QComboBox*>(widget))
            widget = widget->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
        else if (!isContentField(widget) && widget->parentWidget() &&
                 documentOf(widget->parentWidget()))
            widget = widget->parentWidget(); // a text editor's viewport
        return widget && isContentField(widget) ? widget : nullptr;
    }
    // A screen that sets the text again as it is edited (the same text, or
    // its normalised form) clears the field's modified flag; what the person
    // typed is still typed, so the flag is put back once the input is handled.
    void followEdit(QWidget* field) {
        m_edits.push_back({field, textOf(field)});
        // Posted to the follower, not the field: the field sees no event of ours.
        if (m_edits.size() == 1)
            QMetaObject::invokeMethod(this, [this] { settleEdits(); }, Qt::QueuedConnection);
    }
    void settleEdits() {
        for (const auto& [field, before] : std::exchange(m_edits, {}))
            if (field && isContentField(field) && textOf(field) != before &&
                !textOf(field).trimmed().isEmpty() && !holdsTypedText(field))
                keepCounting(field);
    }
    struct Edit {
        QPointer<QWidget> field;
        QString before;
    };
    // The inputs handled since the last check, each with the text before it.
    std::vector<Edit> m_edits;
    // Only an answer closes a sheet for the person; one hidden or destroyed
    // with its screen (a section switch, an "Open…" elsewhere) holds its text.
    static void followAnswer(QDialog* sheet) { sheet->setResult(kUnanswered); }
    static void hidden(QWidget* field) {
        if (!holdsTypedText(field))
            return;
        // A sheet that was answered took its text (Save) or let it go (Cancel).
        if (const auto* sheet = qobject_cast<const QDialog*>(field->window());
            sheet && sheet->result() != kUnanswered)
            return;
        const QString key = keyOf(field);
        forget(key);
        heldList().push_back(
            {key, textOf(field), nounOf(field), nameOf(field), isSecret(field), ownerOf(field)});
    }
public:
    static void shown(QWidget* field) {
        const QString key = keyOf(field);
        const auto at = std::ranges::find(heldList(), key, &Held::key);
        if (at == heldList().end())
            return;
        const QString text = at->text;
        heldList().erase(at);
        if (textOf(field) != text)
            typeInto(field, text);
        else
            keepCounting(field); // its screen put the same text back, which is still not taken
    }
    static void keepCounting(QWidget* field) {
        if (auto* line = qobject_cast<QLineEdit*>(field))
            line->setModified(true);
        else if (const auto* document = documentOf(field))
            const_cast<QTextDocument*>(document)->setModified(true);
    }
};

} // namespace

namespace {

QPointer<Follower>& follower() {
    static QPointer<Follower> follower;
    return follower;
}

} // namespace

void follow() {
    if (follower() || !qApp)
        return;
    follower() = new Follower(qApp);
    qApp->installEventFilter(follower());
}

namespace {

struct WholeForm {
    QPointer<QObject> form;
    std::function<std::optional<Held>()> kept;
    std::function<void()> given;
};

std::vector<WholeForm>& wholeForms() {
    static std::vector<WholeForm> forms;
    return forms;
}

} // namespace

void offer(const std::vector<const QObject*>& roots) {
    for (const QObject* root : roots) {
        if (!root || heldList().empty())
            continue;
        for (auto* field : root->findChildren<QWidget*>())
            if (field->isVisible() && isContentField(field))
                Follower::shown(field);
    }
    // A form made before the held text came (the start's own screen) takes its part now.
    const auto forms = wholeForms();
    for (const auto& whole : forms)
        if (whole.form && whole.given && !heldList().empty())
            whole.given();
}

void unfollow() {
    delete follower().data();
    dropHeld();
}

bool isFollowing() { return !follower().isNull(); }

std::vector<Held> held() { return heldList(); }

void hold(Held held) {
    forget(held.key);
    heldList().push_back(std::move(held));
}

void dropHeld() { heldList().clear(); }

std::vector<Held> heldOutOfView(const std::vector<const QObject*>& roots) {
    std::vector<Held> out;
    for (const auto& held : heldList()) {
        const auto shows = [&held](const QObject* root) {
            if (!root)
                return false;
            for (auto* widget : root->findChildren<QWidget*>())
                if (isContentField(widget) && keyOf(widget) == held.key)
                    return true;
            return false;
        };
        if (std::ranges::none_of(roots, shows))
            out.push_back(held);
    }
    return out;
}

std::optional<Held> take(const QString& key) {
    const auto at = std::ranges::find(heldList(), key, &Held::key);
    if (at == heldList().end())
        return std::nullopt;
    Held taken = std::move(*at);
    heldList().erase(at);
    return taken;
}

void keepsWhole(QObject* form, std::function<std::optional<Held>()> kept, std::function<void()> given) {
    std::erase_if(wholeForms(), [](const WholeForm& whole) { return !whole.form; });
    wholeForms().push_back({form, std::move(kept), std::move(given)});
}

bool keepsWholeNow(const QObject* form) {
    return std::ranges::any_of(wholeForms(), [form](const WholeForm& whole) { return whole.form.data() == form; });
}

std::vector<Held> keptWhole() {
    std::vector<Held> kept;
    for (const auto& whole : wholeForms())
        if (whole.form)
            if (auto held = whole.kept())
                kept.push_back(std::move(*held));
    return kept;
}

void forgetKeptWhole() { wholeForms().clear(); }

} // namespace tarq::ui::typed
