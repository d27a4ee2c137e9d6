#include "features/code/studio/AssistantPanel.h"

#include "features/code/studio/CodeStudioModel.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Counted.h"
#include "ui/Format.h"
#include "ui/PlaceRequests.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/CodeBlock.h"

#include "services/AppSettings.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::code {

namespace {

constexpr int kPadding = 8;

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The prompt: plain text that grows from two lines to five, then scrolls.
// Return is a new line like any other key: nothing is sent by typing.
class PromptField : public QPlainTextEdit {
public:
    explicit PromptField(QWidget* parent) : QPlainTextEdit(parent) {
        setFont(ui::Theme::Font::body());
        setTabChangesFocus(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setPlaceholderText(AssistantPanel::tr("Ask about this file, or describe what to write"));
        ui::themeCodeSurface(this, kPadding);
        connect(this, &QPlainTextEdit::textChanged, this, &PromptField::fit);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPlainTextEdit::resizeEvent(event);
        fit(); // wrapping follows the width
    }

private:
    void fit() {
        int lines = 0;
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
        setVerticalScrollBarPolicy(lines > 5 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        lines = std::clamp(lines, 2, 5);
        const int margins = 2 + 2 * static_cast<int>(document()->documentMargin());
        setFixedHeight(lines * QFontMetrics(font()).lineSpacing() + margins);
    }
};

struct ActionLook {
    const char* title;
    const char* symbol;
};

ActionLook lookOf(AssistantAction action) {
    switch (action) {
    case AssistantAction::explain:
        return {QT_TRANSLATE_NOOP("AssistantPanel", "Explain"), "text.magnifyingglass"};
    case AssistantAction::generate:
        return {QT_TRANSLATE_NOOP("AssistantPanel", "Generate"), "wand.and.stars"};
    case AssistantAction::fix:
        return {QT_TRANSLATE_NOOP("AssistantPanel", "Fix the reported problems"), "bandage"};
    case AssistantAction::refactor:
        return {QT_TRANSLATE_NOOP("AssistantPanel", "Refactor selection"),
                "arrow.triangle.2.circlepath"};
    }
    std::unreachable();
}

void clear(QWidget* holder) {
    for (auto* child : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
}

QVBoxLayout* stack(QWidget* holder, int spacing = 6) {
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

AssistantPanel::AssistantPanel(CodeStudioModel& studio, ui::AppModel& app,
                               services::TARQServices& services, QWidget* parent)
    : QWidget(parent), m_studio(studio), m_assistant(studio.assistant()), m_app(app),
      m_services(services) {
    setObjectName(QStringLiteral("code.assistant.panel"));
    setAccessibleName(tr("Assistant"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(12);
    m_column->addWidget(makeHeader());

    m_prompt = new PromptField(this);
    m_prompt->setObjectName(QStringLiteral("code.assistant.prompt"));
    m_prompt->setAccessibleName(tr("Prompt"));
    m_prompt->setPlainText(m_assistant.prompt());
    m_column->addWidget(m_prompt);

    auto* buttons = new QWidget(this);
    auto* buttonColumn = stack(buttons);
    for (const auto action : kAllAssistantActions) {
        const auto look = lookOf(action);
        auto* button = new ui::SecondaryButton(tr(look.title), ui::Theme::text(), buttons);
        button->setSymbol(look.symbol);
        button->setLeading(true);
        button->setObjectName(QStringLiteral("code.assistant.") + qt(rawValue(action)));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(button, &QPushButton::clicked, this, [this, action] { ask(action); });
        buttonColumn->addWidget(button);
        m_buttons[action] = button;
    }
    m_column->addWidget(buttons);

    auto* hint = new ui::ThemedLabel(
        tr("Nothing is sent until you press a button. The file, the selection and the listed "
           "problems go to the model above; the answer is limited to %1.")
            .arg(ui::counted(AssistantModel::maxOutputTokens, "token", "tokens")),
        ui::Theme::Font::caption(), ui::Theme::textTertiary(), this);
    hint->setObjectName(QStringLiteral("code.assistant.hint"));
    hint->setWordWrap(true);
    hint->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_column->addWidget(hint);

    m_errorHolder = new QWidget(this);
    stack(m_errorHolder);
    m_column->addWidget(m_errorHolder);

    m_waiting = new QWidget(this);
    m_waiting->setObjectName(QStringLiteral("code.assistant.waiting"));
    auto* waitingRow = new QHBoxLayout(m_waiting);
    waitingRow->setContentsMargins(0, 0, 0, 0);
    waitingRow->setSpacing(8);
    waitingRow->addWidget(new ui::PulseDot(ui::Theme::violet(), true, m_waiting));
    waitingRow->addWidget(new ui::ThemedLabel(tr("Waiting for the model…"), ui::Theme::Font::caption(),
                                              ui::Theme::textSecondary(), m_waiting));
    waitingRow->addStretch(1);
    auto* stop = new ui::SecondaryButton(tr("Stop"), ui::Theme::danger(), m_waiting);
    stop->setObjectName(QStringLiteral("code.assistant.stop"));
    connect(stop, &QPushButton::clicked, &m_assistant, &AssistantModel::stop);
    waitingRow->addWidget(stop);
    m_column->addWidget(m_waiting);

    m_answer = new QPlainTextEdit(this);
    m_answer->setObjectName(QStringLiteral("code.assistant.answer"));
    m_answer->setAccessibleName(tr("Answer"));
    m_answer->setReadOnly(true);
    m_answer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_answer->setFont(ui::Theme::Font::body());
    m_answer->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_answer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui::themeCodeSurface(m_answer, kPadding);
    m_answer->setPlainText(m_assistant.answer());
    // Every delivery of a streamed answer repaints the visible lines. A text
    // layout drops its shaped glyphs after laying out and shapes each line
    // again on every paint; the answer's blocks keep theirs instead. The
    // document reports a change before its layout lays the new blocks out.
    connect(m_answer->document(), &QTextDocument::contentsChange, this,
            [this](int from, int, int added) {
                for (QTextBlock block = m_answer->document()->findBlock(from);
                     block.isValid() && block.position() <= from + added; block = block.next())
                    block.layout()->setCacheEnabled(true);
            });
    m_column->addWidget(m_answer, 1);
    m_filler = new QWidget(this);
    m_filler->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_column->addWidget(m_filler, 1);

    auto* review = new ui::PrimaryButton(tr("Review the proposed changes"), this);
    review->setSymbol("plus.forwardslash.minus");
    m_review = review;
    m_review->setObjectName(QStringLiteral("code.assistant.review"));
    m_review->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_review, &QPushButton::clicked, &m_studio, &CodeStudioModel::reviewProposal);
    m_column->addWidget(m_review);

    m_usageHolder = new QWidget(this);
    m_usageHolder->setObjectName(QStringLiteral("code.assistant.usage"));
    stack(m_usageHolder);
    m_column->addWidget(m_usageHolder);

    connect(m_prompt, &QPlainTextEdit::textChanged, this,
            [this] { m_assistant.setPrompt(m_prompt->toPlainText()); });
    connect(&m_assistant, &AssistantModel::changed, this, [this] {
        if (m_prompt->toPlainText() != m_assistant.prompt())
            m_prompt->setPlainText(m_assistant.prompt());
        syncState();
        syncButtons();
    });
    connect(&m_assistant, &AssistantModel::answerReset, this, &AssistantPanel::resetAnswer);
    connect(&m_assistant, &AssistantModel::answerAppended, this, &AssistantPanel::appendAnswer);
    connect(&m_studio, &CodeStudioModel::changed, this, &AssistantPanel::syncButtons);
    connect(&m_studio.workflow(), &WorkflowCodeModel::changed, this, &AssistantPanel::syncButtons);
    connect(&m_studio.workflow(), &WorkflowCodeModel::textChanged, this, &AssistantPanel::syncButtons);
    connect(&m_studio.workflow().editor(), &CodeEditorController::selectionLengthChanged, this,
            &AssistantPanel::syncButtons);
    connect(&m_studio.scripts(), &ScriptWorkbenchModel::buffersChanged, this, &AssistantPanel::syncButtons);
    connect(&m_studio.scripts(), &ScriptWorkbenchModel::languageChanged, this, &AssistantPanel::syncButtons);
    connect(&m_studio.scripts().editor(), &CodeEditorController::selectionLengthChanged, this,
            &AssistantPanel::syncButtons);
    connect(&m_app, &ui::AppModel::settingsChanged, this, &AssistantPanel::syncHeader);

    syncHeader();
    syncState();
    syncButtons();
}

QWidget* AssistantPanel::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(ui::symbolLabel("sparkles", ui::Theme::violet(), 16, header));
    row->addWidget(new ui::ThemedLabel(tr("Assistant"), ui::Theme::Font::heading(), ui::Theme::text(),
                                       header));
    row->addStretch(1);
    m_modelHolder = new QWidget(header);
    m_modelHolder->setObjectName(QStringLiteral("code.assistant.model"));
    auto* modelRow = new QHBoxLayout(m_modelHolder);
    modelRow->setContentsMargins(0, 0, 0, 0);
    modelRow->setSpacing(6);
    row->addWidget(m_modelHolder, 0);
    return header;
}

void AssistantPanel::syncHeader() {
    clear(m_modelHolder);
    const auto& model = m_app.settings().defaultModel;
    m_modelHolder->setVisible(model && !model->model.empty());
    if (!model || model->model.empty())
        return;
    auto* layout = m_modelHolder->layout();
    auto* glyph = new ui::ProviderGlyph(model->provider, 18, m_modelHolder);
    layout->addWidget(glyph);
    glyph->show();
    auto* id = new ui::ElidedLabel(QString::fromStdString(model->model), ui::Theme::Font::caption(),
                                   ui::Theme::textSecondary(), Qt::ElideMiddle, m_modelHolder);
    id->setObjectName(QStringLiteral("code.assistant.modelID"));
    layout->addWidget(id);
    id->show();
}

bool AssistantPanel::enabled(CodeStudioModel& studio, AssistantAction action) {
    if (studio.assistant().isRunning())
        return false;
    const bool scripts = studio.tab() == CodeStudioModel::Tab::scripts;
    switch (action) {
    case AssistantAction::explain:
        return !(scripts ? studio.scripts().text() : studio.workflow().text()).isEmpty();
    case AssistantAction::generate:
        return !studio.assistant().prompt().trimmed().isEmpty();
    case AssistantAction::fix:
        return !scripts && !studio.workflow().diagnostics().empty();
    case AssistantAction::refactor: {
        // Only a shown editor has a selection to send.
        const auto& editor = scripts ? studio.scripts().editor() : studio.workflow().editor();
        return editor.isAttached() && editor.selectionLength() > 0;
    }
    }
    std::unreachable();
}

void AssistantPanel::ask(AssistantAction action) {
    if (!enabled(m_studio, action))
        return;
    m_assistant.run(action, m_studio.assistantInput(), m_app.settings(), m_services);
}

void AssistantPanel::syncButtons() {
    for (const auto& [action, button] : m_buttons)
        button->setEnabled(enabled(m_studio, action));
}

void AssistantPanel::syncState() {
    // Each row shown in a shown panel lays the column out at once; held back,
    // the rows that come and go together are placed in one pass.
    m_column->setEnabled(false);
    m_waiting->setVisible(m_assistant.isRunning());
    const bool hasAnswer = !m_assistant.answer().isEmpty();
    m_answer->setVisible(hasAnswer);
    m_filler->setVisible(!hasAnswer);
    m_review->setVisible(m_assistant.proposal().has_value());
    syncError();
    syncUsage();
    m_column->setEnabled(true);
    m_column->activate();
}

void AssistantPanel::syncError() {
    const auto shown = m_assistant.error()
                           ? std::optional(std::pair(*m_assistant.error(), m_assistant.needsModel()))
                           : std::nullopt;
    if (shown == m_shownError && m_errorHolder->isHidden() == !shown.has_value())
        return;
    m_shownError = shown;
    clear(m_errorHolder);
    if (const auto& error = m_assistant.error()) {
        std::optional<QString> actionTitle;
        std::function<void()> action;
        if (m_assistant.needsModel()) {
            actionTitle = tr("Open Settings");
            action = [this] {
                ui::PlaceRequests::openProviders(m_app);
                Q_EMIT settingsRequested();
            };
        }
        auto* banner = new ui::Banner(ui::BannerKind::error, *error, actionTitle, action, m_errorHolder);
        banner->setObjectName(QStringLiteral("code.assistant.error"));
        m_errorHolder->layout()->addWidget(banner);
        banner->show(); // a child added to a shown holder stays hidden until told
    }
    m_errorHolder->setVisible(m_assistant.error().has_value());
}

void AssistantPanel::syncUsage() {
    const auto& usage = m_assistant.usage();
    const auto shown = usage ? std::optional(std::tuple(*usage, m_assistant.cost(), m_assistant.truncated()))
                             : std::nullopt;
    if (shown == m_shownUsage && m_usageHolder->isHidden() == !shown.has_value())
        return;
    m_shownUsage = shown;
    clear(m_usageHolder);
    m_usageHolder->setVisible(usage.has_value());
    if (!usage)
        return;
    auto* pills = new QWidget(m_usageHolder);
    pills->setAccessibleName(tr("Usage"));
    auto* row = new QHBoxLayout(pills);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const auto input = usage->inputTokens + usage->cacheReadTokens + usage->cacheWriteTokens;
    const auto& cost = m_assistant.cost();
    const std::pair<const char*, ui::Pill*> made[] = {
        {"input", new ui::Pill(tr("in %1").arg(qt(ui::Format::tokens(input))), "arrow.down",
                               ui::Theme::textSecondary(), pills)},
        {"output", new ui::Pill(tr("out %1").arg(qt(ui::Format::tokens(usage->outputTokens))),
                                "arrow.up", ui::Theme::textSecondary(), pills)},
        {"cost", new ui::Pill(cost ? qt(ui::Format::cost(*cost, true)) : tr("cost unknown"),
                              "dollarsign.circle", ui::Theme::textSecondary(), pills)},
    };
    for (const auto& [name, pill] : made) {
        pill->setObjectName(QStringLiteral("code.assistant.usage.") + QLatin1String(name));
        row->addWidget(pill);
    }
    row->addStretch(1);
    m_usageHolder->layout()->addWidget(pills);
    pills->show();
    if (m_assistant.truncated()) {
        auto* cut = new ui::ThemedLabel(tr("The answer stopped at the output limit."),
                                        ui::Theme::Font::caption(), ui::Theme::warning(), m_usageHolder);
        cut->setObjectName(QStringLiteral("code.assistant.truncated"));
        cut->setWordWrap(true);
        m_usageHolder->layout()->addWidget(cut);
        cut->show();
    }
}

void AssistantPanel::resetAnswer() {
    m_answer->clear();
    syncState();
}

void AssistantPanel::appendAnswer(const QString& piece) {
    QScrollBar* bar = m_answer->verticalScrollBar();
    const bool following = bar->value() >= bar->maximum() - 4;
    // The whole view is painted anew after an append. While updates are off
    // the jump to the end skips measuring the blocks it passes (which lays out
    // every block of the piece, shown or not); only those it shows are laid out.
    QWidget* viewport = m_answer->viewport();
    const bool updating = viewport->updatesEnabled();
    viewport->setUpdatesEnabled(false);
    QTextCursor end(m_answer->document());
    end.movePosition(QTextCursor::End);
    end.insertText(piece);
    if (following)
        bar->setValue(bar->maximum());
    viewport->setUpdatesEnabled(updating);
    if (m_answer->isHidden()) {
        m_answer->setVisible(true);
        m_filler->setVisible(false);
    }
}

} // namespace tarq::features::code
