#pragma once

#include "features/chat/ChatRecords.h"

#include <QWidget>

#include <map>
#include <optional>
#include <string>

class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace tarq::features::chat {

class ChatModel;

// The one-line status under a followed run: "Paused before the next change",
// "Retrying after a provider error", "Waiting for you", else "Working".
QString statusLine(std::optional<RunStatus> status);

// One message of the agent: the agent's mark and the message read as inline
// Markdown, selectable, links opening only for http, https and mailto.
// Accessible as "Agent" with the raw text. Main thread only.
class AssistantBubble : public QWidget {
    Q_OBJECT
public:
    explicit AssistantBubble(const std::string& text, bool streaming = false, QWidget* parent = nullptr);
    void setText(const std::string& text);
    QString html() const;

private:
    void render();

    std::string m_text;
    QLabel* m_message;
};

// One transcript item drawn by its case; tool, plan and outcome items by the
// cards. Main thread only.
QWidget* makeChatItemView(const ChatItem& item, ChatModel& chat, QWidget* parent = nullptr);

// The scrolling transcript: the empty state, or the items followed by the
// followed run's live reasoning and text, its waiting cards and a status
// line. Rows keep their identity (and a tool row its open state) across
// rebuilds; the view follows its end when items are added, every 80
// streamed characters and when an approval arrives. Main thread only.
class Transcript : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaximumWidth = 860;

    explicit Transcript(ChatModel& chat, QWidget* parent = nullptr);
    // Whether the empty state is shown instead of the list.
    bool showsEmptyState() const;

private:
    void syncItems();
    void replaceItem(int index);
    void syncLive();
    void syncAttention();
    void scrollToEnd();

    ChatModel& m_chat;
    QStackedLayout* m_pages;
    QScrollArea* m_scroll;
    QVBoxLayout* m_column;
    // Rows by item id, in list order.
    std::vector<std::pair<std::string, QWidget*>> m_rows;
    std::vector<ChatItem> m_shown;
    QLabel* m_reasoning;
    QWidget* m_reasoningRow;
    AssistantBubble* m_liveBubble;
    QWidget* m_attention = nullptr;
    std::optional<std::string> m_attentionRun;
    QWidget* m_statusRow;
    QLabel* m_statusText;
    std::size_t m_streamSteps = 0;
    bool m_followEnd = false;
};

} // namespace tarq::features::chat
