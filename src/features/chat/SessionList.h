#pragma once

#include "features/chat/ChatRecords.h"

#include <QWidget>

#include <optional>

class QLabel;
class QListWidget;
class QStackedLayout;
class QToolButton;

namespace tarq::features::chat {

class ChatModel;

// "3 runs" under a conversation's title, after its relative time.
QString sessionCaption(const ChatSessionRecord& record);

// The conversation column: newest first, the current one selected, a button
// (Ctrl+N) for a new conversation, and deletion through a row's context menu
// after a confirmation. Main thread only.
class SessionList : public QWidget {
    Q_OBJECT
public:
    // Why neither a new conversation nor another one can be opened now.
    static constexpr const char* kLockedText =
        "A run is going in this conversation. Another conversation can be opened or started "
        "when it ends or is stopped.";
    explicit SessionList(ChatModel& chat, QWidget* parent = nullptr);
    QListWidget* list() const noexcept { return m_list; }
    // Asks to confirm, then deletes the conversation (what the row's
    // context menu does).
    void confirmDelete(const ChatSessionRecord& record);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    void syncSelection();
    void syncLock();

    ChatModel& m_chat;
    QToolButton* m_new;
    QLabel* m_locked;
    QStackedLayout* m_pages;
    QListWidget* m_list;
};

} // namespace tarq::features::chat
