#include "features/agents/AgentEvaluationCard.h"

#include "features/agents/AgentValidation.h"
#include "features/agents/AgentsModel.h"
#include "features/agents/ToolsCard.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Buttons.h"
#include "ui/Counted.h"
#include "ui/Divider.h"
#include "ui/Format.h"
#include "ui/Headers.h"
#include "ui/Icons.h"
#include "ui/Retire.h"
#include "ui/RunWords.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/drafts/UnsavedForm.h"
#include "ui/WholeText.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageLabels.h"

#include "core/Coding.h"
#include "core/PathResolver.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <utility>

namespace tarq::features::agents {

namespace Theme = ui::Theme;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A flat button in the accent colour, with an optional symbol before its text.
QToolButton* linkButton(const QString& text, const std::string& symbol, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    if (!symbol.empty()) {
        button->setIcon(ui::Icons::icon(symbol, Theme::violet().current(), 12));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    ui::themeFlatButton(button, Theme::violet());
    return button;
}

QVBoxLayout* panelColumn(QWidget* panel, int spacing) {
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(spacing);
    return column;
}

ui::ThemedLabel* wrapped(const QString& text, const QFont& font, const ui::ThemeColor& color, QWidget* parent) {
    auto* label = new ui::ThemedLabel(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The add form as it was left, kept whole for the next start.
struct KeptCase {
    std::string objective;
    std::string workspace;
    std::vector<Expectation> checks;
};
TARQ_CODABLE(KeptCase, objective, workspace, checks);

AgentEvaluationCard::AgentEvaluationCard(ui::AppModel& app, AgentsModel& model, ui::FilePanels& panels,
                                         QWidget* parent)
    : ui::Card(nullptr, 16, parent), m_app(app), m_model(model), m_panels(panels) {
    setObjectName("agents.eval");
    auto* column = contentLayout();
    column->setSpacing(12);
    auto* add = linkButton("Add a case", "plus", this);
    add->setObjectName("agents.eval.add");
    column->addWidget(new ui::SectionHeader(
        "Evaluation", QString("Test objectives with file checks, run for real in review mode (read-only)."),
        add, this));
    connect(add, &QToolButton::clicked, this, [this] { setAdding(!m_adding); });

    m_empty = new ui::Explanation("No test case yet. A case is an objective plus the files that must exist "
                                  "afterwards; the runtime checks them, not the model.",
                                  this);
    m_empty->setObjectName("agents.eval.empty");
    column->addWidget(m_empty);
    m_cases = new QVBoxLayout();
    m_cases->setSpacing(8);
    column->addLayout(m_cases);

    // The add form.
    m_form = new RaisedPanel(this);
    m_form->setObjectName("agents.eval.form");
    auto* form = panelColumn(m_form, 8);
    form->addWidget(new ui::FieldLabel("Objective", m_form));
    m_objective = new QPlainTextEdit(m_form);
    m_objective->setObjectName("agents.eval.objective");
    m_objective->setAccessibleName("Objective");
    m_objective->setPlaceholderText("What the agent is asked to do");
    m_objective->setTabChangesFocus(true);
    m_objective->setFont(Theme::Font::body());
    ui::themeTextField(m_objective);
    // As tall as its lines, up to three, whole, measured as the field lays
    // them out (a line there is a little taller than the font's spacing): the
    // document's margins and the themed field's border and padding (1 + 4 on
    // each side) come on top.
    const auto fitObjective = [this] {
        QTextDocument& document = *m_objective->document();
        const int lines = std::clamp(static_cast<int>(document.size().height()), 1, 3);
        double text = 0;
        int counted = 0;
        for (QTextBlock block = document.begin(); block.isValid() && counted < lines; block = block.next()) {
            const QTextLayout* layout = block.layout();
            for (int line = 0; layout && line < layout->lineCount() && counted < lines; ++line, ++counted)
                text += layout->lineAt(line).height();
        }
        text += (lines - counted) * m_objective->fontMetrics().height(); // not laid out yet
        const int margins = 2 * static_cast<int>(std::ceil(document.documentMargin())) + 1 + 2 * 5;
        m_objective->setFixedHeight(static_cast<int>(std::ceil(text)) + margins);
    };
    fitObjective();
    connect(m_objective, &QPlainTextEdit::textChanged, this, [this, fitObjective] {
        fitObjective();
        checkForm();
    });
    form->addWidget(m_objective);
    form->addWidget(new ui::FieldLabel("Workspace folder (empty: the default workspace)", m_form));
    auto* folderRow = new QHBoxLayout();
    folderRow->setSpacing(8);
    m_workspace = ui::wholeTextLine(m_form);
    m_workspace->setObjectName("agents.eval.workspace");
    m_workspace->setAccessibleName("Workspace folder");
    m_workspace->setPlaceholderText("~/Documents/Test");
    m_workspace->setFont(Theme::Font::mono());
    ui::themeTextField(m_workspace);
    folderRow->addWidget(m_workspace, 1);
    auto* choose = new ui::SecondaryButton("Choose\u2026", Theme::text(), m_form);
    choose->setObjectName("agents.eval.choose");
    choose->setAccessibleName("Choose workspace folder\u2026");
    folderRow->addWidget(choose);
    form->addLayout(folderRow);
    m_workspaceProblem = wrapped({}, Theme::Font::caption(), Theme::danger(), m_form);
    m_workspaceProblem->setObjectName("agents.eval.workspace.problem");
    m_workspaceProblem->hide();
    form->addWidget(m_workspaceProblem);
    connect(m_workspace, &QLineEdit::textChanged, this, &AgentEvaluationCard::checkFolder);
    connect(choose, &QPushButton::clicked, this, [this] {
        if (const auto folder = m_panels.chooseFolder("Choose the folder this case runs in", std::nullopt))
            m_workspace->setText(QString::fromStdString(folder->string()));
    });
    form->addWidget(new ui::FieldLabel("Checks", m_form));
    m_checkRows = new QVBoxLayout();
    m_checkRows->setSpacing(6);
    form->addLayout(m_checkRows);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    auto* addCheckButton = linkButton("Add a check", "plus", m_form);
    addCheckButton->setObjectName("agents.eval.addCheck");
    actions->addWidget(addCheckButton);
    actions->addStretch(1);
    auto* cancel = new ui::SecondaryButton("Cancel", Theme::text(), m_form);
    cancel->setObjectName("agents.eval.cancel");
    actions->addWidget(cancel);
    m_saveCase = new ui::PrimaryButton("Add case", m_form);
    m_saveCase->setObjectName("agents.eval.saveCase");
    m_saveCase->setEnabled(false);
    actions->addWidget(m_saveCase);
    form->addLayout(actions);
    connect(addCheckButton, &QToolButton::clicked, this, &AgentEvaluationCard::addCheck);
    connect(cancel, &QPushButton::clicked, this, [this] { setAdding(false); });
    connect(m_saveCase, &QPushButton::clicked, this, [this] { addCase(); });
    column->addWidget(m_form);

    // The run row and the summary.
    m_runArea = new QWidget(this);
    auto* run = new QVBoxLayout(m_runArea);
    run->setContentsMargins(0, 0, 0, 0);
    run->setSpacing(12);
    run->addWidget(new ui::Divider(Qt::Horizontal, m_runArea));
    auto* runRow = new QHBoxLayout();
    runRow->setSpacing(12);
    m_run = new ui::PrimaryButton("Run evaluation", m_runArea);
    m_run->setObjectName("agents.eval.run");
    m_run->setSymbol("play.fill");
    runRow->addWidget(m_run);
    m_hint = wrapped({}, Theme::Font::caption(), Theme::textSecondary(), m_runArea);
    m_hint->setObjectName("agents.eval.hint");
    runRow->addWidget(m_hint, 1);
    run->addLayout(runRow);
    m_summary = new ui::ThemedLabel({}, Theme::Font::bodyStrong(), Theme::text(), m_runArea);
    m_summary->setObjectName("agents.eval.summary");
    run->addWidget(m_summary);
    column->addWidget(m_runArea);
    connect(m_run, &QPushButton::clicked, this,
            [this] { m_model.runEvaluation(m_app.defaultWorkspace()); });

    connect(&m_model, &AgentsModel::evaluationChanged, this, [this] {
        rebuildCases();
        refresh();
    });
    for (auto signal : {&AgentsModel::evaluatingChanged, &AgentsModel::evaluationProgressChanged,
                        &AgentsModel::draftChanged, &AgentsModel::savedDraftChanged})
        connect(&m_model, signal, this, &AgentEvaluationCard::refresh);
    rebuildCases();
    refresh();
    followQuit();
}

void AgentEvaluationCard::followQuit() {
    const auto unsaved = [this] {
        // A check counts once the person chose its kind or typed in it.
        const bool typed =
            !m_objective->toPlainText().trimmed().isEmpty() || !workspaceText().empty() ||
            std::ranges::any_of(m_checks, [](const Check& c) {
                return !c.expectation.path.empty() || c.expectation.kind != kDefaultCheck ||
                       !c.expectation.text.value_or("").empty();
            });
        // Counted while the card exists, shown or not (a closed window, another section).
        if (!m_adding || !typed)
            return QString();
        return QStringLiteral("a new evaluation case");
    };
    // Every end that cannot ask keeps the form whole, checks and all, for this agent's card.
    m_kept = new ui::KeptForm(this, {"evaluation case", unsaved, [this] {
                                         KeptCase kept{m_objective->toPlainText().toStdString(),
                                                       m_workspace->text().toStdString(), {}};
                                         for (const auto& entry : m_checks)
                                             kept.checks.push_back(entry.expectation);
                                         return QString::fromStdString(encode(kept).serialized());
                                     }});
    m_kept->setOwner(ui::typed::ownerOf(this));
    if (const auto text = m_kept->takeBack()) {
        try {
            const auto kept = decode<KeptCase>(JSONValue::parse(text->toStdString()));
            m_objective->setPlainText(QString::fromStdString(kept.objective));
            m_workspace->setText(QString::fromStdString(kept.workspace));
            m_checks.clear();
            for (const auto& expectation : kept.checks)
                m_checks.push_back({m_nextCheck++, expectation});
            rebuildChecks();
            setAdding(true);
        } catch (const std::exception&) {
            // Written by another version: the form stays empty.
        }
    }
    ui::UnsavedForm::Options options;
    options.noun = "evaluation case";
    options.unsaved = unsaved;
    options.save = [this](std::function<void(bool saved)> done) {
        if (!m_storing && !m_saveCase->isEnabled()) {
            m_app.report(
                "The new evaluation case in Agents is not added: it needs an objective and "
                "a workspace folder a run can use. Finish it there, or quit again and "
                "choose Discard.");
            return done(false);
        }
        addCase(std::move(done));
    };
    options.show = [this] {
        m_app.setSection(ui::AppSection::agents);
        m_objective->setFocus(Qt::OtherFocusReason);
    };
    new ui::UnsavedForm(this, std::move(options));
}

AgentEvaluationCard::~AgentEvaluationCard() {
    // Gone with its screen (another agent, another section): the case waits for this agent's card.
    m_kept->leave();
}

void AgentEvaluationCard::setAdding(bool adding) {
    m_adding = adding;
    // The folder may have been made or removed since the form was last open.
    if (adding)
        checkFolder();
    refresh();
    if (adding && m_form->isVisible())
        m_objective->setFocus();
}

AgentEvaluationCard::Check* AgentEvaluationCard::check(int id) {
    const auto found = std::ranges::find(m_checks, id, &Check::id);
    return found == m_checks.end() ? nullptr : &*found;
}

void AgentEvaluationCard::addCheck() {
    m_checks.push_back({m_nextCheck++, Expectation{kDefaultCheck, "", std::nullopt}});
    m_checkRows->addWidget(checkRow(m_checks.back().id, m_form));
}

void AgentEvaluationCard::removeCheck(int id) {
    std::erase_if(m_checks, [id](const Check& c) { return c.id == id; });
    // Asked by the row's own button: it goes once the click has ended.
    ui::retire(m_form->findChild<QWidget*>(QString("agents.eval.check.%1").arg(id)));
}

void AgentEvaluationCard::rebuildChecks() {
    ui::retireItems(m_checkRows);
    for (const auto& entry : m_checks)
        m_checkRows->addWidget(checkRow(entry.id, m_form));
}

QWidget* AgentEvaluationCard::checkRow(int id, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QString("agents.eval.check.%1").arg(id));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const Expectation current = check(id) ? check(id)->expectation : Expectation{kDefaultCheck, "", std::nullopt};
    auto* kind = new QComboBox(row);
    kind->setObjectName("agents.eval.check.kind");
    kind->setAccessibleName("Check");
    kind->setFixedWidth(180);
    for (const auto& key : AgentValidation::expectationKinds())
        kind->addItem(qs(AgentValidation::expectationTitle(key)), qs(key));
    kind->setCurrentIndex(kind->findData(qs(current.kind)));
    layout->addWidget(kind);
    auto* path = ui::wholeTextLine(row);
    path->setText(qs(current.path));
    path->setObjectName("agents.eval.check.path");
    path->setAccessibleName("Path");
    path->setPlaceholderText("Path");
    path->setFont(Theme::Font::mono());
    ui::themeTextField(path);
    layout->addWidget(path, 1);
    auto* text = ui::wholeTextLine(row);
    text->setText(qs(current.text.value_or("")));
    text->setObjectName("agents.eval.check.text");
    text->setAccessibleName("Text");
    text->setPlaceholderText("Text");
    text->setFixedWidth(160);
    text->setVisible(current.kind == "file_contains");
    ui::themeTextField(text);
    layout->addWidget(text);
    auto* remove = new QToolButton(row);
    remove->setObjectName("agents.eval.check.remove");
    remove->setAccessibleName("Remove this check");
    remove->setAutoRaise(true);
    remove->setIcon(ui::Icons::icon("minus.circle", Theme::textTertiary().current(), 14));
    layout->addWidget(remove);

    connect(kind, &QComboBox::activated, this, [this, id, kind, text](int index) {
        if (auto* entry = check(id)) {
            entry->expectation.kind = kind->itemData(index).toString().toStdString();
            text->setVisible(entry->expectation.kind == "file_contains");
        }
    });
    connect(path, &QLineEdit::textEdited, this, [this, id](const QString& value) {
        if (auto* entry = check(id))
            entry->expectation.path = value.toStdString();
    });
    connect(text, &QLineEdit::textEdited, this, [this, id](const QString& value) {
        if (auto* entry = check(id))
            entry->expectation.text = value.toStdString();
    });
    connect(remove, &QToolButton::clicked, this, [this, id] { removeCheck(id); });
    return row;
}

std::string AgentEvaluationCard::workspaceText() const {
    std::string folder = m_workspace->text().toStdString();
    const auto first = folder.find_first_not_of(" \t");
    return first == std::string::npos ? std::string()
                                      : folder.substr(first, folder.find_last_not_of(" \t") - first + 1);
}

void AgentEvaluationCard::checkFolder() {
    m_folderVerdict.reset();
    const std::string folder = workspaceText();
    if (folder.empty()) {
        m_folderVerdict = FolderVerdict{};
    } else {
        if (!m_folderCheck)
            m_folderCheck = std::make_unique<FolderCheck>(
                this, FolderCheck::workspaceProbe(),
                [this](const std::string& checked, std::optional<std::string> problem) {
                    // An answer for a folder typed over since is dropped; the
                    // newest text is checked next.
                    if (checked != workspaceText())
                        return;
                    m_folderVerdict = FolderVerdict{std::move(problem)};
                    checkForm();
                });
        m_folderCheck->check(folder);
    }
    checkForm();
}

void AgentEvaluationCard::checkForm() {
    // While the folder is being checked, no problem is shown and no case is added.
    const std::optional<std::string> problem =
        m_folderVerdict ? m_folderVerdict->problem : std::nullopt;
    m_workspaceProblem->setText(qs(problem.value_or("")));
    m_workspaceProblem->setVisible(problem.has_value());
    m_workspace->setAccessibleDescription(qs(problem.value_or("")));
    const bool hasObjective =
        !unicode::trimmedWhitespaceAndNewlines(m_objective->toPlainText().toStdString()).empty();
    m_saveCase->setEnabled(hasObjective && folderUsable() && !m_storing);
}

bool AgentEvaluationCard::folderUsable() const {
    return m_folderVerdict && !m_folderVerdict->problem;
}

void AgentEvaluationCard::addCase(std::function<void(bool stored)> added) {
    // The form's case is on its way already: answered with it.
    if (m_storing) {
        if (added)
            m_storing->push_back(std::move(added));
        return;
    }
    const std::string objective(unicode::trimmedWhitespaceAndNewlines(m_objective->toPlainText().toStdString()));
    if (objective.empty() || !folderUsable()) {
        if (added)
            added(false);
        return;
    }
    AgentEvalCase evalCase;
    evalCase.id = randomUUIDString();
    evalCase.objective = objective;
    evalCase.workspace = workspaceText();
    for (const auto& entry : m_checks)
        if (entry.expectation.path.find_first_not_of(" \t") != std::string::npos)
            evalCase.expectations.push_back(entry.expectation);
    m_storing.emplace();
    if (added)
        m_storing->push_back(std::move(added));
    checkForm();
    // The form keeps its text until the case is stored: a failed write loses nothing typed.
    m_model.addCase(evalCase, [card = QPointer<AgentEvaluationCard>(this)](bool stored) {
        if (!card)
            return;
        const auto waiting = std::exchange(card->m_storing, std::nullopt).value_or(Waiting{});
        if (stored) {
            card->m_objective->clear();
            card->m_workspace->clear();
            card->m_checks.clear();
            card->rebuildChecks();
            card->setAdding(false);
        } else {
            card->checkForm();
        }
        for (const auto& answer : waiting)
            answer(stored);
    });
}

QWidget* AgentEvaluationCard::caseRow(const AgentEvalCase& evalCase, QWidget* parent) {
    auto* row = new RaisedPanel(parent);
    row->setObjectName(qs("agents.eval.case." + evalCase.id));
    auto* column = panelColumn(row, 6);
    const auto& record = *m_model.evaluation();
    const AgentEvalResult* latest = AgentEvaluation::latestResult(record, evalCase.id);

    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    ui::StatePill* pill = nullptr;
    if (!latest)
        pill = new ui::StatePill("Not run", "circle.dashed", Theme::neutral(), row);
    else if (AgentEvaluation::isPassed(*latest))
        pill = new ui::StatePill("Passed", "checkmark.circle.fill", Theme::success(), row);
    else
        pill = new ui::StatePill("Failed", "xmark.octagon.fill", Theme::danger(), row);
    pill->setObjectName("agents.eval.case.state");
    top->addWidget(pill, 0, Qt::AlignTop);
    auto* objective = wrapped(qs(evalCase.objective), Theme::Font::body(), Theme::text(), row);
    objective->setObjectName("agents.eval.case.objective");
    top->addWidget(objective, 1);
    auto* remove = new QToolButton(row);
    remove->setObjectName(qs("agents.eval.remove." + evalCase.id));
    remove->setAccessibleName("Remove this case");
    remove->setAutoRaise(true);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setIcon(ui::Icons::icon("trash", Theme::textTertiary().current(), 14));
    top->addWidget(remove, 0, Qt::AlignTop);
    const std::string caseID = evalCase.id;
    connect(remove, &QToolButton::clicked, this, [this, caseID] { m_model.removeCase(caseID); });
    column->addLayout(top);

    if (!evalCase.workspace.empty())
        column->addWidget(new ui::ThemedLabel(qs(PathResolver::shared().display(evalCase.workspace)),
                                              Theme::Font::monoSmall(), Theme::textTertiary(), row));
    for (const auto& expectation : evalCase.expectations) {
        std::string line = AgentValidation::expectationTitle(expectation.kind) + ": " + expectation.path;
        if (expectation.text)
            line += " \u2014 \u201C" + *expectation.text + "\u201D";
        auto* check = new QWidget(row);
        auto* layout = new QHBoxLayout(check);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(ui::symbolLabel("checkmark.seal", Theme::textSecondary(), 12, check));
        auto* label = wrapped(qs(line), Theme::Font::caption(), Theme::textSecondary(), check);
        label->setObjectName("agents.eval.case.check");
        layout->addWidget(label, 1);
        column->addWidget(check);
    }
    if (latest) {
        auto* resultRow = new QHBoxLayout();
        resultRow->setSpacing(8);
        auto* line = new ui::ThemedLabel(
            // The stored status name in the badges' words.
            ui::runStatusWords(latest->status) +
                qs(fmt::format(" \u00B7 {}/{} checks \u00B7 {} \u00B7 {}", latest->checksPassed,
                               latest->checksTotal, ui::Format::cost(latest->costUSD, true),
                               ui::Format::dateTime(latest->ranAt))),
            Theme::Font::caption(), Theme::textTertiary(), row);
        line->setObjectName("agents.eval.case.result");
        resultRow->addWidget(line);
        if (latest->runID) {
            auto* open = linkButton("Open run", {}, row);
            open->setObjectName("agents.eval.case.openRun");
            open->setFont(Theme::Font::caption());
            const std::string runID = *latest->runID;
            connect(open, &QToolButton::clicked, this,
                    [this, runID] { m_app.open(ui::NavigationTarget{ui::NavigationTarget::Run{runID}}); });
            resultRow->addWidget(open);
        }
        resultRow->addStretch(1);
        column->addLayout(resultRow);
        for (const auto& failed : latest->failedChecks) {
            auto* label = wrapped(qs(failed), Theme::Font::caption(), Theme::danger(), row);
            label->setObjectName("agents.eval.case.failed");
            column->addWidget(label);
        }
        if (latest->error) {
            auto* label = wrapped(qs(*latest->error), Theme::Font::caption(), Theme::danger(), row);
            label->setObjectName("agents.eval.case.error");
            column->addWidget(label);
        }
    }
    return row;
}

void AgentEvaluationCard::rebuildCases() {
    // A case's own Remove may be what changed the cases.
    ui::retireItems(m_cases);
    if (!m_model.evaluation())
        return;
    for (const auto& evalCase : m_model.evaluation()->cases)
        m_cases->addWidget(caseRow(evalCase, this));
}

void AgentEvaluationCard::refresh() {
    // A case typed here belongs to the agent shown, and goes back only to its card.
    ui::typed::own(this, QStringLiteral("agent:%1/case")
                             .arg(QString::fromStdString(m_model.selectedID().value_or(std::string()))));
    const auto& record = m_model.evaluation();
    const bool hasCases = record && !record->cases.empty();
    m_empty->setVisible(record && record->cases.empty() && !m_adding);
    m_form->setVisible(record && m_adding);
    m_runArea->setVisible(hasCases);
    const bool dirty = m_model.isDirty();
    m_run->setEnabled(!m_model.isEvaluating() && !dirty);
    m_run->setSymbol(m_model.isEvaluating() ? "circle.dotted" : "play.fill");
    if (const auto& progress = m_model.evaluationProgress())
        m_hint->setText(qs(*progress));
    else if (dirty)
        m_hint->setText("Save the agent first.");
    else
        m_hint->setText("Each case is one real run billed to your key, limited by the agent's budget.");
    const bool hasResults = record && !record->results.empty();
    m_summary->setVisible(hasResults);
    if (hasResults) {
        const auto passed = std::ranges::count_if(record->results, &AgentEvaluation::isPassed);
        m_summary->setText(QString("Last result: %1 of %2 passed").arg(ui::number(passed)).arg(ui::counted(record->results.size(), "case", "cases")));
    }
}

} // namespace tarq::features::agents
