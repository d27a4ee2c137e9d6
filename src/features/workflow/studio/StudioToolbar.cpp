#include "features/workflow/studio/StudioToolbar.h"

#include "features/workflow/canvas/WorkflowCanvasView.h"
#include "features/workflow/inspector/FormControls.h"
#include "features/workflow/studio/HistoryPopover.h"
#include "features/workflow/studio/PaletteView.h"
#include "features/workflow/studio/RunControls.h"
#include "features/workflow/studio/StudioRules.h"
#include "features/workflow/studio/StudioWidgets.h"

#include "ui/AppModel.h"
#include "ui/Buttons.h"
#include "ui/Divider.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/WrappingPair.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QShortcut>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <functional>
#include <vector>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using Field = WorkflowStudioModel::Field;

namespace {

// The small status dot before "Unsaved changes".
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::warning().current());
        painter.drawEllipse(rect());
    }
};

QLineEdit* lineOf(QWidget* editor) {
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        return line;
    if (qobject_cast<QAbstractSpinBox*>(editor))
        return editor->findChild<QLineEdit*>();
    return nullptr;
}

enum class TextCommand { undo, redo, selectAll };

// Whether the text editor has typing of its own to undo or redo (select all
// it always can).
bool editorCan(QWidget* editor, TextCommand command) {
    const auto can = [command](bool undo, bool redo) {
        return command == TextCommand::selectAll || (command == TextCommand::undo ? undo : redo);
    };
    if (auto* line = lineOf(editor))
        return can(line->isUndoAvailable(), line->isRedoAvailable());
    if (auto* text = qobject_cast<QTextEdit*>(editor))
        return can(text->document()->isUndoAvailable(), text->document()->isRedoAvailable());
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        return can(plain->document()->isUndoAvailable(), plain->document()->isRedoAvailable());
    return false;
}

// Asks the focused text editor to undo, redo or select all; false when no
// text editor has the focus, or it has nothing of its own to undo or redo.
bool sendToTextEditor(TextCommand command) {
    QWidget* editor = focusedTextEditor();
    if (!editor || !editorCan(editor, command))
        return false;
    const auto run = [command](auto* target) {
        switch (command) {
        case TextCommand::undo:
            target->undo();
            break;
        case TextCommand::redo:
            target->redo();
            break;
        case TextCommand::selectAll:
            target->selectAll();
            break;
        }
    };
    if (auto* line = lineOf(editor))
        run(line);
    else if (auto* text = qobject_cast<QTextEdit*>(editor))
        run(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        run(plain);
    return true;
}

// A group of a row's items, side by side `spacing` apart.
QHBoxLayout* group(QWidget*& holder, int spacing, QWidget* parent) {
    holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

CommitField* focusedField() {
    for (QWidget* at = QApplication::focusWidget(); at; at = at->parentWidget())
        if (auto* field = qobject_cast<CommitField*>(at))
            return field;
    return nullptr;
}

// The edit typed into the focused field and not yet submitted becomes a
// step of the document's history, so undo takes it back first.
void commitFocusedField() {
    if (CommitField* field = focusedField())
        field->commitPending();
}

bool isUndoKey(const QKeyEvent& key) {
    return key.keyCombination() == QKeyCombination(Qt::CTRL, Qt::Key_Z);
}

bool isRedoKey(const QKeyEvent& key) {
    return key.keyCombination() == QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_Z);
}

} // namespace

QWidget* focusedTextEditor() {
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return nullptr;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
        qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus))
        return focus;
    return nullptr;
}

StudioToolbar::StudioToolbar(WorkflowStudioModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName("workflow.toolbar");
    // Paints every pixel: a run badge's pulse repaints no widget below it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    ui::repaintOnAppearanceChange(this);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(12, 8, 12, 8);
    rows->setSpacing(6);

    // Row 1: panes, title, save, history, more. The title gives up its width
    // first; only then do the buttons move below it.
    QWidget* titleGroup = nullptr;
    QWidget* commandGroup = nullptr;
    auto* first = group(titleGroup, 8, this);
    auto* commands = group(commandGroup, 8, this);
    auto* library = new StudioIconButton("sidebar.left", "Show or hide the library", this);
    library->setObjectName("workflow.toggleLibrary");
    connect(library, &QToolButton::clicked, this, &StudioToolbar::libraryToggled);
    first->addWidget(library);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    m_title = new StudioElidedLabel(Theme::Font::heading(), Theme::text(), this);
    m_title->setObjectName("workflow.title");
    titles->addWidget(m_title);
    auto* versionRow = new QHBoxLayout;
    versionRow->setSpacing(5);
    m_version = new ui::ThemedLabel({}, Theme::Font::caption(), Theme::textTertiary(), this);
    m_version->setObjectName("workflow.version");
    versionRow->addWidget(m_version);
    m_unsaved = new QWidget(this);
    m_unsaved->setObjectName("workflow.unsaved");
    auto* unsavedRow = new QHBoxLayout(m_unsaved);
    unsavedRow->setContentsMargins(0, 0, 0, 0);
    unsavedRow->setSpacing(4);
    unsavedRow->addWidget(new Dot(m_unsaved));
    unsavedRow->addWidget(new ui::ThemedLabel("Unsaved changes", Theme::Font::captionStrong(), Theme::warning(),
                                              m_unsaved));
    versionRow->addWidget(m_unsaved);
    versionRow->addStretch(1);
    titles->addLayout(versionRow);
    first->addLayout(titles, 1);

    m_saving = new QProgressBar(this);
    m_saving->setObjectName("workflow.saving");
    m_saving->setRange(0, 0);
    m_saving->setTextVisible(false);
    m_saving->setFixedSize(48, 6);
    m_saving->setAccessibleName("Saving");
    commands->addWidget(m_saving);
    m_save = new ui::SecondaryButton("Save", Theme::text(), this);
    m_save->setObjectName("workflow.save");
    m_save->setSymbol("square.and.arrow.down");
    connect(m_save, &QPushButton::clicked, this, &StudioToolbar::save);
    commands->addWidget(m_save);
    m_history = new ui::SecondaryButton("History", Theme::text(), this);
    m_history->setObjectName("workflow.history");
    m_history->setSymbol("clock.arrow.circlepath");
    connect(m_history, &QPushButton::clicked, this, [this] { m_model.setShowHistory(!m_model.showHistory()); });
    commands->addWidget(m_history);

    auto* more = new StudioIconButton("ellipsis.circle", "More actions", this);
    more->setObjectName("workflow.more");
    more->setToolTip({});
    auto* moreMenu = new QMenu(more);
    moreMenu->setObjectName("workflow.more.menu");
    auto* code = moreMenu->addAction("Open in Code Studio", this, [this] {
        if (const auto id = m_model.workflowID())
            m_model.app().open({ui::NavigationTarget::WorkflowCode{*id}});
    });
    code->setObjectName("workflow.more.code");
    moreMenu->addAction("Schedule…", this, [this] {
        m_model.app().open({ui::NavigationTarget::Section{ui::AppSection::scheduler}});
    })->setObjectName("workflow.more.schedule");
    moreMenu->addSeparator();
    moreMenu->addAction("Create from description…", this, [this] { m_model.setShowGenerate(true); })
        ->setObjectName("workflow.more.generate");
    m_discard = moreMenu->addAction("Discard unsaved changes", this, [this] { m_model.revert(); });
    m_discard->setObjectName("workflow.more.discard");
    more->setMenu(moreMenu);
    commands->addWidget(more);

    auto* inspector = new StudioIconButton("sidebar.right", "Show or hide the inspector", this);
    inspector->setObjectName("workflow.toggleInspector");
    connect(inspector, &QToolButton::clicked, this, &StudioToolbar::inspectorToggled);
    commands->addWidget(inspector);
    auto* firstRow = new ui::WrappingPair(16, 6);
    firstRow->addWidget(titleGroup);
    firstRow->addWidget(commandGroup);
    rows->addLayout(firstRow);

    // Row 2: editing commands, then run controls and run panel, which move
    // below them when the row is narrow.
    QWidget* editGroup = nullptr;
    QWidget* runGroup = nullptr;
    auto* second = group(editGroup, 4, this);
    auto* running = group(runGroup, 4, this);
    const auto icon = [&](const char* name, const char* symbol, const QString& help) {
        auto* button = new StudioIconButton(symbol, help, this);
        button->setObjectName(name);
        second->addWidget(button);
        return button;
    };
    m_undo = icon("workflow.undo", "arrow.uturn.backward", "Undo");
    // The buttons always act on the document, whichever field has the focus.
    connect(m_undo, &QToolButton::clicked, this, [this] {
        commitFocusedField();
        m_model.undo();
    });
    m_redo = icon("workflow.redo", "arrow.uturn.forward", "Redo");
    connect(m_redo, &QToolButton::clicked, this, [this] {
        commitFocusedField();
        m_model.redo();
    });
    auto* divider = new ui::Divider(Qt::Vertical, this);
    divider->setFixedHeight(16);
    second->addWidget(divider);
    m_add = new ui::SecondaryButton("Add", Theme::violet(), this);
    m_add->setObjectName("workflow.add");
    m_add->setSymbol("plus");
    m_add->setToolTip("Add a step, a tool or an agent");
    connect(m_add, &QPushButton::clicked, this, [this] { m_model.setShowPalette(!m_model.showPalette()); });
    second->addWidget(m_add);
    m_duplicate = icon("workflow.duplicate", "plus.square.on.square", "Duplicate the selected steps");
    connect(m_duplicate, &QToolButton::clicked, this, &StudioToolbar::duplicate);
    m_delete = icon("workflow.delete", "trash", "Delete the selection");
    connect(m_delete, &QToolButton::clicked, this, [this] { m_model.removeSelection(); });
    m_group = icon("workflow.group", "square.on.square.dashed", "Group the selected steps");
    auto* groupMenu = new QMenu(m_group);
    groupMenu->setObjectName("workflow.group.menu");
    groupMenu->addAction("Group into parallel", this, [this] { m_model.groupSelectionIntoParallel(); })
        ->setObjectName("workflow.group.parallel");
    groupMenu->addAction("Wrap in for each", this, [this] { m_model.wrapSelectionInForeach(); })
        ->setObjectName("workflow.group.foreach");
    m_group->setMenu(groupMenu);
    auto* tidy = icon("workflow.autolayout", "wand.and.stars", "Tidy up the layout");
    connect(tidy, &QToolButton::clicked, this, [this] { m_model.autoLayout(); });
    second->addStretch(1);
    m_runControls = new RunControls(m_model, false, this);
    running->addWidget(m_runControls);
    m_drawer = new StudioIconButton("rectangle.bottomthird.inset.filled", "Show or hide the run panel", this);
    m_drawer->setObjectName("workflow.drawer.toggle");
    running->addWidget(m_drawer);
    connect(m_drawer, &QToolButton::clicked, this, [this] { m_model.setShowDrawer(!m_model.showDrawer()); });
    auto* secondRow = new ui::WrappingPair(12, 6);
    secondRow->addWidget(editGroup);
    secondRow->addWidget(runGroup);
    rows->addLayout(secondRow);

    const auto key = [this](QKeySequence keys, void (StudioToolbar::*command)()) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, command);
        return shortcut;
    };
    m_saveKey = key(QKeySequence(Qt::CTRL | Qt::Key_S), &StudioToolbar::save);
    m_undoKey = key(QKeySequence(Qt::CTRL | Qt::Key_Z), &StudioToolbar::undo);
    m_redoKey = key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), &StudioToolbar::redo);
    m_duplicateKey = key(QKeySequence(Qt::CTRL | Qt::Key_D), &StudioToolbar::duplicate);
    key(QKeySequence(Qt::CTRL | Qt::Key_A), &StudioToolbar::selectAll);
    qApp->installEventFilter(this);

    connect(&m_model, &WorkflowStudioModel::changed, this, [this](Field field) {
        switch (field) {
        case Field::showPalette:
            syncPalette();
            break;
        case Field::showHistory:
            syncHistory();
            break;
        case Field::document:
        case Field::savedDocument:
        case Field::loadedVersion:
        case Field::isSaving:
        case Field::diagnostics:
        case Field::undoStack:
        case Field::redoStack:
        case Field::selection:
        case Field::selectedEdgeID:
        case Field::canvasSize:
        case Field::activeRunID:
        case Field::showDrawer:
            sync();
            break;
        default:
            break;
        }
    });
    // Typing into a field of the studio is something Undo takes back.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this] {
        disconnect(m_typing);
        if (CommitField* field = focusedField())
            m_typing = connect(field, &CommitField::typed, this, &StudioToolbar::sync);
        sync();
    });
    sync();
    syncPalette();
}

StudioToolbar::~StudioToolbar() {
    // The focus moves while the bar's children go.
    disconnect(m_focusWatch);
    disconnect(m_typing);
    // The popups are windows of their own; they go with the bar.
    delete m_palette.data();
    delete m_historyPopup.data();
}

void StudioToolbar::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Theme::surface().current()); }

void StudioToolbar::sync() {
    const ToolbarState state = toolbarState(m_model);
    m_title->setText(state.title);
    m_version->setText(state.version);
    // A change typed into a field counts before the field commits it: Save
    // commits it first.
    const CommitField* typing = focusedField();
    const bool typed = typing && window()->isAncestorOf(typing) && typing->isPending();
    m_unsaved->setVisible(state.dirty || typed);
    m_saving->setVisible(state.saving);
    const bool saveEnabled =
        state.saveEnabled || (typed && !state.saving && m_model.errors().empty());
    m_save->setEnabled(saveEnabled);
    m_save->setToolTip(state.saveHelp);
    m_saveKey->setEnabled(saveEnabled);
    m_discard->setVisible(state.dirty);
    m_undo->setEnabled(state.undoEnabled || typed);
    m_redo->setEnabled(state.redoEnabled);
    m_duplicate->setEnabled(state.duplicateEnabled);
    m_duplicateKey->setEnabled(state.duplicateEnabled);
    m_group->setEnabled(state.duplicateEnabled);
    m_delete->setEnabled(state.deleteEnabled);
    m_drawer->setVisible(state.drawerToggleShown);
    m_drawer->setColor(state.drawerShown ? Theme::violet() : Theme::textSecondary());
    m_runControls->setCompact(state.compact);
}

void StudioToolbar::save() {
    // The field's refusal, if any, shows at the field; the document saves
    // only what was committed.
    if (CommitField* field = focusedField(); field && window()->isAncestorOf(field))
        field->apply();
    if (toolbarState(m_model).saveEnabled)
        m_model.save(false);
}

void StudioToolbar::undo() {
    if (sendToTextEditor(TextCommand::undo))
        return;
    commitFocusedField();
    m_model.undo();
}

void StudioToolbar::redo() {
    if (sendToTextEditor(TextCommand::redo))
        return;
    commitFocusedField();
    m_model.redo();
}

// A text field takes Ctrl+Z and Ctrl+Shift+Z for itself even with nothing of
// its own to undo; then the keys go to the document's history instead.
bool StudioToolbar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride || !isVisible())
        return QWidget::eventFilter(watched, event);
    const auto& key = *static_cast<QKeyEvent*>(event);
    const bool undoKey = isUndoKey(key);
    if (!undoKey && !isRedoKey(key))
        return false;
    // Only the studio's own fields: a field elsewhere in the window keeps
    // its keys.
    QWidget* studio = parentWidget();
    while (studio && studio->objectName() != QLatin1String("workflow.content") &&
           !studio->isWindow())
        studio = studio->parentWidget();
    QWidget* editor = focusedTextEditor();
    if (!editor || !studio || !studio->isAncestorOf(editor) ||
        (watched != editor && watched != lineOf(editor)))
        return false;
    if (editorCan(editor, undoKey ? TextCommand::undo : TextCommand::redo))
        return false;
    event->ignore();
    return true;
}

void StudioToolbar::duplicate() {
    if (focusedTextEditor())
        return;
    m_model.duplicateSelection();
}

// Select all belongs to the focused widget: the nodes only while the canvas
// (or nothing) has the focus, the rows of a focused list, else nothing.
void StudioToolbar::selectAll() {
    if (sendToTextEditor(TextCommand::selectAll))
        return;
    QWidget* focus = QApplication::focusWidget();
    if (auto* list = qobject_cast<QAbstractItemView*>(focus)) {
        if (list->selectionMode() == QAbstractItemView::MultiSelection ||
            list->selectionMode() == QAbstractItemView::ExtendedSelection)
            list->selectAll();
        return;
    }
    for (QWidget* at = focus; at; at = at->parentWidget())
        if (qobject_cast<WorkflowCanvasView*>(at))
            return m_model.selectAll();
    if (!focus || focus == window())
        m_model.selectAll();
}

void StudioToolbar::syncPalette() {
    if (m_model.showPalette() && !m_palette) {
        m_palette = new PaletteView(m_model, this);
        m_palette->setWindowFlags(Qt::Popup);
        m_palette->setAttribute(Qt::WA_NoMouseReplay);
        m_palette->adjustSize();
        m_palette->move(popupPlace(QRect(m_add->mapToGlobal(QPoint()), m_add->size()), m_palette->size(),
                                   QRect(window()->mapToGlobal(QPoint()), window()->size())));
        m_palette->show();
        return;
    }
    if (!m_model.showPalette() && m_palette) {
        PaletteView* palette = m_palette;
        m_palette = nullptr;
        palette->hide();
        palette->deleteLater();
    }
}

void StudioToolbar::syncHistory() {
    if (m_model.showHistory() && !m_historyPopup) {
        auto* popover = new HistoryPopover(m_model, m_history);
        popover->setWindowFlags(Qt::Popup);
        popover->setAttribute(Qt::WA_NoMouseReplay);
        connect(popover, &HistoryPopover::hidden, this, [this] { m_model.setShowHistory(false); });
        // Kept inside the window: the button sits near its right edge.
        popover->move(popupPlace(QRect(m_history->mapToGlobal(QPoint()), m_history->size()), popover->size(),
                                 QRect(window()->mapToGlobal(QPoint()), window()->size())));
        m_historyPopup = popover;
        popover->show();
        return;
    }
    if (!m_model.showHistory() && m_historyPopup) {
        QWidget* popup = m_historyPopup;
        m_historyPopup = nullptr;
        popup->hide();
        popup->deleteLater();
    }
}

} // namespace tarq::features::workflow
