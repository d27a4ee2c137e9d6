#include "ui/RunEventList.h"

#include "ui/Badges.h"
#include "ui/CurrentRowFocus.h"
#include "ui/Icons.h"
#include "ui/StatusStyle.h"
#include "ui/ThemedLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>

namespace tarq::ui {

// ---- rows

int RunEventRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant RunEventRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return content(index.row()).spoken();
    return {};
}

void RunEventRows::append(std::vector<EventRowContent> rows) {
    if (rows.empty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (auto& row : rows)
        m_rows.push_back(Row{std::move(row)});
    endInsertRows();
}

void RunEventRows::clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

std::optional<int> RunEventRows::height(int row, int width) const {
    const Row& kept = m_rows[static_cast<std::size_t>(row)];
    return kept.width == width ? std::optional<int>(kept.height) : std::nullopt;
}

void RunEventRows::setHeight(int row, int width, int height) const {
    const Row& kept = m_rows[static_cast<std::size_t>(row)];
    kept.width = width;
    kept.height = height;
}

// ---- drawing

namespace {

constexpr int kSymbolPixels = 12, kSymbolColumn = 16, kColumnGap = 8, kHeaderGap = 6,
              kTextGap = 2;

// One header item placed in the row.
struct HeaderItem {
    enum class Kind { toolID, status, step, duration } kind;
    QSize size;
};

struct RowLayout {
    int top = 0;        // padding above the row's content
    int textLeft = 0;   // where the header and the text begin
    int textWidth = 0;
    std::vector<HeaderItem> header;
    int headerHeight = 0;
    int textHeight = 0;
    int timeOffset = 0; // puts the time on the first line's baseline
    int height = 0;
};

CapsuleLabel::Look statusLook(ToolStatus status) {
    return StatusBadge::lookOf(StatusStyle::of(status), false);
}

CapsuleLabel::Look stepLook(const QString& step) {
    return Pill::lookOf(step, "smallcircle.filled.circle", Theme::textSecondary());
}

int textAdvance(const QFont& font, const QString& text) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 1;
}

// The text laid out at `width`: its lines, at most `limit` (0: all), and
// whether more would follow.
struct TextLines {
    QTextLayout layout;
    int shown = 0;
    bool cut = false;
    int height = 0;
};

void layOut(TextLines& lines, QString text, const QFont& font, int width, int limit) {
    // The layout breaks lines only at the line separator; positions stay the same.
    text.replace(QChar('\n'), QChar::LineSeparator);
    lines.layout.setText(text);
    lines.layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    lines.layout.setTextOption(option);
    lines.layout.beginLayout();
    const QFontMetrics metrics(font);
    int y = 0;
    while (true) {
        QTextLine line = lines.layout.createLine();
        if (!line.isValid())
            break;
        if (limit > 0 && lines.shown == limit) {
            lines.cut = true;
            break;
        }
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += metrics.lineSpacing();
        ++lines.shown;
    }
    lines.layout.endLayout();
    lines.height = lines.shown > 0 ? y - metrics.leading() : 0;
}

// What rows' heights need of the fonts, kept while the fonts stay the same:
// a long timeline measures thousands of rows, and asking the fonts costs far
// more than the arithmetic. Main thread only.
struct RowMetrics {
    QFont mono, caption; // the fonts these were measured in
    int timeWidth = 0;
    int monoHeight = 0, monoAscent = 0, monoLine = 0; // a line's height without the leading
    int bodyAscent = 0, captionAscent = 0;
    int captionHeight = 0;
    int stepHeight = 0;
    std::array<int, 16> statusHeights{}; // by ToolStatus; 0 until asked
    bool monoFixed = false;
    qreal monoAdvance = 0; // one character's advance in the fixed font

    int statusHeight(ToolStatus status) {
        int& height = statusHeights.at(static_cast<std::size_t>(status));
        if (height == 0) {
            const auto look = statusLook(status);
            height = CapsuleLabel::sizeOf(look, look.symbolPixels).height();
        }
        return height;
    }
    int ascent(EventRowContent::TextFace face) const {
        switch (face) {
        case EventRowContent::TextFace::mono:
            return monoAscent;
        case EventRowContent::TextFace::body:
            return bodyAscent;
        case EventRowContent::TextFace::caption:
            return captionAscent;
        }
        std::unreachable();
    }
};

RowMetrics& rowMetrics() {
    static RowMetrics metrics;
    static bool made = false;
    const QFont mono = Theme::Font::monoSmall();
    const QFont caption = Theme::Font::caption();
    if (made && mono == metrics.mono && caption == metrics.caption)
        return metrics;
    made = true;
    metrics = RowMetrics{};
    metrics.mono = mono;
    metrics.caption = caption;
    metrics.timeWidth = eventTimeWidth();
    const QFontMetrics monoMetrics(mono);
    metrics.monoHeight = monoMetrics.height();
    metrics.monoAscent = monoMetrics.ascent();
    metrics.monoLine = monoMetrics.lineSpacing() - monoMetrics.leading();
    metrics.bodyAscent = QFontMetrics(Theme::Font::body()).ascent();
    metrics.captionAscent = QFontMetrics(caption).ascent();
    metrics.captionHeight = QFontMetrics(caption).height();
    const auto step = stepLook(QString());
    metrics.stepHeight = CapsuleLabel::sizeOf(step, step.symbolPixels).height();
    const QFontMetricsF fixed(mono);
    metrics.monoFixed = QFontInfo(mono).fixedPitch();
    // Every ASCII character has one advance in a fixed-pitch font; the widest of
    // a narrow and a wide one stands for them all if the font is not quite so.
    metrics.monoAdvance = std::max({fixed.horizontalAdvance(QChar('M')), fixed.horizontalAdvance(QChar('i')),
                                    fixed.horizontalAdvance(QChar('W'))});
    return metrics;
}

// The height of `content`'s text at `width`. A line of plain ASCII in the
// fixed font that fits with a character to spare is one line, as laying it
// out would find; any other text is laid out.
int textHeight(const EventRowContent& content, int width, RowMetrics& metrics) {
    if (metrics.monoFixed && content.textFace() == EventRowContent::TextFace::mono) {
        bool plain = true;
        for (const QChar c : content.text)
            plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7f;
        if (plain && (content.text.size() + 1) * metrics.monoAdvance <= width)
            return metrics.monoLine;
    }
    TextLines lines;
    layOut(lines, content.text, content.textFont(), width, content.lineLimit);
    return lines.height;
}

// Where a row's parts go; its height only when `measure` (drawing needs none),
// and the header items' widths only when drawing (measuring needs none).
RowLayout rowLayout(const EventRowContent& content, int width, bool first, bool last,
                    bool measure = true) {
    RowMetrics& metrics = rowMetrics();
    RowLayout row;
    row.top = RunEventDelegate::kRowPadding + (first ? RunEventDelegate::kEndPadding : 0);
    row.textLeft = RunEventDelegate::kSidePadding + metrics.timeWidth + kColumnGap + kSymbolColumn +
                   kColumnGap;
    row.textWidth = std::max(40, width - row.textLeft - RunEventDelegate::kSidePadding);
    using K = HeaderItem::Kind;
    if (!content.toolID.isEmpty())
        row.header.push_back(
            {K::toolID, {measure ? 0 : textAdvance(metrics.mono, content.toolID), metrics.monoHeight}});
    if (content.status) {
        int itemWidth = 0;
        if (!measure) {
            const auto look = statusLook(*content.status);
            itemWidth = CapsuleLabel::sizeOf(look, look.symbolPixels).width();
        }
        row.header.push_back({K::status, {itemWidth, metrics.statusHeight(*content.status)}});
    }
    if (!content.stepID.isEmpty()) {
        int itemWidth = 0;
        if (!measure) {
            const auto look = stepLook(content.stepID);
            itemWidth = CapsuleLabel::sizeOf(look, look.symbolPixels).width();
        }
        row.header.push_back({K::step, {itemWidth, metrics.stepHeight}});
    }
    if (!content.duration.isEmpty())
        row.header.push_back({K::duration, {measure ? 0 : textAdvance(metrics.caption, content.duration),
                                            metrics.captionHeight}});
    for (const auto& item : row.header)
        row.headerHeight = std::max(row.headerHeight, item.size.height());
    if (measure && !content.text.isEmpty())
        row.textHeight = textHeight(content, row.textWidth, metrics);
    const int column = row.headerHeight + (row.headerHeight > 0 && row.textHeight > 0 ? kTextGap : 0) +
                       row.textHeight;
    // The first line is the header's tool id (centred in the header) or the text.
    const int firstBaseline = row.headerHeight > 0
                                  ? (row.headerHeight - metrics.monoHeight) / 2 + metrics.monoAscent
                                  : metrics.ascent(content.textFace());
    row.timeOffset = std::max(0, firstBaseline - metrics.monoAscent);
    row.height = row.top + std::max(row.timeOffset + metrics.monoHeight, column) + RunEventDelegate::kRowPadding +
                 (last ? RunEventDelegate::kEndPadding : 0);
    return row;
}

void drawText(QPainter& painter, const QString& text, const QFont& font, const QColor& color,
              const QRect& box, int flags) {
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, flags, QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width()));
}

} // namespace

RunEventDelegate::RunEventDelegate(const RunEventRows& rows, QObject* parent)
    : QStyledItemDelegate(parent), m_rows(rows) {}

int RunEventDelegate::rowHeight(int row, int width) const {
    if (const auto kept = m_rows.height(row, width))
        return *kept;
    const int height = measureRow(m_rows.content(row), width, row == 0, row == m_rows.rowCount() - 1);
    m_rows.setHeight(row, width, height);
    return height;
}

QSize RunEventDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const int width = view ? view->viewport()->width() : option.rect.width();
    return {width, rowHeight(index.row(), width)};
}

int RunEventDelegate::measureRow(const EventRowContent& content, int width, bool first, bool last) {
    return rowLayout(content, width, first, last).height;
}

void RunEventDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const int row = index.row();
    paintRow(painter, option, m_rows.content(row), row == 0, row == m_rows.rowCount() - 1);
}

void RunEventDelegate::paintRow(QPainter* painter, const QStyleOptionViewItem& option,
                                const EventRowContent& content, bool first, bool last) {
    const QRect bounds = option.rect;
    const RowLayout row = rowLayout(content, bounds.width(), first, last, false);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect band = bounds.adjusted(kSidePadding / 2, first ? kEndPadding : 0, -kSidePadding / 2,
                                       last ? -kEndPadding : 0);
    if (option.state & QStyle::State_Selected) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::accentSoft().current());
        painter->drawRoundedRect(band, Theme::Radius::s, Theme::Radius::s);
    }
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active)) {
        painter->setPen(QPen(Theme::blue().withOpacity(0.7), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(band).adjusted(0.5, 0.5, -0.5, -0.5), Theme::Radius::s,
                                 Theme::Radius::s);
    }

    const int top = bounds.y() + row.top;
    const QFont mono = Theme::Font::monoSmall();
    const int timeHeight = QFontMetrics(mono).height();
    int x = bounds.x() + kSidePadding;
    const int timeTop = top + row.timeOffset;
    const int timeWidth = rowMetrics().timeWidth;
    drawText(*painter, content.time, mono, Theme::textTertiary().current(),
             QRect(x, timeTop, timeWidth, timeHeight), Qt::AlignLeft | Qt::AlignTop);
    x += timeWidth + kColumnGap;
    painter->drawPixmap(
        x + (kSymbolColumn - kSymbolPixels) / 2, timeTop + (timeHeight - kSymbolPixels) / 2,
        Icons::pixmap(content.symbol, content.tint->current(), kSymbolPixels, ratio));

    const int left = bounds.x() + row.textLeft;
    const int right = left + row.textWidth;
    x = left;
    using K = HeaderItem::Kind;
    for (const HeaderItem& item : row.header) {
        if (x >= right)
            break;
        const QRect box(x, top + (row.headerHeight - item.size.height()) / 2,
                        std::min(item.size.width(), right - x), item.size.height());
        switch (item.kind) {
        case K::toolID:
            drawText(*painter, content.toolID, mono, Theme::text().current(), box,
                     Qt::AlignLeft | Qt::AlignVCenter);
            break;
        case K::status:
            CapsuleLabel::paintSymbolCapsule(*painter, box, statusLook(*content.status), ratio);
            break;
        case K::step:
            CapsuleLabel::paintSymbolCapsule(*painter, box, stepLook(content.stepID), ratio);
            break;
        case K::duration:
            drawText(*painter, content.duration, Theme::Font::caption(),
                     Theme::textTertiary().current(), box, Qt::AlignLeft | Qt::AlignVCenter);
            break;
        }
        x += item.size.width() + kHeaderGap;
    }

    if (!content.text.isEmpty()) {
        const int textTop = top + row.headerHeight + (row.headerHeight > 0 ? kTextGap : 0);
        const QFont font = content.textFont();
        TextLines lines;
        layOut(lines, content.text, font, row.textWidth, content.lineLimit);
        painter->setPen(content.textColor().current());
        painter->setFont(font);
        const int drawn = lines.cut ? lines.shown - 1 : lines.shown;
        for (int i = 0; i < drawn; ++i)
            lines.layout.lineAt(i).draw(painter, QPointF(left, textTop));
        if (lines.cut && lines.shown > 0) {
            // The last line shown ends in an ellipsis, whatever came after it.
            const QTextLine line = lines.layout.lineAt(lines.shown - 1);
            const QString rest = content.text.mid(line.textStart()).section('\n', 0, 0);
            const QString ellipsis = QString::fromUtf8("\u2026");
            const QFontMetrics metrics(font);
            const QString shown = metrics.elidedText(
                rest, Qt::ElideRight, row.textWidth - metrics.horizontalAdvance(ellipsis));
            painter->drawText(QRectF(left, textTop + line.y(), row.textWidth, line.height()),
                              Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                              shown.endsWith(ellipsis) ? shown : shown + ellipsis);
        }
    }
    painter->restore();
}

// ---- list

RunEventList::RunEventList(std::shared_ptr<RunReading> store, std::string runID,
                           std::optional<std::set<RunEvent::Kind>> kinds, QWidget* parent)
    : QListView(parent), m_store(std::move(store)), m_runID(std::move(runID)),
      m_kinds(std::move(kinds)) {
    setObjectName("runEvents");
    setAccessibleName("Run events");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setResizeMode(QListView::Adjust); // rows are measured again at the new width
    setUniformItemSizes(false);
    setWordWrap(true);
    setMouseTracking(false);
    viewport()->setAutoFillBackground(false);
    setModel(&m_rows);
    setItemDelegate(new RunEventDelegate(m_rows, this));
    // A row left current after the focus moved on (an approval answered
    // above the list) would still be heard focused beside the real focus.
    keepCurrentRowWithFocus(this);
    repaintOnAppearanceChange(viewport());

    m_empty = new ThemedLabel("No events yet", Theme::Font::caption(), Theme::textTertiary(), viewport());
    m_empty->setObjectName("runEvents.empty");
    m_empty->setAlignment(Qt::AlignCenter);
    auto* overlay = new QVBoxLayout(viewport());
    overlay->addWidget(m_empty, 0, Qt::AlignCenter);

    m_appendTimer = new QTimer(this);
    m_appendTimer->setSingleShot(true);
    m_appendTimer->setInterval(kAppendInterval);
    connect(m_appendTimer, &QTimer::timeout, this, &RunEventList::addPending);
}

void RunEventList::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    if (!m_loaded)
        load();
}

void RunEventList::setRunID(std::string runID) {
    if (runID == m_runID && m_loaded)
        return;
    m_runID = std::move(runID);
    load();
}

void RunEventList::load() {
    m_loaded = true;
    if (m_timeline)
        m_timeline->deleteLater();
    m_rows.clear();
    m_pending.clear();
    m_pendingFollowed = false;
    m_appendTimer->stop();
    m_consumed = 0;
    m_stopNoted = false;
    m_empty->show();
    m_timeline = new RunTimelineModel(m_runID, m_store, this);
    connect(m_timeline, &RunTimelineModel::eventsAppended, this, &RunEventList::appendRows);
    m_timeline->refresh();
}

void RunEventList::refresh() {
    if (m_timeline)
        m_timeline->refresh();
}

void RunEventList::appendRows() {
    const std::vector<RunEvent>& events = m_timeline->events();
    const std::span<const RunEvent> fresh(events.begin() + static_cast<std::ptrdiff_t>(m_consumed),
                                          events.end());
    m_consumed = events.size();
    // A workflow run notes the emergency stop before the answers it takes away.
    m_stopNoted = m_stopNoted || std::ranges::any_of(fresh, isEmergencyStopNote);
    const std::set<std::string> stopped =
        m_stopNoted ? emergencyStopAnswers(events) : std::set<std::string>{};
    for (const RunEvent* event : shownEvents(fresh, m_kinds))
        m_pending.push_back(EventRowContent::of(*event, stopped.contains(event->id)));
    if (m_pending.empty())
        return;
    m_pendingFollowed = m_pendingFollowed || followsTail(m_timeline->run());
    // The first rows and those of a finished run show at once; while the run
    // goes on, what comes in the meantime joins them.
    if (m_rows.rowCount() == 0 || !followsTail(m_timeline->run()))
        addPending();
    else if (!m_appendTimer->isActive())
        m_appendTimer->start();
}

void RunEventList::addPending() {
    m_appendTimer->stop();
    if (m_pending.empty())
        return;
    // The row that was last is measured again: it loses the end padding.
    if (const int before = m_rows.rowCount(); before > 0)
        m_rows.setHeight(before - 1, -1, 0);
    m_rows.append(std::exchange(m_pending, {}));
    m_empty->setVisible(m_rows.rowCount() == 0);
    // Rows that came while the run went on are followed also when it has
    // ended before they were added.
    if (std::exchange(m_pendingFollowed, false) || followsTail(m_timeline->run()))
        scrollToEnd();
}

void RunEventList::scrollToEnd() {
    executeDelayedItemsLayout();
    scrollToBottom();
}

bool RunEventList::isAtEnd() const {
    return verticalScrollBar()->value() == verticalScrollBar()->maximum();
}

QString RunEventList::selectedText() const {
    QModelIndexList selected = selectionModel()->selectedRows();
    std::ranges::sort(selected, {}, &QModelIndex::row);
    QStringList lines;
    for (const QModelIndex& index : selected)
        lines << m_rows.content(index.row()).spoken();
    return lines.join('\n');
}

QModelIndex RunEventList::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // The list view's own End goes by its batches; here it is the last row.
    if (action == MoveEnd && m_rows.rowCount() > 0)
        return m_rows.index(m_rows.rowCount() - 1);
    return QListView::moveCursor(action, modifiers);
}

void RunEventList::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        if (const QString text = selectedText(); !text.isEmpty())
            QApplication::clipboard()->setText(text);
        event->accept();
        return;
    }
    // Keys move over the rows as they are laid out, also right after new ones came.
    executeDelayedItemsLayout();
    QListView::keyPressEvent(event);
}

} // namespace tarq::ui
