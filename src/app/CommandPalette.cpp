#include "app/CommandPalette.h"

#include "app/Divider.h"

#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace tarq::app {

namespace Theme = ui::Theme;

// The filtered entries as rows.
class PaletteListModel : public QAbstractListModel {
public:
    static constexpr int kSubtitleRole = Qt::UserRole + 1;
    static constexpr int kSymbolRole = Qt::UserRole + 2;
    static constexpr int kIDRole = Qt::UserRole + 3;

    explicit PaletteListModel(CommandPaletteModel& palette, QObject* parent)
        : QAbstractListModel(parent), m_palette(palette) {}

    void reload() {
        beginResetModel();
        m_rows = m_palette.filtered();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
            return {};
        const PaletteEntry& entry = *m_rows[static_cast<std::size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return entry.title;
        case kSubtitleRole:
        case Qt::AccessibleDescriptionRole: return entry.subtitle;
        case kSymbolRole: return QString::fromStdString(entry.symbol);
        case kIDRole: return QString::fromStdString(entry.id);
        default: return {};
        }
    }

private:
    CommandPaletteModel& m_palette;
    std::vector<const PaletteEntry*> m_rows;
};

namespace {

// A row: the symbol in a 20-pixel column, the title and, when there is one,
// the subtitle on one line; the highlighted row on the soft accent.
class PaletteRowDelegate : public QStyledItemDelegate {
public:
    PaletteRowDelegate(CommandPaletteModel& palette, QObject* parent)
        : QStyledItemDelegate(parent), m_palette(palette) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const bool hasSubtitle = !index.data(PaletteListModel::kSubtitleRole).toString().isEmpty();
        return {200, hasSubtitle ? 46 : 34};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool highlighted = index.row() == m_palette.selection();
        const QRect box = option.rect.adjusted(8, 2, -8, -2);
        if (highlighted) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Theme::accentSoft().current());
            painter->drawRoundedRect(box, Theme::Radius::s, Theme::Radius::s);
        }
        const QColor symbolColor = highlighted ? Theme::violet().current() : Theme::textSecondary().current();
        const QString symbol = index.data(PaletteListModel::kSymbolRole).toString();
        const QPixmap icon = ui::Icons::pixmap(symbol.toStdString(), symbolColor, 16, painter->device()->devicePixelRatioF());
        const int left = box.left() + 10;
        painter->drawPixmap(QPoint(left + 2, box.center().y() - 8), icon);

        const int textLeft = left + 20 + 12;
        const int textWidth = box.right() - 10 - textLeft;
        const QString title = index.data(Qt::DisplayRole).toString();
        const QString subtitle = index.data(PaletteListModel::kSubtitleRole).toString();
        const QFont titleFont = Theme::Font::body();
        const QFont subtitleFont = Theme::Font::caption();
        const QFontMetrics titleMetrics(titleFont);
        const QFontMetrics subtitleMetrics(subtitleFont);
        const int block = titleMetrics.height() + (subtitle.isEmpty() ? 0 : 1 + subtitleMetrics.height());
        int y = box.center().y() - block / 2;
        painter->setFont(titleFont);
        painter->setPen(Theme::text().current());
        painter->drawText(QRect(textLeft, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(title, Qt::ElideRight, textWidth));
        if (!subtitle.isEmpty()) {
            y += titleMetrics.height() + 1;
            painter->setFont(subtitleFont);
            painter->setPen(Theme::textTertiary().current());
            painter->drawText(QRect(textLeft, y, textWidth, subtitleMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              subtitleMetrics.elidedText(subtitle, Qt::ElideRight, textWidth));
        }
        painter->restore();
    }

private:
    CommandPaletteModel& m_palette;
};

} // namespace

CommandPalette::CommandPalette(ui::AppModel& model, ShellServices* services, QWidget* parent)
    : QDialog(parent), m_palette(model, services, this) {
    setObjectName("palette");
    setWindowTitle("Command Palette");
    setModal(true);
    setFixedSize(620, 420);
    setAttribute(Qt::WA_DeleteOnClose);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* searchRow = new QHBoxLayout();
    searchRow->setContentsMargins(16, 16, 16, 16);
    searchRow->setSpacing(8);
    searchRow->addWidget(ui::symbolLabel("magnifyingglass", Theme::textSecondary(), 18, this));
    m_search = new QLineEdit(this);
    m_search->setObjectName("palette.search");
    ui::typed::markSearch(m_search);
    m_search->setPlaceholderText("Search sections, workflows, runs and actions");
    m_search->setFont(Theme::Font::heading());
    m_search->setFrame(false);
    m_search->setAccessibleName("Search");
    const auto paintSearch = [this] {
        QPalette colors = m_search->palette();
        colors.setColor(QPalette::Base, Qt::transparent);
        colors.setColor(QPalette::Text, Theme::text().current());
        colors.setColor(QPalette::PlaceholderText, Theme::textTertiary().current());
        m_search->setPalette(colors);
    };
    paintSearch();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, m_search, paintSearch);
    searchRow->addWidget(m_search, 1);
    column->addLayout(searchRow);

    auto* divider = makeDivider(this);
    divider->setObjectName("palette.divider");
    column->addWidget(divider);

    m_rows = new PaletteListModel(m_palette, this);
    m_list = new QListView(this);
    m_list->setObjectName("palette.list");
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new PaletteRowDelegate(m_palette, m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet("QListView { background: transparent; padding: 6px 0; }");
    m_list->setMouseTracking(true);
    m_list->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_list, 1);

    m_nothing = new ui::ThemedLabel("Nothing matches", Theme::Font::caption(), Theme::textTertiary(), m_list);
    m_nothing->setObjectName("palette.nothing");
    m_nothing->setAlignment(Qt::AlignCenter);

    connect(m_search, &QLineEdit::textChanged, &m_palette, &CommandPaletteModel::setQuery);
    connect(m_search, &QLineEdit::returnPressed, this, [this] { m_palette.run(m_palette.selection()); });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { m_palette.run(index.row()); });
    connect(&m_palette, &CommandPaletteModel::entriesChanged, this, &CommandPalette::refresh);
    connect(&m_palette, &CommandPaletteModel::queryChanged, this, &CommandPalette::refresh);
    connect(&m_palette, &CommandPaletteModel::selectionChanged, this, [this] {
        m_list->viewport()->update();
        m_list->scrollTo(m_rows->index(m_palette.selection()));
    });
    connect(&m_palette, &CommandPaletteModel::dismissRequested, this, &QDialog::accept);
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, [this] { update(); });
    m_search->installEventFilter(this);
    m_list->installEventFilter(this);
    refresh();
    m_search->setFocus();
    m_palette.load();
}

void CommandPalette::refresh() {
    m_rows->reload();
    m_nothing->setVisible(m_rows->rowCount({}) == 0);
    m_nothing->setGeometry(m_list->rect());
    m_list->viewport()->update();
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Down: m_palette.moveDown(); return true;
        case Qt::Key_Up: m_palette.moveUp(); return true;
        case Qt::Key_Escape: reject(); return true;
        default: break;
        }
    }
    if (watched == m_list && event->type() == QEvent::Resize)
        m_nothing->setGeometry(m_list->rect());
    return QDialog::eventFilter(watched, event);
}

void CommandPalette::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::surface().current());
}

} // namespace tarq::app
