#pragma once

#include "features/chat/ChatModel.h"
#include "features/chat/ChatWidgets.h"

#include <QWidget>

#include <memory>

class QLabel;
class QStackedLayout;
class QToolButton;

namespace tarq::services {
class TARQServices;
}
namespace tarq::ui {
class SecondaryButton;
class StatusBadge;
}

namespace tarq::features::chat {

class Composer;
class ExecutionPanel;
class SessionList;
class Transcript;

// The conversation's header: the conversations' toggle, the title, the
// followed run's status, Pause and Stop, and the execution panel's toggle.
// Where it is narrow the title elides first, down to a few words; then
// Pause and Stop show only their symbols (their words stay their accessible
// names and tooltips); then the status only its dot (its label stays its
// tooltip and accessible description); the title may then elide further.
// It asks for no more width than that narrowest form. Main thread only.
class ConversationHeader : public widgets::Filled {
    Q_OBJECT
public:
    enum class Fold { none, symbols, statusDot };

    explicit ConversationHeader(QWidget* parent = nullptr);
    // The parts that give way, all in the header's layout; set once.
    void setParts(QWidget* title, ui::SecondaryButton* pause, ui::SecondaryButton* stop);
    // The status whole and as its dot, both in the layout (both null: none
    // shows); the fold shows one of them.
    void setStatus(QWidget* status, QWidget* statusDot);
    Fold fold() const noexcept { return m_fold; }
    // Fits the parts to the width now; called again whenever one changes.
    void refit();
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The least width at `fold`, from the layout as it stands.
    int widthAt(Fold fold) const;
    void apply(Fold fold);

    Fold m_fold = Fold::none;
    QWidget* m_title = nullptr;
    ui::SecondaryButton* m_pause = nullptr;
    ui::SecondaryButton* m_stop = nullptr;
    QWidget* m_status = nullptr;
    QWidget* m_statusDot = nullptr;
};

// The working layout of the Agent section: the conversation list, the
// conversation (header with the run controls, transcript, composer) and the
// execution panel, which shows while a run is followed or its last plan or
// usage remains. The two side columns are switched by the header's toggles.
// Ctrl+Period stops the followed run while its Stop button shows.
// Main thread only.
class ChatContent : public QWidget {
    Q_OBJECT
public:
    // The side columns keep these widths while the window has room and give
    // width back, down to their minimums, when it is narrow.
    static constexpr int kSessionsWidth = 230;
    static constexpr int kSessionsMinimumWidth = 180;
    static constexpr int kMiddleMinimumWidth = 340;
    static constexpr int kExecutionWidth = 270;
    static constexpr int kExecutionMinimumWidth = 220;

    explicit ChatContent(ChatModel& chat, QWidget* parent = nullptr);

    bool showsSessions() const noexcept { return m_showSessions; }
    bool showsExecution() const noexcept { return m_showExecution; }
    void setShowSessions(bool shown);
    void setShowExecution(bool shown);
    // Whether the execution column is on screen now.
    bool executionVisible() const;
    bool sessionsVisible() const;
    // Room for the conversation and one side column: where both side
    // columns are asked for and the width holds only one, the one asked for
    // last shows (the execution panel unless the conversations were shown
    // after it), so nothing scrolls sideways.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncHeader();
    void syncColumns();

    ChatModel& m_chat;
    bool m_showSessions = true;
    bool m_showExecution = true;
    bool m_sessionsAskedLast = false; // the conversations were shown after the execution panel
    QWidget* m_middle;
    QWidget* m_sessionsColumn;
    QWidget* m_executionColumn;
    // The width the conversation in the middle needs at least.
    int middleMinimumWidth() const;

    ConversationHeader* m_header;
    QLabel* m_title;
    ui::StatusBadge* m_badge = nullptr;
    ui::StatusBadge* m_badgeDot = nullptr; // the same status, compact
    QWidget* m_badgeSlot;
    ui::SecondaryButton* m_pause;
    ui::SecondaryButton* m_stop;
};

// The Agent section as the main window shows it: a progress indicator until
// the chat has loaded once, then the chat. Shows the window's one chat model
// (or a model of its own), and reloads it whenever the application's shared
// store data changes. Main thread only.
class ChatScreen : public QWidget {
    Q_OBJECT
public:
    explicit ChatScreen(ChatServices services, QWidget* parent = nullptr);
    // Over a model that outlives the screen.
    explicit ChatScreen(ChatModel& shared, QWidget* parent = nullptr);
    ~ChatScreen() override;

    ChatModel& model() noexcept { return *m_chat; }
    ChatContent* content() const noexcept { return m_content; }
    bool isLoading() const;

private:
    void build();

    std::unique_ptr<ChatModel> m_owned;
    ChatModel* m_chat;
    QStackedLayout* m_pages;
    ChatContent* m_content = nullptr;
};

// The chat section's widget for the main window, built from the services.
QWidget* makeChatSection(ChatServices services, QWidget* parent = nullptr);
// The same from the application state and the services container, over the
// one chat model of that state, so leaving the section keeps the
// conversation, its draft and the run it follows.
QWidget* makeChatSection(ui::AppModel& app, services::TARQServices& services, QWidget* parent = nullptr);
ChatModel& chatModelFor(ui::AppModel& app, services::TARQServices& services);

} // namespace tarq::features::chat
