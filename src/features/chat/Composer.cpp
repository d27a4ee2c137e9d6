#include "features/chat/Composer.h"

#include "features/chat/ChatModel.h"
#include "features/chat/ChatWidgets.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Buttons.h"
#include "ui/FlowLayout.h"
#include "ui/Icons.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/manage/FilePanels.h"

#include "core/PathResolver.h"

#include <QActionGroup>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStackedLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <ranges>

namespace tarq::features::chat {

using widgets::qt;
namespace Font = ui::Theme::Font;
namespace Theme = ui::Theme;

namespace {

constexpr ExecutionMode kOfferedModes[] = {ExecutionMode::quick, ExecutionMode::guided,
                                           ExecutionMode::autonomous, ExecutionMode::review};
constexpr services::WorkspaceAccess kAccessChoices[] = {
    services::WorkspaceAccess::none, services::WorkspaceAccess::read, services::WorkspaceAccess::readWrite};

// The rounded field behind the text: raised surface, a violet border while
// the text has focus.
class FieldFrame : public QWidget {
public:
    explicit FieldFrame(QWidget* parent) : QWidget(parent) { ui::repaintOnAppearanceChange(this); }
    void setFocused(bool focused) {
        m_focused = focused;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(Theme::surfaceRaised().current());
        painter.setPen(QPen(m_focused ? Theme::violet().withOpacity(0.6) : Theme::stroke().current(), 1));
        painter.drawRoundedRect(shape, Theme::Radius::m, Theme::Radius::m);
    }

private:
    bool m_focused = false;
};

// A borderless button that opens a menu, its text followed by a small chevron.
QToolButton* menuButton(const char* name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIconSize({14, 14});
    button->setFont(Font::caption());
    button->setCursor(Qt::PointingHandCursor);
    button->setMenu(new QMenu(button));
    widgets::styleFlatButton(button, Theme::text());
    return button;
}

// A long name is cut in its middle so the row fits a narrow conversation
// column; returns whether it was cut, for the caller's tooltip.
bool setMenuTitle(QToolButton* button, const QString& title) {
    constexpr int kWidestTitle = 120;
    const QString shown = QFontMetrics(button->font()).elidedText(title, Qt::ElideMiddle, kWidestTitle);
    button->setText(shown + QStringLiteral("  ▾"));
    return shown != title;
}

void setSymbol(QToolButton* button, const std::string& symbol) {
    button->setIcon(ui::Icons::icon(symbol, Theme::textSecondary().current(), 14));
}

} // namespace

std::string shortPath(const std::string& path) {
    const std::string shown = PathResolver::shared().display(path);
    std::vector<std::string> parts;
    for (auto part : std::views::split(shown, '/')) {
        if (!part.empty())
            parts.emplace_back(part.begin(), part.end());
    }
    if (parts.size() <= 3)
        return shown;
    return "…/" + parts[parts.size() - 2] + "/" + parts.back();
}

QString workspaceHelp() {
    return QObject::tr("The folder this run works in. What you choose here is the permission the agent starts with.");
}

QString modeHelp(ExecutionMode mode) {
    switch (mode) {
    case ExecutionMode::quick:
        return QObject::tr("Quick: one task, asks for anything not already allowed.");
    case ExecutionMode::guided:
        return QObject::tr("Guided: you review the plan before anything is changed.");
    case ExecutionMode::autonomous:
        return QObject::tr("Autonomous: acts inside what you already allowed; still asks beyond that.");
    case ExecutionMode::scheduled:
        return QObject::tr("Scheduled");
    case ExecutionMode::review:
        return QObject::tr("Review: read-only analysis; nothing is changed.");
    }
    std::unreachable();
}

QString modeTitle(ExecutionMode mode) {
    switch (mode) {
    case ExecutionMode::quick:
        return QObject::tr("Quick");
    case ExecutionMode::guided:
        return QObject::tr("Guided");
    case ExecutionMode::autonomous:
        return QObject::tr("Autonomous");
    case ExecutionMode::scheduled:
        return QObject::tr("Scheduled");
    case ExecutionMode::review:
        return QObject::tr("Review (read-only)");
    }
    std::unreachable();
}

QString accessTitle(services::WorkspaceAccess access) {
    switch (access) {
    case services::WorkspaceAccess::none:
        return QObject::tr("Ask every time");
    case services::WorkspaceAccess::read:
        return QObject::tr("May read this folder");
    case services::WorkspaceAccess::readWrite:
        return QObject::tr("May read and change this folder");
    }
    std::unreachable();
}

Composer::Composer(ChatModel& chat, QWidget* parent) : QWidget(parent), m_chat(chat) {
    setObjectName("chat.composerPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* frame = new FieldFrame(this);
    m_frame = frame;
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(12, 10, 12, 10);
    m_field = new QPlainTextEdit(frame);
    m_field->setObjectName("chat.composer");
    m_field->setAccessibleName(tr("Message"));
    ui::typed::describe(m_field, tr("message"), tr("a message not sent"));
    m_field->setFont(Font::body());
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setTabChangesFocus(true);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->document()->setDocumentMargin(0);
    m_field->viewport()->setAutoFillBackground(false);
    m_field->setAutoFillBackground(false);
    const auto paintField = [this] {
        m_field->setStyleSheet(QString("QPlainTextEdit { background: transparent; color: %1; border: none;"
                                       " selection-background-color: %2; }")
                                   .arg(Theme::text().current().name(), Theme::violet().withOpacity(0.35).name(QColor::HexArgb)));
        QPalette palette = m_field->palette();
        palette.setColor(QPalette::PlaceholderText, Theme::textTertiary().current());
        m_field->setPalette(palette);
    };
    paintField();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, paintField);
    m_field->installEventFilter(this);
    frameLayout->addWidget(m_field);
    column->addWidget(frame);
    m_note = widgets::label({}, Font::caption(), Theme::warning(), this);
    m_note->setObjectName("chat.composer.note");
    m_note->setWordWrap(true);
    m_note->hide();
    column->addWidget(m_note);
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        m_chat.setDraft(m_field->toPlainText().toStdString());
        fitField();
    });

    // The choices wrap onto further lines in a narrow column rather than
    // squeezing their titles; the model's mark stays beside the model and
    // Send at the right end.
    auto* choices = new QWidget(this);
    choices->setObjectName("chat.composer.choices");
    auto* choicesLayout = new ui::FlowLayout(choices, 2, 4);
    choicesLayout->setLastItemTrailing(true);
    auto* model = new QWidget(choices);
    auto* modelLayout = new QHBoxLayout(model);
    modelLayout->setContentsMargins(0, 0, 0, 0);
    modelLayout->setSpacing(8);
    auto* mark = new QWidget(model);
    mark->setFixedSize(16, 16);
    new QStackedLayout(mark);
    m_modelMark = mark;
    modelLayout->addWidget(mark);
    m_model = menuButton("chat.model", model);
    m_model->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(m_model->menu(), &QMenu::aboutToShow, this, &Composer::fillModelMenu);
    modelLayout->addWidget(m_model);
    choicesLayout->addWidget(model);
    m_mode = menuButton("chat.mode", choices);
    m_mode->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(m_mode->menu(), &QMenu::aboutToShow, this, &Composer::fillModeMenu);
    choicesLayout->addWidget(m_mode);
    m_agent = menuButton("chat.agent", choices);
    setSymbol(m_agent, "person.fill");
    connect(m_agent->menu(), &QMenu::aboutToShow, this, &Composer::fillAgentMenu);
    choicesLayout->addWidget(m_agent);
    m_workspace = menuButton("chat.workspace", choices);
    connect(m_workspace->menu(), &QMenu::aboutToShow, this, &Composer::fillWorkspaceMenu);
    choicesLayout->addWidget(m_workspace);
    m_send = new ui::PrimaryButton(tr("Send"), choices);
    m_send->setObjectName("chat.send");
    m_send->setSymbol("arrow.up");
    connect(m_send, &QPushButton::clicked, this, &Composer::sendDraft);
    choicesLayout->addWidget(m_send);
    // Rows align their items to the top: as tall as Send, the choices line up with it.
    for (QWidget* choice : std::initializer_list<QWidget*>{model, m_mode, m_agent, m_workspace})
        choice->setMinimumHeight(m_send->sizeHint().height());
    column->addWidget(choices);

    auto* sendShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    sendShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(sendShortcut, &QShortcut::activated, this, &Composer::sendDraft);
    auto* enterShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
    enterShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(enterShortcut, &QShortcut::activated, this, &Composer::sendDraft);

    setTabOrder(m_field, m_model);
    setTabOrder(m_model, m_mode);
    setTabOrder(m_mode, m_agent);
    setTabOrder(m_agent, m_workspace);
    setTabOrder(m_workspace, m_send);

    // The message belongs to its conversation, and is known to the drafts by it.
    m_shownConversation = chat.currentID();
    ui::typed::own(this, draftOwner(m_shownConversation));
    connect(&chat, &ChatModel::currentIDChanged, this, &Composer::showConversation);
    connect(&chat, &ChatModel::draftEnded, this, [this](const std::string& conversationID) {
        ui::typed::take(draftKey(conversationID));
    });
    connect(&chat, &ChatModel::draftChanged, this, &Composer::syncDraft);
    connect(&chat, &ChatModel::choicesChanged, this, &Composer::sync);
    connect(&chat, &ChatModel::activeRunIDChanged, this, &Composer::sync);
    connect(&chat, &ChatModel::isSendingChanged, this, &Composer::sync);
    connect(&chat, &ChatModel::composerNoteChanged, this, &Composer::syncNote);
    connect(&chat.app(), &ui::AppModel::settingsChanged, this, &Composer::sync);
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, &Composer::sync);
    syncDraft();
    sync();
    syncNote();
}

void Composer::syncNote() {
    const QString note = qt(m_chat.composerNote());
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
    // Heard with the field, where the returned text is.
    m_field->setAccessibleDescription(note);
}

bool Composer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (enter && !(key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
                sendDraft();
                return true;
            }
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            static_cast<FieldFrame*>(m_frame)->setFocused(event->type() == QEvent::FocusIn);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Composer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!std::exchange(m_focusedOnce, true))
        m_field->setFocus();
    fitField();
}

void Composer::sendDraft() {
    // The model refuses a blank draft and a second send while one waits.
    m_chat.send();
}

QString Composer::draftOwner(const std::optional<std::string>& conversationID) {
    // The new conversation's has no owner, as every message had before conversations kept their own.
    return conversationID ? "conversation:" + qt(*conversationID) : QString();
}

QString Composer::draftKey(const std::optional<std::string>& conversationID) {
    ui::typed::own(this, draftOwner(conversationID));
    const QString key = ui::typed::keyOf(m_field);
    ui::typed::own(this, draftOwner(m_shownConversation));
    return key;
}

void Composer::showConversation() {
    // The message of the conversation left stays typed work, held under its
    // own key until that conversation shows again (or it is deleted).
    const QString left = m_field->toPlainText();
    const bool typed = ui::typed::holdsTypedText(m_field);
    const QString leftKey = ui::typed::keyOf(m_field);
    const QString leftOwner = ui::typed::ownerOf(m_field);
    if (typed && m_chat.draftOf(m_shownConversation) == left.toStdString())
        ui::typed::hold({leftKey, left, ui::typed::nounOf(m_field), ui::typed::nameOf(m_field),
                         false, leftOwner});
    m_shownConversation = m_chat.currentID();
    ui::typed::own(this, draftOwner(m_shownConversation));
    syncDraft();
    // What this conversation's message was when the last start ended, or when it was left.
    if (const auto held = ui::typed::take(ui::typed::keyOf(m_field));
        held && held->text != m_field->toPlainText())
        ui::typed::typeInto(m_field, held->text);
}

void Composer::syncDraft() {
    const QString draft = qt(m_chat.draft());
    if (m_field->toPlainText() == draft)
        return;
    const QSignalBlocker quiet(m_field);
    m_field->setPlainText(draft);
    // Whoever put it there (an instruction handed back, the draft kept across
    // a section switch), the text is not sent: every Quit counts it.
    m_field->document()->setModified(true);
    m_field->moveCursor(QTextCursor::End);
    fitField();
    m_send->setEnabled(m_chat.canSend() && !m_chat.isSending());
}

void Composer::fitField() {
    // 1 to 8 lines as the text wraps; beyond that the field scrolls.
    int lines = 0;
    for (QTextBlock block = m_field->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, kMaximumLines);
    const int height = QFontMetrics(m_field->font()).lineSpacing() * lines + 4;
    m_field->setFixedHeight(height);
    m_field->setVerticalScrollBarPolicy(lines >= kMaximumLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_send->setEnabled(m_chat.canSend() && !m_chat.isSending());
}

void Composer::sync() {
    const bool running = m_chat.activeRunID().has_value();
    m_field->setPlaceholderText(running ? tr("Add an instruction for the agent…") : tr("Describe what you want done…"));
    m_send->setText(running ? tr("Queue") : tr("Send"));
    m_send->setSymbol(running ? "text.badge.plus" : "arrow.up");
    m_send->updateGeometry();
    m_send->setEnabled(m_chat.canSend() && !m_chat.isSending());
    for (QToolButton* choice : {m_model, m_mode, m_agent, m_workspace})
        choice->setEnabled(!running);

    // The model: the chosen one, else the settings' default, else a warning.
    const std::optional<ModelRef> model = m_chat.effectiveModel();
    auto* marks = static_cast<QStackedLayout*>(m_modelMark->layout());
    widgets::clear(marks);
    if (model)
        marks->addWidget(new ui::ProviderGlyph(model->provider, 16, m_modelMark));
    else
        marks->addWidget(ui::symbolLabel("exclamationmark.triangle", Theme::warning(), 14, m_modelMark));
    const QString modelName = model ? qt(model->model) : tr("No model");
    m_model->setToolTip(setMenuTitle(m_model, modelName) ? modelName : QString());
    m_model->setAccessibleName(modelName);

    // Each choice is announced by what it shows, after what it chooses.
    setMenuTitle(m_mode, modeTitle(m_chat.mode()));
    m_mode->setAccessibleName(tr("Mode: %1").arg(modeTitle(m_chat.mode())));
    m_mode->setToolTip(modeHelp(m_chat.mode()));
    const QString agent = qt(m_chat.agent());
    m_agent->setToolTip(setMenuTitle(m_agent, agent) ? agent : QString());
    m_agent->setAccessibleName(tr("Agent: %1").arg(agent));
    const QString workspace = qt(shortPath(m_chat.workspace()));
    m_workspace->setToolTip((setMenuTitle(m_workspace, workspace) ? workspace + QStringLiteral("\n") : QString()) +
                            workspaceHelp());
    m_workspace->setAccessibleName(tr("Workspace: %1").arg(workspace));
    setSymbol(m_workspace, m_chat.access() == services::WorkspaceAccess::readWrite ? "folder.badge.gearshape" : "folder");
}

void Composer::fillModelMenu() {
    QMenu* menu = m_model->menu();
    menu->clear();
    menu->addAction(tr("Default model from Settings"), this, [this] { m_chat.setModelChoice(std::nullopt); });
    for (const ProviderID& provider : m_chat.app().configuredProviders()) {
        menu->addSection(m_chat.app().isKeyRefused(provider)
                             ? tr("%1 (key refused)").arg(qt(provider.displayName()))
                             : qt(provider.displayName()));
        for (const ModelInfo& info : m_chat.modelOptions()) {
            if (info.provider != provider)
                continue;
            menu->addAction(qt(info.displayName), this, [this, ref = ModelRef{provider, info.id}] {
                m_chat.setModelChoice(ref);
            });
        }
    }
    menu->addSeparator();
    menu->addAction(tr("Providers and models…"), this, [this] {
        m_chat.app().open(ui::NavigationTarget{ui::NavigationTarget::Section{ui::AppSection::settings}});
    });
}

void Composer::fillModeMenu() {
    QMenu* menu = m_mode->menu();
    menu->clear();
    for (ExecutionMode mode : kOfferedModes) {
        QAction* action = menu->addAction(modeTitle(mode), this, [this, mode] { m_chat.setMode(mode); });
        action->setCheckable(true);
        action->setChecked(mode == m_chat.mode());
    }
}

void Composer::fillAgentMenu() {
    QMenu* menu = m_agent->menu();
    menu->clear();
    for (const std::string& name : m_chat.agentNames()) {
        QAction* action = menu->addAction(qt(name), this, [this, name] { m_chat.setAgent(name); });
        action->setCheckable(true);
        action->setChecked(name == m_chat.agent());
    }
}

void Composer::fillWorkspaceMenu() {
    QMenu* menu = m_workspace->menu();
    menu->clear();
    menu->addAction(tr("Choose folder…"), this, &Composer::chooseFolder);
    menu->addSeparator();
    menu->addSection(tr("Access"));
    auto* group = new QActionGroup(menu);
    for (services::WorkspaceAccess access : kAccessChoices) {
        QAction* action = menu->addAction(accessTitle(access), this, [this, access] { m_chat.setAccess(access); });
        action->setCheckable(true);
        action->setChecked(access == m_chat.access());
        group->addAction(action);
    }
}

void Composer::chooseFolder() {
    QFileDialog dialog(this);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, tr("Use this folder"));
    // At the folder the chat works in now, else at home.
    ui::prepareFileDialog(dialog, std::filesystem::path(m_chat.workspace()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    m_chat.setWorkspace(dialog.selectedFiles().front().toStdString());
}

} // namespace tarq::features::chat
