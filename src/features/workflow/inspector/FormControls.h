#pragma once

#include "core/JSONValue.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tarq::ui {
class ThemedLabel;
}

namespace tarq::features::workflow {

// The controls every studio editor builds its forms from. None writes the
// document: each is given the current value and a commit function that
// returns a refusal (one sentence for the user) or nothing when the caller
// applied the change. A refusal shows under the control and keeps what the
// user typed. On a document change the caller calls setValue (or the like):
// typed text is replaced and the error cleared, focus kept. Main thread only.
using Refusal = std::optional<QString>;

// The text with a zero-width space every 16 characters of each word longer
// than 24, so that a name or path without spaces still wraps in a label
// instead of widening the label past its pane or dialog.
QString breakableWords(const QString& text);

// The danger-coloured error line; nothing while there is no text.
class InlineError : public QWidget {
    Q_OBJECT
public:
    explicit InlineError(QWidget* parent = nullptr);
    void setText(const Refusal& text);
    Refusal text() const;

private:
    QLabel* m_symbol;
    ui::ThemedLabel* m_label;
};

// A multi-line text box of 2 to 8 lines: Return submits, Shift+Return or
// Alt+Return breaks the line.
class SubmittingTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SubmittingTextEdit(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void submitted();
    void left();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int heightFor(int lines) const;
    void fitHeight();
};

class CommitField;

// Keeps what the fields of a form show that the document does not hold,
// beyond the fields: a form over a model that outlives it (the step
// inspector over the studio's model) gives it to the model, which shows it
// again and answers for it at Quit. A field reports to the nearest keeper
// among its ancestors, from the end of its construction until it is
// finished or discarded.
class UntakenKeeper {
public:
    // `field` shows `text`, which the document does not hold: refused with
    // `refusal`, or not committed yet. None: it shows what the document holds.
    virtual void keepUntaken(CommitField& field, const std::optional<QString>& text,
                             const Refusal& refusal) = 0;

protected:
    ~UntakenKeeper() = default;
};

// A text field committed on Return and when it loses focus, never while
// typing; with unsubmitted changes it is committed silently when hidden or
// destroyed. A one-line field holds text of any length; a value longer than
// ui::kLongestEditedLine shows its beginning read-only with a note in the
// help line, and text() is the value whole, so nothing is ever committed cut.
class CommitField : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;      // empty: no caption
        QString help;       // shown while there is no error
        QString prompt;     // placeholder
        bool mono = false;  // the small monospaced font
        bool multiline = false;
        QString identifier; // objectName of the text box
        QString name;       // read by assistive technologies; empty: the title
    };
    using Commit = std::function<Refusal(const QString&)>;

    CommitField(Options options, QString value, Commit commit, QWidget* parent = nullptr);
    ~CommitField() override;

    // A new current value: the shown text becomes it and the error goes.
    void setValue(const QString& value);
    const QString& value() const noexcept { return m_value; }
    QString text() const;
    const Refusal& error() const noexcept { return m_error; }
    // Commits the shown text: equal to the value only clears the error.
    void apply();
    // Commits unsubmitted text silently, then never commits again. Owners
    // whose commit functions reach into themselves call it (through
    // finishFields) before they go.
    void finish();
    // Drops unsubmitted text: never commits again. For a field whose edit no
    // longer fits the document (its form is being replaced).
    void discard();
    // Commits unsubmitted text silently, as hiding the field would; the field
    // stays live.
    void commitPending();
    // Shows the value again: unsubmitted text and a shown refusal go, and
    // nothing is committed.
    void revert();
    // Shows text the document does not hold as the person left it: refused
    // with `refusal`, or not committed yet. Nothing is committed.
    void showUntaken(const QString& text, const Refusal& refusal);
    QWidget* editor() const noexcept { return m_editor; }
    // Whether the shown text differs from the value: an edit not yet committed.
    bool isPending() const { return text() != m_value; }
    // Its commit runs now: the document's change it makes comes back while it does.
    bool isApplying() const noexcept { return m_applying; }

Q_SIGNALS:
    // The person typed into the field (never on setValue).
    void typed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void setText(const QString& text);
    QString tooLongNote() const;
    void showState();
    void showTaken();
    void commitSilently();
    // The keeper this field reports to, while it commits and has one.
    UntakenKeeper* keeper() const;

    Options m_options;
    QString m_value;
    Commit m_commit;
    Refusal m_error;
    bool m_applying = false;
    bool m_built = false; // construction is over: the keeper hears of changes
    QWidget* m_editor = nullptr; // a QLineEdit or a SubmittingTextEdit
    std::optional<QString> m_heldWhole; // a value too long for the line, shown in part
    QLineEdit* m_line = nullptr;
    SubmittingTextEdit* m_lines = nullptr;
    ui::ThemedLabel* m_help = nullptr;
    QLabel* m_errorSymbol = nullptr;
    ui::ThemedLabel* m_errorText = nullptr;
    QWidget* m_errorRow = nullptr;
};

// The field's place in `form`: the object names from the form down to its
// text box, and its number among the form's fields of the same place; or
// the place the field was given (kFieldPlace), as a card of a list whose
// items move names its item (empty: a field that belongs to nothing now).
inline constexpr const char* kFieldPlace = "workflow.fieldPlace";
QString placeIn(const CommitField& field, const QWidget& form);

// finish() for every CommitField inside `owner`.
void finishFields(QWidget* owner);
// discard() for every CommitField inside `owner`.
void discardFields(QWidget* owner);
// Takes a built part out at once and deletes it later (ui::retire), without
// committing its fields: its form no longer fits the step. Null is ignored.
void retirePart(QWidget* part);
// commitPending() for every CommitField inside `owner`.
void commitPendingFields(QWidget* owner);
// revert() for every CommitField inside `owner`.
void revertFields(QWidget* owner);

// A caption over a control, in the caption font and the secondary colour.
ui::ThemedLabel* caption(const QString& text, QWidget* parent);
// A borderless button showing `symbol` in the tertiary colour; `accessible`
// is its accessible name and tooltip.
QToolButton* plainSymbolButton(const std::string& symbol, const QString& accessible,
                               QWidget* parent);

// A number, or none for an empty field ("not set"). Refuses with "Enter a
// number." ("Enter a whole number." in integer mode, also for whole numbers
// outside the signed 64-bit range).
class NumberField : public QWidget {
    Q_OBJECT
public:
    using Commit = std::function<Refusal(std::optional<double>)>;
    NumberField(const QString& title, std::optional<double> value, bool integer,
                const QString& help, Commit commit, QWidget* parent = nullptr);
    void setValue(std::optional<double> value);
    CommitField& field() const noexcept { return *m_field; }

    // The shown text of a value: "3" for 3.0, "2.5"; empty for none.
    static QString textOf(std::optional<double> value);
    // What the text commits: a value, none for blank text, or the refusal.
    static std::expected<std::optional<double>, QString> read(const QString& text, bool integer);

private:
    CommitField* m_field;
};

// Lines of text, one per line; blank lines dropped and each trimmed of
// spaces and tabs; repeats kept.
class LinesField : public QWidget {
    Q_OBJECT
public:
    using Commit = std::function<Refusal(const std::vector<std::string>&)>;
    LinesField(const QString& title, const std::vector<std::string>& lines, const QString& prompt,
               Commit commit, QWidget* parent = nullptr);
    void setLines(const std::vector<std::string>& lines);
    CommitField& field() const noexcept { return *m_field; }

    static std::vector<std::string> linesOf(const QString& text);

private:
    CommitField* m_field;
};

// A check box committed on each flip; a refused flip springs back.
class CommitToggle : public QWidget {
    Q_OBJECT
public:
    using Commit = std::function<Refusal(bool)>;
    CommitToggle(const QString& title, bool isOn, Commit commit, QWidget* parent = nullptr);
    void setOn(bool isOn);
    QCheckBox* box() const noexcept { return m_box; }
    const InlineError& error() const noexcept { return *m_error; }

private:
    QCheckBox* m_box;
    InlineError* m_error;
    Commit m_commit;
    bool m_isOn;
};

// A list of step ids with an add menu of the candidates not yet listed.
class StepListEditor : public QWidget {
    Q_OBJECT
public:
    using Commit = std::function<Refusal(const std::vector<std::string>&)>;
    StepListEditor(const QString& title, std::vector<std::string> ids,
                   std::vector<std::string> candidates, Commit commit, QWidget* parent = nullptr);
    void setIDs(std::vector<std::string> ids, std::vector<std::string> candidates);
    const std::vector<std::string>& ids() const noexcept { return m_ids; }
    // The candidates the add menu offers, in candidate order.
    std::vector<std::string> available() const;
    void add(const std::string& id);
    void remove(const std::string& id);
    const InlineError& error() const noexcept { return *m_error; }

private:
    void rebuild();

    std::vector<std::string> m_ids;
    std::vector<std::string> m_candidates;
    Commit m_commit;
    QToolButton* m_add;
    QVBoxLayout* m_rows;
    InlineError* m_error;
};

// Names to JSON values: one value field per name (sorted by code points of
// their NFC forms), a remove button each, and an add row for a new name with
// the empty text as its value.
class KeyValueEditor : public QWidget {
    Q_OBJECT
public:
    using Values = std::map<std::string, JSONValue>;
    using Commit = std::function<Refusal(const Values&)>;
    KeyValueEditor(const QString& title, Values values, const QString& namePrompt, Commit commit,
                   QWidget* parent = nullptr);
    ~KeyValueEditor() override;
    void setValues(Values values);
    const Values& values() const noexcept { return m_values; }
    QLineEdit* nameField() const noexcept { return m_newName; }
    QPushButton* addButton() const noexcept { return m_addButton; }
    CommitField* valueField(const std::string& name) const;
    void add();
    void remove(const std::string& name);
    const InlineError& error() const noexcept { return *m_error; }
    // The names in display order.
    static std::vector<std::string> sortedNames(const Values& values);

private:
    void rebuild();

    Values m_values;
    Commit m_commit;
    QVBoxLayout* m_rows;
    QLineEdit* m_newName;
    QPushButton* m_addButton;
    InlineError* m_error;
    std::map<std::string, CommitField*> m_fields;
};

// A borderless box on the raised surface with corners of 6 and an inset of 6:
// a card inside a section (an assertion, a switch case).
class RaisedBox : public QFrame {
    Q_OBJECT
public:
    explicit RaisedBox(QWidget* parent = nullptr);
    QVBoxLayout* content() const noexcept { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_content;
};

// A captioned box around a part of a form.
class InspectorSection : public QFrame {
    Q_OBJECT
public:
    explicit InspectorSection(const QString& title, QWidget* parent = nullptr);
    QVBoxLayout* content() const noexcept { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_content;
};

} // namespace tarq::features::workflow
