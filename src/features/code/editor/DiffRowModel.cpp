#include "features/code/editor/DiffRowModel.h"

#include "ui/Counted.h"
#include "ui/Theme.h"

#include <QAbstractItemView>
#include <QPainter>

#include <climits>

namespace tarq::features::code {

namespace Theme = ui::Theme;

namespace {

QString lineText(const DiffLine& line) {
    return QString::fromStdU16String(line.text);
}

QString accessibleLine(const DiffLine& line) {
    switch (line.kind) {
    case DiffLine::Kind::added:
        return QStringLiteral("+ ") + lineText(line);
    case DiffLine::Kind::removed:
        return QStringLiteral("- ") + lineText(line);
    case DiffLine::Kind::same:
        return lineText(line);
    }
    std::unreachable();
}

// One line's text shown verbatim, or one space so an empty line keeps its height.
QString shownText(const std::optional<DiffLine>& line) {
    if (!line || line->text.empty())
        return QStringLiteral(" ");
    return lineText(*line);
}

constexpr int kPadding = 1;

} // namespace

void DiffRowModel::setRows(std::vector<DiffRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int DiffRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant DiffRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const DiffRow& row = m_rows[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        if (const auto* line = std::get_if<DiffRow::Line>(&row.value))
            return lineText(line->line);
        if (const auto* pair = std::get_if<DiffRow::Pair>(&row.value))
            return lineText(pair->right ? *pair->right : *pair->left);
        return QString();
    }
    if (role == Qt::AccessibleTextRole) {
        if (const auto* line = std::get_if<DiffRow::Line>(&row.value))
            return accessibleLine(line->line);
        if (const auto* pair = std::get_if<DiffRow::Pair>(&row.value)) {
            QStringList sides;
            if (pair->left)
                sides.push_back(accessibleLine(*pair->left));
            if (pair->right && pair->right->kind != DiffLine::Kind::same)
                sides.push_back(accessibleLine(*pair->right));
            return sides.join(QStringLiteral(", "));
        }
        return ui::counted(std::get<DiffRow::Gap>(row.value).count, "unchanged line", "unchanged lines");
    }
    return {};
}

DiffRowDelegate::DiffRowDelegate(const DiffRowModel& model, QAbstractItemView* view)
    : QStyledItemDelegate(view), m_model(model), m_view(view) {}

int DiffRowDelegate::rowWidth() const { return m_view->viewport()->width(); }

int DiffRowDelegate::textHeight(const QString& text, int width) const {
    const QFontMetrics metrics(Theme::Font::mono());
    const int available = std::max(1, width);
    // Fixed-pitch text that fits on one line needs no layout.
    if (!text.contains(u'\t') && text.size() * metrics.horizontalAdvance(u'0') <= available)
        return metrics.height();
    return metrics.boundingRect(QRect(0, 0, available, INT_MAX),
                                Qt::TextWrapAnywhere | Qt::TextExpandTabs, text)
        .height();
}

QSize DiffRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const DiffRow& row = m_model.row(index.row());
    const int width = rowWidth();
    const long long key = (static_cast<long long>(row.id()) << 20) ^ width;
    if (const auto cached = m_heights.find(key); cached != m_heights.end())
        return {width, cached->second};
    int height = 0;
    const int chrome = kNumberWidth + kSpacing + kMarkerWidth + kSpacing + kTrailing;
    if (std::holds_alternative<DiffRow::Gap>(row.value)) {
        height = QFontMetrics(Theme::Font::caption()).height() + 6;
    } else if (const auto* line = std::get_if<DiffRow::Line>(&row.value)) {
        height = textHeight(shownText(line->line),
                            width - (2 * kNumberWidth + 3 * kSpacing + kMarkerWidth + kTrailing)) +
                 2 * kPadding;
    } else {
        const auto& pair = std::get<DiffRow::Pair>(row.value);
        const int half = (width - 1) / 2 - chrome;
        height = std::max(textHeight(shownText(pair.left), half),
                          textHeight(shownText(pair.right), half)) +
                 2 * kPadding;
    }
    m_heights.emplace(key, height);
    return {width, height};
}

namespace {

struct HalfLook {
    QString number;
    QString marker;
    QColor markerColor;
    QColor background;
};

HalfLook lookOf(const std::optional<DiffLine>& line, bool oldSide) {
    HalfLook look;
    if (!line) {
        look.background = Theme::surfaceSunken().withOpacity(0.6);
        look.marker = QStringLiteral(" ");
        return look;
    }
    const auto number = oldSide ? line->oldNumber : line->newNumber;
    look.number = number ? QString::number(*number) : QString();
    switch (line->kind) {
    case DiffLine::Kind::same:
        look.marker = QStringLiteral(" ");
        break;
    case DiffLine::Kind::added:
        look.marker = QStringLiteral("+");
        look.markerColor = Theme::success().current();
        look.background = Theme::success().withOpacity(0.14);
        break;
    case DiffLine::Kind::removed:
        look.marker = QStringLiteral("\u2212");
        look.markerColor = Theme::danger().current();
        look.background = Theme::danger().withOpacity(0.14);
        break;
    }
    return look;
}

// Numbers (one or two columns), marker and wrapped text inside `rect`.
void paintLine(QPainter& painter, QRect rect, const QStringList& numbers, const HalfLook& look,
               const QString& text) {
    using D = DiffRowDelegate;
    if (look.background.isValid())
        painter.fillRect(rect, look.background);
    rect.adjust(0, kPadding, -D::kTrailing, -kPadding);
    int x = rect.left();
    painter.setFont(Theme::Font::monoSmall());
    painter.setPen(Theme::textTertiary().current());
    const int monoAscent = QFontMetrics(Theme::Font::mono()).ascent();
    const int smallAscent = QFontMetrics(Theme::Font::monoSmall()).ascent();
    for (const QString& number : numbers) {
        // On the text's first baseline.
        painter.drawText(QRect(x, rect.top() + monoAscent - smallAscent, D::kNumberWidth,
                               rect.height()),
                         Qt::AlignRight | Qt::AlignTop, number);
        x += D::kNumberWidth + D::kSpacing;
    }
    painter.setFont(Theme::Font::mono());
    painter.setPen(look.markerColor.isValid() ? look.markerColor : Theme::danger().current());
    painter.drawText(QRect(x, rect.top(), D::kMarkerWidth, rect.height()),
                     Qt::AlignHCenter | Qt::AlignTop, look.marker);
    x += D::kMarkerWidth + D::kSpacing;
    painter.setPen(Theme::text().current());
    painter.drawText(QRect(x, rect.top(), rect.right() - x, rect.height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere | Qt::TextExpandTabs, text);
}

} // namespace

void DiffRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const DiffRow& row = m_model.row(index.row());
    const QRect rect = option.rect;
    painter->save();
    if (const auto* gap = std::get_if<DiffRow::Gap>(&row.value)) {
        painter->fillRect(rect, Theme::surfaceSunken().current());
        painter->setFont(Theme::Font::caption());
        painter->setPen(Theme::textTertiary().current());
        painter->drawText(rect, Qt::AlignCenter, ui::counted(gap->count, "unchanged line", "unchanged lines"));
    } else if (const auto* line = std::get_if<DiffRow::Line>(&row.value)) {
        const DiffLine& diffLine = line->line;
        const HalfLook look = lookOf(diffLine, diffLine.kind != DiffLine::Kind::added);
        const auto number = [](std::optional<int> n) { return n ? QString::number(*n) : QString(); };
        paintLine(*painter, rect, {number(diffLine.oldNumber), number(diffLine.newNumber)}, look,
                  shownText(diffLine));
    } else {
        const auto& pair = std::get<DiffRow::Pair>(row.value);
        const int half = (rect.width() - 1) / 2;
        const QRect left(rect.left(), rect.top(), half, rect.height());
        const QRect right(rect.left() + half + 1, rect.top(), rect.width() - half - 1, rect.height());
        const HalfLook leftLook = lookOf(pair.left, true);
        const HalfLook rightLook = lookOf(pair.right, false);
        paintLine(*painter, left, {leftLook.number}, leftLook, shownText(pair.left));
        painter->fillRect(QRect(left.right() + 1, rect.top(), 1, rect.height()),
                          Theme::stroke().current());
        paintLine(*painter, right, {rightLook.number}, rightLook, shownText(pair.right));
    }
    if (option.state & QStyle::State_Selected)
        painter->fillRect(rect, Theme::accentSoft().withOpacity(0.8));
    painter->restore();
}

} // namespace tarq::features::code
