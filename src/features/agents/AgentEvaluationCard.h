#pragma once

#include "features/agents/AgentEvaluation.h"
#include "features/agents/FolderCheck.h"

#include "ui/Background.h"
#include "ui/Card.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tarq::ui {
class AppModel;
class FilePanels;
class KeptForm;
class PrimaryButton;
class ThemedLabel;
} // namespace tarq::ui

namespace tarq::features::agents {

class AgentsModel;

// The evaluation card of a stored agent: its cases with the latest result of
// each, the form that adds a case with its file checks, "Run evaluation" with
// its hint and the summary of the last run. Owns only the form; the record
// and the running are the model's. Main thread only.
class AgentEvaluationCard : public ui::Card {
    Q_OBJECT
public:
    AgentEvaluationCard(ui::AppModel& app, AgentsModel& model, ui::FilePanels& panels,
                        QWidget* parent = nullptr);
    ~AgentEvaluationCard() override;

    bool isAdding() const noexcept { return m_adding; }
    void setAdding(bool adding);
    // A check of the form, known by its own id so a removed row never
    // touches another.
    struct Check {
        int id = 0;
        Expectation expectation;
    };
    const std::vector<Check>& checks() const noexcept { return m_checks; }
    void addCheck();
    void removeCheck(int id);
    // Adds the form's case, emptying the form once it is stored; `added`
    // tells whether it was (a form that is not complete is not).
    void addCase(std::function<void(bool stored)> added = {});

private:
    // The kind a new check starts with.
    static constexpr const char* kDefaultCheck = "file_exists";
    // A Quit asks about a case typed and not yet added; Save all adds it. An
    // end that cannot ask keeps the form whole, and this agent's card takes it back.
    void followQuit();
    void refresh();
    void rebuildCases();
    void rebuildChecks();
    QWidget* caseRow(const AgentEvalCase& evalCase, QWidget* parent);
    QWidget* checkRow(int id, QWidget* parent);
    Check* check(int id);
    // The workspace folder as it is stored: spaces and tabs trimmed.
    std::string workspaceText() const;
    // Checks the typed folder off the window's thread, one check at a time;
    // only an answer for the folder as it is typed now is kept.
    void checkFolder();
    // Shows the folder's problem at its field; "Add case" wants an objective
    // and a folder a run can use, known to be usable.
    void checkForm();
    bool folderUsable() const;

    ui::AppModel& m_app;
    AgentsModel& m_model;
    ui::KeptForm* m_kept = nullptr;
    ui::FilePanels& m_panels;
    bool m_adding = false;
    std::vector<Check> m_checks;
    int m_nextCheck = 1;
    // What the newest check found for the typed folder; none while it runs.
    struct FolderVerdict {
        std::optional<std::string> problem; // none: a run can use it
    };
    std::optional<FolderVerdict> m_folderVerdict = FolderVerdict{};
    std::unique_ptr<FolderCheck> m_folderCheck;
    // While the form's case is being stored: who waits for its answer.
    using Waiting = std::vector<std::function<void(bool stored)>>;
    std::optional<Waiting> m_storing;

    ui::ThemedLabel* m_empty = nullptr;
    QVBoxLayout* m_cases = nullptr;
    QWidget* m_form = nullptr;
    QPlainTextEdit* m_objective = nullptr;
    QLineEdit* m_workspace = nullptr;
    ui::ThemedLabel* m_workspaceProblem = nullptr;
    QVBoxLayout* m_checkRows = nullptr;
    QPushButton* m_saveCase = nullptr;
    QWidget* m_runArea = nullptr;
    ui::PrimaryButton* m_run = nullptr;
    ui::ThemedLabel* m_hint = nullptr;
    ui::ThemedLabel* m_summary = nullptr;
};

} // namespace tarq::features::agents
