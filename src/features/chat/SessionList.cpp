#include "features/chat/SessionList.h"

#include "features/chat/ChatModel.h"
#include "features/chat/ChatWidgets.h"

#include "ui/Counted.h"
#include "ui/CurrentRowFocus.h"
#include "ui/Format.h"
#include "ui/Icons.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::features::chat {

using widgets::qt;
namespace Font = ui::Theme::Font;
namespace Theme = ui::Theme;

QString sessionCaption(const ChatSessionRecord& record) {
    return qt(ui::Format::relative(record.session.updatedAt)) + QStringLiteral(" · ") +
           ui::counted(record.runIDs.size(), "run", "runs");
}

SessionList::SessionList(ChatModel& chat, QWidget* parent) : QWidget(parent), m_chat(chat) {
    setObjectName("chat.sessions");
    ui::repaintOnAppearanceChange(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->addWidget(widgets::label(tr("Conversations"), Font::captionStrong(), Theme::textSecondary(), this));
    header->addStretch(1);
    m_new = new QToolButton(this);
    m_new->setObjectName("chat.new");
    m_new->setAccessibleName(tr("New conversation"));
    m_new->setToolTip(tr("New conversation (Ctrl+N)"));
    m_new->setAutoRaise(true);
    m_new->setCursor(Qt::PointingHandCursor);
    m_new->setIconSize({16, 16});
    const auto paintNew = [this] {
        m_new->setIcon(ui::Icons::icon("square.and.pencil", Theme::textSecondary().current(), 16));
        m_new->setStyleSheet(QString("QToolButton { border: none; border-radius: 6px; padding: 3px; background: transparent; }"
                                     " QToolButton:hover, QToolButton:focus { background: %1; }")
                                 .arg(Theme::surfaceSunken().current().name()));
    };
    paintNew();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, paintNew);
    connect(m_new, &QToolButton::clicked, &chat, [this] { m_chat.newSession(); });
    header->addWidget(m_new);
    column->addLayout(header);
    // Visible while the list is held, so a click that changes nothing is explained.
    m_locked = widgets::label(tr(kLockedText), Font::caption(), Theme::textTertiary(), this);
    m_locked->setObjectName("chat.sessions.locked");
    m_locked->setWordWrap(true);
    m_locked->setContentsMargins(12, 0, 12, 8);
    column->addWidget(m_locked);

    m_pages = new QStackedLayout;
    auto* emptyPage = new QWidget(this);
    auto* emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->setContentsMargins(12, 12, 12, 12);
    auto* emptyText = widgets::label(tr("Conversations you start appear here."), Font::caption(),
                                     Theme::textTertiary(), emptyPage);
    emptyText->setObjectName("chat.sessions.empty");
    emptyText->setWordWrap(true);
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch(1);
    m_pages->addWidget(emptyPage);

    m_list = new QListWidget(this);
    m_list->setObjectName("chat.sessions.list");
    m_list->setAccessibleName(tr("Conversations"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setSpacing(1);
    // The open conversation is made current from the model too: heard focused
    // only while the list holds the focus.
    ui::keepCurrentRowWithFocus(m_list);
    const auto paintList = [this] {
        m_list->setStyleSheet(
            QString("QListWidget { background: transparent; border: none; outline: none; }"
                    " QListWidget::item { border-radius: 8px; padding: 0; }"
                    " QListWidget::item:hover { background: %1; }"
                    " QListWidget::item:selected { background: %2; }")
                .arg(Theme::surfaceSunken().current().name(), Theme::accentSoft().current().name(QColor::HexArgb)));
    };
    paintList();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, paintList);
    auto* listPage = new QWidget(this);
    auto* listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(6, 0, 6, 6);
    listLayout->addWidget(m_list);
    m_pages->addWidget(listPage);
    column->addLayout(m_pages, 1);

    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = m_list->selectedItems();
        std::optional<std::string> id;
        if (!selected.isEmpty())
            id = selected.front()->data(Qt::UserRole).toString().toStdString();
        if (id != m_chat.currentID())
            m_chat.select(id, [this] { syncSelection(); });
    });
    connect(m_list, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QListWidgetItem* item = m_list->itemAt(at);
        if (!item)
            return;
        const std::string id = item->data(Qt::UserRole).toString().toStdString();
        QMenu menu(this);
        QAction* remove = menu.addAction(tr("Delete conversation…"));
        if (menu.exec(m_list->viewport()->mapToGlobal(at)) != remove)
            return;
        for (const ChatSessionRecord& record : m_chat.sessions()) {
            if (record.session.id == id)
                return confirmDelete(record);
        }
    });

    auto* newShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
    newShortcut->setContext(Qt::WindowShortcut);
    connect(newShortcut, &QShortcut::activated, m_new, &QToolButton::click);

    connect(&chat, &ChatModel::sessionsChanged, this, &SessionList::rebuild);
    connect(&chat, &ChatModel::currentIDChanged, this, &SessionList::syncSelection);
    connect(&chat, &ChatModel::activeRunIDChanged, this, &SessionList::syncLock);
    rebuild();
}

void SessionList::syncLock() {
    const bool locked = m_chat.activeRunID().has_value();
    const QString why = locked ? tr(kLockedText) : QString();
    m_new->setEnabled(!locked);
    // A disabled button still shows its tooltip; both say why it is off.
    m_new->setToolTip(locked ? why : tr("New conversation (Ctrl+N)"));
    m_new->setAccessibleDescription(why);
    m_list->setAccessibleDescription(why);
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        item->setToolTip(why);
        if (QWidget* row = m_list->itemWidget(item))
            row->setToolTip(why);
    }
    m_locked->setVisible(locked);
}

void SessionList::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::surface().current());
}

void SessionList::rebuild() {
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    for (const ChatSessionRecord& record : m_chat.sessions()) {
        auto* row = new QWidget;
        row->setObjectName("chat.session");
        auto* lines = new QVBoxLayout(row);
        lines->setContentsMargins(10, 7, 10, 7);
        lines->setSpacing(2);
        auto* title = new ui::ElidedLabel(qt(record.session.title), Font::body(), Theme::text(),
                                               Qt::ElideRight, row);
        title->setObjectName("chat.session.title");
        lines->addWidget(title);
        auto* caption = widgets::label(sessionCaption(record), Font::caption(), Theme::textTertiary(), row);
        caption->setObjectName("chat.session.caption");
        lines->addWidget(caption);
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, qt(record.session.id));
        // The row is a widget over an empty item: the item carries what is read.
        item->setData(Qt::AccessibleTextRole, qt(record.session.title) + ", " + sessionCaption(record));
        // As wide as the list, whatever the title's length: the title elides.
        item->setSizeHint(QSize(0, row->sizeHint().height()));
        m_list->setItemWidget(item, row);
    }
    m_pages->setCurrentIndex(m_chat.sessions().empty() ? 0 : 1);
    syncSelection();
    syncLock();
}

void SessionList::syncSelection() {
    const QSignalBlocker quiet(m_list);
    m_list->clearSelection();
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        if (m_chat.currentID() && item->data(Qt::UserRole).toString().toStdString() == *m_chat.currentID()) {
            item->setSelected(true);
            m_list->setCurrentItem(item);
        }
    }
}

void SessionList::confirmDelete(const ChatSessionRecord& record) {
    auto* dialog = new QMessageBox(QMessageBox::Warning, tr("Delete this conversation?"),
                                   tr("Delete this conversation?"), QMessageBox::Cancel, this);
    dialog->setObjectName("chat.deleteDialog");
    dialog->setInformativeText(tr("The conversation and its context are removed. Its runs stay in Runs."));
    QPushButton* remove = dialog->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName("chat.deleteConfirm");
    dialog->setDefaultButton(QMessageBox::Cancel);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(remove, &QPushButton::clicked, &m_chat, [this, id = record.session.id] { m_chat.deleteSession(id); });
    dialog->open();
}

} // namespace tarq::features::chat
