#include "features/permissions/PermissionsScreen.h"

#include "features/permissions/AddGrantForm.h"
#include "features/permissions/BusyButton.h"
#include "features/permissions/PermissionRows.h"

#include "ui/Counted.h"
#include "ui/PlaceRequests.h"
#include "ui/manage/AuditList.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageLabels.h"
#include "ui/manage/ManagePage.h"
#include "ui/manage/ManageTabBar.h"
#include "ui/manage/ManageText.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/CapabilityDisplay.h"
#include "ui/Card.h"
#include "ui/ClearButtons.h"
#include "ui/ConfirmDialog.h"
#include "ui/Headers.h"
#include "ui/Icons.h"
#include "ui/LazyRowList.h"
#include "ui/TabOrder.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"

#include "services/RunManager.h"
#include "services/TARQServices.h"

#include "security/PolicyEngine.h"

#include <QAbstractListModel>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tarq::features::permissions {

namespace {

// Rows of the grant list that stay in view below an open form.
constexpr int kGrantListMinimumHeight = 180;

const QString kStopMessage = QStringLiteral(
    "Every run is canceled, every tool call and child process is terminated, pending approvals "
    "are refused and browser sessions are closed. Work already done stays done; nothing is "
    "rolled back. Your grants are not touched.");

QPushButton* linkButton(const QString& text, const QString& name, const std::string& symbol = {}) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(ui::Theme::Font::bodyStrong());
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (!symbol.empty())
        button->setIcon(ui::Icons::icon(symbol, ui::Theme::violet().current(), 14));
    ui::themeFlatButton(button, ui::Theme::violet());
    return button;
}

QWidget* cardOf(std::initializer_list<QWidget*> widgets, int spacing = 12) {
    auto* card = new ui::Card;
    card->contentLayout()->setSpacing(spacing);
    for (auto* widget : widgets)
        card->contentLayout()->addWidget(widget);
    return card;
}

void clearLayout(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        if (auto* inner = item->layout())
            clearLayout(inner);
        delete item;
    }
}

// A piece of a group's card in the grant list: the header opens it with
// rounded top corners, each grant continues it (a divider under all but the
// last), the last closes it with rounded bottom corners; the gap between
// groups draws nothing.
class GroupPiece : public QWidget {
public:
    enum class Place { top, middle, bottom, whole, gap };
    GroupPiece(QWidget* content, Place place, bool divider)
        : m_place(place), m_divider(divider) {
        auto* layout = new QVBoxLayout(this);
        const int bottom = place == Place::bottom || place == Place::whole ? 12 : 0;
        const int top = place == Place::top || place == Place::whole ? 14 : 0;
        layout->setContentsMargins(16, top, 16, bottom);
        if (content)
            layout->addWidget(content);
        ui::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_place == Place::gap)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal radius = ui::Theme::Radius::l;
        QRectF shape = QRectF(rect()).adjusted(0.5, 0, -0.5, 0);
        const bool roundTop = m_place == Place::top || m_place == Place::whole;
        const bool roundBottom = m_place == Place::bottom || m_place == Place::whole;
        // Corners that continue into the next piece are drawn beyond the widget.
        if (!roundTop)
            shape.adjust(0, -radius - 1, 0, 0);
        else
            shape.adjust(0, 0.5, 0, 0);
        if (!roundBottom)
            shape.adjust(0, 0, 0, radius + 1);
        else
            shape.adjust(0, 0, 0, -0.5);
        QPainterPath path;
        path.addRoundedRect(shape, radius, radius);
        painter.setPen(QPen(ui::Theme::stroke().current(), 1));
        painter.setBrush(ui::Theme::surface().current());
        painter.drawPath(path);
        if (m_divider) {
            QColor line = ui::Theme::stroke().current();
            line.setAlphaF(line.alphaF() * 0.6);
            painter.fillRect(QRectF(16, height() - 1, width() - 32, 1), line);
        }
    }

private:
    Place m_place;
    bool m_divider;
};

constexpr int kHeaderHeight = 62;
constexpr int kGapHeight = 16;
constexpr int kIDRole = Qt::UserRole;

} // namespace

QString rawValue(PermissionsTab tab) {
    switch (tab) {
    case PermissionsTab::macOS:
        return "macOS";
    case PermissionsTab::grants:
        return "grants";
    case PermissionsTab::approval:
        return "approval";
    case PermissionsTab::audit:
        return "audit";
    }
    std::unreachable();
}

// The grant list's rows: for each group with visible grants its header,
// its grants and a gap.
class GrantListModel : public QAbstractListModel {
public:
    enum class Kind { header, grant, gap };
    struct Item {
        Kind kind;
        GrantGroup group;
        int count = 0; // header: the group's rows
        PermissionGrant grant;
        std::optional<QString> scopeDetail;
        bool last = false; // grant: the group's last
        QString id;
    };

    void reset(const PermissionsModel& model) {
        beginResetModel();
        m_items.clear();
        for (const auto group : kGrantGroups) {
            const auto grants = model.visible(group);
            if (grants.empty())
                continue;
            const QString name = QString::number(static_cast<int>(group));
            m_items.push_back({Kind::header, group, static_cast<int>(grants.size()), {}, {}, false,
                               QStringLiteral("header:%1:%2").arg(name).arg(grants.size())});
            for (std::size_t index = 0; index < grants.size(); ++index) {
                const auto& grant = grants[index];
                const bool last = index + 1 == grants.size();
                const auto state = PermissionsModel::state(grant, Date::now());
                // The id changes with what the row shows, so a kept widget is never stale.
                const QString id = QStringLiteral("grant:%1:%2:%3")
                                       .arg(QString::fromStdString(grant.id))
                                       .arg(static_cast<int>(state))
                                       .arg(last ? 1 : 0);
                m_items.push_back({Kind::grant, group, 0, grant, model.scopeDetail(grant), last, id});
            }
            m_items.push_back({Kind::gap, group, 0, {}, {}, false, "gap:" + name});
        }
        endResetModel();
    }
    const Item& item(int row) const { return m_items.at(static_cast<std::size_t>(row)); }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_items.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == kIDRole)
            return item(index.row()).id;
        return {};
    }

private:
    std::vector<Item> m_items;
};

PermissionsScreen::PermissionsScreen(ui::AppModel& app, PermissionsServices services,
                                     std::shared_ptr<ui::FilePanels> panels, PermissionsTab tab,
                                     bool showAddForm, QWidget* parent)
    : QWidget(parent), m_app(app),
      m_model(std::make_unique<PermissionsModel>(std::move(services))),
      m_panels(panels ? std::move(panels) : std::make_shared<ui::DialogFilePanels>(this)),
      m_tab(tab), m_grantRows(std::make_unique<GrantListModel>()) {
    setObjectName("screen.permissions");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QWidget;
    auto* topColumn = new QVBoxLayout(top);
    topColumn->setContentsMargins(ui::Theme::Space::xl, ui::Theme::Space::xl, ui::Theme::Space::xl,
                                  ui::Theme::Space::s);
    topColumn->setSpacing(ui::Theme::Space::l);
    topColumn->addWidget(makeHeader());
    m_tabs = new ui::ManageTabBar(
        {{rawValue(PermissionsTab::macOS), tr("Linux permissions"), "lock.shield", std::nullopt},
         {rawValue(PermissionsTab::grants), tr("Grants"), "checkmark.shield", std::nullopt},
         {rawValue(PermissionsTab::approval), tr("How approval works"), "hand.raised",
          std::nullopt},
         {rawValue(PermissionsTab::audit), tr("Audit trail"), "list.bullet.rectangle.portrait",
          std::nullopt}},
        "permissions");
    topColumn->addWidget(m_tabs);
    column->addWidget(top);

    m_pages = new QStackedWidget;
    m_skeleton = makeSkeleton();
    m_desktopTab = new ui::ManagePage;
    m_desktopTab->setObjectName("permissions.macos");
    m_grantsTab = makeGrantsTab();
    m_approvalTab = makeApprovalTab();
    m_auditTab = makeAuditTab();
    for (auto* page : {m_skeleton, m_desktopTab, m_grantsTab, m_approvalTab, m_auditTab})
        m_pages->addWidget(page);
    column->addWidget(m_pages, 1);

    connect(m_tabs, &ui::ManageTabBar::tabChosen, this, [this](const QString& value) {
        for (const auto candidate : {PermissionsTab::macOS, PermissionsTab::grants,
                                     PermissionsTab::approval, PermissionsTab::audit}) {
            if (rawValue(candidate) == value)
                setTab(candidate);
        }
    });
    connect(m_model.get(), &PermissionsModel::loadedChanged, this, &PermissionsScreen::syncContent);
    connect(m_model.get(), &PermissionsModel::snapshotChanged, this,
            &PermissionsScreen::scheduleDesktopRebuild);
    connect(m_model.get(), &PermissionsModel::requestingChanged, this,
            &PermissionsScreen::scheduleDesktopRebuild);
    connect(m_model.get(), &PermissionsModel::dataChanged, this, [this] {
        scheduleDesktopRebuild();
        syncGrants();
        m_audit->setEntries(m_model->audit());
    });
    connect(m_model.get(), &PermissionsModel::filterChanged, this, [this] {
        const QSignalBlocker blockSearch(m_search);
        const QSignalBlocker blockSwitch(m_activeOnly);
        if (m_search->text() != m_model->search())
            m_search->setText(m_model->search());
        m_activeOnly->setChecked(m_model->activeOnly());
        syncGrants();
    });
    // The switch's words in the text colour of the appearance, from the start.
    const auto colourSwitch = [box = m_activeOnly] {
        QPalette palette = box->palette();
        palette.setColor(QPalette::WindowText, ui::Theme::text().current());
        box->setPalette(palette);
    };
    colourSwitch();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, m_activeOnly,
            colourSwitch);
    connect(&m_app, &ui::AppModel::revisionChanged, this, [this] {
        if (m_loadStarted)
            m_model->reloadData();
    });
    connect(&m_app, &ui::AppModel::isStoppingChanged, this, &PermissionsScreen::syncStopping);
    connect(&m_app, &ui::AppModel::activeRunsChanged, this, &PermissionsScreen::syncApproval);
    connect(&m_app, &ui::AppModel::settingsChanged, this, &PermissionsScreen::syncApproval);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive && m_loadStarted)
                    m_model->refreshStatus();
            });

    setTab(tab);
    syncStopping();
    syncApproval();
    if (showAddForm)
        setShowAddForm(true);
}

PermissionsScreen::~PermissionsScreen() = default;

void PermissionsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    m_model->reload();
}

QWidget* PermissionsScreen::makeHeader() {
    auto* stop = new BusySecondaryButton(tr("Emergency stop"), "stop.circle.fill",
                                         ui::Theme::danger());
    stop->setObjectName("permissions.emergencyStop");
    connect(stop, &QPushButton::clicked, this, &PermissionsScreen::confirmStop);
    m_stopButtons.push_back(stop);
    return new ui::PageHeader(
        tr("Permissions"),
        tr("What TARQ may do on this computer, who allowed it, and how to take it back."), stop);
}

QWidget* PermissionsScreen::makeSkeleton() {
    auto* page = new ui::ManagePage;
    page->setObjectName("permissions.loading");
    auto* card = new ui::Card;
    card->contentLayout()->setSpacing(10);
    for (const int width : {240, 360, 200})
        card->contentLayout()->addWidget(new ui::SkeletonLine(width, 12), 0, Qt::AlignLeft);
    page->addWidget(card);
    return page;
}

void PermissionsScreen::setTab(PermissionsTab tab) {
    m_tab = tab;
    m_tabs->setCurrentValue(rawValue(tab));
    syncContent();
}

void PermissionsScreen::syncContent() {
    m_tabs->setCount(rawValue(PermissionsTab::grants),
                     m_model->isLoaded() ? std::optional<int>(m_model->activeCount()) : std::nullopt);
    if (!m_model->isLoaded()) {
        m_pages->setCurrentWidget(m_skeleton);
        return;
    }
    if (!m_desktopContent)
        rebuildDesktopTab();
    switch (m_tab) {
    case PermissionsTab::macOS:
        return m_pages->setCurrentWidget(m_desktopTab);
    case PermissionsTab::grants:
        return m_pages->setCurrentWidget(m_grantsTab);
    case PermissionsTab::approval:
        return m_pages->setCurrentWidget(m_approvalTab);
    case PermissionsTab::audit:
        return m_pages->setCurrentWidget(m_auditTab);
    }
}

// The rows are rebuilt after the event that asked for it, never inside a
// click of one of their own buttons.
void PermissionsScreen::scheduleDesktopRebuild() {
    if (m_desktopRebuildQueued)
        return;
    m_desktopRebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_desktopRebuildQueued = false;
        rebuildDesktopTab();
    });
}

void PermissionsScreen::rebuildDesktopTab() {
    if (m_desktopContent) {
        m_desktopContent->hide();
        m_desktopContent->deleteLater();
    }
    m_desktopContent = new QWidget;
    auto* column = new QVBoxLayout(m_desktopContent);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::Theme::Space::m);
    column->addWidget(new ui::Banner(
        ui::BannerKind::info,
        tr("These switches belong to Linux, and TARQ never clicks through a system prompt. "
           "Request turns the desktop's accessibility support on at once; for the others TARQ "
           "can only ask Linux to show its own dialog, or open the right page of the desktop's "
           "settings.")));
    const bool hasAppBundle =
        m_model->services().desktop && m_model->services().desktop->hasAppBundle();
    for (const auto permission :
         {DesktopPermission::accessibility, DesktopPermission::screenRecording,
          DesktopPermission::appleEvents, DesktopPermission::fullDiskAccess,
          DesktopPermission::notifications}) {
        DesktopPermissionRow::Content content;
        content.permission = permission;
        const auto status = m_model->snapshot().find(permission);
        content.status =
            status == m_model->snapshot().end() ? desktop::PermissionStatus::unknown : status->second;
        const auto tools = m_model->toolsByPermission().find(permission);
        if (tools != m_model->toolsByPermission().end())
            content.tools = tools->second;
        content.requesting = m_model->requesting() == permission;
        content.hasAppBundle = hasAppBundle;
        auto* row = new DesktopPermissionRow(
            content, [this, permission] { m_model->request(permission); },
            [this, permission] {
                if (!openPermissionSettings(permission)) {
                    m_app.notice(howToEnableHere(permission), ui::BannerKind::info);
                }
            });
        column->addWidget(new ui::Card(row));
    }
    auto* refresh = linkButton(tr("Check again"), "permissions.macos.refresh", "arrow.clockwise");
    connect(refresh, &QPushButton::clicked, m_model.get(), &PermissionsModel::refreshStatus);
    auto* refreshRow = new QHBoxLayout;
    refreshRow->setSpacing(8);
    refreshRow->addWidget(refresh);
    refreshRow->addWidget(new ui::ThemedLabel(
        tr("Status is also refreshed whenever you come back to TARQ."), ui::Theme::Font::caption(),
        ui::Theme::textTertiary()));
    refreshRow->addStretch(1);
    column->addLayout(refreshRow);
    static_cast<ui::ManagePage*>(m_desktopTab)->addWidget(m_desktopContent);
}

QWidget* PermissionsScreen::makeGrantsTab() {
    // The tab scrolls as a whole: an open form keeps the height its wrapped
    // texts and error need, however short the window, and the list keeps a
    // few rows below it.
    auto* tab = new QScrollArea;
    tab->setObjectName("permissions.grants");
    tab->setWidgetResizable(true);
    tab->setFrameShape(QFrame::NoFrame);
    tab->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tab->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setObjectName("permissions.grants.content");
    tab->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on; the screen's canvas shows
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(ui::Theme::Space::xl, ui::Theme::Space::s, ui::Theme::Space::xl,
                               ui::Theme::Space::xl);
    column->setSpacing(ui::Theme::Space::l);

    auto* searchBox = new QWidget;
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(0, 0, 0, 0);
    searchRow->setSpacing(6);
    m_search = new QLineEdit;
    m_search->setObjectName("permissions.grants.search");
    ui::typed::markSearch(m_search);
    m_search->setPlaceholderText(tr("Search grants"));
    m_search->setAccessibleName(tr("Search grants"));
    m_search->setClearButtonEnabled(true);
    ui::nameClearButton(m_search, tr("Clear the search"));
    // The magnifier is drawn in the field, not as its action: Qt would make
    // an action's icon a button that a screen reader announces and that does nothing.
    auto* glass = ui::symbolLabel("magnifyingglass", ui::Theme::textTertiary(), 14, m_search);
    glass->setObjectName("permissions.grants.searchGlass");
    auto* inside = new QHBoxLayout(m_search);
    inside->setContentsMargins(8, 0, 0, 0);
    inside->addWidget(glass, 0, Qt::AlignVCenter);
    inside->addStretch(1);
    m_search->setTextMargins(18, 0, 0, 0);
    ui::themeTextField(m_search);
    m_search->setMaximumWidth(280);
    searchRow->addWidget(m_search, 1);
    searchRow->addStretch(0);
    m_activeOnly = new QCheckBox(tr("Active only"));
    m_activeOnly->setObjectName("permissions.grants.activeOnly");
    m_activeOnly->setChecked(m_model->activeOnly());
    auto* add = new ui::SecondaryButton(tr("Add a grant"));
    add->setSymbol("plus");
    add->setObjectName("permissions.grants.add");
    m_addGrant = add;
    m_revokeAll = new ui::SecondaryButton(tr("Revoke all"), ui::Theme::danger());
    m_revokeAll->setSymbol("xmark.shield");
    m_revokeAll->setObjectName("permissions.grants.revokeAll");
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    toolbar->addWidget(searchBox, 1);
    toolbar->addWidget(m_activeOnly);
    toolbar->addStretch(0);
    toolbar->addWidget(add);
    toolbar->addWidget(m_revokeAll);
    column->addLayout(toolbar);

    m_formSlot = new QVBoxLayout;
    m_formSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_formSlot);

    // One of the four shows; hidden ones claim no room, so an open form keeps its height.
    m_grantPages = new QWidget;
    auto* pagesLayout = new QVBoxLayout(m_grantPages);
    pagesLayout->setContentsMargins(0, 0, 0, 0);
    const auto emptyCard = [](const QString& title, const QString& message, const QString& name) {
        auto* state = new ui::EmptyState("checkmark.shield", title, message);
        state->setMinimumHeight(240);
        auto* card = new ui::Card(state);
        card->setObjectName(name);
        auto* holder = new QWidget;
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(card);
        layout->addStretch(1);
        return holder;
    };
    m_noGrant = emptyCard(tr("No grant yet"),
                          tr("TARQ asks before each action. A grant appears here when you allow "
                             "something for a run, a workflow, or until revoked."),
                          "permissions.grants.empty");
    m_noActive = emptyCard(tr("No active grant"),
                           tr("Every grant here was revoked or has expired. Turn off “Active only” "
                              "to see them."),
                           "permissions.grants.noneActive");
    m_noMatch = emptyCard(tr("No grant matches"),
                          tr("Change the search, or turn off “Active only” to see revoked and "
                             "expired grants."),
                          "permissions.grants.noMatch");
    m_grantList = new ui::LazyRowList;
    m_grantList->setObjectName("permissions.grants.list");
    m_grantList->setAccessibleName(tr("Grants"));
    m_grantList->setFrameShape(QFrame::NoFrame);
    m_grantList->viewport()->setAutoFillBackground(false);
    ui::LazyRowList::Delegate delegate;
    delegate.id = [](const QModelIndex& index) { return index.data(kIDRole).toString(); };
    delegate.objectName = [this](const QModelIndex& index) {
        const auto& item = m_grantRows->item(index.row());
        switch (item.kind) {
        case GrantListModel::Kind::header:
            return QStringLiteral("permissions.grants.group.%1")
                .arg(QString::number(static_cast<int>(item.group)));
        case GrantListModel::Kind::grant:
            return QStringLiteral("permissions.grants.row.%1").arg(QString::fromStdString(item.grant.id));
        case GrantListModel::Kind::gap:
            return QStringLiteral("permissions.grants.gap");
        }
        std::unreachable();
    };
    delegate.height = [this](const QModelIndex& index, int) {
        const auto& item = m_grantRows->item(index.row());
        switch (item.kind) {
        case GrantListModel::Kind::header:
            return kHeaderHeight;
        case GrantListModel::Kind::grant:
            return GrantRow::rowHeight() + (item.last ? 12 : 0);
        case GrantListModel::Kind::gap:
            return kGapHeight;
        }
        std::unreachable();
    };
    delegate.make = [this](const QModelIndex& index) -> QWidget* {
        const auto& item = m_grantRows->item(index.row());
        switch (item.kind) {
        case GrantListModel::Kind::header: {
            auto* count = new ui::ThemedLabel(QString::number(item.count),
                                              ui::Theme::Font::captionStrong(),
                                              ui::Theme::textSecondary());
            count->setObjectName("permissions.grants.groupCount");
            auto* header = new ui::SectionHeader(groupTitle(item.group), explanation(item.group), count);
            return new GroupPiece(header, GroupPiece::Place::top, false);
        }
        case GrantListModel::Kind::grant: {
            const PermissionGrant grant = item.grant;
            auto* row = new GrantRow(grant, item.scopeDetail, [this, grant] { revoke(grant); });
            return new GroupPiece(row, item.last ? GroupPiece::Place::bottom : GroupPiece::Place::middle,
                                  !item.last);
        }
        case GrantListModel::Kind::gap:
            return new GroupPiece(nullptr, GroupPiece::Place::gap, false);
        }
        std::unreachable();
    };
    m_grantList->setDelegate(std::move(delegate));
    m_grantList->setModel(m_grantRows.get());
    pagesLayout->addWidget(m_noGrant);
    pagesLayout->addWidget(m_noActive);
    pagesLayout->addWidget(m_noMatch);
    pagesLayout->addWidget(m_grantList, 1);
    m_grantList->setMinimumHeight(kGrantListMinimumHeight);
    column->addWidget(m_grantPages, 1);

    connect(m_search, &QLineEdit::textChanged, m_model.get(), &PermissionsModel::setSearch);
    connect(m_activeOnly, &QCheckBox::toggled, m_model.get(), &PermissionsModel::setActiveOnly);
    connect(add, &QPushButton::clicked, this, [this] { setShowAddForm(!showsAddForm()); });
    connect(m_revokeAll, &QPushButton::clicked, this, &PermissionsScreen::confirmRevokeAll);
    syncGrants();
    return tab;
}

void PermissionsScreen::setShowAddForm(bool shown) {
    if (shown == showsAddForm())
        return;
    if (!shown) {
        // The focus of a closing form goes back to the button that opened it.
        QWidget* held = window()->focusWidget();
        const bool inForm = held && (held == m_form || m_form->isAncestorOf(held));
        m_form->hide();
        m_form->deleteLater();
        m_form = nullptr;
        if (inForm)
            m_addGrant->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_form = new AddGrantForm(*m_model, m_panels, [this] {
        // Called from inside the form's own handlers: close it afterwards.
        QTimer::singleShot(0, this, [this] { setShowAddForm(false); });
    });
    // The form takes the height its width needs and no more; the list below
    // takes what is left, and the tab scrolls when that is too little.
    m_form->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_formSlot->addWidget(m_form);
    // Read where it is drawn, under the buttons that opened it, and begun there.
    ui::chainTabOrder({m_revokeAll, m_form});
    if (m_addGrant->hasFocus())
        QTimer::singleShot(0, m_form, &AddGrantForm::focusFirstField); // once it shows
}

void PermissionsScreen::syncGrants() {
    m_grantRows->reset(*m_model);
    const int active = m_model->activeCount();
    m_revokeAll->setEnabled(active > 0);
    if (m_model->isLoaded())
        m_tabs->setCount(rawValue(PermissionsTab::grants), active);
    QWidget* shown = m_grantList;
    switch (m_model->grantsEmpty()) {
    case PermissionsModel::GrantsEmpty::shown:
        break;
    case PermissionsModel::GrantsEmpty::noGrant:
        shown = m_noGrant;
        break;
    case PermissionsModel::GrantsEmpty::noneActive:
        shown = m_noActive;
        break;
    case PermissionsModel::GrantsEmpty::noMatch:
        shown = m_noMatch;
        break;
    }
    for (QWidget* page : {m_noGrant, m_noActive, m_noMatch, static_cast<QWidget*>(m_grantList)})
        page->setVisible(page == shown);
}

void PermissionsScreen::revoke(const PermissionGrant& grant) {
    if (!grant.scope.is<GrantScope::Persistent>()) {
        revokeOne(grant.id);
        return;
    }
    auto* dialog = new ui::ConfirmDialog(
        {tr("Revoke this grant?"),
         tr("TARQ will ask again the next time something needs: ") +
             ui::humanDescription(grant.capability),
         tr("Revoke"), true, ui::ConfirmDialog::DefaultButton::cancel},
        this);
    dialog->setObjectName("permissions.confirmRevoke");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const std::string id = grant.id;
    connect(dialog, &QDialog::finished, this, [this, dialog, id] {
        if (dialog->isConfirmed())
            revokeOne(id);
    });
    dialog->open();
}

void PermissionsScreen::revokeOne(const std::string& id) {
    security::PolicyEngine* policy = m_model->services().policy;
    if (!policy)
        return;
    ui::runInBackground<bool>(
        this,
        [policy, id] {
            policy->revoke(id);
            return true;
        },
        [this](std::expected<bool, std::string> done) {
            if (!done)
                m_app.report(done.error());
            m_model->reloadData();
        });
}

void PermissionsScreen::confirmRevokeAll() {
    auto* dialog = new ui::ConfirmDialog(
        {tr("Revoke every grant?"),
         tr("Every grant stops matching at once, including those accepted for workflows. Running "
            "steps that depend on them will ask again or stop, and scheduled workflows wait for "
            "approval until you accept their permissions again. History is kept."),
         tr("Revoke all"), true, ui::ConfirmDialog::DefaultButton::cancel},
        this);
    dialog->setObjectName("permissions.confirmRevokeAll");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (!dialog->isConfirmed())
            return;
        services::RunManager* runs = m_model->services().runs;
        if (!runs)
            return;
        ui::runInBackground<bool>(
            this,
            [runs] {
                runs->revokeAllGrants();
                return true;
            },
            [this](std::expected<bool, std::string> done) {
                if (!done)
                    m_app.report(done.error());
                m_model->reloadData();
            });
    });
    dialog->open();
}

void PermissionsScreen::confirmStop() {
    auto* dialog = new ui::ConfirmDialog({tr("Stop everything now?"), tr(kStopMessage.toUtf8()),
                                          tr("Stop all runs"), true,
                                          ui::ConfirmDialog::DefaultButton::cancel},
                                         this);
    dialog->setObjectName("permissions.confirmStop");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (dialog->isConfirmed())
            m_app.emergencyStop();
    });
    dialog->open();
}

void PermissionsScreen::syncStopping() {
    for (auto* button : m_stopButtons)
        button->setBusy(m_app.isStopping());
}

QWidget* PermissionsScreen::makeApprovalTab() {
    auto* page = new ui::ManagePage;
    page->setObjectName("permissions.approval");

    auto* tiers = new QWidget;
    auto* tierColumn = new QVBoxLayout(tiers);
    tierColumn->setContentsMargins(0, 0, 0, 0);
    tierColumn->setSpacing(12);
    const std::array<std::pair<ApprovalTier, const char*>, 4> tierTexts{{
        {ApprovalTier::readOnly,
         "Looking without touching: listing a folder, reading a file, inspecting an app. Still "
         "needs a grant for the folder, host or app."},
        {ApprovalTier::reversibleWrite,
         "Changes you can undo: creating or editing files in a granted folder, moving to the "
         "Trash, writing the clipboard, posting a notification."},
        {ApprovalTier::consequential,
         "Actions with effects beyond a file: sending over the network, running a script or "
         "program, controlling an app, pushing to a repository. Approved each time unless a grant "
         "covers that tier."},
        {ApprovalTier::highRisk,
         "Cannot be undone: permanent deletion, force push. Always approved by you at that "
         "moment, for that one call, by typing APPROVE. No grant can pre-approve it."},
    }};
    for (const auto& [tier, text] : tierTexts) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("permissions.approval.tier%1").arg(static_cast<int>(tier)));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        auto* badgeBox = new QWidget;
        badgeBox->setFixedWidth(178);
        auto* badgeLayout = new QHBoxLayout(badgeBox);
        badgeLayout->setContentsMargins(0, 0, 0, 0);
        badgeLayout->addWidget(new ui::TierBadge(tier));
        badgeLayout->addStretch(1);
        layout->addWidget(badgeBox, 0, Qt::AlignTop);
        auto* sentence = new ui::ThemedLabel(tr(text), ui::Theme::Font::body(), ui::Theme::text());
        sentence->setWordWrap(true);
        layout->addWidget(sentence, 1);
        row->setAccessibleName(QString::fromUtf8(label(tier)) + ", " + sentence->text());
        tierColumn->addWidget(row);
    }
    page->addWidget(cardOf({new ui::SectionHeader(tr("The four tiers"),
                                                  tr("Each tool declares its tier in code. The "
                                                     "model cannot change it.")),
                            tiers}));

    m_modeSlot = new QWidget;
    m_modeSlot->setObjectName("permissions.approval.mode");
    new QHBoxLayout(m_modeSlot);
    m_modeSlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_modeSlot->layout()->setSpacing(12);
    auto* change = linkButton(tr("Change in Settings"), "permissions.openSettings");
    connect(change, &QPushButton::clicked, this,
            [this] { ui::PlaceRequests::openSettings(m_app, {"general", std::nullopt}); });
    page->addWidget(cardOf({new ui::SectionHeader(tr("Your default mode")), m_modeSlot, change}));

    page->addWidget(cardOf(
        {new ui::SectionHeader(tr("Never allowed")),
         new ui::Explanation(
             tr("Keyrings, SSH and cloud credentials, system security files, system folders, sudo "
                "and privileged helpers are refused before grants are even consulted. TARQ never "
                "reads secure text fields and never scripts a consent prompt."))}));

    auto* stop = new BusySecondaryButton(tr("Emergency stop"), "stop.circle.fill",
                                         ui::Theme::danger());
    stop->setObjectName("permissions.emergencyStop.card");
    connect(stop, &QPushButton::clicked, this, &PermissionsScreen::confirmStop);
    m_stopButtons.push_back(stop);
    m_runCount = new ui::ThemedLabel(QString(), ui::Theme::Font::caption(), ui::Theme::textSecondary());
    m_runCount->setObjectName("permissions.approval.runCount");
    auto* stopRow = new QWidget;
    auto* stopLayout = new QHBoxLayout(stopRow);
    stopLayout->setContentsMargins(0, 0, 0, 0);
    stopLayout->setSpacing(12);
    stopLayout->addWidget(stop);
    stopLayout->addWidget(m_runCount);
    stopLayout->addStretch(1);
    page->addWidget(cardOf({new ui::SectionHeader(tr("Emergency stop")),
                            new ui::Explanation(tr(kStopMessage.toUtf8())), stopRow}));
    return page;
}

void PermissionsScreen::syncApproval() {
    if (!m_modeSlot)
        return;
    clearLayout(m_modeSlot->layout());
    const ExecutionMode mode = m_app.settings().defaultMode;
    auto* layout = static_cast<QHBoxLayout*>(m_modeSlot->layout());
    layout->addWidget(new ui::Pill(ui::ManageText::modeTitle(mode), "dial.medium", ui::Theme::violet()),
                      0, Qt::AlignTop);
    layout->addWidget(new ui::Explanation(ui::ManageText::modeExplanation(mode)), 1);
    m_runCount->setText(tr("%1 in progress").arg(ui::counted(m_app.activeRuns().size(), "run", "runs")));
}

QWidget* PermissionsScreen::makeAuditTab() {
    auto* page = new ui::ManagePage;
    page->setObjectName("permissions.audit");
    auto* open = linkButton(tr("Open Storage"), "permissions.audit.openStorage");
    connect(open, &QPushButton::clicked, this,
            [this] { ui::PlaceRequests::openAuditLog(m_app); });
    m_audit = new ui::AuditList(520);
    auto* header = new ui::SectionHeader(tr("Recent consequential entries"),
                                         tr("Approvals, refusals, grant changes, consequential "
                                            "actions and stops. The full log, its integrity check "
                                            "and its export are in Settings › Storage & backup."),
                                         open);
    // A long subtitle wraps rather than widening the page.
    header->findChild<QLabel*>("header.subtitle")->setWordWrap(true);
    page->addWidget(cardOf({header, m_audit}));
    m_audit->setEntries({});
    return page;
}

QWidget* makePermissionsSection(ui::AppModel& app, services::TARQServices& services,
                                std::shared_ptr<ui::FilePanels> panels, QWidget* parent) {
    return new PermissionsScreen(app, PermissionsServices::of(services), std::move(panels),
                                 PermissionsTab::macOS, false, parent);
}

} // namespace tarq::features::permissions
