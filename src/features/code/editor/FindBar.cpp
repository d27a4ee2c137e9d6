#include "features/code/editor/FindBar.h"

#include "features/code/editor/CodeTextView.h"
#include "ui/Counted.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/WholeText.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <vector>

namespace tarq::features::code {

namespace Theme = ui::Theme;

namespace {
QPushButton* barButton(const QString& name, const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    button->setFont(Theme::Font::caption());
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    return button;
}

QLineEdit* barField(const QString& name, const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setFont(Theme::Font::body());
    field->setClearButtonEnabled(true);
    field->setMinimumWidth(200);
    // Find and replace words are a tool's, not work to keep.
    ui::typed::markSearch(field);
    return field;
}
} // namespace

FindBar::FindBar(CodeTextView* text, QWidget* parent) : QWidget(parent), m_text(text) {
    setObjectName(QStringLiteral("code.find"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(10, 6, 10, 6);
    rows->setSpacing(6);

    auto* findRow = new QHBoxLayout();
    findRow->setSpacing(6);
    m_search = barField(QStringLiteral("code.find.search"), tr("Find"), this);
    findRow->addWidget(m_search, 1);
    m_count = new ui::ThemedLabel(QString(), Theme::Font::caption(), Theme::textSecondary(), this);
    m_count->setObjectName(QStringLiteral("code.find.count"));
    m_count->setMinimumWidth(70);
    findRow->addWidget(m_count);
    m_previous = barButton(QStringLiteral("code.find.previous"), tr("Previous"), this);
    m_next = barButton(QStringLiteral("code.find.next"), tr("Next"), this);
    auto* done = barButton(QStringLiteral("code.find.done"), tr("Done"), this);
    findRow->addWidget(m_previous);
    findRow->addWidget(m_next);
    findRow->addWidget(done);
    rows->addLayout(findRow);

    m_replaceRow = new QWidget(this);
    auto* replaceRow = new QHBoxLayout(m_replaceRow);
    replaceRow->setContentsMargins(0, 0, 0, 0);
    replaceRow->setSpacing(6);
    m_replace = barField(QStringLiteral("code.find.replace"), tr("Replace"), m_replaceRow);
    // What replaces a match is written into the person's text: never cut.
    ui::holdWholeText(*m_replace);
    replaceRow->addWidget(m_replace, 1);
    auto* replaceOne = barButton(QStringLiteral("code.find.replaceOne"), tr("Replace"), m_replaceRow);
    auto* replaceEvery = barButton(QStringLiteral("code.find.replaceAll"), tr("Replace all"),
                                   m_replaceRow);
    replaceRow->addWidget(replaceOne);
    replaceRow->addWidget(replaceEvery);
    rows->addWidget(m_replaceRow);

    connect(m_search, &QLineEdit::textChanged, this, [this] { refreshCount(); });
    connect(m_search, &QLineEdit::returnPressed, this, [this] { findNext(); });
    connect(m_replace, &QLineEdit::returnPressed, this, [this] { replaceCurrent(); });
    connect(m_next, &QPushButton::clicked, this, [this] { findNext(); });
    connect(m_previous, &QPushButton::clicked, this, [this] { findNext(true); });
    connect(done, &QPushButton::clicked, this, &FindBar::close);
    connect(replaceOne, &QPushButton::clicked, this, [this] { replaceCurrent(); });
    connect(replaceEvery, &QPushButton::clicked, this, [this] { replaceAll(); });
    // The view's signal, not the document's: an editor may be handed another document.
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        if (isVisible())
            refreshCount();
    });
    restyle();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, &FindBar::restyle);
    setTabOrder(m_search, m_replace);
    hide();
}

void FindBar::open(bool replace) {
    const QString selected = m_text->textCursor().selectedText();
    if (!selected.isEmpty() && !selected.contains(QChar(0x2029)))
        m_search->setText(selected);
    m_replaceRow->setVisible(replace);
    m_replace->setEnabled(!m_text->isReadOnly());
    show();
    refreshCount();
    m_search->setFocus();
    m_search->selectAll();
}

void FindBar::close() {
    hide();
    m_text->setFocus();
}

void FindBar::setQuery(const QString& query) { m_search->setText(query); }
void FindBar::setReplacement(const QString& replacement) { m_replace->setText(replacement); }

bool FindBar::findNext(bool backward) {
    const QString query = m_search->text();
    if (query.isEmpty())
        return false;
    QTextDocument* document = m_text->document();
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward
                                                    : QTextDocument::FindFlags();
    QTextCursor found = document->find(query, m_text->textCursor(), flags);
    if (found.isNull()) {
        QTextCursor wrap(document);
        wrap.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        found = document->find(query, wrap, flags);
    }
    if (found.isNull())
        return false;
    m_text->setTextCursor(found);
    m_text->ensureCursorVisible();
    m_text->showFindIndicator(m_text->selectedRange());
    return true;
}

bool FindBar::replaceCurrent() {
    const QString query = m_search->text();
    if (query.isEmpty() || m_text->isReadOnly())
        return false;
    const TextRange selection = m_text->selectedRange();
    const bool onMatch = selection.length > 0 &&
                         m_text->textCursor().selectedText().compare(query, Qt::CaseInsensitive) == 0;
    if (!onMatch)
        return findNext();
    m_text->performEdit(selection, m_replace->text(),
                        TextRange{selection.location + m_replace->text().size(), 0});
    findNext();
    return true;
}

int FindBar::replaceAll() {
    const QString query = m_search->text();
    if (query.isEmpty() || m_text->isReadOnly())
        return 0;
    QTextDocument* document = m_text->document();
    std::vector<QTextCursor> matches;
    for (QTextCursor found = document->find(query, 0); !found.isNull();
         found = document->find(query, found))
        matches.push_back(found);
    if (matches.empty())
        return 0;
    // One edit block: the whole replacement is a single undo step.
    QTextCursor edit(document);
    edit.beginEditBlock();
    for (QTextCursor& match : matches)
        match.insertText(m_replace->text());
    edit.endEditBlock();
    refreshCount();
    return static_cast<int>(matches.size());
}

void FindBar::refreshCount() {
    const QString query = m_search->text();
    if (query.isEmpty()) {
        m_count->clear();
        return;
    }
    int count = 0;
    for (QTextCursor found = m_text->document()->find(query, 0); !found.isNull() && count < 10000;
         found = m_text->document()->find(query, found))
        ++count;
    m_count->setText(count == 0 ? tr("No matches") : ui::counted(count, "match", "matches"));
    m_previous->setEnabled(count > 0);
    m_next->setEnabled(count > 0);
}

void FindBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & Qt::ShiftModifier)) {
        findNext(true);
        return;
    }
    QWidget::keyPressEvent(event);
}

void FindBar::restyle() {
    const auto hex = [](const ui::ThemeColor& color) {
        return color.current().name(QColor::HexArgb);
    };
    setStyleSheet(
        QStringLiteral("#code\\.find { background: %1; border-bottom: 1px solid %2; }"
                       "QLineEdit { background: %3; color: %4; border: 1px solid %2;"
                       " border-radius: 6px; padding: 3px 6px; selection-background-color: %6; }"
                       "QPushButton { background: %3; color: %4; border: 1px solid %2;"
                       " border-radius: 6px; padding: 3px 10px; }"
                       "QPushButton:hover { border-color: %5; }"
                       "QPushButton:disabled { color: %5; }")
            .arg(hex(Theme::surfaceRaised()), hex(Theme::stroke()), hex(Theme::surface()),
                 hex(Theme::text()), hex(Theme::textTertiary()), hex(Theme::accentSoft())));
}

} // namespace tarq::features::code
