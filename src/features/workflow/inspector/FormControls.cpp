#include "features/workflow/inspector/FormControls.h"

#include "features/workflow/ArgumentForm.h"
#include "features/workflow/FormText.h"

#include "ui/Icons.h"
#include "ui/Retire.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/WholeText.h"

#include "core/Unicode.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;

QString breakableWords(const QString& text) {
    // Longer than this without a break, a word is given one every so many characters.
    constexpr int kLongest = 24;
    constexpr int kPiece = 16;
    QString result;
    result.reserve(text.size() + text.size() / kPiece);
    const auto words = text.split(' ');
    for (qsizetype w = 0; w < words.size(); ++w) {
        const QString& word = words[w];
        if (w > 0)
            result += ' ';
        if (word.size() <= kLongest) {
            result += word;
            continue;
        }
        for (qsizetype i = 0; i < word.size(); ++i) {
            result += word[i];
            const bool last = i + 1 == word.size();
            if (!last && (i + 1) % kPiece == 0 && !word[i].isHighSurrogate())
                result += QChar(0x200b);
        }
    }
    return result;
}

namespace {

QString trimmedSpacesAndTabs(const QString& text) {
    const std::string utf8 = text.toStdString();
    const auto trimmed = FormText::trimmedSpacesAndTabs(utf8);
    return QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size()));
}

} // namespace

ui::ThemedLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new ui::ThemedLabel(text, Theme::Font::caption(), Theme::textSecondary(), parent);
    // Long captions wrap, so a field fits the inspector's width.
    label->setWordWrap(true);
    return label;
}

QToolButton* plainSymbolButton(const std::string& symbol, const QString& accessible,
                               QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    const auto paint = [button, symbol] {
        button->setIcon(ui::Icons::icon(symbol, Theme::textTertiary().current(), 13));
    };
    paint();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, button, paint);
    button->setIconSize({13, 13});
    button->setAccessibleName(accessible);
    button->setToolTip(accessible);
    return button;
}

// ---- InlineError ----

InlineError::InlineError(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_symbol = ui::symbolLabel("exclamationmark.circle.fill", Theme::danger(), 11, this);
    m_label = new ui::ThemedLabel({}, Theme::Font::caption(), Theme::danger(), this);
    m_label->setWordWrap(true);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    row->addWidget(m_label, 1);
    hide();
}

void InlineError::setText(const Refusal& text) {
    m_label->setText(text.value_or(QString()));
    setVisible(text.has_value());
}

Refusal InlineError::text() const {
    if (isHidden())
        return std::nullopt;
    return m_label->text();
}

// ---- SubmittingTextEdit ----

SubmittingTextEdit::SubmittingTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, &SubmittingTextEdit::fitHeight);
    fitHeight();
}

int SubmittingTextEdit::heightFor(int lines) const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // The slack covers the themed frame's padding.
    return lines * metrics.lineSpacing() + margins.top() + margins.bottom() +
           2 * int(document()->documentMargin()) + 8;
}

// Lines as laid out at the current width, wrapped lines included.
static int shownLines(const QPlainTextEdit& edit) {
    const auto* layout = edit.document()->documentLayout();
    const int lines = layout ? static_cast<int>(std::ceil(layout->documentSize().height()))
                             : edit.document()->blockCount();
    return std::clamp(lines, 2, 8);
}

void SubmittingTextEdit::fitHeight() { setFixedHeight(heightFor(shownLines(*this))); }

void SubmittingTextEdit::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

QSize SubmittingTextEdit::sizeHint() const {
    return {QPlainTextEdit::sizeHint().width(), heightFor(shownLines(*this))};
}

QSize SubmittingTextEdit::minimumSizeHint() const { return {60, heightFor(2)}; }

void SubmittingTextEdit::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn &&
        !(event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
        Q_EMIT submitted();
        return;
    }
    if (isReturn) {
        insertPlainText(QStringLiteral("\n"));
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void SubmittingTextEdit::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    Q_EMIT left();
}

// ---- CommitField ----

CommitField::CommitField(Options options, QString value, Commit commit, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_value(std::move(value)),
      m_commit(std::move(commit)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    if (!m_options.title.isEmpty())
        column->addWidget(caption(m_options.title, this));
    const QFont font = m_options.mono ? Theme::Font::monoSmall() : Theme::Font::body();
    if (m_options.multiline) {
        m_lines = new SubmittingTextEdit(this);
        m_lines->setFont(font);
        m_lines->setPlaceholderText(m_options.prompt);
        connect(m_lines, &SubmittingTextEdit::submitted, this, &CommitField::apply);
        connect(m_lines, &SubmittingTextEdit::left, this, &CommitField::apply);
        connect(m_lines, &QPlainTextEdit::textChanged, this, [this] {
            showTaken();
            if (m_lines->document()->isModified())
                Q_EMIT typed();
        });
        m_editor = m_lines;
    } else {
        m_line = ui::wholeTextLine(this);
        m_line->setFont(font);
        m_line->setPlaceholderText(m_options.prompt);
        // Return, and leaving the field with changed text.
        connect(m_line, &QLineEdit::editingFinished, this, &CommitField::apply);
        connect(m_line, &QLineEdit::textEdited, this, &CommitField::typed);
        connect(m_line, &QLineEdit::textChanged, this, &CommitField::showTaken);
        m_editor = m_line;
    }
    m_editor->setObjectName(m_options.identifier);
    // The caption above is not read with the box, and a prompt is only its description.
    m_editor->setAccessibleName(m_options.name.isEmpty() ? m_options.title : m_options.name);
    ui::themeTextField(m_editor);
    column->addWidget(m_editor);

    m_help = new ui::ThemedLabel(m_options.help, Theme::Font::caption(), Theme::textTertiary(), this);
    m_help->setObjectName("workflow.field.help");
    m_help->setWordWrap(true);
    column->addWidget(m_help);
    m_errorRow = new QWidget(this);
    auto* errorLine = new QHBoxLayout(m_errorRow);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(4);
    m_errorSymbol = ui::symbolLabel("exclamationmark.circle.fill", Theme::danger(), 11, m_errorRow);
    m_errorText = new ui::ThemedLabel({}, Theme::Font::caption(), Theme::danger(), m_errorRow);
    m_errorText->setObjectName("workflow.field.error");
    m_errorText->setWordWrap(true);
    errorLine->addWidget(m_errorSymbol, 0, Qt::AlignTop);
    errorLine->addWidget(m_errorText, 1);
    column->addWidget(m_errorRow);
    setText(m_value);
    showState();
    m_built = true;
}

CommitField::~CommitField() { commitSilently(); }

QString CommitField::text() const {
    if (m_heldWhole)
        return *m_heldWhole;
    return m_line ? m_line->text() : m_lines->toPlainText();
}

void CommitField::setText(const QString& text) {
    if (!m_line) {
        m_lines->setPlainText(text);
        return;
    }
    // Too long to edit in one line: its beginning is shown read-only and the
    // field stands for the value as it is.
    const bool tooLong = text.size() > ui::kLongestEditedLine;
    m_heldWhole = tooLong ? std::optional<QString>(text) : std::nullopt;
    m_line->setReadOnly(tooLong);
    m_line->setText(tooLong ? text.left(ui::kShownBeginning) + QChar(0x2026) : text);
    m_line->setAccessibleDescription(tooLong ? tooLongNote() : QString());
    // Unfocused, a long value shows its beginning.
    if (!m_line->hasFocus())
        m_line->setCursorPosition(0);
}

QString CommitField::tooLongNote() const {
    if (!m_heldWhole)
        return {};
    return QStringLiteral(
               "This value has %L1 characters, more than this field can edit; it is kept as it "
               "is. Edit it in Code Studio.")
        .arg(m_heldWhole->size());
}

void CommitField::setValue(const QString& value) {
    if (value == m_value && !m_error && text() == value)
        return;
    m_value = value;
    m_error.reset();
    if (text() != value)
        setText(value);
    showState();
}

void CommitField::apply() {
    // A commit whose document change comes back through setValue must not
    // commit again.
    if (m_applying)
        return;
    const QString typed = text();
    if (typed == m_value) {
        if (m_error) {
            m_error.reset();
            showState();
        }
        return;
    }
    // The commit may end this field's form (a rename makes the studio build
    // another inspector): it runs on a copy, and nothing is shown afterwards
    // once the field has gone.
    const QPointer<CommitField> alive(this);
    const Commit commit = m_commit;
    m_applying = true;
    Refusal refusal = commit ? commit(typed) : std::nullopt;
    if (!alive)
        return;
    m_applying = false;
    m_error = std::move(refusal);
    showState();
}

void CommitField::commitSilently() {
    if (m_applying || !m_commit || text() == m_value)
        return;
    m_applying = true;
    const Commit commit = m_commit;
    const QString typed = text();
    const QPointer<CommitField> alive(this);
    const Refusal refusal = commit(typed);
    if (!alive)
        return;
    m_applying = false;
    // Shown or not, a refused text is still the person's.
    if (auto* keeping = keeper())
        keeping->keepUntaken(*this, refusal ? std::optional(typed) : std::nullopt, refusal);
}

UntakenKeeper* CommitField::keeper() const {
    if (!m_built || !m_commit)
        return nullptr;
    for (QWidget* at = parentWidget(); at; at = at->parentWidget())
        if (auto* found = dynamic_cast<UntakenKeeper*>(at))
            return found;
    return nullptr;
}

namespace {

QString pathOf(const CommitField& field, const QObject* form) {
    QStringList names;
    for (const QObject* at = field.editor(); at && at != form; at = at->parent())
        if (!at->objectName().isEmpty())
            names.prepend(at->objectName());
    return names.join(QLatin1Char('/'));
}

} // namespace

QString placeIn(const CommitField& field, const QWidget& form) {
    if (const QVariant own = field.property(kFieldPlace); own.isValid())
        return own.toString();
    const QString path = pathOf(field, &form);
    int earlier = 0;
    for (const auto* other : form.findChildren<CommitField*>()) {
        if (other == &field)
            break;
        if (pathOf(*other, &form) == path)
            ++earlier;
    }
    return earlier == 0 ? path : QStringLiteral("%1#%2").arg(path).arg(earlier + 1);
}

void CommitField::finish() {
    commitSilently();
    m_commit = nullptr;
}

void finishFields(QWidget* owner) {
    for (auto* field : owner->findChildren<CommitField*>())
        field->finish();
}

void CommitField::discard() {
    m_commit = nullptr;
    // Its text belongs to nothing now: nothing holds it once the field goes.
    ui::typed::markUntaken(m_editor, false);
    if (m_line)
        m_line->setModified(false);
    else
        m_lines->document()->setModified(false);
}

void discardFields(QWidget* owner) {
    for (auto* field : owner->findChildren<CommitField*>())
        field->discard();
}

void retirePart(QWidget* part) {
    if (!part)
        return;
    discardFields(part);
    ui::retire(part);
}

void CommitField::commitPending() { commitSilently(); }

void commitPendingFields(QWidget* owner) {
    for (auto* field : owner->findChildren<CommitField*>())
        field->commitPending();
}

void CommitField::revert() {
    if (!m_error && text() == m_value)
        return;
    m_error.reset();
    if (text() != m_value)
        setText(m_value);
    showState();
}

void CommitField::showUntaken(const QString& text, const Refusal& refusal) {
    if (this->text() != text)
        setText(text);
    m_error = refusal;
    showState();
}

void revertFields(QWidget* owner) {
    for (auto* field : owner->findChildren<CommitField*>())
        field->revert();
}

void CommitField::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    commitSilently();
}

void CommitField::showTaken() {
    // Text the commit has not taken (refused, or not yet committed) is the
    // person's, not the document's: the quit guard counts and keeps it,
    // through the keeper where there is one.
    const bool untaken = text() != m_value;
    if (auto* keeping = keeper()) {
        ui::typed::markUntaken(m_editor, false);
        keeping->keepUntaken(*this, untaken ? std::optional(text()) : std::nullopt, m_error);
        return;
    }
    ui::typed::markUntaken(m_editor, untaken);
}

void CommitField::showState() {
    showTaken();
    const QString help = m_heldWhole ? tooLongNote() : m_options.help;
    m_help->setText(help);
    m_help->setVisible(!help.isEmpty() && !m_error);
    m_errorRow->setVisible(m_error.has_value());
    m_errorText->setText(m_error.value_or(QString()));
    // The theme's sheet draws the refused state; the field's own sheet stays.
    if (m_editor->property("invalid").toBool() != m_error.has_value()) {
        m_editor->setProperty("invalid", m_error.has_value());
        m_editor->style()->unpolish(m_editor);
        m_editor->style()->polish(m_editor);
        m_editor->update();
    }
}

// ---- NumberField ----

QString NumberField::textOf(std::optional<double> value) {
    if (!value)
        return {};
    return QString::fromStdString(ArgumentForm::text(ArgumentForm::normalized(JSONValue(*value))));
}

std::expected<std::optional<double>, QString> NumberField::read(const QString& text, bool integer) {
    const QString message = integer ? QStringLiteral("Enter a whole number.")
                                    : QStringLiteral("Enter a number.");
    const std::string trimmed = trimmedSpacesAndTabs(text).toStdString();
    if (trimmed.empty())
        return std::optional<double>{};
    const auto number = FormText::decimalNumber(trimmed);
    if (!number)
        return std::unexpected(message);
    if (integer) {
        // Outside signed 64 bits a double has no integer to become.
        constexpr double limit = 9223372036854775808.0; // 2^63
        if (std::trunc(*number) != *number || *number >= limit || *number < -limit)
            return std::unexpected(message);
    }
    return std::optional<double>{*number};
}

NumberField::NumberField(const QString& title, std::optional<double> value, bool integer,
                         const QString& help, Commit commit, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_field = new CommitField(
        {title, help, QStringLiteral("not set"), false, false, {}}, textOf(value),
        [integer, commit = std::move(commit)](const QString& text) -> Refusal {
            const auto read = NumberField::read(text, integer);
            if (!read)
                return read.error();
            return commit(*read);
        },
        this);
    column->addWidget(m_field);
}

void NumberField::setValue(std::optional<double> value) { m_field->setValue(textOf(value)); }

// ---- LinesField ----

std::vector<std::string> LinesField::linesOf(const QString& text) {
    std::vector<std::string> lines;
    for (const QString& piece : text.split(QChar('\n'), Qt::SkipEmptyParts)) {
        const QString trimmed = trimmedSpacesAndTabs(piece);
        if (!trimmed.isEmpty())
            lines.push_back(trimmed.toStdString());
    }
    return lines;
}

static QString joinedLines(const std::vector<std::string>& lines) {
    QStringList joined;
    for (const auto& line : lines)
        joined << QString::fromStdString(line);
    return joined.join(QChar('\n'));
}

LinesField::LinesField(const QString& title, const std::vector<std::string>& lines,
                       const QString& prompt, Commit commit, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_field = new CommitField({title, {}, prompt, true, true, {}}, joinedLines(lines),
                              [commit = std::move(commit)](const QString& text) {
                                  return commit(LinesField::linesOf(text));
                              },
                              this);
    column->addWidget(m_field);
}

void LinesField::setLines(const std::vector<std::string>& lines) {
    m_field->setValue(joinedLines(lines));
}

// ---- CommitToggle ----

CommitToggle::CommitToggle(const QString& title, bool isOn, Commit commit, QWidget* parent)
    : QWidget(parent), m_commit(std::move(commit)), m_isOn(isOn) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_box = new QCheckBox(title, this);
    m_box->setFont(Theme::Font::body());
    m_box->setChecked(isOn);
    m_error = new InlineError(this);
    column->addWidget(m_box);
    column->addWidget(m_error);
    connect(m_box, &QCheckBox::toggled, this, [this](bool on) {
        if (on == m_isOn)
            return;
        const Refusal refusal = m_commit(on);
        m_error->setText(refusal);
        if (refusal) {
            // The caller's value stands: a refused flip springs back.
            const QSignalBlocker blocker(m_box);
            m_box->setChecked(m_isOn);
        }
    });
}

void CommitToggle::setOn(bool isOn) {
    m_isOn = isOn;
    const QSignalBlocker blocker(m_box);
    m_box->setChecked(isOn);
}

// ---- StepListEditor ----

StepListEditor::StepListEditor(const QString& title, std::vector<std::string> ids,
                               std::vector<std::string> candidates, Commit commit, QWidget* parent)
    : QWidget(parent), m_ids(std::move(ids)), m_candidates(std::move(candidates)),
      m_commit(std::move(commit)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->addWidget(caption(title, this));
    header->addStretch(1);
    m_add = plainSymbolButton("plus.circle", QStringLiteral("Add a step to this list"), this);
    m_add->setObjectName("workflow.stepList.add");
    m_add->setPopupMode(QToolButton::InstantPopup);
    m_add->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    m_add->setMenu(new QMenu(m_add));
    header->addWidget(m_add);
    column->addLayout(header);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(4);
    column->addLayout(m_rows);
    m_error = new InlineError(this);
    column->addWidget(m_error);
    rebuild();
}

std::vector<std::string> StepListEditor::available() const {
    std::vector<std::string> result;
    for (const auto& candidate : m_candidates)
        if (std::ranges::find(m_ids, candidate) == m_ids.end())
            result.push_back(candidate);
    return result;
}

void StepListEditor::setIDs(std::vector<std::string> ids, std::vector<std::string> candidates) {
    if (ids == m_ids && candidates == m_candidates)
        return;
    m_ids = std::move(ids);
    m_candidates = std::move(candidates);
    rebuild();
}

void StepListEditor::add(const std::string& id) {
    auto next = m_ids;
    next.push_back(id);
    m_error->setText(m_commit(next));
}

void StepListEditor::remove(const std::string& id) {
    auto next = m_ids;
    std::erase(next, id);
    m_error->setText(m_commit(next));
}

void StepListEditor::rebuild() {
    // A row may go while its own button's click is still being handled.
    ui::retireItems(m_rows);
    QMenu* menu = m_add->menu();
    menu->clear();
    const auto offered = available();
    if (offered.empty())
        menu->addAction(QStringLiteral("No other step in this list"))->setEnabled(false);
    for (const auto& id : offered)
        connect(menu->addAction(QString::fromStdString(id)), &QAction::triggered, this,
                [this, id] { add(id); });
    if (m_ids.empty()) {
        m_rows->addWidget(new ui::ThemedLabel(QStringLiteral("None"), Theme::Font::caption(),
                                              Theme::textTertiary(), this));
        return;
    }
    for (const auto& id : m_ids) {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(ui::symbolLabel("smallcircle.filled.circle", Theme::textTertiary(), 9, row));
        line->addWidget(new ui::ThemedLabel(QString::fromStdString(id), Theme::Font::monoSmall(),
                                            Theme::text(), row));
        line->addStretch(1);
        auto* remove = plainSymbolButton("xmark.circle.fill",
                                         QStringLiteral("Remove ") + QString::fromStdString(id), row);
        connect(remove, &QToolButton::clicked, this, [this, id] { this->remove(id); });
        line->addWidget(remove);
        m_rows->addWidget(row);
    }
}

// ---- KeyValueEditor ----

std::vector<std::string> KeyValueEditor::sortedNames(const Values& values) {
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const auto& [name, value] : values)
        keyed.emplace_back(unicode::normalizedNFC(name), name);
    std::ranges::sort(keyed);
    std::vector<std::string> names;
    for (auto& [key, name] : keyed)
        names.push_back(std::move(name));
    return names;
}

KeyValueEditor::KeyValueEditor(const QString& title, Values values, const QString& namePrompt,
                               Commit commit, QWidget* parent)
    : QWidget(parent), m_values(std::move(values)), m_commit(std::move(commit)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(caption(title, this));
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(6);
    column->addLayout(m_rows);
    auto* addRow = new QHBoxLayout;
    addRow->setSpacing(6);
    m_newName = ui::wholeTextLine(this);
    m_newName->setObjectName("workflow.keyValue.name");
    m_newName->setPlaceholderText(namePrompt);
    m_newName->setAccessibleName(namePrompt);
    m_newName->setFont(Theme::Font::monoSmall());
    // Its text becomes an entry only on Add: until then no document holds it.
    ui::typed::markUntaken(m_newName, true);
    ui::themeTextField(m_newName);
    m_addButton = new QPushButton(QStringLiteral("Add"), this);
    m_addButton->setObjectName("workflow.keyValue.add");
    addRow->addWidget(m_newName, 1);
    addRow->addWidget(m_addButton);
    column->addLayout(addRow);
    m_error = new InlineError(this);
    column->addWidget(m_error);
    const auto syncButton = [this] {
        m_addButton->setEnabled(!trimmedSpacesAndTabs(m_newName->text()).isEmpty());
    };
    connect(m_newName, &QLineEdit::textChanged, this, syncButton);
    connect(m_newName, &QLineEdit::returnPressed, this, &KeyValueEditor::add);
    connect(m_addButton, &QPushButton::clicked, this, &KeyValueEditor::add);
    syncButton();
    rebuild();
}

KeyValueEditor::~KeyValueEditor() { finishFields(this); }

CommitField* KeyValueEditor::valueField(const std::string& name) const {
    const auto found = m_fields.find(name);
    return found == m_fields.end() ? nullptr : found->second;
}

void KeyValueEditor::setValues(Values values) {
    if (values == m_values)
        return;
    const bool sameNames = std::ranges::equal(
        values, m_values, [](const auto& a, const auto& b) { return a.first == b.first; });
    m_values = std::move(values);
    if (!sameNames) {
        rebuild();
        return;
    }
    for (const auto& [name, value] : m_values)
        m_fields.at(name)->setValue(QString::fromStdString(ArgumentForm::text(value)));
}

void KeyValueEditor::add() {
    const QString name = trimmedSpacesAndTabs(m_newName->text());
    if (name.isEmpty())
        return;
    const std::string key = name.toStdString();
    const std::string normal = unicode::normalizedNFC(key);
    if (std::ranges::any_of(m_values,
                            [&](const auto& entry) { return unicode::normalizedNFC(entry.first) == normal; })) {
        m_error->setText(QStringLiteral("\u201C") + name + QStringLiteral("\u201D already exists."));
        return;
    }
    Values next = m_values;
    next[key] = JSONValue(std::string());
    const Refusal refusal = m_commit(next);
    m_error->setText(refusal);
    if (!refusal)
        m_newName->clear();
}

void KeyValueEditor::remove(const std::string& name) {
    Values next = m_values;
    next.erase(name);
    m_error->setText(m_commit(next));
}

void KeyValueEditor::rebuild() {
    m_fields.clear();
    // A row may go while its own button's click is still being handled.
    ui::retireItems(m_rows);
    if (m_values.empty()) {
        m_rows->addWidget(new ui::ThemedLabel(QStringLiteral("None"), Theme::Font::caption(),
                                              Theme::textTertiary(), this));
        return;
    }
    for (const auto& name : sortedNames(m_values)) {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* label = new ui::ThemedLabel(QString::fromStdString(name), Theme::Font::monoSmall(),
                                          Theme::text(), row);
        label->setFixedWidth(78);
        label->setContentsMargins(0, 5, 0, 0);
        line->addWidget(label, 0, Qt::AlignTop);
        auto* field = new CommitField(
            {.name = QString::fromStdString(name)}, QString::fromStdString(ArgumentForm::text(m_values.at(name))),
            [this, name](const QString& text) {
                Values next = m_values;
                next[name] = ArgumentForm::parseLoose(text.toStdString());
                return m_commit(next);
            },
            row);
        m_fields[name] = field;
        line->addWidget(field, 1);
        auto* remove = plainSymbolButton("minus.circle",
                                         QStringLiteral("Remove ") + QString::fromStdString(name), row);
        connect(remove, &QToolButton::clicked, this, [this, name] { this->remove(name); });
        line->addWidget(remove, 0, Qt::AlignTop);
        m_rows->addWidget(row);
    }
}

// ---- InspectorSection ----

InspectorSection::InspectorSection(const QString& title, QWidget* parent) : QFrame(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* heading = new ui::ThemedLabel(title.toUpper(), Theme::Font::captionStrong(),
                                        Theme::textSecondary(), this);
    heading->setAccessibleName(title);
    column->addWidget(heading);
    m_content = new QVBoxLayout;
    m_content->setSpacing(8);
    column->addLayout(m_content);
    ui::repaintOnAppearanceChange(this);
}

void InspectorSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::stroke().current(), 1));
    painter.setBrush(Theme::surface().current());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Theme::Radius::m,
                            Theme::Radius::m);
}

// ---- RaisedBox ----

RaisedBox::RaisedBox(QWidget* parent) : QFrame(parent) {
    m_content = new QVBoxLayout(this);
    m_content->setContentsMargins(6, 6, 6, 6);
    m_content->setSpacing(4);
    ui::repaintOnAppearanceChange(this);
}

void RaisedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::surfaceRaised().current());
    painter.drawRoundedRect(QRectF(rect()), Theme::Radius::s, Theme::Radius::s);
}

} // namespace tarq::features::workflow
