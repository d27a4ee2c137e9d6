#include "features/code/source/WorkflowCodeView.h"

#include "features/code/editor/CodeEditor.h"
#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/engine/WorkflowSnippets.h"
#include "features/code/source/ProblemsList.h"
#include "features/code/studio/IconButton.h"
#include "features/code/studio/Panel.h"
#include "features/code/studio/ToolDocCard.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Buttons.h"
#include "ui/ConfirmDialog.h"
#include "ui/Divider.h"
#include "ui/Headers.h"
#include "ui/SegmentedControl.h"
#include "ui/ShownPageStack.h"
#include "ui/SideColumn.h"
#include "ui/ThemedLabel.h"
#include "ui/Theme.h"

#include "workflow/document/BuiltInWorkflows.h"

#include <QHBoxLayout>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::features::code {

namespace {
QString starterWorkflow() {
    return QString::fromStdString(WorkflowSnippets::starter());
}

// The name the starter text gives itself, so the title and the discard question
// call it what the editor shows.
QString starterTitle() {
    return QString::fromStdString(WorkflowSnippets::starterName());
}
} // namespace

std::vector<std::pair<QString, std::vector<Snippet>>> WorkflowCodeView::snippetSections() {
    return {{tr("Steps"), WorkflowSnippets::stepKinds()}, {tr("Patterns"), WorkflowSnippets::patterns()}};
}

// ---- sidebar rows

WorkflowRowsModel::WorkflowRowsModel(WorkflowCodeModel& model, QObject* parent)
    : QAbstractListModel(parent), m_model(model), m_rows(model.workflows()) {}

int WorkflowRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant WorkflowRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto& row = m_rows[static_cast<std::size_t>(index.row())];
    const bool open = m_model.openID() == row.id;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(row.name);
    case Qt::ToolTipRole:
        return QString::fromStdString(row.id);
    case idRole:
        return QString::fromStdString(row.id);
    case identifierRole:
        return QString::fromStdString("code.workflow.row." + row.id);
    case versionRole:
        return QVariant::fromValue<qlonglong>(row.currentVersion);
    case openRole:
        return open;
    case dirtyRole:
        return open && m_model.isDirty();
    default:
        return {};
    }
}

void WorkflowRowsModel::refresh() {
    if (m_rows != m_model.workflows()) {
        beginResetModel();
        m_rows = m_model.workflows();
        endResetModel();
        return;
    }
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

QModelIndex WorkflowRowsModel::indexOf(const std::string& id) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id)
            return index(static_cast<int>(i));
    return {};
}

namespace {
constexpr int kRowGap = 2;
constexpr int kRowInsetX = 8;
constexpr int kRowInsetY = 6;
} // namespace

QSize WorkflowRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int name = QFontMetrics(ui::Theme::Font::bodyStrong()).height();
    const int id = QFontMetrics(ui::Theme::Font::monoSmall()).height();
    return {option.rect.width(), kRowInsetY * 2 + name + 2 + id + kRowGap};
}

void WorkflowRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect box = option.rect.adjusted(0, 0, 0, -kRowGap);
    const bool open = index.data(WorkflowRowsModel::openRole).toBool();
    if (open || option.state & QStyle::State_MouseOver) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(ui::Theme::accentSoft().withOpacity(open ? 1.0 : 0.45));
        painter->drawRoundedRect(QRectF(box), ui::Theme::Radius::s, ui::Theme::Radius::s);
    }
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(ui::Theme::blue().withOpacity(0.6), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), ui::Theme::Radius::s,
                                 ui::Theme::Radius::s);
    }
    const QRect inner = box.adjusted(kRowInsetX, kRowInsetY, -kRowInsetX, -kRowInsetY);
    const QFontMetrics nameMetrics(ui::Theme::Font::bodyStrong());
    const bool dirty = index.data(WorkflowRowsModel::dirtyRole).toBool();
    const int dotRoom = dirty ? 11 : 0;
    const QString name = nameMetrics.elidedText(index.data().toString(), Qt::ElideRight,
                                                inner.width() - dotRoom);
    painter->setFont(ui::Theme::Font::bodyStrong());
    painter->setPen(ui::Theme::text().current());
    const int nameBaseline = inner.top() + nameMetrics.ascent();
    painter->drawText(QPoint(inner.left(), nameBaseline), name);
    if (dirty) {
        const int x = inner.left() + nameMetrics.horizontalAdvance(name) + 5;
        painter->setPen(Qt::NoPen);
        painter->setBrush(ui::Theme::warning().current());
        painter->drawEllipse(QRectF(x, nameBaseline - nameMetrics.ascent() / 2.0 - 3, 6, 6));
    }

    const QFontMetrics idMetrics(ui::Theme::Font::monoSmall());
    const QFontMetrics versionMetrics(ui::Theme::Font::caption());
    const QString version = QStringLiteral("v%1").arg(index.data(WorkflowRowsModel::versionRole).toLongLong());
    const int versionWidth = versionMetrics.horizontalAdvance(version);
    const int lineTop = inner.top() + nameMetrics.height() + 2;
    const int idBaseline = lineTop + idMetrics.ascent();
    painter->setFont(ui::Theme::Font::monoSmall());
    painter->setPen(ui::Theme::textTertiary().current());
    painter->drawText(QPoint(inner.left(), idBaseline),
                      idMetrics.elidedText(index.data(WorkflowRowsModel::idRole).toString(),
                                           Qt::ElideMiddle, inner.width() - versionWidth - 5));
    painter->setFont(ui::Theme::Font::caption());
    painter->setPen(ui::Theme::textSecondary().current());
    painter->drawText(QPoint(inner.right() + 1 - versionWidth, idBaseline), version);
    painter->restore();
}

namespace {

// The empty state's page keeps room for its lines, so that beside the
// assistant in a narrow window the list folds away rather than squeezing it.
class EmptyPage : public QWidget {
public:
    using QWidget::QWidget;
    QSize minimumSizeHint() const override {
        return QWidget::minimumSizeHint().expandedTo({240, 0});
    }
};

} // namespace

// ---- the screen

WorkflowCodeView::WorkflowCodeView(CodeStudioModel& studio, ui::AppModel& app,
                                   services::TARQServices& services, QWidget* parent)
    : QWidget(parent), m_studio(studio), m_model(studio.workflow()), m_app(app),
      m_controller(studio, app, services), m_rows(studio.workflow()) {
    setObjectName("code.workflow");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kListGap);
    m_listColumn = buildSidebar();
    row->addWidget(m_listColumn);

    // The editor or the empty state.
    m_main = new ui::ShownPageStack(this);
    m_emptyHost = new EmptyPage(m_main);
    auto* emptyColumn = new QVBoxLayout(m_emptyHost);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    m_main->addWidget(m_emptyHost);

    auto* editing = new QWidget(m_main);
    auto* column = new QVBoxLayout(editing);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(buildEditorPanel(), 1);
    column->addWidget(buildBottomPanel());
    m_main->addWidget(editing);
    row->addWidget(m_main, 1);
    buildPopovers();

    auto shortcut = [this](QKeySequence keys, std::function<void()> action) {
        auto* item = new QShortcut(keys, this);
        item->setContext(Qt::WidgetWithChildrenShortcut);
        connect(item, &QShortcut::activated, this, [action] { action(); });
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
        if (m_save->isEnabled())
            m_controller.save();
    });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_L), [this] { showGoToLine(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Slash), [this] { m_model.editor().toggleComment(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F),
             [this] { m_studio.requestFormat(std::nullopt); });

    m_model.editor().onGoToLineRequest = [this] { showGoToLine(); };
    connect(&m_model, &WorkflowCodeModel::changed, this, &WorkflowCodeView::refresh);
    connect(&m_model, &WorkflowCodeModel::textChanged, this, &WorkflowCodeView::refreshEditor);
    for (auto signal : {&CodeEditorController::cursorLineChanged, &CodeEditorController::cursorColumnChanged,
                        &CodeEditorController::selectionLengthChanged})
        connect(&m_model.editor(), signal, this, &WorkflowCodeView::refreshStatus);
    connect(&m_studio, &CodeStudioModel::changed, this, &WorkflowCodeView::refreshBottom);
    connect(&m_studio, &CodeStudioModel::changed, this, &WorkflowCodeView::refreshToolDoc);
    connect(&m_controller, &WorkflowCodeController::pendingOpenChanged, this, [this] {
        if (m_controller.pendingOpen())
            askDiscard();
        else
            closeQuestion(m_discard);
    });
    refreshEditor();
    refresh();
    refreshBottom();
    refreshToolDoc();
}

void WorkflowCodeView::refreshToolDoc() {
    const auto& manifest = m_studio.toolDoc();
    if (m_toolDoc && manifest && m_toolDoc->manifest() == *manifest)
        return;
    if (m_toolDoc) {
        // Later: the close button that asked for this is still in its click.
        m_toolDoc->hide();
        m_toolDoc->deleteLater();
        m_toolDoc = nullptr;
    }
    if (!manifest)
        return;
    m_toolDoc = new ToolDocCard(*manifest, [this] { m_studio.setToolDoc(std::nullopt); }, m_codeEditor);
    m_toolDoc->show();
}

WorkflowCodeView::~WorkflowCodeView() {
    // A newer screen may have taken the handle already.
    if (m_model.editor().container() == m_editor) {
        m_model.editor().attach(nullptr);
        m_model.editor().onGoToLineRequest = nullptr;
    }
}

void WorkflowCodeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model.editor().onGoToLineRequest = [this] { showGoToLine(); };
    m_controller.followSelection();
}

QWidget* WorkflowCodeView::buildSidebar() {
    // The list gives width back to the editor in a narrow window.
    auto* panel = new Panel(nullptr, this);
    panel->setObjectName("code.workflow.sidebar");
    auto* column = ui::SideColumn::around(panel, 160, 210, this);
    auto* header = new QWidget(panel);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 12, 8);
    headerRow->addWidget(new ui::ThemedLabel(tr("Workflows"), ui::Theme::Font::captionStrong(),
                                             ui::Theme::textSecondary(), header));
    headerRow->addStretch(1);
    auto* create = new QToolButton(header);
    create->setObjectName("code.workflow.new");
    IconButton::style(create, "plus", tr("New workflow"));
    create->setPopupMode(QToolButton::InstantPopup);
    create->setStyleSheet("QToolButton::menu-indicator { image: none; width: 0; }");
    auto* menu = new QMenu(create);
    menu->setObjectName("code.workflow.newMenu");
    menu->addAction(tr("Blank workflow"), this, [this] {
        m_controller.request(PendingOpen{PendingOpen::New{starterWorkflow(), starterTitle()}});
    });
    menu->addSection(tr("From a built-in example"));
    for (const auto& example : workflow::BuiltInWorkflows::all()) {
        const QString yaml = QString::fromStdString(example.yaml);
        const QString title = QString::fromStdString(example.title);
        menu->addAction(title, this,
                        [this, yaml, title] { m_controller.request(PendingOpen{PendingOpen::New{yaml, title}}); });
    }
    create->setMenu(menu);
    headerRow->addWidget(create);
    panel->contentLayout()->addWidget(header);
    panel->contentLayout()->addWidget(new ui::Divider(Qt::Horizontal, panel));

    m_listStack = new QStackedWidget(panel);
    auto* noteHost = new QWidget(m_listStack);
    auto* noteColumn = new QVBoxLayout(noteHost);
    noteColumn->setContentsMargins(12, 12, 12, 12);
    m_listNote = new ui::ThemedLabel(QString(), ui::Theme::Font::caption(), ui::Theme::textTertiary(), noteHost);
    m_listNote->setObjectName("code.workflow.listNote");
    m_listNote->setWordWrap(true);
    noteColumn->addWidget(m_listNote);
    noteColumn->addStretch(1);
    m_listStack->addWidget(noteHost);

    auto* listHost = new QWidget(m_listStack);
    auto* listColumn = new QVBoxLayout(listHost);
    listColumn->setContentsMargins(6, 6, 6, 6);
    m_list = new QListView(listHost);
    listColumn->addWidget(m_list);
    m_list->setObjectName("code.workflow.list");
    m_list->setAccessibleName(tr("Workflows"));
    m_list->setModel(&m_rows);
    m_list->setItemDelegate(new WorkflowRowDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet("QListView { background: transparent; }");
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        m_controller.request(
            PendingOpen{PendingOpen::Workflow{index.data(WorkflowRowsModel::idRole).toString().toStdString()}});
    });
    connect(m_list, &QListView::activated, this, [this](const QModelIndex& index) {
        m_controller.request(
            PendingOpen{PendingOpen::Workflow{index.data(WorkflowRowsModel::idRole).toString().toStdString()}});
    });
    m_listStack->addWidget(listHost);
    panel->contentLayout()->addWidget(m_listStack, 1);
    return column;
}

QWidget* WorkflowCodeView::buildEmptyState() {
    auto* panel = new Panel(nullptr, m_emptyHost);
    panel->setObjectName("code.workflow.empty");
    panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    const QString message =
        m_model.workflows().empty()
            ? tr("Start a workflow here: it is saved with a version history and opens in the "
                 "Workflow Studio too.")
            : tr("Choose a workflow on the left, or start a new one.");
    panel->contentLayout()->addWidget(new ui::EmptyState(
        "chevron.left.forwardslash.chevron.right", tr("No workflow is open"), message,
        tr("New workflow"),
        [this] {
            m_controller.request(PendingOpen{PendingOpen::New{starterWorkflow(), starterTitle()}});
        },
        panel));
    return panel;
}

void WorkflowCodeView::refresh() {
    m_rows.refresh();
    // The open row is the selected one for assistive technologies (the
    // delegate draws it from openRole; a click still only asks to open).
    if (const QModelIndex open = m_model.openID() ? m_rows.indexOf(*m_model.openID()) : QModelIndex(); open.isValid())
        m_list->selectionModel()->select(open, QItemSelectionModel::ClearAndSelect);
    else
        m_list->selectionModel()->clearSelection();
    m_listNote->setText(m_model.hasLoaded() ? tr("No workflow is saved yet.") : tr("Loading…"));
    m_listStack->setCurrentIndex(m_model.workflows().empty() ? 0 : 1);

    const bool empty = !m_model.hasOpenText();
    if (empty) {
        const bool noRows = m_model.workflows().empty();
        if (m_emptyForNoRows != noRows) {
            m_emptyForNoRows = noRows;
            auto* column = static_cast<QVBoxLayout*>(m_emptyHost->layout());
            while (QLayoutItem* item = column->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            column->addWidget(buildEmptyState());
        }
    }
    m_main->setCurrentIndex(empty ? 0 : 1);

    const bool dirty = m_model.isDirty();
    m_title->setText(m_model.title());
    m_unsaved->setVisible(dirty);
    m_subtitle->setText(m_model.openID()
                            ? QString::fromStdString(*m_model.openID()) +
                                  QStringLiteral(" · v%1").arg(m_model.storedVersion())
                            : tr("Not saved yet"));
    m_openVisual->setVisible(m_model.openID().has_value());
    const bool json = m_model.format() == workflow::WorkflowFormat::json;
    m_comment->setEnabled(!json);
    if (m_snippets) {
        m_snippets->setEnabled(!json);
        m_snippets->setToolTip(json ? tr("Snippets are written in YAML: switch the format to insert them")
                                    : tr("Insert a snippet at the cursor"));
    }
    m_settingFormat = true;
    m_formatPicker->setCurrentIndex(json ? 1 : 0);
    m_settingFormat = false;
    m_save->setEnabled(dirty && !m_model.isSaving());
    m_save->setText(m_model.isSaving() ? tr("Saving…") : tr("Save"));
    if (m_codeEditor->language() != (json ? CodeLanguage::json : CodeLanguage::yaml))
        m_codeEditor->setLanguage(json ? CodeLanguage::json : CodeLanguage::yaml);
    m_codeEditor->setDiagnostics(m_model.diagnostics());
    m_codeEditor->setHovers(m_model.hovers());
    refreshBanners();
    refreshSaveQuestion();
    refreshStatus();
    m_problems->setDiagnostics(m_model.diagnostics(), m_model.text().isEmpty());
    refreshBottom();
}

void WorkflowCodeView::refreshEditor() {
    // A screen on its way out must not take the document back from its successor.
    if (m_codeEditor && m_model.editor().container() == m_editor && m_codeEditor->text() != m_model.text())
        m_codeEditor->setText(m_model.text());
}

void WorkflowCodeView::askDiscard() {
    if (m_discard)
        return;
    ui::ConfirmDialog::Options options;
    options.title = m_controller.discardTitle();
    options.message = tr("The text in the editor was not saved. Discarding it cannot be undone.");
    options.confirmTitle = tr("Discard changes");
    options.destructive = true;
    openQuestion(m_discard, options, "code.workflow.discard",
                 [this](ui::ConfirmDialog::Choice choice) {
                     if (choice == ui::ConfirmDialog::Choice::confirm)
                         m_controller.discard();
                     else
                         m_controller.cancelPending();
                 });
}

void WorkflowCodeView::openQuestion(QPointer<QDialog>& slot,
                                    const ui::ConfirmDialog::Options& options, const char* name,
                                    std::function<void(ui::ConfirmDialog::Choice)> answered) {
    auto* dialog = new ui::ConfirmDialog(options, this);
    slot = dialog;
    dialog->setObjectName(name);
    dialog->cancelButton()->setText(tr("Keep editing"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<WorkflowCodeView> self(this);
    connect(dialog, &QDialog::finished, this,
            [self, &slot, dialog, answered = std::move(answered)] {
                if (!self)
                    return;
                slot = nullptr;
                answered(dialog->choice());
            });
    dialog->open();
}

void WorkflowCodeView::closeQuestion(QPointer<QDialog>& slot) {
    if (!slot)
        return;
    // Answered elsewhere: the dialog has nothing left to ask.
    slot->disconnect(this);
    slot->close();
    slot = nullptr;
}

void WorkflowCodeView::refreshSaveQuestion() {
    const auto version = m_model.saveQuestion();
    if (!version)
        return closeQuestion(m_saveQuestion);
    if (m_saveQuestion)
        return;
    ui::ConfirmDialog::Options options;
    options.title = m_controller.saveQuestionTitle();
    options.message =
        tr("It was stored while you were editing here. Load it to see what was saved (the text "
           "in the editor is discarded), or save your text as version %1 on top of it.")
            .arg(*version + 1);
    options.confirmTitle = tr("Save mine as version %1").arg(*version + 1);
    options.alternativeTitle = tr("Load version %1").arg(*version);
    options.alternativeDestructive = true;
    openQuestion(m_saveQuestion, options, "code.workflow.saveQuestion",
                 [this](ui::ConfirmDialog::Choice choice) {
                     using Answer = WorkflowCodeController::SaveAnswer;
                     switch (choice) {
                     case ui::ConfirmDialog::Choice::confirm:
                         return m_controller.answerSaveQuestion(Answer::saveMine);
                     case ui::ConfirmDialog::Choice::alternative:
                         return m_controller.answerSaveQuestion(Answer::loadSaved);
                     case ui::ConfirmDialog::Choice::cancel:
                         return m_controller.answerSaveQuestion(Answer::keepEditing);
                     }
                 });
}

void WorkflowCodeView::selectProblem(const EditorDiagnostic& diagnostic) {
    m_model.editor().goTo(std::max(1, diagnostic.line), std::max(1, diagnostic.column));
}

} // namespace tarq::features::code
