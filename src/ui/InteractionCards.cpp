#include "ui/InteractionCards.h"

#include "ui/Badges.h"
#include "ui/Buttons.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QShortcut>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tarq::ui {

namespace {

QWidget* headerRow(QWidget* owner, const std::string& symbol, const ThemeColor& tint,
                   const QString& title, QWidget* trailing) {
    auto* header = new QWidget(owner);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(symbolLabel(symbol, tint, 15, header));
    row->addWidget(new ThemedLabel(title, Theme::Font::heading(), Theme::text(), header));
    row->addStretch(1);
    if (trailing)
        row->addWidget(trailing);
    return header;
}

// Return and Enter press `button` (when enabled) while the focus is in `card`.
void bindReturn(QWidget* card, QPushButton* button) {
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), card);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isEnabled())
                button->click();
        });
    }
}

} // namespace

GrowingTextField::GrowingTextField(const QString& placeholder, int minLines, int maxLines,
                                   QWidget* parent)
    : QPlainTextEdit(parent), m_minLines(minLines), m_maxLines(maxLines) {
    setPlaceholderText(placeholder);
    setFont(Theme::Font::body());
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    themeTextField(this);
    connect(this, &QPlainTextEdit::textChanged, this, &GrowingTextField::fit);
    fit();
}

namespace {

// Return without Shift belongs to the card's default action.
bool isPlainReturn(const QKeyEvent* key) {
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           !(key->modifiers() & Qt::ShiftModifier);
}

} // namespace

bool GrowingTextField::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && isPlainReturn(static_cast<QKeyEvent*>(event))) {
        event->ignore(); // let the card's shortcut have it
        return true;
    }
    return QPlainTextEdit::event(event);
}

void GrowingTextField::keyPressEvent(QKeyEvent* event) {
    if (isPlainReturn(event))
        return event->ignore();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Shift+Return: a new line.
        insertPlainText("\n");
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void GrowingTextField::fit() {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    // Only a text longer than the largest height scrolls.
    setVerticalScrollBarPolicy(lines > m_maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    lines = std::clamp(lines, m_minLines, m_maxLines);
    if (lines == m_lines)
        return;
    m_lines = lines;
    const int lineHeight = QFontMetrics(font()).lineSpacing();
    // The style's padding (4 + 4), the border (1 + 1) and the document margin.
    const int margins = 12 + 2 * static_cast<int>(document()->documentMargin());
    setFixedHeight(lines * lineHeight + margins);
}

bool canSendBack(const QString& feedback) {
    for (QChar c : feedback) {
        if (c != ' ' && c != '\t')
            return true;
    }
    return false;
}

PlanReviewCard::PlanReviewCard(PendingPlan pending,
                               std::function<void(const agent::PlanReview&)> onDecision,
                               QWidget* parent)
    : AttentionFrame(Theme::violet(), parent), m_pending(std::move(pending)),
      m_onDecision(std::move(onDecision)) {
    setObjectName("plan.card");
    auto* revision = new Pill(QString("revision %1").arg(m_pending.plan.revision), {},
                              Theme::textSecondary(), this);
    revision->setObjectName("plan.revision");
    rows()->addWidget(headerRow(this, "list.bullet.clipboard", Theme::violet(), "Review the plan", revision));
    auto* note = new ThemedLabel(
        "Nothing is changed until you approve. Reading and inspecting may already have happened.",
        Theme::Font::caption(), Theme::textSecondary(), this);
    note->setWordWrap(true);
    rows()->addWidget(note);

    auto* steps = new QVBoxLayout();
    steps->setSpacing(6);
    int number = 0;
    for (const PlanStep& step : m_pending.plan.steps) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* numberLabel = new ThemedLabel(QString::number(++number), Theme::Font::captionStrong(),
                                            Theme::violet(), this);
        numberLabel->setObjectName("plan.stepNumber");
        numberLabel->setFixedWidth(18);
        numberLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
        row->addWidget(numberLabel, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout();
        column->setSpacing(2);
        auto* title = new ThemedLabel(QString::fromStdString(step.title), Theme::Font::body(),
                                      Theme::text(), this);
        title->setObjectName("plan.stepTitle");
        title->setWordWrap(true);
        column->addWidget(title);
        if (step.expectedArtifact && !step.expectedArtifact->empty()) {
            auto* artifact = new ThemedLabel(QString::fromStdString(*step.expectedArtifact),
                                             Theme::Font::monoSmall(), Theme::textTertiary(), this);
            artifact->setObjectName("plan.stepArtifact");
            column->addWidget(artifact);
        }
        row->addLayout(column, 1);
        steps->addLayout(row);
    }
    rows()->addLayout(steps);

    m_feedback = new GrowingTextField("Ask for changes (optional)", 1, 3, this);
    m_feedback->setObjectName("plan.feedback");
    rows()->addWidget(m_feedback);

    auto* choices = new QHBoxLayout();
    auto* reject = new SecondaryButton("Reject and stop", Theme::danger(), this);
    reject->setObjectName("plan.reject");
    connect(reject, &QPushButton::clicked, this,
            [this] { m_onDecision(agent::PlanReview::Rejected{}); });
    choices->addWidget(reject);
    choices->addStretch(1);
    m_sendBack = new SecondaryButton("Send back", Theme::text(), this);
    m_sendBack->setObjectName("plan.sendBack");
    m_sendBack->setEnabled(false);
    connect(m_sendBack, &QPushButton::clicked, this, [this] {
        m_onDecision(agent::PlanReview::Revise{m_feedback->toPlainText().toStdString()});
    });
    connect(m_feedback, &QPlainTextEdit::textChanged, this,
            [this] { m_sendBack->setEnabled(canSendBack(m_feedback->toPlainText())); });
    choices->addWidget(m_sendBack);
    auto* approve = new PrimaryButton("Approve plan", this);
    approve->setObjectName("plan.approve");
    connect(approve, &QPushButton::clicked, this,
            [this] { m_onDecision(agent::PlanReview::Approved{}); });
    choices->addWidget(approve);
    rows()->addLayout(choices);
    bindReturn(this, approve);
}

QuestionCard::QuestionCard(PendingQuestion pending,
                           std::function<void(std::optional<std::string>)> onAnswer, QWidget* parent)
    : AttentionFrame(Theme::blue(), parent), m_pending(std::move(pending)),
      m_onAnswer(std::move(onAnswer)) {
    setObjectName("question.card");
    rows()->addWidget(headerRow(this, "questionmark.bubble", Theme::text(), "The agent has a question", nullptr));
    auto* question = new ThemedLabel(QString::fromStdString(m_pending.question), Theme::Font::body(),
                                     Theme::text(), this);
    question->setObjectName("question.text");
    question->setWordWrap(true);
    question->setSelectable(true);
    rows()->addWidget(question);
    m_answer = new GrowingTextField("Your answer", 1, 4, this);
    m_answer->setObjectName("question.answer");
    rows()->addWidget(m_answer);

    auto* choices = new QHBoxLayout();
    auto* skip = new SecondaryButton("Skip", Theme::text(), this);
    skip->setObjectName("question.skip");
    connect(skip, &QPushButton::clicked, this, [this] { m_onAnswer(std::nullopt); });
    choices->addWidget(skip);
    choices->addStretch(1);
    m_send = new PrimaryButton("Answer", this);
    m_send->setObjectName("question.send");
    m_send->setEnabled(false);
    connect(m_send, &QPushButton::clicked, this, &QuestionCard::submit);
    connect(m_answer, &QPlainTextEdit::textChanged, this,
            [this] { m_send->setEnabled(!m_answer->toPlainText().isEmpty()); });
    choices->addWidget(m_send);
    rows()->addLayout(choices);
    bindReturn(this, m_send);
}

void QuestionCard::submit() {
    const QString text = m_answer->toPlainText();
    if (!text.isEmpty())
        m_onAnswer(text.toStdString());
}

} // namespace tarq::ui
