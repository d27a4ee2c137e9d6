#include "ui/manage/AuditList.h"

#include "ui/manage/ManageText.h"

#include "ui/Format.h"
#include "ui/RunEventRow.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include "core/PathResolver.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::ui {

namespace {

constexpr int kTimeWidth = 166;
constexpr int kKindWidth = 132;
constexpr int kDetailLines = 2;

bool isNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// Whether the text at `at` continues a folder name ("/home/bob.old",
// "/home/bobby"); a full stop that ends a sentence does not.
bool continuesName(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return false;
    if (text[at] == '.')
        return at + 1 < text.size() && (isNameCharacter(text[at + 1]) || text[at + 1] == '.');
    return isNameCharacter(text[at]);
}

// `text` laid out at `width`, cut after `lines` lines with an ellipsis.
QString clampToLines(const QString& text, const QFont& font, int width, int lines) {
    if (width <= 0)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    int shown = 0;
    int lastStart = 0;
    bool more = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (shown == lines) {
            more = true;
            break;
        }
        lastStart = line.textStart();
        ++shown;
    }
    layout.endLayout();
    if (!more)
        return text;
    const QString last =
        QFontMetrics(font).elidedText(text.mid(lastStart).simplified() + QString::fromUtf8("\u2026"),
                                      Qt::ElideRight, width);
    return text.left(lastStart) + last;
}

// A wrapped label that shows at most kDetailLines lines of its text; the
// whole text is its tooltip when cut.
class DetailLabel : public ThemedLabel {
public:
    explicit DetailLabel(const QString& text)
        : ThemedLabel(text, Theme::Font::caption(), Theme::text()), m_full(text) {
        setWordWrap(true);
        setSelectable(true);
        setObjectName("auditList.detail");
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    int heightForWidth(int width) const override {
        const int lines = std::min(kDetailLines, lineCount(width));
        return std::max(1, lines) * fontMetrics().lineSpacing();
    }
    QSize minimumSizeHint() const override { return {40, fontMetrics().lineSpacing()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        const QString shown = clampToLines(m_full, font(), width(), kDetailLines);
        if (shown != text())
            setText(shown);
        setToolTip(shown == m_full ? QString() : m_full);
        ThemedLabel::resizeEvent(event);
    }

private:
    int lineCount(int width) const {
        QTextLayout layout(m_full, font());
        layout.beginLayout();
        int count = 0;
        while (count <= kDetailLines) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(std::max(1, width));
            ++count;
        }
        layout.endLayout();
        return count;
    }
    QString m_full;
};

// One entry, with a divider under it at half the stroke's strength.
class AuditRow : public QWidget {
public:
    AuditRow(const AuditEntry& entry, const std::string& home) {
        setObjectName("auditList.row");
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 5, 0, 6);
        row->setSpacing(8);

        const QString time = QString::fromStdString(Format::dateTime(entry.timestamp));
        auto* timeLabel = new ThemedLabel(time, Theme::Font::monoSmall(), Theme::textTertiary());
        timeLabel->setObjectName("auditList.time");
        timeLabel->setFixedWidth(kTimeWidth);
        row->addWidget(timeLabel, 0, Qt::AlignTop);

        const auto look = AuditList::shownKind(entry);
        auto* kind = new QWidget;
        kind->setFixedWidth(kKindWidth);
        auto* kindRow = new QHBoxLayout(kind);
        kindRow->setContentsMargins(0, 0, 0, 0);
        kindRow->setSpacing(4);
        kindRow->addWidget(symbolLabel(look.symbol, look.color, 12, kind));
        auto* kindLabel = new ThemedLabel(look.label, Theme::Font::captionStrong(), look.color);
        kindLabel->setObjectName("auditList.kind");
        kindRow->addWidget(kindLabel, 1);
        row->addWidget(kind, 0, Qt::AlignTop);

        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->setContentsMargins(0, 0, 0, 0);
        const QString detail = AuditList::shownDetail(entry, home);
        texts->addWidget(new DetailLabel(detail));
        const QString tool = AuditList::toolLine(entry);
        if (!tool.isEmpty()) {
            auto* toolLabel = new ThemedLabel(tool, Theme::Font::monoSmall(), Theme::textTertiary());
            toolLabel->setObjectName("auditList.tool");
            texts->addWidget(toolLabel);
        }
        row->addLayout(texts, 1);

        setAccessibleName(QStringList{time, look.label, detail, tool}.join(", "));
        repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor line = Theme::stroke().current();
        line.setAlphaF(line.alphaF() * 0.5);
        painter.fillRect(QRect(0, height() - 1, width(), 1), line);
    }
};

} // namespace

AuditList::AuditList(int maxHeight, QWidget* parent) : QWidget(parent), m_maxHeight(maxHeight) {
    setObjectName("auditList");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_empty = new ThemedLabel(tr("Nothing has been recorded yet."), Theme::Font::caption(),
                              Theme::textTertiary(), this);
    m_empty->setObjectName("auditList.empty");
    m_empty->setContentsMargins(0, 12, 0, 12);
    column->addWidget(m_empty);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName("auditList.scroll");
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->hide();
    column->addWidget(m_scroll);
    column->addStretch(1);
    repaintOnAppearanceChange(this);
}

void AuditList::setEntries(const std::vector<AuditEntry>& entries) {
    m_count = static_cast<int>(entries.size());
    m_empty->setVisible(entries.empty());
    m_scroll->setVisible(!entries.empty());
    const int scrolled = m_scroll->verticalScrollBar()->value();

    auto* rows = new QWidget;
    rows->setObjectName("auditList.rows");
    rows->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(rows);
    stack->setContentsMargins(8, 0, 8, 0);
    stack->setSpacing(0);
    const std::string& home = PathResolver::shared().home();
    for (const auto& entry : entries)
        stack->addWidget(new AuditRow(entry, home));
    stack->addStretch(1);
    m_scroll->setWidget(rows); // deletes the rows shown before
    m_rows = rows;
    fitHeight();
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

QString AuditList::toolLine(const AuditEntry& entry) {
    if (!entry.toolID)
        return {};
    QString line = QString::fromStdString(*entry.toolID);
    if (entry.tier)
        line += QString::fromUtf8(" \u00b7 ") + QString::fromUtf8(label(*entry.tier));
    return line;
}

namespace {

bool isRevokeAll(const AuditEntry& entry) {
    const JSONValue* revoked = entry.data.isObject() ? entry.data.find("revoked") : nullptr;
    return entry.kind == AuditEntry::Kind::emergencyStop && revoked && revoked->intValue();
}

} // namespace

ManageText::Look AuditList::shownKind(const AuditEntry& entry) {
    if (isRevokeAll(entry)) {
        auto look = ManageText::auditKind(AuditEntry::Kind::grantRevoked);
        look.label = tr("Grants revoked");
        return look;
    }
    return ManageText::auditKind(entry.kind);
}

QString AuditList::shownDetail(const AuditEntry& entry, std::string_view home) {
    std::string_view detail = entry.detail;
    if (constexpr std::string_view revoked = "Revoked all grants (";
        isRevokeAll(entry) && detail.starts_with(revoked))
        return tr("You revoked all grants (") + detailText(detail.substr(revoked.size()), home);
    if (entry.kind == AuditEntry::Kind::approvalGranted) {
        // The executor writes the answer's case name before the summary.
        const auto colon = detail.find(": ");
        if (colon != std::string_view::npos) {
            const std::string words = approvalAnswerWords(detail.substr(0, colon));
            if (words != detail.substr(0, colon))
                return QString::fromStdString(words) + detailText(detail.substr(colon), home);
        }
    }
    return detailText(detail, home);
}

QString AuditList::detailText(std::string_view stored, std::string_view home) {
    const std::string worded = ManageText::personsWords(stored);
    const std::string_view detail = worded;
    while (home.size() > 1 && home.back() == '/')
        home.remove_suffix(1);
    if (home.size() <= 1)
        return QString::fromUtf8(detail.data(), static_cast<int>(detail.size()));
    std::string shown;
    shown.reserve(detail.size());
    std::size_t from = 0;
    while (from < detail.size()) {
        const auto at = detail.find(home, from);
        if (at == std::string_view::npos)
            break;
        const std::size_t end = at + home.size();
        const bool wholeName = !continuesName(detail, end);
        shown.append(detail.substr(from, at - from));
        shown.append(wholeName ? std::string_view("~") : home);
        from = end;
    }
    shown.append(detail.substr(std::min(from, detail.size())));
    return QString::fromStdString(shown);
}

void AuditList::fitHeight() {
    if (!m_rows || m_count == 0)
        return;
    const int width = std::max(1, this->width());
    const int content = m_rows->layout()->hasHeightForWidth()
                            ? m_rows->layout()->heightForWidth(width)
                            : m_rows->sizeHint().height();
    m_scroll->setFixedHeight(std::min(content, m_maxHeight));
}

void AuditList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHeight();
}

void AuditList::paintEvent(QPaintEvent*) {
    if (m_count == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(m_scroll->geometry()), Theme::Radius::s, Theme::Radius::s);
    painter.fillPath(path, Theme::surfaceRaised().current());
}

} // namespace tarq::ui
