#include "features/chat/TranscriptView.h"

#include "features/chat/ChatCards.h"
#include "features/chat/ChatModel.h"
#include "features/chat/ChatWidgets.h"
#include "features/chat/InlineMarkdown.h"

#include "ui/AppModel.h"
#include "ui/AttentionStack.h"
#include "ui/Badges.h"
#include "ui/Headers.h"
#include "ui/Icons.h"
#include "ui/RunEventRow.h"
#include "ui/ThemedLabel.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace tarq::features::chat {

using widgets::qt;
namespace Font = ui::Theme::Font;
namespace Theme = ui::Theme;

namespace {

// The agent's mark: sparkles in the accent gradient on a soft circle.
class AgentMark : public QWidget {
public:
    explicit AgentMark(QWidget* parent) : QWidget(parent) {
        setFixedSize(22, 22);
        ui::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accentSoft().current());
        painter.drawEllipse(QRectF(rect()));
        const qreal ratio = devicePixelRatioF();
        QPixmap glyph = ui::Icons::pixmap("sparkles", Qt::white, 12, ratio);
        QPainter tint(&glyph);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(QRectF(0, 0, 12, 12), Theme::accentGradient(QRectF(0, 0, 12, 12)));
        tint.end();
        painter.drawPixmap(5, 5, glyph);
    }
};

// A rounded fill behind a child. It asks for `preferredWidth` and gives way
// down to its content's minimum, so a narrow transcript wraps the text
// instead of cutting it.
class Bubble : public QWidget {
public:
    Bubble(int preferredWidth, QWidget* parent) : QWidget(parent), m_preferredWidth(preferredWidth) {
        ui::repaintOnAppearanceChange(this);
    }

    QSize sizeHint() const override {
        return {std::max(m_preferredWidth, minimumSizeHint().width()), QWidget::sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accentSoft().current());
        painter.drawRoundedRect(QRectF(rect()), Theme::Radius::l, Theme::Radius::l);
    }

private:
    int m_preferredWidth;
};

QWidget* userBubble(const ChatItemCases::User& user, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("chat.user");
    row->setAccessibleName(QObject::tr("You"));
    row->setAccessibleDescription(qt(user.text));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(60);
    layout->addStretch(1);
    // As wide as its longest line up to a limit, so short messages stay on one line.
    int widest = 0;
    for (const QString& line : qt(user.text).split('\n'))
        widest = std::max(widest, QFontMetrics(Font::body()).horizontalAdvance(line));
    constexpr int margin = 12;
    auto* bubble = new Bubble(std::min(widest + 2, 320) + 2 * margin, row);
    auto* inner = new QHBoxLayout(bubble);
    inner->setContentsMargins(margin, 8, margin, 8);
    auto* text = widgets::label(qt(user.text), Font::body(), Theme::text(), bubble);
    text->setObjectName("chat.user.text");
    text->setWordWrap(true);
    text->setSelectable(true);
    inner->addWidget(text);
    if (!user.queued) {
        layout->addWidget(bubble, 0, Qt::AlignRight);
        return row;
    }
    const QString waiting = QObject::tr("Queued for the agent's next turn");
    row->setAccessibleDescription(qt(user.text) + ". " + waiting);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(bubble, 0, Qt::AlignRight);
    auto* caption = widgets::label(waiting, Font::caption(), Theme::textTertiary(), row);
    caption->setObjectName("chat.user.queued");
    column->addWidget(caption, 0, Qt::AlignRight);
    layout->addLayout(column);
    return row;
}

QWidget* reasoningView(const ChatItemCases::Reasoning& reasoning, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName("chat.reasoning");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* toggle = new widgets::ClickableRow(box);
    toggle->setObjectName("chat.reasoning.toggle");
    toggle->setAccessibleName(QObject::tr("Reasoning summary from the provider"));
    auto* chevron = ui::symbolLabel("chevron.right", Theme::textTertiary(), 10, toggle);
    toggle->layout()->addWidget(chevron);
    toggle->layout()->addWidget(widgets::symbolText("brain", Theme::textSecondary(),
                                                    QObject::tr("Reasoning summary from the provider"),
                                                    Font::caption(), Theme::textSecondary(), false, toggle));
    static_cast<QHBoxLayout*>(toggle->layout())->addStretch(1);
    toggle->passClicksThroughChildren();
    column->addWidget(toggle);
    auto* text = widgets::label(qt(reasoning.text), Font::caption(), Theme::textSecondary(), box);
    text->setObjectName("chat.reasoning.text");
    text->setWordWrap(true);
    text->setSelectable(true);
    text->setContentsMargins(20, 0, 0, 0);
    text->hide();
    column->addWidget(text);
    QObject::connect(toggle, &QAbstractButton::clicked, text, [text, chevron] {
        text->setVisible(!text->isVisible());
        chevron->setPixmap(ui::Icons::pixmap(text->isVisible() ? "chevron.down" : "chevron.right",
                                             Theme::textTertiary().current(), 10, chevron->devicePixelRatioF()));
    });
    return box;
}

QWidget* noticeView(const ChatItemCases::Notice& notice, QWidget* parent) {
    const bool error = notice.kind == RunEvent::Kind::error;
    QWidget* row =
        widgets::symbolText(ui::eventSymbol(notice.kind, notice.byEmergencyStop),
                            ui::eventTint(notice.kind), qt(notice.text), Font::caption(),
                            error ? Theme::danger() : Theme::textSecondary(), true, parent);
    row->setObjectName(error ? "chat.notice.error" : "chat.notice");
    return row;
}

QWidget* verificationView(const ChatItemCases::Verification& check, QWidget* parent) {
    QWidget* row = widgets::symbolText(check.passed ? "checkmark.seal.fill" : "xmark.seal.fill",
                                       check.passed ? Theme::success() : Theme::danger(), qt(check.text),
                                       Font::caption(), Theme::text(), true, parent);
    row->setObjectName(check.passed ? "chat.check.passed" : "chat.check.failed");
    row->setAccessibleName(check.passed ? QObject::tr("Check passed") : QObject::tr("Check failed"));
    row->setAccessibleDescription(qt(check.text));
    return row;
}

} // namespace

QString statusLine(std::optional<RunStatus> status) {
    if (status == RunStatus::paused)
        return QObject::tr("Paused before the next change");
    if (status == RunStatus::recovering)
        return QObject::tr("Retrying after a provider error");
    if (status == RunStatus::waitingApproval)
        return QObject::tr("Waiting for you");
    return QObject::tr("Working");
}

AssistantBubble::AssistantBubble(const std::string& text, bool streaming, QWidget* parent) : QWidget(parent) {
    setObjectName(streaming ? "chat.assistant.live" : "chat.assistant");
    setAccessibleName(tr("Agent"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new AgentMark(this), 0, Qt::AlignTop);
    m_message = new QLabel(this);
    m_message->setObjectName("chat.assistant.text");
    m_message->setFont(Font::body());
    m_message->setTextFormat(Qt::RichText);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                                       Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_message->setOpenExternalLinks(false);
    m_message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(m_message, &QLabel::linkActivated, this, [](const QString& link) {
        if (InlineMarkdown::isOpenableLink(link))
            QDesktopServices::openUrl(QUrl(link));
    });
    row->addWidget(m_message, 1);
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, &AssistantBubble::render);
    m_text = text;
    render();
}

void AssistantBubble::setText(const std::string& text) {
    if (text == m_text)
        return;
    m_text = text;
    render();
}

QString AssistantBubble::html() const { return m_message->text(); }

void AssistantBubble::render() {
    setAccessibleDescription(qt(m_text));
    const QString link = Theme::violet().current().name();
    m_message->setStyleSheet(QString("color: %1;").arg(Theme::text().current().name(QColor::HexArgb)));
    QString html = InlineMarkdown::toHTML(m_text, Theme::surfaceSunken().current().name());
    html.replace("<a href=", QString("<a style=\"color:%1;\" href=").arg(link));
    m_message->setText(html);
}

QWidget* makeChatItemView(const ChatItem& item, ChatModel& chat, QWidget* parent) {
    return std::visit(
        [&](const auto& value) -> QWidget* {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, ChatItemCases::User>)
                return userBubble(value, parent);
            else if constexpr (std::is_same_v<T, ChatItemCases::Assistant>)
                return new AssistantBubble(value.text, false, parent);
            else if constexpr (std::is_same_v<T, ChatItemCases::Reasoning>)
                return reasoningView(value, parent);
            else if constexpr (std::is_same_v<T, ChatItemCases::Plan>)
                return new PlanCard(value.plan, parent);
            else if constexpr (std::is_same_v<T, ChatItemCases::Tool>)
                return new ToolRow(value.activity, parent);
            else if constexpr (std::is_same_v<T, ChatItemCases::Notice>)
                return noticeView(value, parent);
            else if constexpr (std::is_same_v<T, ChatItemCases::Verification>)
                return verificationView(value, parent);
            else
                return new OutcomeCard(value.summary, chat, parent);
        },
        item.value);
}

Transcript::Transcript(ChatModel& chat, QWidget* parent) : QWidget(parent), m_chat(chat) {
    setObjectName("chat.transcript");
    m_pages = new QStackedLayout(this);
    auto* empty = new ui::EmptyState(
        "sparkles", tr("Say what you want done"),
        tr("The agent plans, asks before anything that matters, acts through tools on this computer, "
           "and checks the result. Choose the folder it may work in below."));
    empty->setObjectName("chat.empty");
    m_pages->addWidget(empty);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName("chat.transcript.scroll");
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    widgets::styleScrollBars(m_scroll);
    auto* canvas = new widgets::Filled(Theme::canvas(), m_scroll);
    auto* centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* columnWidget = new QWidget(canvas);
    columnWidget->setObjectName("chat.transcript.column");
    columnWidget->setMaximumWidth(kMaximumWidth);
    columnWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centre->addStretch(1);
    centre->addWidget(columnWidget, 1000);
    centre->addStretch(1);
    m_column = new QVBoxLayout(columnWidget);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(12);

    m_reasoningRow = new QWidget(columnWidget);
    m_reasoningRow->setObjectName("chat.liveReasoning");
    auto* reasoningLayout = new QHBoxLayout(m_reasoningRow);
    reasoningLayout->setContentsMargins(0, 0, 0, 0);
    reasoningLayout->setSpacing(6);
    reasoningLayout->addWidget(ui::symbolLabel("brain", Theme::textSecondary(), 13, m_reasoningRow), 0, Qt::AlignTop);
    m_reasoning = widgets::label({}, Font::caption(), Theme::textSecondary(), m_reasoningRow);
    m_reasoning->setWordWrap(true);
    reasoningLayout->addWidget(m_reasoning, 1);
    m_column->addWidget(m_reasoningRow);

    m_liveBubble = new AssistantBubble({}, true, columnWidget);
    m_column->addWidget(m_liveBubble);

    m_statusRow = new QWidget(columnWidget);
    m_statusRow->setObjectName("chat.statusRow");
    auto* statusLayout = new QHBoxLayout(m_statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    statusLayout->addWidget(new ui::PulseDot(Theme::blue(), true, m_statusRow));
    m_statusText = widgets::label({}, Font::caption(), Theme::textSecondary(), m_statusRow);
    m_statusText->setObjectName("chat.statusLine");
    statusLayout->addWidget(m_statusText);
    statusLayout->addStretch(1);
    m_column->addWidget(m_statusRow);
    auto* tail = new QWidget(columnWidget);
    tail->setObjectName("chat.tail");
    tail->setFixedHeight(1);
    m_column->addWidget(tail);
    m_column->addStretch(1);
    m_scroll->setWidget(canvas);
    m_pages->addWidget(m_scroll);

    // The end is followed once the new content has been laid out.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (std::exchange(m_followEnd, false))
            m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
    });

    connect(&chat, &ChatModel::itemsChanged, this, &Transcript::syncItems);
    connect(&chat, &ChatModel::itemReplaced, this, &Transcript::replaceItem);
    connect(&chat, &ChatModel::streamingTextChanged, this, &Transcript::syncLive);
    connect(&chat, &ChatModel::streamingReasoningChanged, this, &Transcript::syncLive);
    connect(&chat, &ChatModel::activeRunIDChanged, this, &Transcript::syncLive);
    connect(&chat, &ChatModel::activeStatusChanged, this, &Transcript::syncLive);
    connect(&chat, &ChatModel::activeRunIDChanged, this, &Transcript::syncAttention);
    connect(&chat.app(), &ui::AppModel::pendingApprovalsChanged, this, &Transcript::scrollToEnd);
    connect(&chat.app(), &ui::AppModel::pendingApprovalsChanged, this, &Transcript::syncLive);
    syncItems();
    syncAttention();
}

bool Transcript::showsEmptyState() const { return m_pages->currentIndex() == 0; }

void Transcript::syncItems() {
    const std::vector<ChatItem>& items = m_chat.items();
    const bool countChanged = items.size() != m_shown.size();
    std::vector<std::pair<std::string, QWidget*>> rows;
    std::map<std::string, std::pair<QWidget*, const ChatItem*>> old;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        old.emplace(m_rows[i].first, std::pair{m_rows[i].second, &m_shown[i]});
    QWidget* column = m_column->parentWidget();
    const auto retire = [this](QWidget* widget) {
        m_column->removeWidget(widget);
        widget->hide();
        widget->deleteLater();
    };
    for (const ChatItem& item : items) {
        const std::string id = item.id();
        QWidget* row = nullptr;
        if (auto found = old.find(id); found != old.end()) {
            auto [widget, shown] = found->second;
            if (*shown == item) {
                row = widget;
            } else if (auto* tool = qobject_cast<ToolRow*>(widget); tool && item.as<ChatItemCases::Tool>()) {
                tool->setActivity(item.as<ChatItemCases::Tool>()->activity);
                row = tool;
            } else {
                retire(widget);
            }
            old.erase(found);
        }
        if (!row)
            row = makeChatItemView(item, m_chat, column);
        rows.emplace_back(id, row);
    }
    for (auto& [id, entry] : old)
        retire(entry.first);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        m_column->removeWidget(rows[i].second);
        m_column->insertWidget(int(i), rows[i].second);
        rows[i].second->show();
    }
    m_rows = std::move(rows);
    m_shown = items;
    syncLive();
    if (countChanged)
        scrollToEnd();
}

void Transcript::replaceItem(int index) {
    if (index < 0 || std::size_t(index) >= m_chat.items().size() || std::size_t(index) >= m_rows.size())
        return;
    const ChatItem& item = m_chat.items()[std::size_t(index)];
    if (m_rows[std::size_t(index)].first != item.id())
        return syncItems();
    if (auto* tool = qobject_cast<ToolRow*>(m_rows[std::size_t(index)].second); tool && item.as<ChatItemCases::Tool>())
        tool->setActivity(item.as<ChatItemCases::Tool>()->activity);
    m_shown[std::size_t(index)] = item;
}

void Transcript::syncLive() {
    const bool following = m_chat.activeRunID().has_value();
    m_pages->setCurrentIndex(m_chat.items().empty() && !following ? 0 : 1);
    m_reasoning->setText(qt(m_chat.streamingReasoning()));
    m_reasoningRow->setVisible(!m_chat.streamingReasoning().empty());
    m_liveBubble->setText(m_chat.streamingText());
    m_liveBubble->setVisible(!m_chat.streamingText().empty());
    // The run reports no status of its own while a tool call waits for an
    // approval; a card of this run waiting here says it all the same.
    const bool waitsForYou =
        following && !ui::attentionApprovals(m_chat.app().pendingApprovals(), m_chat.activeRunID()).empty();
    m_statusText->setText(statusLine(waitsForYou ? std::optional(RunStatus::waitingApproval) : m_chat.activeStatus()));
    m_statusRow->setVisible(following && m_chat.streamingText().empty());
    const std::size_t steps = m_chat.streamingText().size() / 80;
    if (steps != std::exchange(m_streamSteps, steps))
        scrollToEnd();
}

void Transcript::syncAttention() {
    if (m_attention && m_attentionRun == m_chat.activeRunID())
        return;
    if (m_attention) {
        m_column->removeWidget(m_attention);
        m_attention->hide();
        m_attention->deleteLater();
    }
    m_attention = nullptr;
    m_attentionRun = m_chat.activeRunID();
    if (!m_attentionRun)
        return;
    m_attention = new ui::AttentionStack(m_chat.app(), m_attentionRun, m_column->parentWidget());
    // Between the live text and the status line.
    m_column->insertWidget(m_column->indexOf(m_statusRow), m_attention);
}

void Transcript::scrollToEnd() {
    m_followEnd = true;
    QTimer::singleShot(0, this, [this] {
        m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
    });
}

} // namespace tarq::features::chat
