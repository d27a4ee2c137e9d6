#include "features/code/source/ProblemsList.h"

#include "ui/Icons.h"
#include "ui/ThemedLabel.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace tarq::features::code {

namespace {

constexpr int kSeverityWidth = 78;
constexpr int kLocationWidth = 52;
constexpr int kSpacing = 8;
constexpr int kInsetX = 12;
constexpr int kInsetY = 5;

const ui::ThemeColor& severityColor(EditorDiagnostic::Severity severity) {
    switch (severity) {
    case EditorDiagnostic::Severity::error:
        return ui::Theme::danger();
    case EditorDiagnostic::Severity::warning:
        return ui::Theme::warning();
    case EditorDiagnostic::Severity::info:
        return ui::Theme::blue();
    }
    std::unreachable();
}

std::string severitySymbol(EditorDiagnostic::Severity severity) {
    switch (severity) {
    case EditorDiagnostic::Severity::error:
        return "xmark.octagon.fill";
    case EditorDiagnostic::Severity::warning:
        return "exclamationmark.triangle.fill";
    case EditorDiagnostic::Severity::info:
        return "info.circle.fill";
    }
    std::unreachable();
}

// The message laid out in `width`; its height.
int layoutMessage(QTextLayout& layout, int width) {
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(height));
}

struct Columns {
    QRect severity, message, code, location;
};

Columns columnsOf(const QRect& rect, const EditorDiagnostic& diagnostic) {
    const QRect inner = rect.adjusted(kInsetX, kInsetY, -kInsetX, -kInsetY);
    Columns columns;
    columns.severity = QRect(inner.left(), inner.top(), kSeverityWidth, inner.height());
    columns.location = QRect(inner.right() - kLocationWidth + 1, inner.top(), kLocationWidth, inner.height());
    int right = columns.location.left() - kSpacing;
    if (!diagnostic.code.empty()) {
        // Some room to spare: a painter on another device may measure a little wider.
        const int codeWidth = std::min(
            170, QFontMetrics(ui::Theme::Font::monoSmall())
                         .horizontalAdvance(QString::fromStdString(diagnostic.code)) + 10);
        columns.code = QRect(right - codeWidth, inner.top(), codeWidth, inner.height());
        right = columns.code.left() - kSpacing;
    }
    const int left = columns.severity.right() + 1 + kSpacing;
    columns.message = QRect(left, inner.top(), std::max(40, right - left), inner.height());
    return columns;
}

} // namespace

void ProblemsModel::setDiagnostics(std::vector<EditorDiagnostic> diagnostics) {
    if (diagnostics == m_diagnostics)
        return;
    beginResetModel();
    m_diagnostics = std::move(diagnostics);
    endResetModel();
}

int ProblemsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_diagnostics.size());
}

QVariant ProblemsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const EditorDiagnostic& diagnostic = m_diagnostics[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return QStringLiteral("%1 %2 %3")
            .arg(ProblemDelegate::severityTitle(diagnostic.severity),
                 QString::fromStdString(diagnostic.message), ProblemDelegate::location(diagnostic));
    if (role == Qt::AccessibleDescriptionRole)
        return tr("Moves the cursor to the problem");
    return {};
}

QString ProblemDelegate::location(const EditorDiagnostic& diagnostic) {
    if (diagnostic.line < 1)
        return QStringLiteral("—");
    return QStringLiteral("%1:%2").arg(diagnostic.line).arg(diagnostic.column);
}

QString ProblemDelegate::severityTitle(EditorDiagnostic::Severity severity) {
    switch (severity) {
    case EditorDiagnostic::Severity::error:
        return tr("Error");
    case EditorDiagnostic::Severity::warning:
        return tr("Warning");
    case EditorDiagnostic::Severity::info:
        return tr("Note");
    }
    std::unreachable();
}

QSize ProblemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const ProblemsModel*>(index.model());
    const EditorDiagnostic& diagnostic = model->diagnostics()[static_cast<std::size_t>(index.row())];
    const int width = option.widget ? option.widget->width() : option.rect.width();
    const Columns columns = columnsOf(QRect(0, 0, std::max(width, 300), 100), diagnostic);
    QTextLayout layout(QString::fromStdString(diagnostic.message), ui::Theme::Font::body());
    const int message = layoutMessage(layout, columns.message.width());
    const int line = QFontMetrics(ui::Theme::Font::captionStrong()).height();
    return {width, std::max(message, line) + 2 * kInsetY};
}

void ProblemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const auto* model = static_cast<const ProblemsModel*>(index.model());
    const EditorDiagnostic& diagnostic = model->diagnostics()[static_cast<std::size_t>(index.row())];
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected))
        painter->fillRect(option.rect, ui::Theme::accentSoft().withOpacity(
                                           option.state & QStyle::State_Selected ? 1.0 : 0.5));
    const Columns columns = columnsOf(option.rect, diagnostic);
    // Every part sits on the first line's baseline.
    const QFontMetrics body(ui::Theme::Font::body());
    const int baseline = columns.message.top() + body.ascent();

    const QColor tint = severityColor(diagnostic.severity).current();
    const QPixmap symbol = ui::Icons::pixmap(severitySymbol(diagnostic.severity), tint, 12,
                                             painter->device()->devicePixelRatioF());
    painter->drawPixmap(columns.severity.left(), baseline - 11, symbol);
    painter->setFont(ui::Theme::Font::captionStrong());
    painter->setPen(tint);
    painter->drawText(QPoint(columns.severity.left() + 17, baseline), severityTitle(diagnostic.severity));

    QTextLayout layout(QString::fromStdString(diagnostic.message), ui::Theme::Font::body());
    layoutMessage(layout, columns.message.width());
    painter->setPen(ui::Theme::text().current());
    layout.draw(painter, columns.message.topLeft());

    painter->setFont(ui::Theme::Font::monoSmall());
    const QFontMetrics mono = painter->fontMetrics();
    if (!diagnostic.code.empty()) {
        painter->setPen(ui::Theme::textTertiary().current());
        painter->drawText(QPoint(columns.code.left(), baseline),
                          mono.elidedText(QString::fromStdString(diagnostic.code), Qt::ElideRight,
                                          columns.code.width()));
    }
    painter->setPen(ui::Theme::textSecondary().current());
    const QString place = location(diagnostic);
    painter->drawText(QPoint(columns.location.right() + 1 - mono.horizontalAdvance(place), baseline), place);
    painter->restore();
}

ProblemsList::ProblemsList(QWidget* parent) : QWidget(parent), m_model(this) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack);

    auto* empty = new QWidget(m_stack);
    auto* row = new QHBoxLayout(empty);
    row->setSpacing(8);
    row->addStretch(1);
    row->addWidget(ui::symbolLabel("checkmark.circle", ui::Theme::success(), 14, empty));
    m_empty = new ui::ThemedLabel(QString(), ui::Theme::Font::body(), ui::Theme::textSecondary(), empty);
    m_empty->setObjectName("code.problems.empty");
    row->addWidget(m_empty);
    row->addStretch(1);
    m_stack->addWidget(empty);

    m_list = new QListView(m_stack);
    m_list->setObjectName("code.problems");
    m_list->setModel(&m_model);
    m_list->setItemDelegate(new ProblemDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(false);
    m_list->setMouseTracking(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    m_list->viewport()->setAutoFillBackground(false);
    // A row at least, not a scroll area's default square: in a low window the
    // editor above keeps the room.
    m_list->setMinimumHeight(2 * QFontMetrics(ui::Theme::Font::body()).lineSpacing());
    m_stack->addWidget(m_list);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (onSelect && index.isValid())
            onSelect(m_model.diagnostics()[static_cast<std::size_t>(index.row())]);
    });
}

void ProblemsList::setDiagnostics(std::vector<EditorDiagnostic> diagnostics, bool isEmptyDocument) {
    m_empty->setText(isEmptyDocument ? tr("Nothing to check yet.") : tr("No problems found."));
    m_stack->setCurrentIndex(diagnostics.empty() ? 0 : 1);
    m_model.setDiagnostics(std::move(diagnostics));
}

} // namespace tarq::features::code
