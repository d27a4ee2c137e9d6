#include "features/runs/RunsView.h"

#include "features/runs/RunFilterPanel.h"
#include "features/runs/RunRows.h"
#include "features/runs/RunWidgets.h"
#include "features/runs/RunsListModel.h"
#include "features/runs/detail/RunDetailView.h"

#include "services/AppSettings.h"
#include "services/TARQServices.h"

#include "persistence/TARQStore.h"
#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Banner.h"
#include "ui/ConfirmDialog.h"
#include "ui/Counted.h"
#include "ui/CurrentRowFocus.h"
#include "ui/Format.h"
#include "ui/Headers.h"
#include "ui/Icons.h"
#include "ui/ShownPageStack.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/manage/ManageLabels.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/locid.h>

#include <algorithm>

namespace tarq::features::runs {

QString filterButtonTitle(const RunFilter& filter) {
    const int count = filter.activeCount();
    return count < 1 ? QStringLiteral("Filters") : QStringLiteral("Filters (%1)").arg(count);
}

QString footerCount(std::size_t rows, bool hasMore, bool newestFirst) {
    const QString count = ui::counted(rows, "run", "runs");
    return hasMore && newestFirst ? count + QStringLiteral(" loaded") : count;
}

QString prunedFooter(const services::AppSettings& settings, Date now) {
    if (!settings.pruneHistoryDaily)
        return QStringLiteral("Old runs are not removed automatically");
    if (!settings.historyPrunedAt)
        return QStringLiteral("Old runs have not been removed yet");
    return QStringLiteral("Old runs last removed %1")
        .arg(QString::fromStdString(
            ui::Format::relative(settings.historyPrunedAt, now, icu::Locale::getDefault())));
}

QString pruneNotice(std::int64_t deleted, std::int64_t days) {
    if (deleted == 0)
        return QStringLiteral("No finished run is older than %1.").arg(ui::counted(days, "day", "days"));
    return deleted == 1 ? QStringLiteral("1 run was deleted with its events and receipts.")
                        : QStringLiteral("%1 runs were deleted with their events and receipts.")
                              .arg(ui::number(deleted));
}

RunsListState listState(bool hasRows, bool isLoading, const RunFilter& filter) {
    if (hasRows || isLoading)
        return RunsListState::list;
    if (filter.isActive() || !filter.search.empty())
        return RunsListState::noMatch;
    return RunsListState::noRun;
}

namespace {

// The search field's rounded, sunken box.
class SearchBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::Theme::surfaceSunken().current());
        painter.drawRoundedRect(QRectF(rect()), ui::Theme::Radius::s, ui::Theme::Radius::s);
    }
};

QWidget* divider(QWidget* parent) {
    auto* line = new FilledArea(ui::Theme::stroke(), parent);
    line->setFixedHeight(1);
    return line;
}

// The list pane is narrower than an empty state's message is made for.
void narrowMessage(QWidget* emptyState, int width) {
    if (auto* message = emptyState->findChild<QLabel*>(QStringLiteral("empty.message"))) {
        message->setFixedWidth(std::min(width, message->width()));
        message->setMinimumHeight(message->heightForWidth(message->width()));
    }
}

QToolButton* symbolButton(const std::string& symbol, const QString& label, const QString& name,
                          QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAccessibleName(label);
    button->setToolTip(label);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(ui::Icons::icon(symbol, ui::Theme::textTertiary().current(), 14));
    button->setIconSize({14, 14});
    return button;
}

} // namespace

RunsView::RunsView(RunsServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)),
      m_list(new RunsListModel(runPagesOf(m_services.store), kPageSize, this)),
      m_rows(new RunRows(*m_list, this)) {
    setObjectName(QStringLiteral("runs"));
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    m_split = splitter;
    splitter->setObjectName(QStringLiteral("runs.split"));
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(1);
    m_listPane = buildListPane();
    // Both panes give width back at the window's minimum size.
    m_listPane->setMinimumWidth(kListLeastWidth);
    m_listPane->setMaximumWidth(kListMostWidth);
    splitter->addWidget(m_listPane);

    m_detailPane = new FilledArea(ui::Theme::canvas(), splitter);
    m_detailPane->setObjectName(QStringLiteral("runs.detailPane"));
    m_detailPane->setMinimumWidth(kDetailLeastWidth);
    auto* detailColumn = new QVBoxLayout(m_detailPane);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(0);
    m_backBar = buildBackBar(m_detailPane);
    detailColumn->addWidget(m_backBar);
    m_detailArea = new QStackedWidget(m_detailPane);
    m_selectPrompt = new ui::EmptyState(
        "list.bullet.rectangle", QStringLiteral("Select a run"),
        QStringLiteral(
            "Choose a run on the left to see its timeline, receipt, usage and console."),
        std::nullopt, nullptr, m_detailArea);
    m_selectPrompt->setObjectName(QStringLiteral("runs.selectPrompt"));
    m_detailArea->addWidget(m_selectPrompt);
    detailColumn->addWidget(m_detailArea, 1);
    splitter->addWidget(m_detailPane);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes(m_wideSizes);
    // The person's split, which comes back after the screen was folded.
    connect(splitter, &QSplitter::splitterMoved, this, [this] {
        if (!m_folded)
            m_wideSizes = m_split->sizes();
    });

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(kSearchQuietMs);
    connect(m_debounce, &QTimer::timeout, this, &RunsView::searchSettled);

    connect(m_list, &RunsListModel::isLoadingChanged, this, [this] {
        refreshHeader();
        refreshListArea();
    });
    connect(m_list, &RunsListModel::rowsChanged, this, &RunsView::refreshListArea);
    connect(m_list, &RunsListModel::hasMoreChanged, this, &RunsView::refreshListArea);
    connect(m_list, &RunsListModel::filterChanged, this, [this] {
        refreshHeader();
        refreshListArea();
    });
    connect(m_list, &RunsListModel::loadErrorChanged, this, [this] {
        delete m_banner;
        m_banner = nullptr;
        if (const auto& error = m_list->loadError()) {
            m_banner = new QWidget(this);
            auto* padding = new QVBoxLayout(m_banner);
            padding->setContentsMargins(8, 8, 8, 8);
            auto* banner = new ui::Banner(ui::BannerKind::error, *error, std::nullopt, nullptr, m_banner);
            banner->setObjectName(QStringLiteral("runs.loadError"));
            padding->addWidget(banner);
            m_bannerBox->addWidget(m_banner);
        }
    });
    connect(m_list, &RunsListModel::fetched, this, &RunsView::loadMoreWhenVisible,
            Qt::QueuedConnection);
    connect(m_rows, &QAbstractItemModel::modelReset, this, &RunsView::selectionFromApp);
    // A run opened elsewhere is chosen in the list once its page arrives.
    connect(m_rows, &QAbstractItemModel::rowsInserted, this, &RunsView::selectionFromApp);
    connect(m_listView->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &RunsView::loadMoreWhenVisible);
    connect(m_listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &RunsView::selectionFromList);
    // Folded, arrow keys move through the list and a click or Return opens the run.
    connect(m_listView, &QListView::clicked, this, &RunsView::openDetailWhenFolded);
    connect(m_listView, &QListView::activated, this, &RunsView::openDetailWhenFolded);
    connect(&m_services.app, &ui::AppModel::selectedRunIDChanged, this,
            &RunsView::selectionFromApp);
    // The run asked for again from elsewhere while the folded list shows alone.
    connect(&m_services.app, &ui::AppModel::runOpened, this, [this] {
        if (m_folded && m_listChosen && m_detailRunID) {
            m_listChosen = false;
            showPanes();
        }
    });
    connect(&m_services.app, &ui::AppModel::revisionChanged, m_list, &RunsListModel::refresh);
    connect(&m_services.app, &ui::AppModel::settingsChanged, this, [this] {
        m_footerPruned->setText(prunedFooter(m_services.app.settings(), Date::now()));
    });

    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this,
            &RunsView::refreshHeader);
    refreshHeader();
    refreshListArea();
    selectionFromApp();
    m_list->reload();
}

RunsView::~RunsView() = default;

QWidget* RunsView::buildListPane() {
    auto* pane = new FilledArea(ui::Theme::surface(), this);
    pane->setObjectName(QStringLiteral("runs.listPane"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(pane);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(12, 12, 12, 12);
    headerColumn->setSpacing(8);
    auto* titleRow = new QHBoxLayout();
    auto* title = new ui::ThemedLabel(QStringLiteral("Runs"), ui::Theme::Font::title(),
                                      ui::Theme::text(), header);
    title->setObjectName(QStringLiteral("runs.title"));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    m_spinner = new ui::BusySpinner(header);
    m_spinner->setObjectName(QStringLiteral("runs.progress"));
    titleRow->addWidget(m_spinner);
    m_maintenance = symbolButton("ellipsis.circle", QStringLiteral("History maintenance"),
                                 QStringLiteral("runs.maintenance"), header);
    m_maintenance->setPopupMode(QToolButton::InstantPopup);
    m_maintenance->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto* menu = new QMenu(m_maintenance);
    menu->setObjectName(QStringLiteral("runs.maintenance.menu"));
    menu->addSection(QStringLiteral("Delete runs older than\u2026"));
    for (const auto days : kMaintenanceAges) {
        auto* action = menu->addAction(QStringLiteral("%1 days").arg(days));
        action->setObjectName(QStringLiteral("runs.maintenance.%1").arg(days));
        connect(action, &QAction::triggered, this, [this, days] { askToPrune(days); });
    }
    m_maintenance->setMenu(menu);
    titleRow->addWidget(m_maintenance);
    headerColumn->addLayout(titleRow);

    auto* searchRow = new QHBoxLayout();
    searchRow->setSpacing(8);
    auto* searchBox = new SearchBox(header);
    auto* searchLayout = new QHBoxLayout(searchBox);
    searchLayout->setContentsMargins(8, 6, 8, 6);
    searchLayout->setSpacing(4);
    searchLayout->addWidget(ui::symbolLabel("magnifyingglass", ui::Theme::textTertiary(), 13,
                                            searchBox));
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName(QStringLiteral("runs.search"));
    ui::typed::markSearch(m_search);
    m_search->setPlaceholderText(QStringLiteral("Search titles and errors"));
    m_search->setAccessibleName(QStringLiteral("Search titles and errors"));
    m_search->setFrame(false);
    m_search->setFont(ui::Theme::Font::body());
    const auto styleSearch = [search = m_search] {
        search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; "
                                             "color: %1; }")
                                  .arg(ui::Theme::text().current().name()));
    };
    styleSearch();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, m_search, styleSearch);
    searchLayout->addWidget(m_search, 1);
    m_clearSearch = symbolButton("xmark.circle.fill", QStringLiteral("Clear search"),
                                 QStringLiteral("runs.search.clear"), searchBox);
    m_clearSearch->setVisible(false);
    searchLayout->addWidget(m_clearSearch);
    searchRow->addWidget(searchBox, 1);
    m_filters = new QToolButton(header);
    m_filters->setObjectName(QStringLiteral("runs.filters"));
    m_filters->setAutoRaise(true);
    m_filters->setCursor(Qt::PointingHandCursor);
    m_filters->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_filters->setFont(ui::Theme::Font::caption());
    m_filters->setIconSize({14, 14});
    ui::themeFlatButton(m_filters, ui::Theme::text());
    searchRow->addWidget(m_filters);
    headerColumn->addLayout(searchRow);
    column->addWidget(header);
    column->addWidget(divider(pane));

    m_bannerBox = new QVBoxLayout();
    m_bannerBox->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_bannerBox);

    m_listArea = new ui::ShownPageStack(pane);
    m_listArea->setObjectName(QStringLiteral("runs.listArea"));
    auto* listPage = new QWidget(m_listArea);
    listPage->setObjectName(QStringLiteral("runs.listPage"));
    auto* listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    m_listView = new QListView(listPage);
    m_listView->setObjectName(QStringLiteral("runs.list"));
    m_listView->setAccessibleName(QStringLiteral("Runs"));
    m_listView->setModel(m_rows);
    m_listView->setItemDelegate(new RunLineDelegate(m_listView));
    m_listView->setUniformItemSizes(false);
    m_listView->setResizeMode(QListView::Adjust); // rows measure again at a new width
    m_listView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_listView->setFrameShape(QFrame::NoFrame);
    m_listView->setMouseTracking(true);
    m_listView->viewport()->setAutoFillBackground(false);
    m_listView->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    ui::keepCurrentRowWithFocus(m_listView);
    listColumn->addWidget(m_listView, 1);
    auto* footer = new QWidget(listPage);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(12, 5, 12, 5);
    m_footerCount = new ui::ThemedLabel({}, ui::Theme::Font::caption(), ui::Theme::textTertiary(),
                                        footer);
    m_footerCount->setObjectName(QStringLiteral("runs.footer.count"));
    m_footerOrder = new ui::ThemedLabel({}, ui::Theme::Font::caption(), ui::Theme::textTertiary(),
                                        footer);
    m_footerOrder->setObjectName(QStringLiteral("runs.footer.order"));
    footerRow->addWidget(m_footerCount);
    footerRow->addStretch(1);
    footerRow->addWidget(m_footerOrder);
    listColumn->addWidget(divider(listPage));
    listColumn->addWidget(footer);
    m_footerPruned = new ui::ThemedLabel({}, ui::Theme::Font::caption(), ui::Theme::textTertiary(),
                                         listPage);
    m_footerPruned->setObjectName(QStringLiteral("runs.footer.pruned"));
    m_footerPruned->setContentsMargins(12, 0, 12, 5);
    listColumn->addWidget(m_footerPruned);
    m_listArea->addWidget(listPage);

    auto* noMatch = new ui::EmptyState(
        "magnifyingglass", QStringLiteral("No run matches"),
        QStringLiteral("Nothing in the history fits this search and these filters."),
        QStringLiteral("Clear search and filters"), [this] { clearSearchAndFilters(); },
        m_listArea);
    noMatch->setObjectName(QStringLiteral("runs.noMatch"));
    narrowMessage(noMatch, 300);
    m_listArea->addWidget(noMatch);
    auto* noRun = new ui::EmptyState(
        "tray", QStringLiteral("No run yet"),
        QStringLiteral("Runs appear here as soon as the agent or a workflow starts one."),
        QStringLiteral("Ask the agent"),
        [this] { m_services.app.open({ui::NavigationTarget::Section{ui::AppSection::chat}}); },
        m_listArea);
    noRun->setObjectName(QStringLiteral("runs.noRun"));
    narrowMessage(noRun, 300);
    m_listArea->addWidget(noRun);
    column->addWidget(m_listArea, 1);

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clearSearch->setVisible(!text.isEmpty());
        m_debounce->start();
    });
    connect(m_clearSearch, &QToolButton::clicked, m_search, &QLineEdit::clear);
    connect(m_filters, &QToolButton::clicked, this, &RunsView::showFilters);
    return pane;
}

void RunsView::searchSettled() {
    const std::string text = m_search->text().toStdString();
    if (m_list->filter().search == text)
        return;
    RunFilter filter = m_list->filter();
    filter.search = text;
    m_list->setFilter(std::move(filter));
    m_list->reload();
}

void RunsView::clearSearchAndFilters() {
    {
        // The emptied text is applied here, not again by the settled search.
        const QSignalBlocker blocker(m_search);
        m_search->clear();
        m_clearSearch->setVisible(false);
        m_debounce->stop();
    }
    RunFilter cleared;
    cleared.newestFirst = m_list->filter().newestFirst;
    m_list->setFilter(std::move(cleared));
    m_list->reload();
}

void RunsView::showFilters() {
    auto* panel = new RunFilterPanel(*m_list, this);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Its whole height: adjustSize would hold a window to two thirds of the screen.
    panel->resize(panel->sizeHint());
    const QPoint below = m_filters->mapToGlobal(QPoint(m_filters->width(), m_filters->height() + 4));
    QRect place(QPoint(below.x() - panel->width(), below.y()), panel->size());
    // Below the button where it fits, else moved up and in to stay on the screen.
    if (const QScreen* screen = m_filters->screen()) {
        const QRect free = screen->availableGeometry();
        place.moveBottom(std::min(place.bottom(), free.bottom()));
        place.moveRight(std::min(place.right(), free.right()));
        place.moveTopLeft({std::max(place.left(), free.left()), std::max(place.top(), free.top())});
    }
    panel->move(place.topLeft());
    panel->show();
}

void RunsView::askToPrune(std::int64_t days) {
    auto* dialog = new ui::ConfirmDialog(
        {QStringLiteral("Delete runs older than %1?").arg(ui::counted(days, "day", "days")),
         QStringLiteral("Finished runs that ended more than %1 ago are removed for good, "
                        "with their events and receipts. Files they produced stay on disk. Runs "
                        "still in flight are kept.")
             .arg(ui::counted(days, "day", "days")),
         QStringLiteral("Delete them"), true, ui::ConfirmDialog::DefaultButton::cancel},
        this);
    dialog->setObjectName(QStringLiteral("runs.pruneDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog, days] {
        if (dialog->isConfirmed())
            prune(days);
    });
    dialog->open();
}

void RunsView::prune(std::int64_t days) {
    m_pruning = true;
    refreshHeader();
    auto& store = m_services.store;
    std::function<std::int64_t()> work = [&store, days] { return store.pruneRuns(days); };
    ui::runInBackground<std::int64_t>(this, std::move(work), [this, days](auto deleted) {
        const auto finish = [this] {
            m_pruning = false;
            refreshHeader();
            Q_EMIT pruned();
        };
        if (!deleted) {
            m_services.app.report(deleted.error(), ui::AppSection::runs);
            finish();
            return;
        }
        m_services.app.notice(pruneNotice(*deleted, days), ui::BannerKind::success,
                              ui::AppSection::runs);
        // A removal pass like the daily one: the footer and Settings say when.
        m_services.app.editSettings([](services::AppSettings& settings) { settings.historyPrunedAt = Date::now(); });
        m_services.app.saveSettings();
        const auto selected = m_services.app.selectedRunID();
        if (!selected) {
            m_list->reload();
            finish();
            return;
        }
        auto& store = m_services.store;
        std::function<bool()> exists = [&store, id = *selected] {
            return store.run(id).has_value();
        };
        ui::runInBackground<bool>(this, std::move(exists), [this, finish, id = *selected](auto found) {
            // A failed look-up counts as gone: the pane must not show a deleted run.
            if ((!found || !*found) && m_services.app.selectedRunID() == id)
                m_services.app.setSelectedRunID(std::nullopt);
            m_list->reload();
            finish();
        });
    });
}

void RunsView::refreshHeader() {
    m_spinner->setVisible(m_pruning || m_list->isLoading());
    const RunFilter& filter = m_list->filter();
    m_filters->setText(filterButtonTitle(filter));
    m_maintenance->setIcon(ui::Icons::icon("ellipsis.circle", ui::Theme::textTertiary().current(), 14));
    m_clearSearch->setIcon(
        ui::Icons::icon("xmark.circle.fill", ui::Theme::textTertiary().current(), 14));
    m_back->setIcon(ui::Icons::icon("chevron.left", ui::Theme::violet().current(), 14));
    m_filters->setIcon(ui::Icons::icon(filter.isActive()
                                           ? "line.3.horizontal.decrease.circle.fill"
                                           : "line.3.horizontal.decrease.circle",
                                       ui::Theme::text().current(), 14));
}

void RunsView::refreshListArea() {
    const RunFilter& filter = m_list->filter();
    switch (listState(!m_list->rows().empty(), m_list->isLoading(), filter)) {
    case RunsListState::list: m_listArea->setCurrentIndex(0); break;
    case RunsListState::noMatch: m_listArea->setCurrentIndex(1); break;
    case RunsListState::noRun: m_listArea->setCurrentIndex(2); break;
    }
    m_footerCount->setText(
        footerCount(m_list->rows().size(), m_list->hasMore(), filter.newestFirst));
    m_footerOrder->setText(filter.newestFirst ? QStringLiteral("Newest first")
                                              : QStringLiteral("Oldest first"));
    m_footerPruned->setText(prunedFooter(m_services.app.settings(), Date::now()));
    QTimer::singleShot(0, this, &RunsView::loadMoreWhenVisible);
}

void RunsView::loadMoreWhenVisible() {
    if (!m_rows->hasLoadingRow() || m_list->isLoading() || !m_listView->isVisible())
        return;
    const QRect row = m_listView->visualRect(m_rows->index(m_rows->rowCount() - 1));
    if (row.isValid() && row.intersects(m_listView->viewport()->rect()))
        m_list->loadMore();
}

void RunsView::selectionFromApp() {
    const auto& selected = m_services.app.selectedRunID();
    {
        m_syncingSelection = true;
        const int row = selected ? m_rows->rowOf(*selected) : -1;
        if (row >= 0)
            m_listView->setCurrentIndex(m_rows->index(row));
        else
            m_listView->clearSelection();
        m_syncingSelection = false;
    }
    showDetail();
}

void RunsView::selectionFromList() {
    if (m_syncingSelection)
        return;
    const QModelIndexList chosen = m_listView->selectionModel()->selectedIndexes();
    if (chosen.isEmpty())
        return;
    const QString id = chosen.first().data(RunRows::RunIDRole).toString();
    if (id.isEmpty())
        return;
    m_choosingInList = true;
    m_services.app.setSelectedRunID(id.toStdString());
    m_choosingInList = false;
}

void RunsView::openDetailWhenFolded() {
    if (!m_folded || !m_listChosen)
        return;
    m_listChosen = false;
    showPanes();
}

void RunsView::showDetail() {
    const auto& selected = m_services.app.selectedRunID();
    if (selected == m_detailRunID)
        return;
    m_detailRunID = selected;
    // A run opened from elsewhere, or chosen beside the list, is the pane shown
    // when folded; one passed over with the arrow keys in the folded list is not.
    if (!(m_folded && m_choosingInList))
        m_listChosen = false;
    if (m_detail) {
        m_detailArea->removeWidget(m_detail);
        m_detail->deleteLater();
        m_detail = nullptr;
    }
    if (!selected) {
        m_detailArea->setCurrentWidget(m_selectPrompt);
        showPanes();
        return;
    }
    if (m_services.detail) {
        m_detail = m_services.detail(*selected, m_detailArea);
    } else {
        const int row = m_rows->rowOf(*selected);
        const QString title = row >= 0 ? QString::fromStdString(m_rows->run(row)->title)
                                       : QString::fromStdString(*selected);
        m_detail = new ui::EmptyState("list.bullet.rectangle", title,
                                      QStringLiteral("Run %1").arg(QString::fromStdString(*selected)),
                                      std::nullopt, nullptr, m_detailArea);
    }
    m_detail->setObjectName(QStringLiteral("runs.detail"));
    m_detailArea->addWidget(m_detail);
    m_detailArea->setCurrentWidget(m_detail);
    showPanes();
}

QWidget* RunsView::buildBackBar(QWidget* parent) {
    auto* bar = new FilledArea(ui::Theme::surface(), parent);
    bar->setObjectName(QStringLiteral("runs.backBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 12, 0);
    m_back = new QToolButton(bar);
    m_back->setObjectName(QStringLiteral("runs.back"));
    m_back->setText(QStringLiteral("All runs"));
    m_back->setAccessibleName(QStringLiteral("Back to all runs"));
    m_back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_back->setAutoRaise(true);
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setFont(ui::Theme::Font::body());
    m_back->setIconSize({14, 14});
    ui::themeFlatButton(m_back, ui::Theme::violet());
    row->addWidget(m_back);
    row->addStretch(1);
    bar->hide();
    connect(m_back, &QToolButton::clicked, this, [this] {
        m_listChosen = true;
        showPanes();
    });
    return bar;
}

QSize RunsView::minimumSizeHint() const {
    return {std::max(kListLeastWidth, kDetailLeastWidth), QWidget::minimumSizeHint().height()};
}

void RunsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fold();
}

void RunsView::fold() {
    const bool folded = width() < kListLeastWidth + m_split->handleWidth() + kDetailLeastWidth;
    if (folded == m_folded)
        return;
    m_folded = folded;
    showPanes();
    if (!folded)
        m_split->setSizes(m_wideSizes);
}

void RunsView::showPanes() {
    const bool detail = !m_folded || (m_detailRunID && !m_listChosen);
    const bool list = !m_folded || !detail;
    // The keyboard stays in the pane shown, rather than leaving with the one hidden.
    const QWidget* focused = QApplication::focusWidget();
    const bool focusLeaves = focused && ((!list && m_listPane->isAncestorOf(focused)) ||
                                         (!detail && m_detailPane->isAncestorOf(focused)));
    const bool listAppears = list && m_listPane->isHidden();
    m_backBar->setVisible(m_folded && detail);
    // Alone, the list takes the whole width.
    m_listPane->setMaximumWidth(m_folded ? QWIDGETSIZE_MAX : kListMostWidth);
    m_listPane->setVisible(list);
    m_detailPane->setVisible(detail);
    if (focusLeaves) {
        if (list)
            m_listView->setFocus(Qt::OtherFocusReason);
        else
            m_back->setFocus(Qt::OtherFocusReason);
    }
    if (listAppears)
        QTimer::singleShot(0, this, &RunsView::loadMoreWhenVisible);
}

QWidget* makeRunsSection(ui::AppModel& app, services::TARQServices& services, QWidget* parent,
                         std::shared_ptr<ui::FilePanels> panels) {
    return new RunsView(RunsServices{app, services.store(),
                                     [&app, &services, panels](const std::string& runID, QWidget* pane) {
                                         return new RunDetailView(runID, app, services,
                                                                  RunTab::timeline, pane, panels);
                                     }},
                        parent);
}

} // namespace tarq::features::runs
