#include "features/workflow/studio/LibraryPane.h"

#include "features/workflow/inspector/FormControls.h"
#include "features/workflow/inspector/WorkflowSettingsCommits.h"
#include "features/workflow/studio/StudioRules.h"
#include "features/workflow/studio/StudioWidgets.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Buttons.h"
#include "ui/ConfirmDialog.h"
#include "ui/CurrentRowFocus.h"
#include "ui/Divider.h"
#include "ui/Headers.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::workflow {

namespace Theme = ui::Theme;
using Field = WorkflowStudioModel::Field;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

constexpr int kRowPaddingX = 8;
constexpr int kRowPaddingY = 7;
constexpr int kActionsSide = 18;
constexpr int kDot = 6;

} // namespace

LibraryContent libraryContent(const WorkflowStudioModel& model) {
    if (!model.libraryLoaded())
        return LibraryContent::loading;
    if (model.rows().empty())
        return LibraryContent::empty;
    if (!model.filteredRows().empty())
        return LibraryContent::list;
    return LibraryContent::noMatch;
}

QString noMatchText(const std::string& search) {
    return QStringLiteral("No workflow matches “%1”.").arg(qt(search));
}

LibraryRowState libraryRowState(const WorkflowStudioModel& model,
                                const persistence::WorkflowRow& row, bool sharesName) {
    LibraryRowState state;
    state.row = row;
    state.open = model.workflowID() == row.id;
    state.draft = model.hasDraft(row.id);
    state.subtitle = QStringLiteral("v%1 · %2")
                         .arg(static_cast<qlonglong>(row.currentVersion))
                         .arg(qt(relativeOrNow(row.updatedAt)));
    // Two workflows of one name are told apart by their identifiers.
    if (sharesName)
        state.subtitle += QStringLiteral(" · ") + qt(row.id);
    return state;
}

// ---- list model ----

LibraryListModel::LibraryListModel(WorkflowStudioModel& model, QObject* parent)
    : QAbstractListModel(parent), m_model(model) {
    connect(&model, &WorkflowStudioModel::changed, this, [this](Field field) {
        switch (field) {
        case Field::rows:
            m_sharingAName = SettingsCommit::idsSharingAName(m_model.rows());
            [[fallthrough]];
        case Field::search:
            rebuild();
            break;
        case Field::workflowID:
        case Field::document:
        case Field::savedDocument:
        case Field::drafts:
            refresh();
            break;
        default:
            break;
        }
    });
    m_sharingAName = SettingsCommit::idsSharingAName(m_model.rows());
    rebuild();
}

int LibraryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant LibraryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const LibraryRowState& entry = state(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return qt(entry.row.name);
    case IDRole:
        return qt(entry.row.id);
    case ObjectNameRole:
        return qt("workflow.library.row." + entry.row.id);
    case SubtitleRole:
        return entry.subtitle;
    case DraftRole:
        return entry.draft;
    case OpenRole:
        return entry.open;
    case Qt::AccessibleDescriptionRole:
        return entry.draft ? entry.subtitle + QStringLiteral(" · Unsaved changes") : entry.subtitle;
    default:
        return {};
    }
}

int LibraryListModel::rowOf(const std::string& id) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].row.id == id)
            return static_cast<int>(i);
    return -1;
}

void LibraryListModel::rebuild() {
    beginResetModel();
    m_rows.clear();
    for (const auto& row : m_model.filteredRows())
        m_rows.push_back(libraryRowState(m_model, row, m_sharingAName.contains(row.id)));
    endResetModel();
    Q_EMIT rebuilt();
}

void LibraryListModel::refresh() {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        LibraryRowState next =
            libraryRowState(m_model, m_rows[i].row, m_sharingAName.contains(m_rows[i].row.id));
        if (next.open == m_rows[i].open && next.draft == m_rows[i].draft)
            continue;
        m_rows[i] = std::move(next);
        const QModelIndex at = index(static_cast<int>(i));
        Q_EMIT dataChanged(at, at, {DraftRole, OpenRole, Qt::AccessibleDescriptionRole});
    }
    Q_EMIT refreshed();
}

// ---- delegate ----

LibraryRowDelegate::LibraryRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize LibraryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kHeight};
}

void LibraryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect box = option.rect;
    const bool open = index.data(LibraryListModel::OpenRole).toBool();
    const bool hovered = m_hovered == index.row();
    if (open || hovered) {
        painter->setPen(Qt::NoPen);
        painter->setBrush((open ? Theme::accentSoft() : Theme::stroke()).current());
        painter->drawRoundedRect(QRectF(box), Theme::Radius::s, Theme::Radius::s);
    }
    if (option.state & QStyle::State_HasFocus && !open) {
        painter->setPen(QPen(Theme::violet().withOpacity(0.6), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), Theme::Radius::s,
                                 Theme::Radius::s);
    }
    // Room for the actions button on the open or hovered row.
    const int right = box.right() - kRowPaddingX - ((open || hovered) ? kActionsSide + 8 : 0);
    const int left = box.left() + kRowPaddingX;

    const QFont nameFont = Theme::Font::bodyStrong();
    const QFontMetrics nameMetrics(nameFont);
    const bool draft = index.data(LibraryListModel::DraftRole).toBool();
    const int nameRoom = std::max(0, right - left - (draft ? kDot + 5 : 0));
    const QString name =
        nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, nameRoom);
    const int nameTop = box.top() + kRowPaddingY;
    painter->setFont(nameFont);
    painter->setPen(Theme::text().current());
    painter->drawText(QRect(left, nameTop, nameRoom, nameMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, name);
    if (draft) {
        const int x = left + nameMetrics.horizontalAdvance(name) + 5;
        const int y = nameTop + (nameMetrics.height() - kDot) / 2;
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::warning().current());
        painter->drawEllipse(QRect(x, y, kDot, kDot));
    }

    const QFont captionFont = Theme::Font::caption();
    const QFontMetrics captionMetrics(captionFont);
    const int captionTop = nameTop + nameMetrics.height() + 2;
    painter->setFont(captionFont);
    painter->setPen(Theme::textTertiary().current());
    painter->drawText(QRect(left, captionTop, right - left, captionMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(index.data(LibraryListModel::SubtitleRole).toString(),
                                                Qt::ElideRight, right - left));
    painter->restore();
}

// ---- pane ----

namespace {

// A row of the list that carries only its actions button: the rest of the
// row lets clicks through to the list.
class ActionsHolder : public QWidget {
public:
    ActionsHolder(QToolButton* button, QWidget* parent) : QWidget(parent), m_button(button) {
        button->setParent(this);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        m_button->move(width() - kRowPaddingX - m_button->width(),
                       kRowPaddingY + (QFontMetrics(Theme::Font::bodyStrong()).height() -
                                       m_button->height()) / 2);
        setMask(m_button->geometry());
    }

private:
    QToolButton* m_button;
};

QAction* addItem(QMenu* menu, const QString& text, const std::string& symbol, bool withSymbols,
                 const char* name) {
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    if (withSymbols)
        action->setIcon(ui::Icons::icon(symbol, Theme::text().current(), 14));
    return action;
}

} // namespace

LibraryPane::LibraryPane(WorkflowStudioModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName("workflow.library");
    ui::repaintOnAppearanceChange(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: title and New menu, then the search field.
    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(12, 12, 12, 12);
    headerColumn->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    auto* title = new ui::ThemedLabel("Workflows", Theme::Font::heading(), Theme::text(), header);
    title->setObjectName("workflow.library.title");
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    auto* newButton = new StudioIconButton("plus", "New workflow", header);
    newButton->setObjectName("workflow.library.new");
    auto* newMenu = new QMenu(newButton);
    newMenu->setObjectName("workflow.library.new.menu");
    connect(addItem(newMenu, "New workflow", "plus", true, "workflow.library.new.blank"),
            &QAction::triggered, this, [this] { m_model.createBlank(); });
    connect(addItem(newMenu, "From a template…", "square.grid.2x2", true,
                    "workflow.library.new.template"),
            &QAction::triggered, this, [this] { m_model.setShowTemplates(true); });
    connect(addItem(newMenu, "Create from description…", "sparkles", true,
                    "workflow.library.new.generate"),
            &QAction::triggered, this, [this] { m_model.setShowGenerate(true); });
    newButton->setMenu(newMenu);
    titleRow->addWidget(newButton);
    headerColumn->addLayout(titleRow);

    auto* searchBox = new StudioFill(Theme::surfaceSunken(), header);
    searchBox->setObjectName("workflow.library.searchBox");
    searchBox->setCorners(Theme::Radius::s);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(8, 5, 8, 5);
    searchRow->setSpacing(6);
    searchRow->addWidget(ui::symbolLabel("magnifyingglass", Theme::textTertiary(), 11, searchBox));
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName("workflow.library.search");
    ui::typed::markSearch(m_search);
    m_search->setPlaceholderText("Search workflows");
    m_search->setFrame(false);
    m_search->setFont(Theme::Font::body());
    m_search->setAccessibleName("Search workflows");
    const auto styleSearch = [this] {
        m_search->setStyleSheet(
            QStringLiteral("QLineEdit { background: transparent; color: %1; border: none; padding: 0; }")
                .arg(Theme::text().current().name(QColor::HexArgb)));
        QPalette palette = m_search->palette();
        palette.setColor(QPalette::PlaceholderText, Theme::textTertiary().current());
        m_search->setPalette(palette);
    };
    styleSearch();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, m_search, styleSearch);
    connect(m_search, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model.setSearch(text.toStdString()); });
    searchRow->addWidget(m_search, 1);
    m_clear = new StudioIconButton("xmark.circle.fill", "Clear search", searchBox);
    m_clear->setObjectName("workflow.library.search.clear");
    static_cast<StudioIconButton*>(m_clear)->setColor(Theme::textTertiary());
    m_clear->setFixedSize(18, 18);
    connect(m_clear, &QToolButton::clicked, this, [this] { m_model.setSearch(""); });
    searchRow->addWidget(m_clear);
    headerColumn->addWidget(searchBox);
    column->addWidget(header);
    column->addWidget(new ui::Divider(Qt::Horizontal, this));

    // The content.
    m_content = new QStackedWidget(this);
    m_loading = new QWidget(m_content);
    m_loading->setObjectName("workflow.library.loading");
    auto* loadingColumn = new QVBoxLayout(m_loading);
    loadingColumn->setContentsMargins(12, 12, 12, 12);
    loadingColumn->setSpacing(12);
    for (int i = 0; i < 4; ++i) {
        auto* line = new ui::SkeletonLine(std::nullopt, 14, m_loading);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        loadingColumn->addWidget(line);
    }
    loadingColumn->addStretch(1);
    m_content->addWidget(m_loading);

    m_empty = new ui::EmptyState("point.3.connected.trianglepath.dotted", "No workflow yet",
                                 "Start from a template or from a blank workflow.",
                                 QStringLiteral("Browse templates"),
                                 [this] { m_model.setShowTemplates(true); }, m_content);
    m_empty->setObjectName("workflow.library.empty");
    m_content->addWidget(m_empty);

    m_rows = new LibraryListModel(m_model, this);
    m_delegate = new LibraryRowDelegate(this);
    m_list = new QListView(m_content);
    m_list->setObjectName("workflow.library.list");
    m_list->setModel(m_rows);
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->setSpacing(1);
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; padding: 7px; }"));
    m_list->setAccessibleName("Workflows");
    // A row clicked earlier would still be heard focused once the canvas has the focus.
    ui::keepCurrentRowWithFocus(m_list);
    m_list->viewport()->installEventFilter(this);
    studioScrollBars(m_list);
    connect(m_list, &QListView::entered, this,
            [this](const QModelIndex& index) { setHovered(index.row()); });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        m_model.open(m_rows->state(index.row()).row.id);
    });
    connect(m_list, &QListView::activated, this, [this](const QModelIndex& index) {
        m_model.open(m_rows->state(index.row()).row.id);
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_list->indexAt(at);
        if (!index.isValid())
            return;
        QMenu* menu = rowMenu(m_rows->state(index.row()).row, false, this);
        menu->setObjectName("workflow.library.context");
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_list->viewport()->mapToGlobal(at));
    });
    connect(m_rows, &LibraryListModel::rebuilt, this, [this] {
        m_actionRows.clear();
        if (m_hovered && *m_hovered >= m_rows->rowCount())
            m_hovered.reset();
        m_delegate->setHovered(m_hovered);
        placeActions();
    });
    connect(m_rows, &LibraryListModel::refreshed, this, &LibraryPane::placeActions);
    m_content->addWidget(m_list);

    auto* noMatchPage = new QWidget(m_content);
    noMatchPage->setObjectName("workflow.library.noMatchPage");
    auto* noMatchColumn = new QVBoxLayout(noMatchPage);
    noMatchColumn->setContentsMargins(16, 16, 16, 16);
    m_noMatch =
        new ui::ThemedLabel("", Theme::Font::caption(), Theme::textTertiary(), noMatchPage);
    m_noMatch->setObjectName("workflow.library.noMatch");
    m_noMatch->setWordWrap(true);
    noMatchColumn->addWidget(m_noMatch);
    noMatchColumn->addStretch(1);
    m_content->addWidget(noMatchPage);
    column->addWidget(m_content, 1);

    column->addWidget(new ui::Divider(Qt::Horizontal, this));
    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(12, 12, 12, 12);
    auto* gallery = new ui::SecondaryButton("Template gallery", Theme::text(), footer);
    gallery->setObjectName("workflow.library.templates");
    gallery->setSymbol("square.grid.2x2");
    gallery->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(gallery, &QPushButton::clicked, this, [this] { m_model.setShowTemplates(true); });
    footerRow->addWidget(gallery);
    column->addWidget(footer);

    connect(&m_model, &WorkflowStudioModel::changed, this, [this](Field field) {
        switch (field) {
        case Field::rows:
        case Field::libraryLoaded:
            syncContent();
            break;
        case Field::search:
            syncSearch();
            syncContent();
            break;
        case Field::pendingDelete:
            syncDelete();
            break;
        default:
            break;
        }
    });
    syncSearch();
    syncContent();
    syncDelete();
    // Rows already loaded (a pane made again over the window's model) were
    // listed before the rebuilt signal was connected.
    placeActions();
}

LibraryPane::~LibraryPane() { delete m_deleteDialog.data(); }

void LibraryPane::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::surfaceRaised().current());
}

bool LibraryPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::Leave) {
        // Leaving for the actions button of the hovered row keeps it.
        const QPoint at = m_list->viewport()->mapFromGlobal(QCursor::pos());
        if (!m_list->viewport()->rect().contains(at))
            setHovered(std::nullopt);
    }
    return QWidget::eventFilter(watched, event);
}

void LibraryPane::syncContent() {
    switch (libraryContent(m_model)) {
    case LibraryContent::loading:
        m_content->setCurrentWidget(m_loading);
        return;
    case LibraryContent::empty:
        m_content->setCurrentWidget(m_empty);
        return;
    case LibraryContent::list:
        m_content->setCurrentWidget(m_list);
        return;
    case LibraryContent::noMatch:
        m_noMatch->setText(noMatchText(m_model.search()));
        m_content->setCurrentWidget(m_noMatch->parentWidget());
        return;
    }
}

void LibraryPane::syncSearch() {
    const QString text = qt(m_model.search());
    if (m_search->text() != text)
        m_search->setText(text);
    m_clear->setVisible(!m_model.search().empty());
}

QMenu* LibraryPane::rowMenu(const persistence::WorkflowRow& row, bool withSymbols,
                            QWidget* parent) {
    auto* menu = new QMenu(parent);
    connect(addItem(menu, "Duplicate", "plus.square.on.square", withSymbols,
                    "workflow.library.action.duplicate"),
            &QAction::triggered, this, [this, row] { m_model.duplicate(row); });
    connect(addItem(menu, "Open in Code Studio", "chevron.left.forwardslash.chevron.right",
                    withSymbols, "workflow.library.action.code"),
            &QAction::triggered, this, [this, id = row.id] {
                m_model.app().open({ui::NavigationTarget::WorkflowCode{id}});
            });
    if (withSymbols)
        menu->addSeparator();
    connect(addItem(menu, "Delete…", "trash", withSymbols, "workflow.library.action.delete"),
            &QAction::triggered, this, [this, row] { m_model.setPendingDelete(row); });
    return menu;
}

void LibraryPane::setHovered(std::optional<int> row) {
    if (row == m_hovered)
        return;
    m_hovered = row;
    m_delegate->setHovered(row);
    m_list->viewport()->update();
    placeActions();
}

void LibraryPane::placeActions() {
    std::vector<int> wanted;
    if (const auto& open = m_model.workflowID())
        if (const int row = m_rows->rowOf(*open); row >= 0)
            wanted.push_back(row);
    if (m_hovered && std::ranges::find(wanted, *m_hovered) == wanted.end())
        wanted.push_back(*m_hovered);
    for (const int row : m_actionRows)
        if (std::ranges::find(wanted, row) == wanted.end() && row < m_rows->rowCount())
            m_list->setIndexWidget(m_rows->index(row), nullptr);
    for (const int row : wanted) {
        if (std::ranges::find(m_actionRows, row) != m_actionRows.end())
            continue;
        const auto& entry = m_rows->state(row).row;
        auto* button = new StudioIconButton("ellipsis", qt("Actions for " + entry.name));
        button->setObjectName(qt("workflow.library.actions." + entry.id));
        button->setFixedSize(kActionsSide, kActionsSide);
        QMenu* menu = rowMenu(entry, true, button);
        menu->setObjectName("workflow.library.actions.menu");
        button->setMenu(menu);
        m_list->setIndexWidget(m_rows->index(row), new ActionsHolder(button, nullptr));
    }
    m_actionRows = std::move(wanted);
}

void LibraryPane::syncDelete() {
    const auto& pending = m_model.pendingDelete();
    if (!pending) {
        if (m_deleteDialog) {
            ui::ConfirmDialog* dialog = m_deleteDialog;
            m_deleteDialog = nullptr;
            dialog->reject();
            dialog->deleteLater();
        }
        return;
    }
    if (m_deleteDialog)
        return;
    ui::ConfirmDialog::Options options;
    options.title = breakableWords(qt("Delete “" + pending->name + "”?"));
    options.message = kDeleteMessage;
    options.confirmTitle = "Delete workflow";
    options.destructive = true;
    auto* dialog = new ui::ConfirmDialog(options, this);
    dialog->setObjectName("workflow.library.delete");
    dialog->setWindowModality(Qt::WindowModal);
    m_deleteDialog = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (m_deleteDialog != dialog)
            return;
        m_deleteDialog = nullptr;
        dialog->deleteLater();
        if (dialog->isConfirmed())
            if (const auto row = m_model.pendingDelete())
                m_model.deleteWorkflow(*row);
        m_model.setPendingDelete(std::nullopt);
    });
    dialog->open();
}

} // namespace tarq::features::workflow
