#include "features/runs/console/ConsoleView.h"

#include "features/runs/console/ConsoleTable.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/Counted.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/drafts/TypedText.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::features::runs {

namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QToolButton* toolButton(const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFont(ui::Theme::Font::caption());
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* captionLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(ui::Theme::Font::caption());
    return label;
}

// One line of text, elided at its end when narrower than the text; the whole
// text stays in the tooltip.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text) {
        m_full = text;
        setToolTip(text);
        updateGeometry();
        update();
    }
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(m_full), QLabel::sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
    }

private:
    QString m_full;
};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("console.divider"));
    line->setFixedHeight(1);
    return line;
}

} // namespace

ConsoleView::ConsoleView(std::string runID, ConsoleServices services, ui::AppModel* app,
                         QWidget* parent)
    : QWidget(parent), m_console(new ConsoleModel(ConsoleBuffer::kDefaultCapacity, this)) {
    build();
    m_console->start(std::move(runID), std::move(services));
    if (app != nullptr)
        connect(app, &ui::AppModel::revisionChanged, this,
                [this] { m_console->refreshPersisted(); });
}

ConsoleView::~ConsoleView() {
    m_console->stop();
}

void ConsoleView::build() {
    setObjectName(QStringLiteral("console"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Toolbar
    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(QStringLiteral("console.toolbar"));
    m_toolbar->setAttribute(Qt::WA_StyledBackground, true);
    auto* bar = new QBoxLayout(QBoxLayout::LeftToRight, m_toolbar);
    m_toolbarRows = bar;
    bar->setContentsMargins(12, 8, 12, 8);
    bar->setSpacing(8);
    m_searchPart = new QHBoxLayout();
    m_searchPart->setSpacing(8);
    m_buttonsPart = new QHBoxLayout();
    m_buttonsPart->setSpacing(8);

    auto* searchBox = new QWidget(m_toolbar);
    searchBox->setObjectName(QStringLiteral("console.searchBox"));
    searchBox->setAttribute(Qt::WA_StyledBackground, true);
    searchBox->setMinimumWidth(160);
    searchBox->setMaximumWidth(320);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(8, 5, 8, 5);
    searchRow->setSpacing(4);
    auto* glass = new QLabel(searchBox);
    glass->setObjectName(QStringLiteral("console.searchIcon"));
    searchRow->addWidget(glass);
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName(QStringLiteral("console.search"));
    ui::typed::markSearch(m_search);
    m_search->setPlaceholderText(tr("Search the log"));
    m_search->setFrame(false);
    m_search->setFont(ui::Theme::Font::body());
    m_search->setAccessibleName(tr("Search the log"));
    searchRow->addWidget(m_search, 1);
    m_counter = captionLabel(QStringLiteral("console.counter"), searchBox);
    searchRow->addWidget(m_counter);
    m_searchPart->addWidget(searchBox, 1);

    m_previous = toolButton(QStringLiteral("console.previousMatch"), m_toolbar);
    m_previous->setAccessibleName(tr("Previous match"));
    m_previous->setToolTip(tr("Previous match"));
    m_previous->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_next = toolButton(QStringLiteral("console.nextMatch"), m_toolbar);
    m_next->setAccessibleName(tr("Next match"));
    m_next->setToolTip(tr("Next match"));
    m_next->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_searchPart->addWidget(m_previous);
    m_searchPart->addWidget(m_next);
    // Room after the row's end only while the buttons are on a row of their own.
    m_searchEnd = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_searchPart->addSpacerItem(m_searchEnd);
    bar->addLayout(m_searchPart, 1);
    bar->addSpacing(8);
    bar->addStretch(0);

    m_filter = toolButton(QStringLiteral("console.filter"), m_toolbar);
    m_filter->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_filter);
    menu->addAction(tr("Show everything"), this, [this] { m_console->setLevels(LevelSet::all()); });
    menu->addAction(tr("Only output and errors"), this, [this] {
        m_console->setLevels(LevelSet::of({Level::stdout, Level::stderr, Level::error}));
    });
    menu->addSeparator();
    for (Level level : allLevels()) {
        auto* toggle = menu->addAction(qs(levelTitle(level)) + QStringLiteral("  (") +
                                       qs(levelTag(level)) + QStringLiteral(")"));
        toggle->setCheckable(true);
        toggle->setData(static_cast<int>(level));
        connect(toggle, &QAction::toggled, this, [this, level](bool on) {
            LevelSet levels = m_console->levels();
            if (on)
                levels.insert(level);
            else
                levels.erase(level);
            m_console->setLevels(levels);
        });
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction* action : menu->actions()) {
            if (!action->isCheckable())
                continue;
            const QSignalBlocker block(action);
            action->setChecked(
                m_console->levels().contains(static_cast<Level>(action->data().toInt())));
        }
    });
    m_filter->setMenu(menu);
    m_buttonsPart->addWidget(m_filter);

    m_follow = toolButton(QStringLiteral("console.follow"), m_toolbar);
    m_follow->setToolTip(tr("Keep the newest line in view. Scrolling up pauses it."));
    connect(m_follow, &QToolButton::clicked, this,
            [this] { m_console->setFollow(!m_console->follow()); });
    m_buttonsPart->addWidget(m_follow);

    m_copy = toolButton(QStringLiteral("console.copy"), m_toolbar);
    connect(m_copy, &QToolButton::clicked, this, [this] { copy(true); });
    m_buttonsPart->addWidget(m_copy);

    m_clear = toolButton(QStringLiteral("console.clear"), m_toolbar);
    m_clear->setText(tr("Clear view"));
    m_clear->setToolTip(tr("Empties this view only. Recorded events stay in the timeline."));
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_selection.clear();
        m_table->setSelectedIDs({});
        m_console->clear();
    });
    m_buttonsPart->addWidget(m_clear);
    m_buttonsEnd = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_buttonsPart->addSpacerItem(m_buttonsEnd);
    bar->addLayout(m_buttonsPart);
    m_toolbar->installEventFilter(this);
    column->addWidget(m_toolbar);
    column->addWidget(divider(this));

    // Dropped-lines notice
    m_noticeBox = new QWidget(this);
    auto* noticeRow = new QVBoxLayout(m_noticeBox);
    noticeRow->setContentsMargins(8, 8, 8, 8);
    column->addWidget(m_noticeBox);

    // Lines
    m_table = new ConsoleTable(*m_console, this);
    m_table->setMinimumHeight(120);
    m_table->setOnCopy([this] { copy(false); });
    connect(m_table, &ConsoleTable::selectionChangedByUser, this, [this] {
        m_selection = m_table->selectedIDs();
        refresh();
    });
    column->addWidget(m_table, 1);
    m_empty = new QLabel(m_table->viewport());
    m_empty->setObjectName(QStringLiteral("console.empty"));
    m_empty->setFont(ui::Theme::Font::caption());
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* emptyLayout = new QVBoxLayout(m_table->viewport());
    emptyLayout->addWidget(m_empty, 0, Qt::AlignCenter);
    column->addWidget(divider(this));

    // Footer
    m_footer = new QWidget(this);
    m_footer->setObjectName(QStringLiteral("console.footer"));
    m_footer->setAttribute(Qt::WA_StyledBackground, true);
    auto* foot = new QHBoxLayout(m_footer);
    foot->setContentsMargins(12, 5, 12, 5);
    foot->setSpacing(12);
    m_liveBox = new QWidget(m_footer);
    auto* liveRow = new QHBoxLayout(m_liveBox);
    liveRow->setContentsMargins(0, 0, 0, 0);
    liveRow->setSpacing(4);
    m_dot = new ui::PulseDot(ui::Theme::blue(), true, m_liveBox);
    liveRow->addWidget(m_dot);
    auto* liveText = captionLabel(QStringLiteral("console.live"), m_liveBox);
    liveText->setText(tr("Live"));
    liveRow->addWidget(liveText);
    foot->addWidget(m_liveBox);
    auto* recorded = new ElidedLabel(m_footer);
    recorded->setObjectName(QStringLiteral("console.recorded"));
    recorded->setFont(ui::Theme::Font::caption());
    recorded->setFullText(tr("Recorded events only: program output is shown while a run is in "
                             "progress and is not kept afterwards."));
    recorded->setText(recorded->toolTip());
    recorded->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_recorded = recorded;
    foot->addWidget(m_recorded, 1);
    m_shown = captionLabel(QStringLiteral("console.shown"), m_footer);
    m_hidden = captionLabel(QStringLiteral("console.hidden"), m_footer);
    m_selected = captionLabel(QStringLiteral("console.selected"), m_footer);
    foot->addWidget(m_shown);
    foot->addWidget(m_hidden);
    foot->addWidget(m_selected);
    foot->addStretch(0);
    m_followText = captionLabel(QStringLiteral("console.followState"), m_footer);
    foot->addWidget(m_followText);
    column->addWidget(m_footer);

    // Search: typing waits for a pause; Return applies at once.
    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(kDebounceMs);
    connect(m_debounce, &QTimer::timeout, this, [this] {
        const std::string text = m_search->text().toStdString();
        if (m_console->query() != text)
            m_console->setQuery(text);
    });
    connect(m_search, &QLineEdit::textEdited, this, [this] { m_debounce->start(); });
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        applySearchNow();
        m_console->nextMatch();
    });
    connect(m_previous, &QToolButton::clicked, this, [this] { m_console->previousMatch(); });
    connect(m_next, &QToolButton::clicked, this, [this] { m_console->nextMatch(); });
    auto* nextKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), this);
    nextKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(nextKey, &QShortcut::activated, m_next, &QToolButton::click);
    auto* previousKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), this);
    previousKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(previousKey, &QShortcut::activated, m_previous, &QToolButton::click);

    connect(m_console, &ConsoleModel::versionChanged, this, [this] { refresh(); });
    connect(m_console, &ConsoleModel::followChanged, this, [this] { refresh(); });
    connect(m_console, &ConsoleModel::liveChanged, this, [this] { refresh(); });
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this, [this] {
        restyle();
        refresh();
    });
    restyle();
    refresh();
}

void ConsoleView::applySearchNow() {
    m_debounce->stop();
    const std::string text = m_search->text().toStdString();
    if (m_console->query() != text)
        m_console->setQuery(text);
}

QString ConsoleView::filterLabel() const {
    const LevelSet levels = m_console->levels();
    return levels.isAll() ? tr("All kinds") : ui::counted(levels.size(), "kind", "kinds");
}

void ConsoleView::copy(bool feedback) {
    const std::string text = m_console->text(m_selection);
    QApplication::clipboard()->setText(QString::fromStdString(text));
    if (!feedback)
        return;
    m_copied = true;
    refresh();
    // Each click has its own timer: the label returns 1.5 s after the last one starts.
    QTimer::singleShot(kCopiedMs, this, [this] {
        m_copied = false;
        refresh();
    });
}

bool ConsoleView::isToolbarStacked() const {
    return m_toolbarRows->direction() == QBoxLayout::TopToBottom;
}

bool ConsoleView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_toolbar && event->type() == QEvent::Resize)
        fitToolbar();
    return QWidget::eventFilter(watched, event);
}

void ConsoleView::fitToolbar() {
    // The one row's least width: the search at its least, the buttons whole
    // (a squeezed tool button cuts its words to "Cl…ew").
    const QMargins margins = m_toolbarRows->contentsMargins();
    const int row = margins.left() + margins.right() + m_searchPart->minimumSize().width() + 8 +
                    2 * m_toolbarRows->spacing() + m_buttonsPart->sizeHint().width();
    const bool stacked = m_toolbar->width() < row;
    if (stacked == isToolbarStacked())
        return;
    m_toolbarRows->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    const auto end = stacked ? QSizePolicy::Expanding : QSizePolicy::Fixed;
    m_searchEnd->changeSize(0, 0, end, QSizePolicy::Minimum);
    m_buttonsEnd->changeSize(0, 0, end, QSizePolicy::Minimum);
    m_searchPart->invalidate();
    m_buttonsPart->invalidate();
}

void ConsoleView::refresh() {
    const auto& console = *m_console;
    const auto& matches = console.matches();
    const bool anyMatch = !matches.empty();
    const std::size_t bufferCount = console.buffer().lines().size();
    const std::size_t shownCount = console.visible().size();

    m_counter->setVisible(!console.query().empty());
    if (!anyMatch)
        m_counter->setText(tr("No match"));
    else
        m_counter->setText(tr("%1 of %2")
                               .arg(console.currentMatch() ? *console.currentMatch() + 1 : 1)
                               .arg(matches.size()));
    m_previous->setEnabled(anyMatch);
    m_next->setEnabled(anyMatch);
    m_filter->setText(filterLabel());
    m_follow->setText(console.follow() ? tr("Following") : tr("Follow"));
    m_copy->setText(m_copied ? tr("Copied")
                             : (m_selection.empty() ? tr("Copy all") : tr("Copy selection")));
    m_copy->setEnabled(shownCount > 0);
    m_clear->setEnabled(shownCount > 0);
    // The buttons' words may have grown past the row.
    fitToolbar();

    m_noticeBox->setVisible(console.dropped() >= 1);
    if (console.dropped() == 0)
        m_noticeDropped = 0;
    if (console.dropped() >= 1 && console.dropped() != m_noticeDropped) {
        // The banner takes its text when made: a new count makes a new one.
        m_noticeDropped = console.dropped();
        delete m_notice;
        m_notice = new ui::Banner(
            ui::BannerKind::info,
            tr("This view keeps the latest %1. %2 dropped from it; the "
               "Timeline tab still has every recorded event.")
                .arg(ui::counted(console.buffer().capacity(), "line", "lines"))
                .arg(console.dropped() == 1 ? tr("1 older line was")
                                            : tr("%1 older lines were").arg(ui::number(console.dropped()))),
            std::nullopt, nullptr, m_noticeBox);
        m_notice->setObjectName(QStringLiteral("console.dropped"));
        m_noticeBox->layout()->addWidget(m_notice);
    }

    m_empty->setVisible(shownCount == 0);
    m_empty->setText(bufferCount == 0 ? tr("Nothing has been logged for this run yet.")
                                      : tr("No line matches the selected kinds."));

    m_liveBox->setVisible(console.isLive());
    m_recorded->setVisible(!console.isLive());
    m_shown->setText(tr("%1 shown").arg(ui::counted(shownCount, "line", "lines")));
    m_hidden->setVisible(bufferCount != shownCount);
    m_hidden->setText(tr("%1 hidden by the filter").arg(bufferCount - shownCount));
    m_selected->setVisible(!m_selection.empty());
    m_selected->setText(tr("%1 selected").arg(m_selection.size()));
    m_followText->setText(console.follow() ? tr("Following the newest line")
                                           : tr("Paused: scroll to the end or press Follow"));
    const QColor iconColor = ui::Theme::textSecondary().current();
    m_follow->setIcon(
        ui::Icons::icon(console.follow() ? "play.fill" : "pause.fill", iconColor, 14));
    m_copy->setIcon(ui::Icons::icon(m_copied ? "checkmark" : "doc.on.clipboard", iconColor, 14));
}

void ConsoleView::restyle() {
    using namespace ui::Theme;
    const auto hex = [](const ui::ThemeColor& color) {
        return color.current().name(QColor::HexArgb);
    };
    setStyleSheet(
        QStringLiteral(
            "#console { background: %1; border: 1px solid %2; border-radius: 10px; }"
            "#console\\.toolbar, #console\\.footer { background: %3; }"
            "#console\\.toolbar { border-top-left-radius: 10px; border-top-right-radius: 10px; }"
            "#console\\.footer { border-bottom-left-radius: 10px; border-bottom-right-radius: "
            "10px; }"
            "#console\\.divider { background: %2; }"
            "#console\\.searchBox { background: %4; border: 1px solid %2; border-radius: 6px; }"
            "QLineEdit { background: transparent; color: %5; }"
            "QToolButton { color: %5; border: none; padding: 2px 4px; }"
            "QToolButton:disabled { color: %7; }"
            "QToolButton::menu-indicator { subcontrol-origin: padding; subcontrol-position: "
            "center right; }"
            "#console\\.footer QLabel, #console\\.counter { color: %6; }"
            "#console\\.empty { color: %7; }"
            // The sheet would otherwise keep the notice's text in the colours it was made with.
            "#console\\.dropped QLabel { color: %5; }")
            .arg(hex(surfaceSunken()), hex(stroke()), hex(surfaceRaised()), hex(surface()),
                 hex(text()), hex(textSecondary()), hex(textTertiary())));
    // A style sheet colours the typed text only; the placeholder keeps the
    // palette's, which stays the light appearance's faint grey.
    QPalette field = m_search->palette();
    field.setColor(QPalette::PlaceholderText, textTertiary().current());
    field.setColor(QPalette::Text, text().current());
    m_search->setPalette(field);
    const QColor iconColor = textSecondary().current();
    m_previous->setIcon(ui::Icons::icon("chevron.up", iconColor, 14));
    m_next->setIcon(ui::Icons::icon("chevron.down", iconColor, 14));
    m_filter->setIcon(ui::Icons::icon("line.3.horizontal.decrease.circle", iconColor, 14));
    m_follow->setIcon(
        ui::Icons::icon(m_console->follow() ? "play.fill" : "pause.fill", iconColor, 14));
    m_copy->setIcon(ui::Icons::icon(m_copied ? "checkmark" : "doc.on.clipboard", iconColor, 14));
    m_clear->setIcon(ui::Icons::icon("eraser", iconColor, 14));
    if (auto* glass = findChild<QLabel*>(QStringLiteral("console.searchIcon")))
        glass->setPixmap(
            ui::Icons::icon("magnifyingglass", textTertiary().current(), 14).pixmap(14, 14));
}

} // namespace tarq::features::runs
