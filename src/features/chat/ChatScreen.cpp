#include "features/chat/ChatScreen.h"

#include "features/chat/ChatCards.h"
#include "features/chat/ChatWidgets.h"
#include "features/chat/Composer.h"
#include "features/chat/SessionList.h"
#include "features/chat/TranscriptView.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Buttons.h"
#include "ui/Icons.h"
#include "ui/SideColumn.h"
#include "ui/StatusStyle.h"
#include "ui/ThemedLabel.h"

#include "services/TARQServices.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPainter>
#include <QProgressBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::chat {

using widgets::qt;
namespace Font = ui::Theme::Font;
namespace Theme = ui::Theme;

namespace {

QToolButton* iconButton(const char* name, const std::string& symbol, const QString& label, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAccessibleName(label);
    button->setToolTip(label);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize({16, 16});
    const auto paint = [button, symbol] {
        button->setIcon(ui::Icons::icon(symbol, Theme::textSecondary().current(), 16));
        button->setStyleSheet(QString("QToolButton { border: none; border-radius: 6px; padding: 3px; background: transparent; }"
                                      " QToolButton:hover, QToolButton:focus { background: %1; }")
                                  .arg(Theme::surfaceSunken().current().name()));
    };
    paint();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, button, paint);
    return button;
}

// What the title keeps before the run controls fold: a few words.
constexpr int kTitleRoom = 120;

} // namespace

ConversationHeader::ConversationHeader(QWidget* parent) : widgets::Filled(Theme::surface(), parent) {}

void ConversationHeader::setParts(QWidget* title, ui::SecondaryButton* pause, ui::SecondaryButton* stop) {
    m_title = title;
    m_pause = pause;
    m_stop = stop;
}

void ConversationHeader::setStatus(QWidget* status, QWidget* statusDot) {
    m_status = status;
    m_statusDot = statusDot;
    apply(m_fold);
    refit();
}

int ConversationHeader::widthAt(Fold fold) const {
    const auto shown = [](const QWidget* part) { return part && !part->isHidden(); };
    int buttons = 0;
    for (const ui::SecondaryButton* button : {m_pause, m_stop})
        if (button && !button->isHidden())
            buttons += button->labelledSizeHint().width() - button->symbolOnlySizeHint().width();
    const int status = m_status && m_statusDot
                           ? m_status->sizeHint().width() - m_statusDot->sizeHint().width()
                           : 0;
    // The layout holds the parts as the fold now shows them.
    int whole = layout()->minimumSize().width();
    if (m_fold != Fold::none)
        whole += buttons;
    if (m_fold == Fold::statusDot)
        whole += status;
    int width = whole;
    if (fold != Fold::none)
        width -= buttons;
    if (fold == Fold::statusDot)
        width -= status;
    else if (shown(m_title))
        width += std::max(0, std::min(m_title->sizeHint().width(), kTitleRoom) -
                                 m_title->minimumSizeHint().width());
    return width;
}

void ConversationHeader::apply(Fold fold) {
    m_fold = fold;
    for (ui::SecondaryButton* button : {m_pause, m_stop})
        if (button)
            button->setSymbolOnly(fold != Fold::none);
    if (m_status && m_statusDot) {
        m_status->setVisible(fold != Fold::statusDot);
        m_statusDot->setVisible(fold == Fold::statusDot);
    }
}

void ConversationHeader::refit() {
    Fold fold = Fold::none;
    if (widthAt(fold) > width())
        fold = Fold::symbols;
    if (fold == Fold::symbols && widthAt(fold) > width())
        fold = Fold::statusDot;
    if (fold != m_fold)
        apply(fold);
}

QSize ConversationHeader::minimumSizeHint() const {
    return {widthAt(Fold::statusDot), widgets::Filled::minimumSizeHint().height()};
}

void ConversationHeader::resizeEvent(QResizeEvent* event) {
    widgets::Filled::resizeEvent(event);
    refit();
}

ChatContent::ChatContent(ChatModel& chat, QWidget* parent) : QWidget(parent), m_chat(chat) {
    setObjectName("chat.content");
    ui::repaintOnAppearanceChange(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // One more pixel in each side column for its divider.
    m_sessionsColumn = new ui::SideColumn(kSessionsMinimumWidth + 1, kSessionsWidth + 1, this);
    auto* sessionsLayout = new QHBoxLayout(m_sessionsColumn);
    sessionsLayout->setContentsMargins(0, 0, 0, 0);
    sessionsLayout->setSpacing(0);
    auto* sessions = new SessionList(chat, m_sessionsColumn);
    sessionsLayout->addWidget(sessions);
    sessionsLayout->addWidget(new widgets::Divider(Qt::Vertical, m_sessionsColumn));
    row->addWidget(m_sessionsColumn);

    auto* middle = m_middle = new QWidget(this);
    middle->setObjectName("chat.middle");
    middle->setMinimumWidth(kMiddleMinimumWidth);
    auto* middleLayout = new QVBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    middleLayout->setSpacing(0);

    auto* header = m_header = new ConversationHeader(middle);
    header->setObjectName("chat.header");
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 10, 16, 10);
    headerLayout->setSpacing(12);
    QToolButton* sessionsToggle = iconButton("chat.toggleSessions", "sidebar.left", tr("Show or hide conversations"), header);
    // A column folded away for room comes back, in place of the other.
    connect(sessionsToggle, &QToolButton::clicked, this,
            [this] { setShowSessions(!(m_showSessions && sessionsVisible())); });
    headerLayout->addWidget(sessionsToggle);
    m_title = new ui::ElidedLabel({}, Font::heading(), Theme::text(), Qt::ElideRight, header);
    m_title->setObjectName("chat.title");
    headerLayout->addWidget(m_title);
    m_badgeSlot = new QWidget(header);
    auto* badgeLayout = new QHBoxLayout(m_badgeSlot);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->addWidget(m_badgeSlot);
    headerLayout->addStretch(1);
    m_pause = new ui::SecondaryButton(tr("Pause"), Theme::text(), header);
    m_pause->setObjectName("chat.pause");
    m_pause->setSymbol("pause.fill");
    connect(m_pause, &QPushButton::clicked, &chat, [this] { m_chat.togglePause(); });
    headerLayout->addWidget(m_pause);
    m_stop = new ui::SecondaryButton(tr("Stop"), Theme::danger(), header);
    m_stop->setObjectName("chat.stop");
    m_stop->setSymbol("stop.fill");
    m_stop->setToolTip(tr("Stop this run (Ctrl+.)"));
    connect(m_stop, &QPushButton::clicked, &chat, [this] { m_chat.stop(); });
    headerLayout->addWidget(m_stop);
    QToolButton* executionToggle =
        iconButton("chat.toggleExecution", "sidebar.right", tr("Show or hide the execution panel"), header);
    connect(executionToggle, &QToolButton::clicked, this, [this] {
        const bool hasContent = m_chat.activeRunID() || m_chat.currentPlan() || m_chat.liveUsage();
        setShowExecution(!(m_showExecution && (executionVisible() || !hasContent)));
    });
    headerLayout->addWidget(executionToggle);
    header->setParts(m_title, m_pause, m_stop);
    middleLayout->addWidget(header);
    middleLayout->addWidget(new widgets::Divider(Qt::Horizontal, middle));
    auto* transcript = new Transcript(chat, middle);
    middleLayout->addWidget(transcript, 1);
    middleLayout->addWidget(new widgets::Divider(Qt::Horizontal, middle));
    auto* composer = new Composer(chat, middle);
    auto* composerBackground = new widgets::Filled(Theme::surface(), middle);
    auto* composerLayout = new QVBoxLayout(composerBackground);
    composerLayout->setContentsMargins(0, 0, 0, 0);
    composerLayout->addWidget(composer);
    middleLayout->addWidget(composerBackground);
    row->addWidget(middle, 1);

    m_executionColumn = new ui::SideColumn(kExecutionMinimumWidth + 1, kExecutionWidth + 1, this);
    auto* executionLayout = new QHBoxLayout(m_executionColumn);
    executionLayout->setContentsMargins(0, 0, 0, 0);
    executionLayout->setSpacing(0);
    executionLayout->addWidget(new widgets::Divider(Qt::Vertical, m_executionColumn));
    auto* panel = new ExecutionPanel(chat, m_executionColumn);
    executionLayout->addWidget(panel);
    row->addWidget(m_executionColumn);

    // Only while the Stop button shows.
    auto* stopShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period), this);
    stopShortcut->setContext(Qt::WindowShortcut);
    connect(stopShortcut, &QShortcut::activated, this, [this] {
        if (m_stop->isVisible())
            m_stop->click();
    });

    connect(&chat, &ChatModel::sessionsChanged, this, &ChatContent::syncHeader);
    connect(&chat, &ChatModel::currentIDChanged, this, &ChatContent::syncHeader);
    connect(&chat, &ChatModel::activeRunIDChanged, this, &ChatContent::syncHeader);
    connect(&chat, &ChatModel::activeStatusChanged, this, &ChatContent::syncHeader);
    connect(&chat, &ChatModel::isPausedChanged, this, &ChatContent::syncHeader);
    connect(&chat, &ChatModel::activeRunIDChanged, this, &ChatContent::syncColumns);
    connect(&chat, &ChatModel::currentPlanChanged, this, &ChatContent::syncColumns);
    connect(&chat, &ChatModel::liveUsageChanged, this, &ChatContent::syncColumns);
    setTabOrder(sessionsToggle, composer->field());
    syncHeader();
    syncColumns();
}

void ChatContent::setShowSessions(bool shown) {
    m_showSessions = shown;
    if (shown)
        m_sessionsAskedLast = true;
    syncColumns();
}

void ChatContent::setShowExecution(bool shown) {
    m_showExecution = shown;
    if (shown)
        m_sessionsAskedLast = false;
    syncColumns();
}

bool ChatContent::executionVisible() const { return !m_executionColumn->isHidden(); }
bool ChatContent::sessionsVisible() const { return !m_sessionsColumn->isHidden(); }

int ChatContent::middleMinimumWidth() const {
    return std::max(m_middle->minimumSizeHint().width(), m_middle->minimumWidth());
}

QSize ChatContent::minimumSizeHint() const {
    const QSize shown = QWidget::minimumSizeHint();
    int side = 0;
    if (m_showSessions)
        side = m_sessionsColumn->minimumSizeHint().width();
    if (m_showExecution && !m_executionColumn->isHidden())
        side = std::max(side, m_executionColumn->minimumSizeHint().width());
    return {middleMinimumWidth() + side, shown.height()};
}

void ChatContent::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    syncColumns();
}

void ChatContent::syncHeader() {
    const ChatSessionRecord* record = m_chat.current();
    const QString title = record ? qt(record->session.title) : tr("New conversation");
    m_title->setText(title);
    m_title->setToolTip(title);
    const bool running = m_chat.activeRunID().has_value();
    m_header->setStatus(nullptr, nullptr);
    for (ui::StatusBadge** badge : {&m_badge, &m_badgeDot}) {
        if (*badge) {
            (*badge)->hide();
            (*badge)->deleteLater();
            *badge = nullptr;
        }
    }
    if (running && m_chat.activeStatus()) {
        m_badge = new ui::StatusBadge(*m_chat.activeStatus(), false, m_badgeSlot);
        m_badge->setObjectName("chat.status");
        m_badgeSlot->layout()->addWidget(m_badge);
        // Where the header is narrow: its label is then the dot's tooltip.
        m_badgeDot = new ui::StatusBadge(*m_chat.activeStatus(), true, m_badgeSlot);
        m_badgeDot->setObjectName("chat.statusDot");
        m_badgeSlot->layout()->addWidget(m_badgeDot);
    }
    m_badgeSlot->setVisible(m_badge != nullptr);
    m_pause->setText(m_chat.isPaused() ? tr("Resume") : tr("Pause"));
    m_pause->setSymbol(m_chat.isPaused() ? "play.fill" : "pause.fill");
    // It may show its symbol alone: the tooltip names it too.
    m_pause->setToolTip(m_chat.isPaused() ? tr("Resume the run")
                                          : tr("Pause before the next action that changes something"));
    m_pause->updateGeometry();
    m_pause->setVisible(running);
    m_stop->setVisible(running);
    m_header->setStatus(m_badge, m_badgeDot);
}

void ChatContent::syncColumns() {
    const bool hasContent = m_chat.activeRunID() || m_chat.currentPlan() || m_chat.liveUsage();
    bool sessions = m_showSessions;
    bool execution = m_showExecution && hasContent;
    const int both = m_sessionsColumn->minimumSizeHint().width() + middleMinimumWidth() +
                     m_executionColumn->minimumSizeHint().width();
    if (sessions && execution && width() < both)
        (m_sessionsAskedLast ? execution : sessions) = false;
    m_sessionsColumn->setVisible(sessions);
    m_executionColumn->setVisible(execution);
}

ChatScreen::ChatScreen(ChatServices services, QWidget* parent)
    : QWidget(parent), m_owned(std::make_unique<ChatModel>(services)), m_chat(m_owned.get()) {
    build();
}

ChatScreen::ChatScreen(ChatModel& shared, QWidget* parent) : QWidget(parent), m_chat(&shared) {
    build();
}

void ChatScreen::build() {
    setObjectName("chat.screen");
    m_pages = new QStackedLayout(this);
    auto* loading = new widgets::Filled(Theme::canvas(), this);
    loading->setObjectName("chat.loading");
    auto* loadingLayout = new QVBoxLayout(loading);
    auto* progress = new QProgressBar(loading);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(140);
    progress->setAccessibleName(tr("Loading conversations"));
    loadingLayout->addWidget(progress, 0, Qt::AlignCenter);
    m_pages->addWidget(loading);

    auto* canvas = new widgets::Filled(Theme::canvas(), this);
    auto* canvasLayout = new QVBoxLayout(canvas);
    canvasLayout->setContentsMargins(0, 0, 0, 0);
    m_content = new ChatContent(*m_chat, canvas);
    canvasLayout->addWidget(m_content);
    m_pages->addWidget(canvas);

    connect(m_chat, &ChatModel::loaded, this, [this] { m_pages->setCurrentIndex(1); });
    connect(&m_chat->app(), &ui::AppModel::revisionChanged, this, [this] { m_chat->load(); });
    if (m_chat->hasLoaded())
        m_pages->setCurrentIndex(1);
    m_chat->load();
}

ChatScreen::~ChatScreen() {
    // The views hold the model: they go first.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

bool ChatScreen::isLoading() const { return m_pages->currentIndex() == 0; }

QWidget* makeChatSection(ChatServices services, QWidget* parent) { return new ChatScreen(services, parent); }

ChatModel& chatModelFor(ui::AppModel& app, services::TARQServices& services) {
    constexpr auto name = "chat.model";
    if (auto* existing = app.findChild<ChatModel*>(name, Qt::FindDirectChildrenOnly))
        return *existing;
    auto* model = new ChatModel(ChatServices{app, services.store(), services.runs()}, &app);
    model->setObjectName(name);
    return *model;
}

QWidget* makeChatSection(ui::AppModel& app, services::TARQServices& services, QWidget* parent) {
    return new ChatScreen(chatModelFor(app, services), parent);
}

} // namespace tarq::features::chat
