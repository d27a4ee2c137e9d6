#include "features/code/editor/CompletionList.h"

#include "features/code/editor/EditorStyle.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QAbstractListModel>
#include <QGraphicsDropShadowEffect>
#include <QLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::features::code {

namespace {

constexpr int kSelectedRole = Qt::UserRole + 1;
constexpr int kPadding = 4;

std::string_view symbol(CompletionItem::Kind kind) {
    switch (kind) {
    case CompletionItem::Kind::tool:
        return "wrench.and.screwdriver";
    case CompletionItem::Kind::argument:
        return "slider.horizontal.3";
    case CompletionItem::Kind::step:
        return "smallcircle.filled.circle";
    case CompletionItem::Kind::function:
        return "function";
    case CompletionItem::Kind::variable:
        return "curlybraces";
    case CompletionItem::Kind::keyword:
        return "bolt";
    case CompletionItem::Kind::key:
        return "key";
    case CompletionItem::Kind::value:
        return "textformat";
    }
    std::unreachable();
}

// A row: symbol, label in the code font, detail at the trailing edge.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // As wide as the viewport gives: a scroll bar takes its share.
        return {1, CompletionList::kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace

// The session's items as rows; only the highlight changes between most answers.
class CompletionModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_items.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const CompletionItem& item = m_items[index.row()];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return QString::fromStdU16String(item.label);
        case Qt::ToolTipRole:
            return QString::fromStdU16String(item.detail);
        case kSelectedRole:
            return index.row() == m_selected;
        default:
            return {};
        }
    }

    const CompletionItem& item(int row) const { return m_items[row]; }

    void setSession(const CompletionSession& session) {
        if (session.items != m_items) {
            beginResetModel();
            m_items = session.items;
            m_selected = session.selected;
            endResetModel();
            return;
        }
        const int previous = m_selected;
        m_selected = session.selected;
        for (const int row : {previous, m_selected})
            if (row >= 0 && row < rowCount())
                Q_EMIT dataChanged(index(row), index(row), {kSelectedRole});
    }

private:
    std::vector<CompletionItem> m_items;
    int m_selected = 0;
};

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    using namespace ui;
    const auto* model = static_cast<const CompletionModel*>(index.model());
    const CompletionItem& item = model->item(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF row = option.rect;
    if (index.data(kSelectedRole).toBool()) {
        QPainterPath shape;
        shape.addRoundedRect(row, Theme::Radius::s, Theme::Radius::s);
        painter->fillPath(shape, Theme::accentSoft().current());
    }
    const qreal ratio = painter->device()->devicePixelRatioF();
    const QPixmap icon = Icons::pixmap(symbol(item.kind), Theme::violet().current(), 12, ratio);
    const double left = row.left() + 8;
    painter->drawPixmap(QPointF(left + 2, row.center().y() - 6), icon);
    const double textLeft = left + 16 + 8;
    const double right = row.right() - 8;

    const QFont detailFont = Theme::Font::caption();
    const QFontMetricsF detailMetrics(detailFont);
    const QFont labelFont = Theme::Font::mono();
    const QFontMetricsF labelMetrics(labelFont);
    const QString label = QString::fromStdU16String(item.label);
    // The label wins the room; the detail takes what is left past an 8-point gap.
    const double labelWidth = std::min(labelMetrics.horizontalAdvance(label), right - textLeft);
    const QString shownLabel = labelMetrics.elidedText(label, Qt::ElideRight, labelWidth + 0.5);
    painter->setFont(labelFont);
    painter->setPen(Theme::text().current());
    painter->drawText(QRectF(textLeft, row.top(), labelWidth + 1, row.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, shownLabel);
    const double detailRoom = right - (textLeft + labelWidth + 8);
    if (detailRoom > 12 && !item.detail.empty()) {
        const QString detail = detailMetrics.elidedText(QString::fromStdU16String(item.detail),
                                                        Qt::ElideRight, detailRoom);
        painter->setFont(detailFont);
        painter->setPen(Theme::textSecondary().current());
        painter->drawText(QRectF(right - detailRoom, row.top(), detailRoom, row.height()),
                          Qt::AlignRight | Qt::AlignVCenter, detail);
    }
    painter->restore();
}

CompletionList::CompletionList(QWidget* parent)
    : QWidget(parent), m_model(new CompletionModel(this)), m_list(new QListView(this)),
      m_divider(new QWidget(this)), m_documentation(new QLabel(this)) {
    setObjectName(QStringLiteral("code.completion"));
    setAccessibleName(tr("Completions"));
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(kWidth);
    m_list->setObjectName(QStringLiteral("code.completion.list"));
    m_list->setAccessibleName(tr("Completions"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new RowDelegate(m_list));
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setUniformItemSizes(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setMouseTracking(true);
    themeScrollArea(m_list, ui::Theme::surfaceRaised());
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            Q_EMIT picked(index.row());
    });
    m_divider->setFixedHeight(1);
    m_documentation->setObjectName(QStringLiteral("code.completion.documentation"));
    m_documentation->setFont(ui::Theme::Font::caption());
    m_documentation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_documentation->setContentsMargins(12, 7, 12, 7);
    m_documentation->setFixedHeight(kDocumentationHeight - 1);
    m_documentation->setFocusPolicy(Qt::NoFocus);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* rows = new QVBoxLayout();
    rows->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    rows->addWidget(m_list);
    column->addLayout(rows);
    column->addWidget(m_divider);
    column->addWidget(m_documentation);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(28);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 64));
    setGraphicsEffect(shadow);

    restyle();
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this,
            &CompletionList::restyle);
}

CompletionList::~CompletionList() = default;

int CompletionList::height(const CompletionSession& session) {
    const int rows = std::min(static_cast<int>(session.items.size()), kMaxVisibleRows);
    const bool documented = session.selected >= 0 &&
                            session.selected < static_cast<int>(session.items.size()) &&
                            !session.items[session.selected].documentation.empty();
    return rows * kRowHeight + 2 * kPadding + (documented ? kDocumentationHeight : 0);
}

void CompletionList::setSession(const CompletionSession& session) {
    m_model->setSession(session);
    const int rows = std::min(static_cast<int>(session.items.size()), kMaxVisibleRows);
    m_list->setFixedHeight(rows * kRowHeight);
    const bool valid =
        session.selected >= 0 && session.selected < static_cast<int>(session.items.size());
    const QString documentation =
        valid ? QString::fromStdU16String(session.items[session.selected].documentation) : QString();
    m_divider->setVisible(!documentation.isEmpty());
    m_documentation->setVisible(!documentation.isEmpty());
    if (!documentation.isEmpty())
        m_documentation->setText(
            wrappedLines(documentation, m_documentation->font(), width() - 24, 2).join(u'\n'));
    setFixedHeight(height(session));
    // The list's new height first, or the scroll is measured against the old one.
    layout()->activate();
    if (valid) {
        // The current row is what assistive technologies announce as chosen.
        m_list->setCurrentIndex(m_model->index(session.selected));
        m_list->scrollTo(m_model->index(session.selected), QAbstractItemView::EnsureVisible);
    }
}

void CompletionList::restyle() {
    QPalette palette = m_documentation->palette();
    palette.setColor(QPalette::WindowText, ui::Theme::textSecondary().current());
    m_documentation->setPalette(palette);
    m_divider->setAutoFillBackground(true);
    QPalette line = m_divider->palette();
    line.setColor(QPalette::Window, ui::Theme::stroke().current());
    m_divider->setPalette(line);
    update();
}

void CompletionList::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, ui::Theme::Radius::m, ui::Theme::Radius::m);
    painter.fillPath(shape, ui::Theme::surfaceRaised().current());
    painter.setPen(QPen(ui::Theme::strokeStrong().current(), 1));
    painter.drawPath(shape);
}

} // namespace tarq::features::code
