#pragma once

#include "services/AgentRunRequest.h"

#include "core/Permissions.h"

#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace tarq::ui {
class PrimaryButton;
class ProviderGlyph;
}

namespace tarq::features::chat {

class ChatModel;

// The short form of a working folder: the home folder as "~", and beyond
// three parts "…/" and the last two.
std::string shortPath(const std::string& path);
// The mode picker's help text for a mode.
QString modeHelp(ExecutionMode mode);
// The texts of the choices.
QString modeTitle(ExecutionMode mode);
QString accessTitle(services::WorkspaceAccess access);

// The message field and the row of choices for the next run (model, mode,
// agent, working folder and its access) with the send button. While a run is
// followed the choices are locked and the text steers the run ("Queue").
// Return sends, Shift+Return breaks the line, Ctrl+Return sends from
// anywhere in the composer. Main thread only.
class Composer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaximumLines = 8;

    explicit Composer(ChatModel& chat, QWidget* parent = nullptr);
    QPlainTextEdit* field() const noexcept { return m_field; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void sync();
    void syncDraft();
    void showConversation();
    // The drafts' owner and key of a conversation's message (none: the new conversation).
    static QString draftOwner(const std::optional<std::string>& conversationID);
    QString draftKey(const std::optional<std::string>& conversationID);
    void syncNote();
    void fitField();
    void fillModelMenu();
    void fillModeMenu();
    void fillAgentMenu();
    void fillWorkspaceMenu();
    void chooseFolder();
    void sendDraft();

    ChatModel& m_chat;
    QWidget* m_frame;
    QPlainTextEdit* m_field;
    QLabel* m_note;
    QWidget* m_modelMark;
    QToolButton* m_model;
    QToolButton* m_mode;
    QToolButton* m_agent;
    QToolButton* m_workspace;
    ui::PrimaryButton* m_send;
    bool m_focusedOnce = false;
    std::optional<std::string> m_shownConversation; // whose message the field shows
};

} // namespace tarq::features::chat
