#pragma once

#include "features/code/studio/AssistantModel.h"

#include <QWidget>

#include <map>
#include <optional>
#include <tuple>
#include <utility>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tarq::ui {
class AppModel;
}
namespace tarq::services {
class TARQServices;
}

namespace tarq::features::code {

class CodeStudioModel;

// The code studio's assistant panel, made to stand 300 wide beside the open
// tab: the default model, the prompt (2 to 5 lines, never sent by typing),
// one button per action, what will be sent, the last error (with "Open
// Settings" when Settings mends it), the waiting row with Stop, the answer as
// it streams in (appended, never set anew), the review button and the usage
// of the last request. Everything shown is the studio's and the assistant's;
// the panel keeps nothing. The studio, the application state and the
// container outlive it. Main thread only.
class AssistantPanel : public QWidget {
    Q_OBJECT
public:
    AssistantPanel(CodeStudioModel& studio, ui::AppModel& app, services::TARQServices& services,
                   QWidget* parent = nullptr);

    // Whether the action's button can be pressed now: nothing while a request
    // runs; Explain with any buffer text (spaces count), Generate with a
    // prompt, Fix on the Workflows tab while it has problems, Refactor with a
    // selection in the open tab's editor while it is shown.
    static bool enabled(CodeStudioModel& studio, AssistantAction action);

    // Starts the action on the open tab's buffer; nothing when not enabled.
    void ask(AssistantAction action);

Q_SIGNALS:
    // "Open Settings" was pressed (the Settings section is already chosen).
    void settingsRequested();

private:
    QWidget* makeHeader();
    void syncHeader();
    void syncButtons();
    void syncState();
    void syncError();
    void syncUsage();
    void resetAnswer();
    void appendAnswer(const QString& piece);

    CodeStudioModel& m_studio;
    AssistantModel& m_assistant;
    ui::AppModel& m_app;
    services::TARQServices& m_services;

    QWidget* m_modelHolder = nullptr; // the default model's glyph and id
    QPlainTextEdit* m_prompt = nullptr;
    std::map<AssistantAction, QPushButton*> m_buttons;
    QWidget* m_errorHolder = nullptr;
    QWidget* m_waiting = nullptr;
    QPlainTextEdit* m_answer = nullptr;
    QWidget* m_filler = nullptr; // keeps the rows below at the bottom while there is no answer
    QPushButton* m_review = nullptr;
    QWidget* m_usageHolder = nullptr;
    QVBoxLayout* m_column = nullptr;
    // What the error banner and the usage row were last built from.
    std::optional<std::pair<QString, bool>> m_shownError;
    std::optional<std::tuple<TokenUsage, std::optional<double>, bool>> m_shownUsage;
};

} // namespace tarq::features::code
