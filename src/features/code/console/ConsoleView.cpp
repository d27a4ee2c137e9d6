#include "features/code/console/ConsoleView.h"

#include "features/code/editor/EditorStyle.h"
#include "ui/Counted.h"
#include "ui/Divider.h"
#include "ui/Icons.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/TypedText.h"
#include "ui/WrappingPair.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>
#include <tuple>

namespace tarq::features::code {

namespace Theme = ui::Theme;

namespace {

constexpr int kInset = 12;
constexpr int kTagWidth = 24;
constexpr int kTagGap = 8;

const ui::ThemeColor& streamColor(ConsoleStream stream) {
    switch (stream) {
    case ConsoleStream::stdout:
        return Theme::text();
    case ConsoleStream::stderr:
        return Theme::danger();
    case ConsoleStream::status:
        return Theme::violet();
    case ConsoleStream::info:
        return Theme::textSecondary();
    }
    std::unreachable();
}

// Paints each visible line's stream tag; the stream rides in the block's user state.
class TagStrip : public QWidget {
public:
    explicit TagStrip(ConsoleTextView* text) : QWidget(text), m_text(text) {
        setAccessibleName(QString()); // tags are decoration for assistive technologies
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::surface().current());
        painter.setFont(Theme::Font::monoSmall());
        painter.setPen(Theme::textTertiary().current());
        const QFontMetrics lineMetrics(Theme::Font::mono());
        const QFontMetrics tagMetrics(Theme::Font::monoSmall());
        for (const auto& [block, row] : m_text->visibleBlocks()) {
            const int state = block.userState();
            if (state < 0 || state >= static_cast<int>(kConsoleStreams.size()))
                continue;
            // On the first line's baseline, as the text beside it.
            const double baseline = row.top() + lineMetrics.ascent();
            painter.drawText(QPointF(kInset, baseline),
                             tagMetrics.elidedText(consoleTag(kConsoleStreams[state]),
                                                   Qt::ElideRight, kTagWidth));
        }
    }

private:
    ConsoleTextView* m_text;
};

// The search field's rounded, sunken ground, resolved on every paint.
class SearchBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::surfaceSunken().current());
        painter.drawRoundedRect(QRectF(rect()), Theme::Radius::s, Theme::Radius::s);
    }
};

QToolButton* headerButton(const QString& name, const QString& label, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setIconSize({14, 14});
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

QString consoleTag(ConsoleStream stream) {
    switch (stream) {
    case ConsoleStream::stdout:
        return QStringLiteral("out");
    case ConsoleStream::stderr:
        return QStringLiteral("err");
    case ConsoleStream::status:
        return QStringLiteral("run");
    case ConsoleStream::info:
        return QStringLiteral("\u00B7\u00B7\u00B7");
    }
    std::unreachable();
}

const ui::ThemeColor& consoleSpanColor(ConsoleStream stream, std::optional<int> color) {
    if (!color)
        return streamColor(stream);
    switch (((*color % 8) + 8) % 8) {
    case 0:
        return Theme::textTertiary();
    case 1:
        return Theme::danger();
    case 2:
        return Theme::success();
    case 3:
        return Theme::warning();
    case 4:
    case 6:
        return Theme::blue();
    case 5:
        return Theme::violet();
    default:
        return Theme::text();
    }
}

bool consoleLineMatches(const ConsoleLine& line, const QString& query) {
    return query.isEmpty() || line.text.contains(query, Qt::CaseInsensitive);
}

ConsoleTextView::ConsoleTextView(QWidget* parent) : MarginTextEdit(parent) {
    setObjectName(QStringLiteral("code.console.text"));
    setAccessibleName(tr("Console output"));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFont(Theme::Font::mono());
    document()->setDocumentMargin(4);
    setMargin(new TagStrip(this), kInset + kTagWidth + kTagGap - 4);
}

ConsoleView::ConsoleView(ConsoleBuffer& buffer, bool showsPolicyNote, QWidget* parent)
    : QWidget(parent), m_buffer(buffer) {
    setObjectName(QStringLiteral("code.console"));
    setAccessibleName(tr("Console"));
    setAttribute(Qt::WA_StyledBackground, true);
    build(showsPolicyNote);
    connect(&m_buffer, &ConsoleBuffer::changed, this, &ConsoleView::sync);
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, [this] {
        restyle();
        rebuild();
    });
    restyle();
    rebuild();
}

void ConsoleView::build(bool showsPolicyNote) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = m_header = new QWidget(this);
    header->setObjectName(QStringLiteral("code.console.header"));
    header->setAutoFillBackground(true);
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(kInset, 6, kInset, 6);
    // The policy note stays whole: in a narrow console (the assistant open
    // beside it) the search and the buttons move below it instead.
    auto* pair = new ui::WrappingPair(16, 6);
    lines->addLayout(pair);
    auto* policy = new QWidget(header);
    if (showsPolicyNote) {
        policy->setObjectName(QStringLiteral("code.console.policy"));
        auto* policyRow = new QHBoxLayout(policy);
        policyRow->setContentsMargins(0, 0, 0, 0);
        policyRow->setSpacing(5);
        m_policyIcon = new QLabel(policy);
        policyRow->addWidget(m_policyIcon);
        auto* note = new ui::ThemedLabel(tr("Runs through TARQ policy (sandboxed)"), Theme::Font::captionStrong(),
                                         Theme::violet(), policy);
        note->setObjectName(QStringLiteral("code.console.policy.text"));
        policyRow->addWidget(note);
        policyRow->addStretch(1);
        policy->setAccessibleName(tr("Runs through TARQ policy (sandboxed)"));
    }
    pair->addWidget(policy);
    auto* tools = new QWidget(header);
    auto* row = new QHBoxLayout(tools);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    pair->addWidget(tools);
    m_count = new ui::ThemedLabel(QString(), Theme::Font::caption(), Theme::textSecondary(), header);
    m_count->setObjectName(QStringLiteral("code.console.count"));
    row->addWidget(m_count);

    auto* searchBox = new SearchBox(header);
    searchBox->setObjectName(QStringLiteral("code.console.searchBox"));
    searchBox->setMinimumWidth(110);
    searchBox->setMaximumWidth(170);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(7, 3, 7, 3);
    searchRow->setSpacing(4);
    m_searchIcon = new QLabel(searchBox);
    searchRow->addWidget(m_searchIcon);
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName(QStringLiteral("code.console.search"));
    ui::typed::markSearch(m_search);
    m_search->setPlaceholderText(tr("Search output"));
    m_search->setAccessibleName(tr("Search output"));
    m_search->setFrame(false);
    m_search->setFont(Theme::Font::caption());
    searchRow->addWidget(m_search, 1);
    row->addWidget(searchBox);

    m_follow = headerButton(QStringLiteral("code.console.autoscroll"), tr("Follow new output"),
                            header);
    m_follow->setCheckable(true);
    m_follow->setChecked(true);
    row->addWidget(m_follow);
    m_copy = headerButton(QStringLiteral("code.console.copy"), tr("Copy the output"), header);
    row->addWidget(m_copy);
    m_clear = headerButton(QStringLiteral("code.console.clear"), tr("Clear the console"), header);
    row->addWidget(m_clear);
    column->addWidget(header);
    column->addWidget(new ui::Divider(Qt::Horizontal, this));

    m_dropped = new ui::ThemedLabel(QString(), Theme::Font::caption(), Theme::warning(), this);
    m_dropped->setObjectName(QStringLiteral("code.console.dropped"));
    m_dropped->setContentsMargins(kInset, 8, kInset, 4);
    m_dropped->setWordWrap(true);
    column->addWidget(m_dropped);

    m_text = new ConsoleTextView(this);
    themeScrollArea(m_text, Theme::surface());
    column->addWidget(m_text, 1);
    // Laid over the centre of the output; shown only while no line is, so it never scrolls.
    m_empty = new ui::ThemedLabel(QString(), Theme::Font::caption(), Theme::textTertiary());
    m_empty->setObjectName(QStringLiteral("code.console.empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* overlay = new QVBoxLayout(m_text->viewport());
    overlay->addWidget(m_empty, 0, Qt::AlignCenter);

    connect(m_search, &QLineEdit::textChanged, this, [this] { rebuild(); });
    connect(m_follow, &QToolButton::toggled, this, [this](bool on) { m_autoScroll = on; });
    connect(m_copy, &QToolButton::clicked, this,
            [this] { QApplication::clipboard()->setText(shownText()); });
    connect(m_clear, &QToolButton::clicked, this, [this] { m_buffer.clear(); });
    // A scroll up by the reader lets go of the tail.
    connect(m_text->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) {
        QScrollBar* bar = m_text->verticalScrollBar();
        if (bar->sliderPosition() < bar->maximum())
            setAutoScroll(false);
    });
}

QString ConsoleView::query() const { return m_search->text(); }

void ConsoleView::setAutoScroll(bool on) {
    m_autoScroll = on;
    m_follow->setChecked(on);
}

QString ConsoleView::shownText() const {
    QStringList texts;
    const QString needle = query();
    for (const ConsoleLine& line : m_buffer.lines())
        if (consoleLineMatches(line, needle))
            texts.push_back(line.text);
    return texts.join(u'\n');
}

void ConsoleView::rebuild() {
    m_text->clear();
    m_shownIDs.clear();
    m_seenID = -1;
    std::vector<const ConsoleLine*> shown;
    const QString needle = query();
    for (const ConsoleLine& line : m_buffer.lines()) {
        m_seenID = line.id;
        if (consoleLineMatches(line, needle))
            shown.push_back(&line);
    }
    appendLines(shown);
    refreshChrome();
}

void ConsoleView::sync() {
    const auto& lines = m_buffer.lines();
    if (lines.empty()) {
        m_text->clear();
        m_shownIDs.clear();
    } else {
        // Lines the buffer dropped leave the top of the text.
        int stale = 0;
        while (stale < static_cast<int>(m_shownIDs.size()) && m_shownIDs[stale] < lines.front().id)
            ++stale;
        if (stale == static_cast<int>(m_shownIDs.size())) {
            m_text->clear();
            m_shownIDs.clear();
        } else if (stale > 0) {
            // Selected by position inside an edit block: moving block by block
            // would lay out every dropped line only to place the cursor.
            QTextCursor cursor(m_text->document());
            cursor.beginEditBlock();
            cursor.setPosition(0);
            cursor.setPosition(m_text->document()->findBlockByNumber(stale).position(),
                               QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.endEditBlock();
            m_shownIDs.erase(m_shownIDs.begin(), m_shownIDs.begin() + stale);
        }
        std::vector<const ConsoleLine*> fresh;
        const QString needle = query();
        // New lines sit at the end: walk back to the first one not seen yet.
        auto first = lines.end();
        while (first != lines.begin() && std::prev(first)->id > m_seenID)
            --first;
        for (auto it = first; it != lines.end(); ++it)
            if (consoleLineMatches(*it, needle))
                fresh.push_back(&*it);
        m_seenID = lines.back().id;
        appendLines(fresh);
    }
    refreshChrome();
}

void ConsoleView::appendLines(const std::vector<const ConsoleLine*>& lines) {
    if (lines.empty())
        return;
    const QFont regular = Theme::Font::mono();
    QFont bold = regular;
    bold.setBold(true);
    // One format per colour and weight: the document hashes a format it has seen before cheaply.
    std::map<std::tuple<ConsoleStream, std::optional<int>, bool>, QTextCharFormat> formats;
    const auto formatFor = [&](ConsoleStream stream, const ConsoleSpan& span) -> const QTextCharFormat& {
        auto [found, added] = formats.try_emplace({stream, span.color, span.bold});
        if (added) {
            found->second.setForeground(consoleSpanColor(stream, span.color).current());
            found->second.setFont(span.bold ? bold : regular);
        }
        return found->second;
    };
    QTextCursor cursor(m_text->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    for (const ConsoleLine* line : lines) {
        if (!m_shownIDs.empty())
            cursor.insertBlock();
        cursor.block().setUserState(static_cast<int>(line->stream));
        for (const ConsoleSpan& span : line->spans)
            cursor.insertText(span.text, formatFor(line->stream, span));
        m_shownIDs.push_back(line->id);
    }
    cursor.endEditBlock();
}

void ConsoleView::refreshChrome() {
    const bool searching = !query().isEmpty();
    m_count->setVisible(searching);
    m_count->setText(ui::counted(m_shownIDs.size(), "matching line", "matching lines"));
    m_copy->setEnabled(!m_shownIDs.empty());
    m_clear->setEnabled(!m_buffer.lines().empty());
    m_dropped->setVisible(m_buffer.dropped() >= 1);
    m_dropped->setText(tr("Only the last %1 are kept: %2 dropped.")
                           .arg(ui::counted(m_buffer.capacity(), "line", "lines"))
                           .arg(m_buffer.dropped() == 1
                                    ? tr("1 earlier line was")
                                    : tr("%1 earlier lines were").arg(ui::number(m_buffer.dropped()))));
    m_empty->setVisible(m_shownIDs.empty());
    m_empty->setText(searching ? tr("No line matches the search.")
                               : tr("Nothing has been printed yet."));
    const auto& lines = m_buffer.lines();
    const std::optional<int> lastID =
        lines.empty() ? std::nullopt : std::optional<int>(lines.back().id);
    if (lastID != m_lastID) {
        m_lastID = lastID;
        if (m_autoScroll)
            scrollToTail();
    }
}

void ConsoleView::scrollToTail() {
    QScrollBar* bar = m_text->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ConsoleView::restyle() {
    const auto hex = [](const ui::ThemeColor& color) {
        return color.current().name(QColor::HexArgb);
    };
    // Scoped to the header: a sheet on the whole view would take over the text's palette.
    QPalette surface = palette();
    surface.setColor(QPalette::Window, Theme::surface().current());
    setPalette(surface);
    setAutoFillBackground(true);
    // Scoped to the header: a sheet on the whole view would take over the text's palette.
    m_header->setStyleSheet(
        QStringLiteral("#code\\.console\\.search { background: transparent; }"
                       "QToolButton { border: none; border-radius: 5px; padding: 3px; }"
                       "QToolButton:checked { background: %2; }"
                       "QToolButton:hover { background: %1; }")
            .arg(hex(Theme::surfaceSunken()), hex(Theme::accentSoft())));
    // After the sheet: a changed sheet puts back the palette the header had when it was
    // first styled, which would keep the header in the old appearance.
    m_header->setPalette(surface);
    // A colour in the sheet would draw the placeholder at half its strength, too faint on the
    // sunken box; the palette gives it the secondary text colour.
    QPalette search = m_search->palette();
    search.setColor(QPalette::Text, Theme::text().current());
    search.setColor(QPalette::PlaceholderText, Theme::textSecondary().current());
    m_search->setPalette(search);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Base, Theme::surface().current());
    palette.setColor(QPalette::Text, Theme::text().current());
    palette.setColor(QPalette::Highlight, Theme::accentSoft().current());
    palette.setBrush(QPalette::HighlightedText, QBrush()); // selected text keeps its colours
    m_text->setPalette(palette);
    const auto icon = [](const char* symbol, const ui::ThemeColor& color) {
        return ui::Icons::icon(symbol, color.current(), 14);
    };
    m_searchIcon->setPixmap(icon("magnifyingglass", Theme::textTertiary()).pixmap(10, 10));
    if (m_policyIcon)
        m_policyIcon->setPixmap(icon("lock.shield", Theme::violet()).pixmap(12, 12));
    m_follow->setIcon(icon("arrow.down.to.line", Theme::textSecondary()));
    m_copy->setIcon(icon("doc.on.doc", Theme::textSecondary()));
    m_clear->setIcon(icon("trash", Theme::textSecondary()));
}

} // namespace tarq::features::code
