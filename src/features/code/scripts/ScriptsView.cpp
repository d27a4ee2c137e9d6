#include "features/code/scripts/ScriptsView.h"

#include "features/code/console/ConsoleBuffer.h"
#include "features/code/console/ConsoleView.h"
#include "features/code/editor/CodeEditor.h"
#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/editor/CodeTextView.h"
#include "features/code/engine/ScriptTemplates.h"
#include "features/code/scripts/ComboStyle.h"
#include "features/code/scripts/LanguageAvailability.h"
#include "features/code/scripts/SkillFormModel.h"
#include "features/code/scripts/SkillFormView.h"

#include "ui/AppModel.h"
#include "ui/AttentionStack.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Buttons.h"
#include "ui/Card.h"
#include "ui/Divider.h"
#include "ui/Format.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/WholeText.h"
#include "ui/WrappingPair.h"
#include "ui/manage/FilePanels.h"

#include "core/PathResolver.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::code {

namespace {

namespace Theme = ui::Theme;

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString displayPath(const QString& path) {
    return qt(PathResolver::shared().display(path.toStdString()));
}

// Run and Stop take each other's place under the pointer, so the second
// press of a double click on one would land on the other: a press that ends
// a double click is dropped (its release then clicks nothing).
class SecondPressGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick)
            return true;
        return QObject::eventFilter(watched, event);
    }
};

// A borderless 24 × 22 button showing one symbol; its help is its accessible name.
QToolButton* iconButton(const std::string& symbol, const QString& label, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setFixedSize(24, 22);
    button->setIconSize({14, 14});
    button->setCursor(Qt::PointingHandCursor);
    const auto paint = [button, symbol] {
        button->setIcon(ui::Icons::icon(symbol, Theme::text().current(), 14));
    };
    paint();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, button, paint);
    return button;
}

QHBoxLayout* row(QWidget* owner, int left, int top, int right, int bottom, int spacing = 8) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

ScriptsView::ScriptsView(ui::AppModel& app, services::TARQServices& services,
                         ScriptWorkbenchModel& model, ConsoleBuffer& console,
                         std::shared_ptr<ui::FilePanels> panels, QWidget* parent)
    : QWidget(parent), m_app(app), m_services(services), m_model(model), m_console(console),
      m_panels(std::move(panels)) {
    setObjectName(QStringLiteral("code.script"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // What the panels need at least may pass a short window: the page scrolls then.
    m_page = new QScrollArea(this);
    m_page->setObjectName(QStringLiteral("code.script.page"));
    m_page->setWidgetResizable(true);
    m_page->setFrameShape(QFrame::NoFrame);
    m_page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_page->viewport()->setAutoFillBackground(false);
    m_page->viewport()->installEventFilter(this);
    outer->addWidget(m_page);
    auto* content = new QWidget(m_page);
    m_column = new QVBoxLayout(content);
    auto* column = m_column;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // The editor panel: toolbar, options, notice and the editor.
    auto* editorPanel = new ui::Card(nullptr, 0, this);
    m_editorPanel = editorPanel;
    auto* panelColumn = editorPanel->contentLayout();
    panelColumn->setSpacing(0);
    panelColumn->addWidget(makeToolbar());
    panelColumn->addWidget(new ui::Divider(Qt::Horizontal, editorPanel));
    panelColumn->addWidget(makeOptionsRow());
    auto* noticeHolder = new QWidget(editorPanel);
    m_noticeSlot = new QVBoxLayout(noticeHolder);
    m_noticeSlot->setContentsMargins(12, 0, 12, 8);
    panelColumn->addWidget(noticeHolder);
    auto* editorHolder = new QWidget(editorPanel);
    auto* editorLayout = new QVBoxLayout(editorHolder);
    editorLayout->setContentsMargins(8, 0, 8, 8);
    // Attaching takes over the workbench's document, so its undo history is back.
    m_codeEditor = new CodeEditor(&m_model.editor(), codeLanguage(m_model.language()), editorHolder);
    // The buffers count their own unsaved text.
    ui::typed::markCountedElsewhere(m_codeEditor);
    m_codeEditor->setObjectName(QStringLiteral("code.script.codeEditor"));
    m_editor = m_codeEditor->container();
    m_editor->setObjectName(QStringLiteral("code.script.editor"));
    // A few lines of the script stay readable whatever waits below.
    m_codeEditor->setMinimumHeight(
        kEditorMinimumLines * m_editor->textView()->fontMetrics().lineSpacing() + 16);
    editorLayout->addWidget(m_codeEditor);
    panelColumn->addWidget(editorHolder, 1);
    column->addWidget(editorPanel, 1);

    // The approval area: the cards of the run's waiting tool call.
    m_approvals = new QScrollArea(this);
    m_approvals->setObjectName(QStringLiteral("code.script.approvals"));
    m_approvals->setWidgetResizable(true);
    m_approvals->setFrameShape(QFrame::NoFrame);
    m_approvals->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_approvals->viewport()->setAutoFillBackground(false);
    m_approvals->hide();
    column->addWidget(m_approvals);

    // The console panel: the run status line over the script console.
    auto* consolePanel = new ui::Card(nullptr, 0, this);
    m_consolePanel = consolePanel;
    consolePanel->setObjectName(QStringLiteral("code.script.consolePanel"));
    consolePanel->setFixedHeight(kConsoleHeight);
    consolePanel->contentLayout()->setSpacing(0);
    m_statusLine = new QWidget(consolePanel);
    m_statusLine->setObjectName(QStringLiteral("code.script.status"));
    consolePanel->contentLayout()->addWidget(m_statusLine);
    consolePanel->contentLayout()->addWidget(new ui::Divider(Qt::Horizontal, consolePanel));
    m_consoleView = new ConsoleView(m_console, true, consolePanel);
    consolePanel->contentLayout()->addWidget(m_consoleView, 1);
    column->addWidget(consolePanel);
    m_page->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on; the studio paints

    connect(m_editor, &CodeEditorContainer::cursorMoved, this, [this](int line, int col, int length) {
        m_cursor->setText(tr("Line %1, column %2").arg(line).arg(col));
        m_selectionLength = length;
        syncRunAvailability();
    });
    connect(&m_model, &ScriptWorkbenchModel::languageChanged, this, &ScriptsView::syncLanguage);
    connect(&m_model, &ScriptWorkbenchModel::buffersChanged, this, &ScriptsView::syncEditorText);
    connect(&m_model, &ScriptWorkbenchModel::isRunningChanged, this, &ScriptsView::syncRunning);
    connect(&m_model, &ScriptWorkbenchModel::currentRunIDChanged, this, &ScriptsView::syncApprovals);
    connect(&m_model, &ScriptWorkbenchModel::lastChanged, this, &ScriptsView::syncStatusLine);
    connect(&m_model, &ScriptWorkbenchModel::finished, this, [this] { m_model.persist(m_services); });
    connect(&m_model, &ScriptWorkbenchModel::noticeChanged, this, &ScriptsView::syncNotice);
    connect(&m_model, &ScriptWorkbenchModel::workingDirectoryChanged, this, &ScriptsView::syncFolder);
    connect(&m_model, &ScriptWorkbenchModel::accessChanged, this, [this] {
        const int index = m_access->findData(static_cast<int>(m_model.access()));
        m_access->setCurrentIndex(index); // a stored "none" matches neither option
    });
    connect(&m_model, &ScriptWorkbenchModel::targetsChanged, this, [this] {
        if (m_targets->text() != m_model.targets())
            m_targets->setText(m_model.targets());
    });
    connect(&m_app, &ui::AppModel::pendingApprovalsChanged, this, &ScriptsView::syncApprovals);
    connect(&m_app, &ui::AppModel::settingsChanged, this, &ScriptsView::syncFolder);

    Q_EMIT m_model.accessChanged();
    Q_EMIT m_model.targetsChanged();
    syncLanguage();
    syncRunning();
    syncNotice();
    syncFolder();
    syncApprovals();
}

ScriptsView::~ScriptsView() {
    if (m_approvalRunID)
        ui::AttentionClaims::of(m_app).release(*m_approvalRunID);
    // A newer screen may have taken the handle already.
    if (m_model.editor().container() == m_editor)
        m_model.editor().attach(nullptr);
    // Leaving the tab (or closing the window) stores the buffers and options.
    m_model.persist(m_services);
}

QWidget* ScriptsView::makeToolbar() {
    auto* bar = new QWidget(this);
    auto* rows = new QVBoxLayout(bar);
    rows->setContentsMargins(12, 8, 12, 8);
    // Editing tools at the left, run commands at the right; beside the
    // assistant the run commands move below instead of widening the window.
    auto* tools = new QWidget(bar);
    auto* layout = row(tools, 0, 0, 0, 0);
    auto* commands = new QWidget(bar);
    auto* commandRow = row(commands, 0, 0, 0, 0);
    auto* pair = new ui::WrappingPair(16, 6);
    pair->addWidget(tools);
    pair->addWidget(commands);
    rows->addLayout(pair);

    m_language = new QComboBox(bar);
    m_language->setObjectName(QStringLiteral("code.script.language"));
    m_language->setAccessibleName(tr("Language"));
    // As wide as the longest language name: the marked names are long and
    // show whole in the open list, which is made as wide as they need.
    m_language->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    std::size_t longest = 0;
    for (const auto language : allWorkbenchLanguages())
        longest = std::max(longest, displayName(language).size());
    m_language->setMinimumContentsLength(static_cast<int>(longest));
    themeComboBox(m_language);
    for (const auto language : allWorkbenchLanguages()) {
        // Offered still, but marked before anyone presses Run.
        const bool available = !unavailableReason(language);
        m_language->addItem(available ? qt(displayName(language))
                                      : tr("%1 (not available on this computer)")
                                            .arg(qt(displayName(language))),
                            static_cast<int>(language));
    }
    m_language->view()->setMinimumWidth(m_language->view()->sizeHintForColumn(0) + 24);
    connect(m_language, &QComboBox::activated, this, [this](int index) {
        m_model.setLanguage(static_cast<WorkbenchLanguage>(m_language->itemData(index).toInt()));
    });
    layout->addWidget(m_language);

    m_templates = new QToolButton(bar);
    m_templates->setObjectName(QStringLiteral("code.script.templates"));
    m_templates->setText(tr("Templates"));
    m_templates->setToolTip(tr("Replace the buffer with a template (undo brings the text back)"));
    m_templates->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_templates->setPopupMode(QToolButton::InstantPopup);
    m_templates->setAutoRaise(true);
    m_templates->setIconSize({14, 14});
    m_templateMenu = new QMenu(m_templates);
    m_templateMenu->setObjectName(QStringLiteral("code.script.templateMenu"));
    m_templates->setMenu(m_templateMenu);
    const auto paintTemplates = [this] {
        m_templates->setIcon(ui::Icons::icon("doc.badge.plus", Theme::text().current(), 14));
        ui::themeFlatButton(m_templates, Theme::text());
    };
    paintTemplates();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, m_templates,
            paintTemplates);
    layout->addWidget(m_templates);

    auto* find = iconButton("magnifyingglass", tr("Find and replace"), bar);
    find->setObjectName(QStringLiteral("code.script.find"));
    connect(find, &QToolButton::clicked, this, [this] {
        m_model.editor().focus();
        m_model.editor().showFind(true);
    });
    layout->addWidget(find);

    auto* comment = iconButton("number", tr("Comment or uncomment the selected lines"), bar);
    comment->setObjectName(QStringLiteral("code.script.comment"));
    connect(comment, &QToolButton::clicked, this, [this] { m_model.editor().toggleComment(); });
    layout->addWidget(comment);
    layout->addStretch(1);

    m_saveSkill = new ui::SecondaryButton(tr("Save as skill…"), Theme::text(), bar);
    static_cast<ui::SecondaryButton*>(m_saveSkill)->setSymbol("puzzlepiece.extension");
    m_saveSkill->setObjectName(QStringLiteral("code.script.saveSkill"));
    connect(m_saveSkill, &QPushButton::clicked, this, &ScriptsView::openSkillForm);
    commandRow->addWidget(m_saveSkill);

    auto* stop = new ui::SecondaryButton(tr("Stop"), Theme::danger(), bar);
    stop->setSymbol("stop.fill");
    m_stop = stop;
    m_stop->setObjectName(QStringLiteral("code.script.stop"));
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model.stop(m_services); });
    commandRow->addWidget(m_stop);

    m_runSelection = new ui::SecondaryButton(tr("Run selection"), Theme::text(), bar);
    m_runSelection->setObjectName(QStringLiteral("code.script.runSelection"));
    m_runSelection->setEnabled(false);
    connect(m_runSelection, &QPushButton::clicked, this, [this] { run(true); });
    commandRow->addWidget(m_runSelection);

    auto* runButton = new ui::PrimaryButton(tr("Run"), bar);
    runButton->setSymbol("play.fill");
    m_run = runButton;
    m_run->setObjectName(QStringLiteral("code.script.run"));
    connect(m_run, &QPushButton::clicked, this, [this] { run(false); });
    commandRow->addWidget(m_run);
    auto* guard = new SecondPressGuard(bar);
    m_run->installEventFilter(guard);
    m_stop->installEventFilter(guard);

    // Ctrl+R belongs to Run and Ctrl+. to Stop, each only while its button shows.
    m_runShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    m_runShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(m_runShortcut, &QShortcut::activated, this, [this] { run(false); });
    m_stopShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period), this);
    m_stopShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(m_stopShortcut, &QShortcut::activated, this, [this] { m_model.stop(m_services); });
    return bar;
}

QWidget* ScriptsView::makeOptionsRow() {
    auto* options = new QWidget(this);
    auto* layout = row(options, 12, 6, 12, 6);

    m_folder = new QToolButton(options);
    m_folder->setObjectName(QStringLiteral("code.script.folder"));
    m_folder->setToolTip(tr("Choose the working folder"));
    m_folder->setAccessibleName(tr("Working folder"));
    m_folder->setAutoRaise(true);
    m_folder->setCursor(Qt::PointingHandCursor);
    auto* face = row(m_folder, 4, 2, 4, 2, 5);
    auto* folderIcon = ui::symbolLabel("folder", Theme::textSecondary(), 13, m_folder);
    face->addWidget(folderIcon);
    m_folderText = new ui::ElidedLabel(QString(), Theme::Font::caption(), Theme::text(),
                                       Qt::ElideMiddle, m_folder);
    m_folderText->setObjectName(QStringLiteral("code.script.folderPath"));
    face->addWidget(m_folderText, 1);
    connect(m_folder, &QToolButton::clicked, this, &ScriptsView::chooseFolder);
    m_folder->setMinimumWidth(80);
    layout->addWidget(m_folder, 4);

    m_access = new QComboBox(options);
    m_access->setObjectName(QStringLiteral("code.script.access"));
    m_access->setAccessibleName(tr("Folder access"));
    m_access->setToolTip(tr("What the script may do in the working folder during this run"));
    m_access->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_access->setFont(Theme::Font::caption());
    themeComboBox(m_access);
    m_access->addItem(tr("Read only"), static_cast<int>(services::WorkspaceAccess::read));
    m_access->addItem(tr("Read and write"), static_cast<int>(services::WorkspaceAccess::readWrite));
    connect(m_access, &QComboBox::activated, this, [this](int index) {
        m_model.setAccess(static_cast<services::WorkspaceAccess>(m_access->itemData(index).toInt()));
    });
    layout->addWidget(m_access);

    m_targets = ui::wholeTextLine(options);
    m_targets->setObjectName(QStringLiteral("code.script.targets"));
    m_targets->setPlaceholderText(tr("Target apps (desktop-file ids, separated by commas)"));
    m_targets->setAccessibleName(m_targets->placeholderText());
    m_targets->setToolTip(tr("Every application the script addresses must be listed. Leave empty "
                             "for a script that only computes."));
    m_targets->setFont(Theme::Font::caption());
    m_targets->setMaximumWidth(280);
    m_targets->setMinimumWidth(140);
    ui::themeTextField(m_targets);
    connect(m_targets, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model.setTargets(text); });
    layout->addWidget(m_targets);
    layout->addStretch(1);

    m_cursor = new ui::ThemedLabel(tr("Line %1, column %2").arg(1).arg(1), Theme::Font::caption(),
                                   Theme::textTertiary(), options);
    m_cursor->setObjectName(QStringLiteral("code.script.cursor"));
    layout->addWidget(m_cursor);
    return options;
}

void ScriptsView::syncLanguage() {
    const auto language = m_model.language();
    m_language->setCurrentIndex(m_language->findData(static_cast<int>(language)));
    m_codeEditor->setLanguage(codeLanguage(language));
    m_codeEditor->setText(m_model.text());
    m_targets->setVisible(usesTargets(language));
    const auto reason = unavailableReason(language);
    m_unavailable = reason ? std::optional<QString>(qt(*reason)) : std::nullopt;
    syncRunAvailability();
    const bool canBeSkill = skillRuntime(language).has_value();
    m_saveSkill->setEnabled(canBeSkill);
    m_saveSkill->setToolTip(canBeSkill ? tr("Propose this script as a reusable skill")
                                       : tr("Skills can be written in Python or Bash"));
    m_templateMenu->clear();
    for (const auto& snippet : ScriptTemplates::templates(language)) {
        auto* action = m_templateMenu->addAction(qt(snippet.title));
        connect(action, &QAction::triggered, this,
                [this, body = qt(snippet.body)] { insertTemplate(body); });
    }
}

void ScriptsView::syncRunAvailability() {
    m_run->setEnabled(!m_unavailable);
    m_run->setToolTip(m_unavailable.value_or(QString()));
    m_runSelection->setEnabled(!m_unavailable && m_selectionLength > 0);
    m_runSelection->setToolTip(m_unavailable.value_or(QString()));
}

void ScriptsView::syncEditorText() {
    // Only a change from elsewhere (a restore) reloads; typing already matches.
    m_codeEditor->setText(m_model.text());
}

void ScriptsView::insertTemplate(const QString& body) {
    // One undoable edit, which reaches the buffer like typing.
    m_model.editor().replaceAll(body);
}

void ScriptsView::syncRunning() {
    const bool running = m_model.isRunning();
    m_stop->setVisible(running);
    m_runSelection->setVisible(!running);
    m_run->setVisible(!running);
    m_runShortcut->setEnabled(!running);
    m_stopShortcut->setEnabled(running);
    m_language->setEnabled(!running);
    m_folder->setEnabled(!running);
    m_access->setEnabled(!running);
    syncStatusLine();
}

void ScriptsView::syncNotice() {
    while (auto* item = m_noticeSlot->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& notice = m_model.notice();
    m_noticeSlot->parentWidget()->setVisible(notice.has_value());
    if (!notice)
        return;
    auto* banner = new ui::Banner(notice->kind, notice->text, tr("Dismiss"),
                                  [this] { m_model.setNotice(std::nullopt); });
    banner->setObjectName(QStringLiteral("code.script.notice"));
    m_noticeSlot->addWidget(banner);
}

bool ScriptsView::isWaitingForApproval() const {
    const auto& runID = m_model.currentRunID();
    if (!runID)
        return false;
    const auto& pending = m_app.pendingApprovals();
    return std::any_of(pending.begin(), pending.end(),
                       [&](const ApprovalRequest& request) { return request.access.runID == *runID; });
}

void ScriptsView::syncApprovals() {
    if (m_approvalRunID != m_model.currentRunID()) {
        // The run's approvals wait here, in its own place, and not also in
        // the window's attention panel.
        auto& claims = ui::AttentionClaims::of(m_app);
        if (m_approvalRunID)
            claims.release(*m_approvalRunID);
        m_approvalRunID = m_model.currentRunID();
        delete m_approvals->takeWidget();
        if (m_approvalRunID) {
            claims.claim(*m_approvalRunID);
            auto* stack = new ui::AttentionStack(m_app, m_approvalRunID);
            stack->setObjectName(QStringLiteral("code.script.attention"));
            // The stack hears a new approval after this view does, and its
            // cards show later still: the area is sized again as they lay out.
            stack->installEventFilter(this);
            m_approvals->setWidget(stack);
            // setWidget turned the fill on; the palette the window's sheet
            // kept would stay light behind the cards' corners in dark.
            stack->setAutoFillBackground(false);
        }
    }
    sizeApprovals();
    syncStatusLine();
}

bool ScriptsView::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::LayoutRequest && m_approvals->widget() == watched) ||
        (event->type() == QEvent::Resize && watched == m_page->viewport()))
        sizeApprovals();
    return QWidget::eventFilter(watched, event);
}

void ScriptsView::sizeApprovals() {
    const bool waiting = isWaitingForApproval() && m_approvals->widget();
    m_approvals->setVisible(waiting);
    int console = kConsoleHeight;
    if (waiting) {
        m_approvals->widget()->adjustSize();
        // Whole: Deny and Allow once end the card, and the page scrolls instead.
        const int card = m_approvals->widget()->sizeHint().height();
        m_approvals->setFixedHeight(card);
        // The card takes its room from the console before the editor, which
        // keeps its few lines; the console keeps its status line and a few of
        // its own, and past that the page scrolls.
        const int room = m_page->viewport()->height() - m_editorPanel->minimumSizeHint().height() -
                         card - 2 * m_column->spacing();
        console = std::clamp(room, kCompactConsoleHeight, kConsoleHeight);
    }
    if (m_consolePanel->height() != console || m_consolePanel->minimumHeight() != console)
        m_consolePanel->setFixedHeight(console);
    if (waiting)
        m_page->ensureWidgetVisible(m_approvals, 0, 0);
}

void ScriptsView::syncStatusLine() {
    delete m_statusLine->layout();
    for (auto* child : m_statusLine->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    auto* layout = row(m_statusLine, 12, 6, 12, 6);
    layout->addWidget(new ui::ThemedLabel(tr("Console"), Theme::Font::captionStrong(),
                                          Theme::textSecondary(), m_statusLine));
    const auto caption = [this](const QString& text, const ui::ThemeColor& color, const char* name) {
        auto* label = new ui::ThemedLabel(text, Theme::Font::caption(), color, m_statusLine);
        label->setObjectName(QString::fromLatin1(name));
        return label;
    };
    if (m_model.isRunning()) {
        auto* badge = new ui::StatusBadge(
            isWaitingForApproval() ? RunStatus::waitingApproval : RunStatus::running, false,
            m_statusLine);
        badge->setObjectName(QStringLiteral("code.script.badge"));
        layout->addWidget(badge);
    } else if (const auto& last = m_model.last()) {
        auto* badge = new ui::StatusBadge(last->status, false, m_statusLine);
        badge->setObjectName(QStringLiteral("code.script.badge"));
        layout->addWidget(badge);
        if (last->exitCode)
            layout->addWidget(caption(tr("Exit code %1").arg(*last->exitCode),
                                      Theme::textSecondary(), "code.script.exitCode"));
        layout->addWidget(caption(qt(ui::Format::duration(last->durationSeconds)),
                                  Theme::textSecondary(), "code.script.duration"));
        auto* open = new QPushButton(tr("Open in Runs"), m_statusLine);
        open->setObjectName(QStringLiteral("code.script.openRun"));
        open->setFlat(true);
        open->setCursor(Qt::PointingHandCursor);
        open->setFont(Theme::Font::caption());
        open->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }")
                                .arg(Theme::blue().current().name()));
        connect(open, &QPushButton::clicked, this, [this, runID = last->runID] {
            m_app.open(ui::NavigationTarget{ui::NavigationTarget::Run{runID}});
        });
        layout->addWidget(open);
    } else {
        layout->addWidget(caption(tr("Run a script to see its output here."), Theme::textTertiary(),
                                  "code.script.empty"));
    }
    layout->addStretch(1);
}

void ScriptsView::syncFolder() {
    const QString folder = m_model.effectiveDirectory(QString::fromStdString(m_app.defaultWorkspace()));
    m_folderText->setText(displayPath(folder));
    // As wide as the path needs, up to a limit past which the middle is cut;
    // narrower where the row has less room.
    const int wanted = m_folderText->fontMetrics().horizontalAdvance(m_folderText->text()) + 13 + 5 + 12;
    m_folder->setMaximumWidth(std::clamp(wanted, 80, 360));
}

void ScriptsView::run(bool selectionOnly) {
    if (m_model.isRunning() || m_unavailable)
        return;
    QString source = m_model.text();
    if (selectionOnly)
        source = m_model.editor().selectedText();
    // The model stores the workbench and starts the run, whatever becomes of this view.
    m_model.requestRun(source, selectionOnly, QString::fromStdString(m_app.defaultWorkspace()), m_services,
                       m_console);
}

void ScriptsView::chooseFolder() {
    if (!m_panels)
        return;
    const QString start =
        m_model.effectiveDirectory(QString::fromStdString(m_app.defaultWorkspace()));
    const auto chosen = m_panels->chooseFolder(tr("Use this folder"),
                                               std::filesystem::path(start.toStdString()));
    if (chosen)
        m_model.setWorkingDirectory(QString::fromStdString(chosen->string()));
}

void ScriptsView::openSkillForm() {
    if (!skillRuntime(m_model.language()))
        return;
    delete m_skillSheet;
    auto form = std::make_unique<SkillFormModel>(m_model.language(), m_model.text());
    m_skillSheet = new SkillFormView(std::move(form), m_services, this);
    m_skillSheet->openSkills = [this] {
        m_skillSheet->done(QDialog::Accepted);
        m_app.open(ui::NavigationTarget{ui::NavigationTarget::Section{ui::AppSection::skills}});
    };
    connect(m_skillSheet, &QDialog::finished, this, [this] {
        m_skillSheet->deleteLater();
        m_skillSheet = nullptr;
    });
    m_skillSheet->open();
}

} // namespace tarq::features::code
